// closenessAsWritten, the quick look at two plain decimals before their
// conversion, held to the full rules: a `Within` only where both texts
// convert, have singles and those lie within the tolerance; a `Beyond` only
// where both convert and their singles do not; `Unknown` is always allowed
// for plain decimals and required for every other text. Checked against the
// chosen arithmetic and the software one alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "checker/realnumber.h"
#include "library/runframe.h"

namespace checker {
void PrintTo(Closeness closeness, std::ostream* out);
} // namespace checker

namespace {

using checker::Closeness;

const char* nameOf(Closeness closeness)
{
    switch (closeness) {
    case Closeness::Within: return "Within";
    case Closeness::Beyond: return "Beyond";
    case Closeness::Unknown: return "Unknown";
    }
    return "?";
}

} // namespace

void checker::PrintTo(Closeness closeness, std::ostream* out) { *out << nameOf(closeness); }

namespace {

// A text in double quotes with every byte outside printable ASCII as \xNN.
std::string quoted(std::string_view text)
{
    std::string shown = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte < 127 && c != '"' && c != '\\') {
            shown += c;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", unsigned{byte});
            shown += escape;
        }
    }
    return shown + "\"";
}

std::string pairName(std::string_view answer, std::string_view output)
{
    return quoted(answer) + " vs " + quoted(output);
}

// The outcome of the full rules, answer first: `Unknown` where either text
// does not convert or has no single.
template <class Parse, class Single, class Within>
Closeness outcomeBy(std::string_view answer, std::string_view output, Parse parse, Single single, Within within)
{
    const checker::ParsedReal a = parse(answer);
    const checker::ParsedReal o = parse(output);
    if (a.errorPosition != 0 || o.errorPosition != 0) return Closeness::Unknown;
    const std::optional<float> sa = single(a.value);
    const std::optional<float> so = single(o.value);
    if (!sa || !so) return Closeness::Unknown;
    return within(*sa, *so) ? Closeness::Within : Closeness::Beyond;
}

Closeness fullOutcome(std::string_view answer, std::string_view output)
{
    return outcomeBy(answer, output, checker::parseReal, checker::toSingle, checker::withinTolerance);
}

Closeness softwareOutcome(std::string_view answer, std::string_view output)
{
    return outcomeBy(answer, output, checker::software::parseReal, checker::software::toSingle,
                     checker::software::withinTolerance);
}

// What a plain decimal is, written out again here: an optional sign first,
// then digits with at most one point among or after them, at least one
// digit, at most 18 digits in all and at most 7 after the point.
bool isPlainDecimal(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    int digits = 0, fraction = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            ++digits;
            if (point) ++fraction;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits >= 1 && digits <= 18 && fraction <= 7;
}

// The quick result in both orders, each held to both rule sets; collects
// the first few disagreements rather than one failure per pair, so that a
// randomized run stays readable.
class AgreementCheck {
public:
    // The quick result for (answer, output).
    Closeness check(std::string_view answer, std::string_view output)
    {
        const Closeness forward = checker::closenessAsWritten(answer, output);
        const Closeness backward = checker::closenessAsWritten(output, answer);
        if (forward == Closeness::Unknown && backward == Closeness::Unknown) return forward;
        if (!(isPlainDecimal(answer) && isPlainDecimal(output))) {
            note(answer, output, forward, "a text that is no plain decimal");
            note(output, answer, backward, "a text that is no plain decimal");
            return forward;
        }
        // The tolerance test is symmetric: one conversion of each text
        // serves both orders.
        const Closeness full = fullOutcome(answer, output);
        const Closeness software = softwareOutcome(answer, output);
        judge(answer, output, forward, full, software);
        judge(output, answer, backward, full, software);
        return forward;
    }

    void expectNoDisagreement() const
    {
        EXPECT_EQ(disagreements_, 0u) << "first disagreements:\n" << shown_;
    }

private:
    void judge(std::string_view answer, std::string_view output, Closeness quick, Closeness full, Closeness software)
    {
        if (quick == Closeness::Unknown) return;
        if (quick != full) note(answer, output, quick, std::string("the full rules give ") + nameOf(full));
        else if (quick != software) note(answer, output, quick, std::string("the software rules give ") + nameOf(software));
    }

    void note(std::string_view answer, std::string_view output, Closeness quick, const std::string& wrong)
    {
        if (quick == Closeness::Unknown) return;
        if (++disagreements_ <= 12)
            shown_ += "  " + pairName(answer, output) + ": quick " + nameOf(quick) + ", " + wrong + "\n";
    }

