#include "checker/normalize.h"

namespace checker {

void normalizeLine(library::Text& line)
{
    // Deleting in place only ever moves characters left, so the form is
    // written over the line as it is read: `read` runs ahead of `write`.
    char* text = line.data();
    const std::size_t length = line.size();
    bool outsideQuotes = true;
    std::size_t read = 0;
    std::size_t write = 0;
    while (read < length) {
        if (outsideQuotes) {
            while (read < length && text[read] == ' ') ++read;
            if (read == length) break;
        }
        char c = text[read++];
        if (outsideQuotes && c == '[' && read < length && text[read] == ']') {
            c = ',';
            ++read;
        }
        if (c == '\'') outsideQuotes = !outsideQuotes;
        if (outsideQuotes && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        text[write++] = c;
    }
    line.resize(write);
}

} // namespace checker
