// Where two lines of a pair differ as the checker compares them: after
// normalization, at the first character that differs, mapped back to the
// bytes of the lines as read; the whole number on each line when both are
// numbers (they then lie beyond the tolerance).
#pragma once

#include <cstddef>
#include <string_view>

namespace checker {

// Bytes [begin, end) of a line as read; empty when nothing there differs
// (the line is a prefix of the other one's form and ends first).
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const Span&) const = default;
};

struct LineDifference {
    Span output;
    Span answer;
    bool operator==(const LineDifference&) const = default;
};

// Lines longer than the checker reads (255 bytes) are compared on their first 255.
LineDifference firstDifference(std::string_view output, std::string_view answer);

} // namespace checker