    std::size_t disagreements_ = 0;
    std::string shown_;
};

class ClosenessTest : public testing::Test {
protected:
    // The x87 rules need the run's floating-point mode.
    void SetUp() override { library::prepareFloatingPoint(); }
};

TEST_F(ClosenessTest, TextsThatAreNoPlainDecimalAreUnknown)
{
    const std::string texts[] = {
        "", " 5", "5 ", " ", "+", "-", ".", "-.", "+.", "..", "1.2.3", "--1", "+-1", "-+1", "1-", "1+", "5-5",
        "1e5", "1E5", "1E-3", "5E0", "1D5", "0x10", "$10", "$A", "1,5", "\t5", "5\t", "1\t5", "inf", "nan",
        std::string("1\0" "5", 3), std::string("\0", 1),
        "1234567890123456789",   // 19 digits
        "+1234567890123456789",  // 19 digits and a sign: 20 bytes
        "12345678901234567890",  // 20 digits
        "123456789012345678901", // 21 bytes
        "0.12345678",            // 8 digits after the point
        "-.12345678", "1.00000000", "12345678.12345678",
        " 1234567", "1234567 ", "+-123456", "1234567-", "12345.6-", "--123456", "1234567e", "1234E567",
        "1.234.567", "1.2345678.1", "1234567890.12.34", "\xB1" "2345678", "1234567\xB8",
    };
    // Partners of every kind: short and long, signed, pointed, of the same
    // length as the text with the same bytes other than digits.
    const char* const plainPartners[] = {"5", "0", "-0", "1.5", "-1", "+7", "1234567", "12345678", "-1234.567",
                                         "1234567890123456"};
    AgreementCheck agreement;
    for (const std::string& text : texts) {
        SCOPED_TRACE(quoted(text));
        ASSERT_FALSE(isPlainDecimal(text));
        for (const char* partner : plainPartners) EXPECT_EQ(agreement.check(text, partner), Closeness::Unknown) << partner;
        EXPECT_EQ(agreement.check(text, text), Closeness::Unknown);
        std::string changed = text;
        for (char& c : changed)
            if (c >= '0' && c <= '9') c = c == '9' ? '8' : static_cast<char>(c + 1);
        EXPECT_EQ(agreement.check(text, changed), Closeness::Unknown) << quoted(changed);
    }
    agreement.expectNoDisagreement();
}

// Texts of 8 to 16 bytes are read as two words that overlap for 9 to 15:
// a stray byte in either word, at every place, keeps the answer Unknown,
// whatever the partner of the same shape.
TEST_F(ClosenessTest, AStrayByteAnywhereInTwoWordTextsIsUnknown)
{
    const std::string strays[] = {"-", "+", ".", "E", "e", " ", "\t", "x", "$", ",", "/", ":", std::string(1, '\0'),
                                  "\x1A", "\x7F", "\xB0", "\xB5", "\xB9", "\xFF", "\xAE"};
    const std::string digits = "9876543210123456";
    AgreementCheck agreement;
    std::size_t unknownRequired = 0;
    for (std::size_t length = 8; length <= 16; ++length) {
        // Bases of this length: all digits, a sign, a point in every place.
        std::vector<std::string> bases;
        const std::string plain = digits.substr(0, length);
        bases.push_back(plain);
        for (const char sign : {'-', '+'}) {
            bases.push_back(plain);
            bases.back()[0] = sign;
        }
        for (std::size_t point = 0; point < length; ++point) {
            std::string pointed = plain;
            pointed[point] = '.';
            bases.push_back(pointed);
            if (point > 0) {
                pointed[0] = '-';
                bases.push_back(pointed);
            }
        }
        for (const std::string& base : bases)
            for (std::size_t place = 0; place < length; ++place)
                for (const std::string& stray : strays) {
                    std::string text = base;
                    text[place] = stray[0];
                    if (text == base) continue;
                    // The same bytes other than digits, the digits changed
                    // at the front, at the back, and everywhere.
                    std::vector<std::string> partners = {text, text, text};
                    for (std::size_t i = 0; i < length; ++i)
                        if (text[i] >= '0' && text[i] <= '9') {
                            partners[2][i] = text[i] == '0' ? '9' : static_cast<char>(text[i] - 1);
                            if (partners[0] == text) partners[0][i] = partners[2][i];
                        }
                    for (std::size_t i = length; i-- > 0;)
                        if (text[i] >= '0' && text[i] <= '9') {
                            partners[1][i] = text[i] == '9' ? '0' : static_cast<char>(text[i] + 1);
                            break;
                        }
                    partners.push_back(base);
                    partners.push_back(text);
                    partners.push_back("5");
                    if (isPlainDecimal(text)) {
                        // Still a plain decimal: only agreement is asked.
                        for (const std::string& partner : partners) agreement.check(text, partner);
                        continue;
                    }
                    for (const std::string& partner : partners) {
                        ++unknownRequired;
                        const Closeness quick = agreement.check(text, partner);
                        if (quick != Closeness::Unknown)
                            ADD_FAILURE() << pairName(text, partner) << ": " << nameOf(quick);
                    }
                }
    }
    EXPECT_GT(unknownRequired, 10000u);
    agreement.expectNoDisagreement();
}

