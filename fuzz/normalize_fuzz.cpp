// normalizeLine, 32, 16 and 8 bytes at a time (each where the processor
// allows), against the rules followed literally (a position walking
// an std::string, with real deletions), and the form's own invariants: it never
// grows, every quote stays, and each quoted span (or the rest of the line
// after a quote without partner) is byte-for-byte what it was.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checker/normalize.h"
#include "fuzz/check.h"
#include "library/text.h"

namespace {

std::string reference(std::string line)
{
    bool outsideQuotes = true;
    std::size_t at = 0;
    while (at < line.size()) {
        while (outsideQuotes && at < line.size() && line[at] == ' ') line.erase(at, 1);
        if (at >= line.size()) break;
        if (outsideQuotes && line[at] == '[' && at + 1 < line.size() && line[at + 1] == ']') {
            line.erase(at, 1);
            line[at] = ',';
        }
        if (line[at] == '\'') outsideQuotes = !outsideQuotes;
        if (outsideQuotes && line[at] >= 'a' && line[at] <= 'z') line[at] = static_cast<char>(line[at] - 'a' + 'A');
        ++at;
    }
    return line;
}

// The quoted spans, quotes included; a last quote without partner opens a
// span up to the end of the line. Outside text goes to `outside`.
std::vector<std::string> quotedSpans(std::string_view line, std::string* outside = nullptr)
{
    std::vector<std::string> spans;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t open = line.find('\'', at);
        if (outside) outside->append(line.substr(at, open == std::string_view::npos ? line.npos : open - at));
        if (open == std::string_view::npos) break;
        std::size_t close = line.find('\'', open + 1);
        std::size_t end = close == std::string_view::npos ? line.size() : close + 1;
        spans.emplace_back(line.substr(open, end - open));
        at = end;
    }
    return spans;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
    library::Text line(input);
    checker::normalizeLine(line);
    std::string_view got = line.view();

    std::string expected = reference(std::string(input));
    FUZZ_CHECK(got == expected, "normalizeLine differs from the literal steps");
    // Sixteen and eight bytes at a time the same.
    for (checker::NormalizeWidth width : {checker::NormalizeWidth::Sixteen, checker::NormalizeWidth::Eight}) {
        library::Text narrower;
        checker::normalizeLine(library::Text(input), narrower, width);
        FUZZ_CHECK(narrower.view() == expected, "normalizeLine %d bytes at a time differs from the literal steps",
                   static_cast<int>(width));
    }
    FUZZ_CHECK(got.size() <= input.size());

    std::string outside;
    FUZZ_CHECK(quotedSpans(got, &outside) == quotedSpans(input), "a quoted span changed");
    for (char c : outside) FUZZ_CHECK(c != ' ' && !(c >= 'a' && c <= 'z'), "a space or small letter outside quotes");
    return 0;
}
