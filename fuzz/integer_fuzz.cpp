// parseInteger and scanInteger against a reference written from the rules
// alone, in 64-bit arithmetic, and against the C library's own conversion
// for every text that succeeds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "library/textreader.h"

namespace {

struct Scan {
    std::int64_t value;
    std::size_t position;
    bool failed;
};

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
int hexValue(char c)
{
    if (isDecimal(c)) return c - '0';
    if (c >= 'a') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The scan as the rules state it, positions from 1.
Scan referenceScan(std::string_view text, std::size_t start)
{
    const std::size_t n = text.size();
    if (start < 1 || start > n) return {0, start, true};
    std::size_t p = start;
    bool negative = false;
    if (text[p - 1] == '+' || text[p - 1] == '-') {
        negative = text[p - 1] == '-';
        if (++p > n) return {0, n + 1, true};
    }
    const bool hex = text[p - 1] == '$';
    if (hex && ++p > n) return {0, n + 1, true};
    const std::int64_t base = hex ? 16 : 10;
    std::int64_t value = 0;
    while (p <= n && (hex ? isHex(text[p - 1]) : isDecimal(text[p - 1]))) {
        if (value >= 268435456) return {0, p, true};
        value = value * base + hexValue(text[p - 1]);
        ++p;
    }
    if (hex && p > n) {
        // The bit pattern, negated in two's complement, read as signed.
        std::uint32_t pattern = static_cast<std::uint32_t>(value);
        if (negative) pattern = ~pattern + 1;
        return {static_cast<std::int32_t>(pattern), p, false};
    }
    if (value == 0) return {0, p, false};
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return {0, p, true};
    return {value, p, false};
}

void checkScan(std::string_view text, std::size_t start)
{
    Scan expected = referenceScan(text, start);
    library::ScannedInteger got = library::scanInteger(text, start);
    FUZZ_CHECK(got.failed == expected.failed && got.position == expected.position &&
                   (got.failed || got.value == expected.value),
               "scanInteger from %zu: got value %d position %zu failed %d, expected %lld %zu %d", start, got.value,
               got.position, got.failed, static_cast<long long>(expected.value), expected.position, expected.failed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 300) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    library::ParsedInteger parsed = library::parseInteger(text);
    std::size_t first = 1;
    while (first <= text.size() && text[first - 1] == ' ') ++first;
    Scan scan = referenceScan(text, first);
    std::size_t expectedError = scan.failed ? scan.position : scan.position <= text.size() ? scan.position : 0;
    std::int64_t expectedValue = expectedError == 0 ? scan.value : 0;
    FUZZ_CHECK(parsed.errorPosition == expectedError && parsed.value == expectedValue,
               "parseInteger: got %d at %zu, expected %lld at %zu", parsed.value, parsed.errorPosition,
               static_cast<long long>(expectedValue), expectedError);
    FUZZ_CHECK(parsed.errorPosition <= text.size() + 1);

    if (parsed.errorPosition == 0) {
        // A second opinion on the value from the C library.
        std::string number(text.substr(first - 1));
        bool negative = number[0] == '-';
        std::string digits = number.substr(number[0] == '-' || number[0] == '+' ? 1 : 0);
        FUZZ_CHECK(!digits.empty() && (digits[0] != '$' || digits.size() > 1));
        if (digits[0] == '$') {
            auto pattern = static_cast<std::uint32_t>(std::strtoull(digits.c_str() + 1, nullptr, 16));
            if (negative) pattern = ~pattern + 1;
            FUZZ_CHECK(parsed.value == static_cast<std::int32_t>(pattern));
        } else {
            long long magnitude = std::strtoll(digits.c_str(), nullptr, 10);
            FUZZ_CHECK(parsed.value == (negative ? -magnitude : magnitude));
        }
    }

    // Scans from every start, the one past the end included.
    for (std::size_t start = 1; start <= text.size() + 1; ++start) checkScan(text, start);
    return 0;
}
