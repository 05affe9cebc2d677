#include "checker/difference.h"

#include "checker/normalize.h"
#include "checker/realnumber.h"
#include "library/text.h"

namespace checker {
namespace {

library::Text normalized(std::string_view line)
{
    library::Text form(line);
    normalizeLine(form);
    return form;
}

// The byte of `line` that gave character `at` of its form: the first prefix
// whose form is longer than `at` ends with it. A prefix's form never shrinks
// as the prefix grows, so the prefixes are searched by halves.
std::size_t sourceOf(std::string_view line, std::size_t at)
{
    std::size_t low = 1, high = line.size();
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        if (normalized(line.substr(0, middle)).size() > at) high = middle;
        else low = middle + 1;
    }
    return low - 1;
}

// The number of a line that is one: from its first byte that is no space to its last.
Span numberSpan(std::string_view line)
{
    std::size_t begin = line.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    return {begin, line.find_last_not_of(' ') + 1};
}

bool isNumber(const library::Text& form)
{
    return !form.empty() && software::parseReal(form.view()).errorPosition == 0;
}

} // namespace

LineDifference firstDifference(std::string_view output, std::string_view answer)
{
    output = output.substr(0, std::min(output.size(), library::Text::capacity));
    answer = answer.substr(0, std::min(answer.size(), library::Text::capacity));
    library::Text outputForm = normalized(output), answerForm = normalized(answer);
    if (isNumber(outputForm) && isNumber(answerForm)) return {numberSpan(output), numberSpan(answer)};
    std::string_view a = outputForm.view(), b = answerForm.view();
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    auto mark = [&](std::string_view line, std::string_view form) -> Span {
        if (at >= form.size()) return {};
        std::size_t byte = sourceOf(line, at);
        return {byte, byte + 1};
    };
    return {mark(output, a), mark(answer, b)};
}

} // namespace checker