// Pairs a jury meets. Each is held to the full rules; where the quick look
// must settle it for speed (short decimals, clear of the tolerance) or must
// leave it open (no plain decimal), the row says so.
TEST_F(ClosenessTest, PairsAJuryMeets)
{
    enum Expect { Decides, LeavesOpen, AnyAgreeing };
    struct Row {
        const char* answer;
        const char* output;
        Closeness full;
        Expect expect;
    };
    constexpr Closeness W = Closeness::Within, B = Closeness::Beyond;
    const Row rows[] = {
        // Short decimals of one shape: the quick look must decide.
        {"-668.7203", "-668.7200", W, Decides},
        {"125.5303", "125.5300", W, Decides},
        {"125.5303", "125.5403", B, Decides},
        {"0.123456", "0.123956", W, Decides},
        {"-0.5000000", "-0.5011000", B, Decides},
        {"-0.5000000", "-0.5001000", W, Decides},
        {"12345.67", "12345.68", B, Decides},
        {"1000000", "1000001", B, Decides},
        {"3.14159", "3.1416", W, Decides},
        {"1.0005", "1.0014", W, Decides},   // singles about 0.00090003 apart
        {"-1.000000", "+1.000000", B, Decides},
        {"-0.000000", "+0.000000", W, Decides},
        {"-0", "0", W, Decides},
        {"12.5", "13.5", B, Decides},
        {"0.0009999", "0", W, Decides},
        // Near 0.001: the digits alone hardly tell; whatever the quick look
        // says must be the conversion's outcome.
        {"0", "0.001", B, AnyAgreeing},       // the single of 0.001 lies above it
        {"1.0005", "1.0015", B, AnyAgreeing}, // singles about 0.00100005 apart
        {"2.5", "2.501", W, AnyAgreeing},     // singles about 0.00099993 apart
        {"0.0005", "-0.0005", B, AnyAgreeing},
        {"1000.001", "1000", W, AnyAgreeing},
        // 8 digits after the point: no plain decimal.
        {"0.12345678", "0.12345679", W, LeavesOpen},
        {"0.12345678", "0.1234567", W, LeavesOpen},
        // Where the singles' rounding is coarse: equal singles, or 8 apart.
        {"100000000", "100000004", W, AnyAgreeing},
        {"100000000", "100000005", B, AnyAgreeing},
        {"16777216", "16777217", W, AnyAgreeing},
        {"123456789012345678", "123456789012345677", W, AnyAgreeing},
        {"-99999999.9999999", "-99999999.9999998", W, AnyAgreeing},
    };
    AgreementCheck agreement;
    for (const Row& row : rows) {
        SCOPED_TRACE(pairName(row.answer, row.output));
        ASSERT_EQ(fullOutcome(row.answer, row.output), row.full);
        ASSERT_EQ(softwareOutcome(row.answer, row.output), row.full);
        const Closeness forward = agreement.check(row.answer, row.output);
        const Closeness backward = agreement.check(row.output, row.answer);
        if (row.expect == Decides) {
            EXPECT_EQ(forward, row.full);
            EXPECT_EQ(backward, row.full);
        } else if (row.expect == LeavesOpen) {
            EXPECT_EQ(forward, Closeness::Unknown);
            EXPECT_EQ(backward, Closeness::Unknown);
        }
    }
    agreement.expectNoDisagreement();
}

// Plain decimals written from an integer count of units 10^-f.
struct Written {
    std::int64_t units = 0; // the value in units of 10^-f
    int fractionDigits = 0;
    int wholeWidth = 1;      // digits before the point at least, zeros in front
    bool plus = false;       // a "+" on a value that is not negative
    bool minusZero = false;  // a "-" on zero
    bool trailingPoint = false; // "5." for no fraction digits
};

