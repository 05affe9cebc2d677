#include "judge/feedback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <vector>

#include "judge/texts.h"
#include "library/codepage.h"
#include "library/verdict.h"
#include "library/writeall.h"

namespace judge {

std::optional<Decision> decide(int number, Mode mode)
{
    using library::Verdict;
    using library::VerdictKind;
    const bool scoring = mode == Mode::Scoring;
    constexpr int partial = static_cast<int>(Verdict::Partial);
    // Numbers beyond the 8-bit codes are partial too, as every code from 6 up.
    const VerdictKind kind = number >= 0 && number < partial ? library::lookOf(static_cast<Verdict>(number)).kind
                                                             : VerdictKind::Partial;
    switch (kind) {
    case VerdictKind::Accepted:
        return scoring ? Decision{acceptedCode, fullScore} : Decision{acceptedCode, std::nullopt};
    case VerdictKind::Rejected:
        return Decision{rejectedCode, std::nullopt};
    case VerdictKind::Failure:
        return std::nullopt;
    case VerdictKind::Partial:
        // The number is 6 plus the points.
        return scoring ? Decision{acceptedCode, number - partial} : Decision{rejectedCode, std::nullopt};
    }
    return std::nullopt;
}

std::optional<Decision> decideForEjudge(int number, Mode mode, int maxScore)
{
    std::optional<Decision> kattis = decide(number, Mode::PassFail);
    if (!kattis) return std::nullopt;
    const bool scoring = mode == Mode::Scoring;
    constexpr int partial = static_cast<int>(library::Verdict::Partial);
    if (kattis->exitCode == acceptedCode)
        return Decision{ejudgeAcceptedCode, scoring ? std::optional<int>(maxScore) : std::nullopt};
    if (number == static_cast<int>(library::Verdict::PresentationError))
        return Decision{ejudgePresentationErrorCode, std::nullopt};
    if (number == static_cast<int>(library::Verdict::WrongAnswer) || !scoring)
        return Decision{ejudgeWrongAnswerCode, scoring ? std::optional<int>(0) : std::nullopt};
    const long long points = number - partial;
    return Decision{ejudgeWrongAnswerCode, static_cast<int>(points * maxScore / fullScore)};
}

int failureCode(JudgeKind judge) { return judge == JudgeKind::Ejudge ? ejudgeFailedCode : failedCode; }

std::string wellFormedUtf8(std::string_view text)
{
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    auto continuation = [&](std::size_t at) { return at < text.size() && (byte(at) & 0xC0) == 0x80; };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        // The second byte's range rules out overlong forms, surrogates and
        // code points beyond U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        bool good = length > 0 && i + length <= text.size();
        if (good && length > 1) good = byte(i + 1) >= low && byte(i + 1) <= high;
        for (std::size_t k = 2; good && k < length; ++k) good = continuation(i + k);
        if (!good) {
            out += replacement;
            ++i;
            continue;
        }
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string consoleForLog(std::string_view console)
{
    std::string out;
    out.reserve(console.size() + 1);
    for (std::size_t i = 0; i < console.size(); ++i) {
        if (console[i] == '\r' && i + 1 < console.size() && console[i + 1] == '\n') continue;
        out += console[i];
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

std::string verdictMessage(int number, std::string_view description, std::string_view comment)
{
    std::string message = std::to_string(number) + " " + library::utf8FromCp866(description) + "\n";
    if (comment.empty()) return message;
    // A file name in the comment may hold line ends; the comment stays one line.
    std::string line(comment);
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, '?');
    return message + library::utf8FromCp866(line) + "\n";
}

namespace {

// "строка 7 выходного файла", with "(за концом файла)" after a line past the
// end; empty for a line not known.
std::string placeText(const checker::Place& place, std::string_view file)
{
    if (place.line <= 0) return {};
    std::string text = std::string(texts::line) + std::to_string(place.line) + std::string(file);
    if (place.pastEnd) text += texts::pastEnd;
    return text;
}

std::string differenceLine(std::string_view name, const checker::Difference& difference,
                           const library::TextReader& answer, bool size)
{
    std::vector<std::string> places;
    for (const std::string& place :
         {placeText(difference.output, texts::ofOutput),
          placeText(checker::answerPlace(answer, difference.answer), texts::ofAnswer)})
        if (!place.empty()) places.push_back(place);
    std::string text = std::string(name) + ": ";
    for (std::size_t i = 0; i < places.size(); ++i) text += (i > 0 ? std::string(texts::placesApart) : "") + places[i];
    if (size)
        text += std::string(texts::expected) + std::to_string(difference.expected) + std::string(texts::given) +
                std::to_string(difference.given);
    return text + "\n";
}

} // namespace

std::string placesMessage(const checker::Places& places, const library::TextReader& answer)
{
    std::string message;
    if (places.bits.found) message += differenceLine("bits", places.bits, answer, true);
    if (places.bytes.found) message += differenceLine("bytes", places.bytes, answer, true);
    if (places.dump.found) message += differenceLine("dump", places.dump, answer, false);
    if (places.extra.found) message += differenceLine(texts::extraOutput, places.extra, answer, false);
    return message;
}

std::string verdictFeedback(const library::Settled& settled, const checker::Outcome& outcome,
                            const library::TextReader& answer, std::string_view pending, std::string_view console)
{
    const int number = static_cast<std::int8_t>(settled.verdict);
    return verdictMessage(number, settled.description.view(), settled.comment.view()) +
           placesMessage(outcome.places, answer) + std::string(pending) + consoleForLog(console);
}

namespace {

std::string line(std::string_view text)
{
    std::string out(text);
    if (out.empty() || out.back() != '\n') out += '\n';
    return out;
}

} // namespace

std::string failureMessage(std::string_view why, std::string_view console) { return line(why) + consoleForLog(console); }

FailureFeedback failureFeedback(std::string_view why, std::string_view console)
{
    return {consoleForLog(console), line(why)};
}

bool writeFeedbackFile(const std::string& directory, const char* name, std::string_view content)
{
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) return false;
    bool written = library::writeAll(descriptor, content);
    int saved = errno;
    if (close(descriptor) != 0) return false;
    errno = saved;
    return written;
}

} // namespace judge
