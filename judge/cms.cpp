#include "judge/cms.h"

#include <algorithm>
#include <charconv>

#include "judge/feedback.h"
#include "library/codepage.h"

namespace judge {

std::string cmsScore(int number)
{
    const std::optional<Decision> decision = decide(number, Mode::Scoring);
    if (!decision) return {};
    if (decision->exitCode != acceptedCode) return "0.0";
    const int points = std::clamp(*decision->score, 0, fullScore);
    if (points == fullScore) return "1.0";
    if (points == 0) return "0.0";
    char text[32];
    // The shortest form that reads back as the same double, as CMS parses it.
    const auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<double>(points) / fullScore);
    return error == std::errc() ? std::string(text, end) : std::string();
}

std::string cmsStandardError(int number, std::string_view feedback)
{
    const std::optional<Decision> decision = decide(number, Mode::Scoring);
    std::string text = "translate:wrong\n";
    if (decision && decision->exitCode == acceptedCode)
        text = decision->score == fullScore ? "translate:success\n" : "translate:partial\n";
    const std::string safe = cmsSafeText(feedback);
    for (std::size_t at = 0; at < safe.size();) {
        std::size_t end = safe.find('\n', at);
        if (end == std::string::npos) end = safe.size();
        text.append("ADMIN_MESSAGE: ").append(safe, at, end - at).append("\n");
        at = end + 1;
    }
    return text;
}

std::string cmsSafeText(std::string_view utf8)
{
    const std::string text = wellFormedUtf8(utf8);
    std::string out;
    out.reserve(text.size());
    char glyph[4];
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n' || byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            out.append(glyph, library::encodeUtf8(byte == 0x7F ? U'\u2421' : U'\u2400' + byte, glyph));
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0xBF) {
            // U+0080-U+00BF: two bytes, C2 and the second.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

} // namespace judge