// Built from the right in a buffer: the randomized test writes a few
// hundred thousand of these, in the sanitizer build too.
std::string write(const Written& w)
{
    std::uint64_t magnitude = w.units < 0 ? 0 - static_cast<std::uint64_t>(w.units) : static_cast<std::uint64_t>(w.units);
    char buffer[64];
    char* at = buffer + sizeof buffer;
    if (w.fractionDigits == 0 && w.trailingPoint) *--at = '.';
    for (int i = 0; i < w.fractionDigits; ++i, magnitude /= 10) *--at = static_cast<char>('0' + magnitude % 10);
    if (w.fractionDigits > 0) *--at = '.';
    // The whole part: at least one digit unless the width is 0 and there is
    // a fraction (".5"), and zeros in front up to the width.
    int whole = 0;
    for (; magnitude != 0 || whole < w.wholeWidth || (whole == 0 && w.fractionDigits == 0); ++whole, magnitude /= 10)
        *--at = static_cast<char>('0' + magnitude % 10);
    if (w.units < 0 || (w.units == 0 && w.minusZero)) *--at = '-';
    else if (w.plus) *--at = '+';
    return std::string(at, buffer + sizeof buffer);
}

int wholeDigits(std::int64_t units, int fractionDigits)
{
    std::uint64_t magnitude = units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    for (int i = 0; i < fractionDigits; ++i) magnitude /= 10;
    int digits = 1;
    for (; magnitude >= 10; magnitude /= 10) ++digits;
    return digits;
}

// Random pairs of every kind: independent texts, one shape with digits
// changed, pairs around the tolerance at every scale, large magnitudes where
// a single's step is far above 0.001, and zeros of both signs. Every quick
// result that is not Unknown must be the full rules' own.
TEST_F(ClosenessTest, RandomPairsAgreeWithTheFullRules)
{
    std::mt19937_64 random(20261222);
    // 0 to n - 1; the bias of the remainder is of no matter here.
    auto below = [&](std::uint64_t n) { return random() % n; };
    auto power = [](int n) {
        std::int64_t p = 1;
        while (n-- > 0) p *= 10;
        return p;
    };
    // A magnitude of 1 to `digits` digits, in units.
    auto magnitudeOf = [&](int digits) { return static_cast<std::int64_t>(below(static_cast<std::uint64_t>(power(digits)))); };

    AgreementCheck agreement;
    std::size_t sameShapeShort = 0, sameShapeShortDecided = 0, decided = 0;
    constexpr int pairs = 200000;
    for (int n = 0; n < pairs; ++n) {
        Written a, o;
        a.fractionDigits = static_cast<int>(below(9)); // 0 to 8
        const int kind = static_cast<int>(below(5));
        switch (kind) {
        case 0: // independent: any magnitude, any shape
            a.units = magnitudeOf(1 + static_cast<int>(below(18)));
            o.fractionDigits = static_cast<int>(below(9));
            o.units = magnitudeOf(1 + static_cast<int>(below(18)));
            if (below(2)) o.units = -o.units;
            break;
        case 1: // one shape, a few digits apart
            a.units = magnitudeOf(1 + static_cast<int>(below(12)));
            o.fractionDigits = a.fractionDigits;
            o.units = a.units + static_cast<std::int64_t>(below(2001)) - 1000;
            break;
        case 2: { // around the tolerance: k units of 10^-f with k near 10^(f-3)
            a.units = magnitudeOf(1 + static_cast<int>(below(10)));
            o.fractionDigits = a.fractionDigits;
            const std::int64_t boundary = a.fractionDigits >= 3 ? power(a.fractionDigits - 3) : 0;
            const std::int64_t near = boundary + static_cast<std::int64_t>(below(7)) - 3;
            o.units = a.units + (below(2) ? near : -near);
            break;
        }
        case 3: { // large: up to 18 digits, a single's step apart or so
            const int digits = 10 + static_cast<int>(below(9));
            a.fractionDigits = static_cast<int>(below(8));
            a.units = magnitudeOf(digits);
            o.fractionDigits = a.fractionDigits;
            const std::int64_t step = std::max<std::int64_t>(1, a.units >> (20 + below(6)));
            o.units = a.units + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(2 * step + 1))) - step;
            if (o.units < 0) o.units = 0;
            break;
        }
        default: { // zeros against small values
            a.units = 0;
            a.minusZero = below(2);
            o.fractionDigits = 3 + static_cast<int>(below(6));
            o.units = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(3 * power(o.fractionDigits - 3))));
            if (below(2)) o.units = -o.units;
            break;
        }
        }
        if (below(2)) a.units = -a.units;
        if (kind == 1 || kind == 3) o.units = a.units < 0 ? -o.units : o.units;
        // Same width before the point for both where the fractions agree, so
        // that same-signed pairs have the same shape; otherwise each its own.
        const bool sameShape = a.fractionDigits == o.fractionDigits && below(4) != 0;
        const int width = std::max(wholeDigits(a.units, a.fractionDigits), wholeDigits(o.units, o.fractionDigits));
        a.wholeWidth = sameShape ? width + static_cast<int>(below(3)) : static_cast<int>(below(3));
        o.wholeWidth = sameShape ? a.wholeWidth : static_cast<int>(below(3));
        a.plus = o.plus = below(4) == 0;
        o.minusZero = a.minusZero;
        a.trailingPoint = o.trailingPoint = below(8) == 0;
        const std::string answer = write(a);
        const std::string output = write(o);
        if (answer.size() > 20 || output.size() > 20) continue;

        const Closeness quick = agreement.check(answer, output);
        if (quick != Closeness::Unknown) ++decided;
        // One shape, short, far from the tolerance: the digits settle it.
        const bool oneShape = answer.size() == output.size() && answer.size() <= 12 && answer[0] == output[0] &&
                              answer.find('.') == output.find('.') && isPlainDecimal(answer) && isPlainDecimal(output);
        if (oneShape && a.fractionDigits >= 3 && a.fractionDigits <= 7 && a.units != o.units) {
            const std::int64_t difference = a.units > o.units ? a.units - o.units : o.units - a.units;
            const std::int64_t tolerance = power(a.fractionDigits - 3);
            const std::int64_t size = (a.units < 0 ? -a.units : a.units) + (o.units < 0 ? -o.units : o.units);
            const bool clear = size < power(a.fractionDigits + 2) && (2 * difference <= tolerance || difference >= 2 * tolerance);
            if (clear) {
                ++sameShapeShort;
                if (quick != Closeness::Unknown) ++sameShapeShortDecided;
            }
        }
    }
    agreement.expectNoDisagreement();
    RecordProperty("decided", static_cast<int>(decided));
    RecordProperty("shortOfOneShape", static_cast<int>(sameShapeShort));
    RecordProperty("shortOfOneShapeDecided", static_cast<int>(sameShapeShortDecided));
    ASSERT_GT(sameShapeShort, 1000u);
    EXPECT_GE(sameShapeShortDecided * 100, sameShapeShort * 95)
        << sameShapeShortDecided << " of " << sameShapeShort << " short pairs of one shape decided";
}

} // namespace

namespace {

// Two 16-digit integers whose sum is near 2^64 / 1000 (about 1.8446744e16):
// their error margin in thousandths is beyond 64 bits, and a bound that
// wrapped there once made them Beyond, though their singles are equal.
TEST_F(ClosenessTest, SixteenDigitIntegersWithASumNearTwoTo64Over1000)
{
    const char* const pairs[][2] = {
        {"9223372036854775", "9223372036854777"}, // the scaled sum wraps to 384
        {"9223372036854776", "9223372036854775"}, // the scaled sum is 2^64 - 616
        {"9223372036854770", "9223372036854780"},
        {"9223372036850000", "9223372036859000"},
    };
    AgreementCheck agreement;
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pairName(pair[0], pair[1]));
        EXPECT_EQ(fullOutcome(pair[0], pair[1]), Closeness::Within);
        agreement.check(pair[0], pair[1]);
    }
    // Around that sum, a few thousand apart at most: equal singles nearly
    // always, and never a Beyond that the conversion does not give.
    for (std::int64_t offset = -20000; offset <= 20000; offset += 7)
        for (std::int64_t gap = 1; gap <= 4096; gap *= 4) {
            const std::int64_t low = 9223372036854776 + offset - gap / 2;
            agreement.check(std::to_string(low), std::to_string(low + gap));
        }
    // Random pairs of 16-digit integers, up to a few singles' steps apart.
    std::mt19937_64 random(16);
    for (int n = 0; n < 20000; ++n) {
        const auto low = std::uniform_int_distribution<std::int64_t>(1000000000000000, 9999999999999999)(random);
        const std::int64_t gap = std::uniform_int_distribution<std::int64_t>(0, std::int64_t{1} << 32)(random);
        if (low + gap > 9999999999999999) continue;
        agreement.check(std::to_string(low), std::to_string(low + gap));
    }
    agreement.expectNoDisagreement();
}

} // namespace
