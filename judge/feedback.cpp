#include "judge/feedback.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <vector>

#include "judge/io.h"
#include "judge/texts.h"
#include "library/codepage.h"
#include "library/messages.h"
#include "library/verdict.h"

namespace judge {

std::optional<Result> parseResult(std::string_view content)
{
    auto line = [&](std::string_view label) -> std::optional<std::string_view> {
        if (!content.starts_with(label)) return std::nullopt;
        std::size_t end = content.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view value = content.substr(label.size(), end - label.size());
        content.remove_prefix(end + 2);
        return value;
    };
    namespace messages = library::messages;
    auto number = line(messages::resultNumberLabel);
    auto description = line(messages::resultDescriptionLabel);
    auto comment = line(messages::checkCommentsLabel);
    if (!number || !description || !comment || !content.empty()) return std::nullopt;
    Result result;
    auto [end, error] = std::from_chars(number->data(), number->data() + number->size(), result.number);
    if (error != std::errc() || end != number->data() + number->size() || number->empty()) return std::nullopt;
    result.description = *description;
    result.comment = *comment;
    return result;
}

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

bool isVerdict(int status, const std::optional<std::string>& content)
{
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !content) return false;
    std::optional<Result> result = parseResult(*content);
    return result && decide(result->number, Mode::PassFail);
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

std::string verdictMessage(const Result& result, std::string_view console)
{
    std::string message = std::to_string(result.number) + " " + library::utf8FromCp866(result.description) + "\n";
    if (!result.comment.empty()) message += library::utf8FromCp866(result.comment) + "\n";
    return message + consoleForLog(console);
}

namespace {

std::vector<std::string_view> wordsOf(std::string_view line)
{
    std::vector<std::string_view> words;
    while (!line.empty()) {
        std::size_t space = line.find(' ');
        if (space != 0) words.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return words;
}

bool isNumber(std::string_view text)
{
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "строка 7 выходного файла", "(за концом файла)" after a line past the end;
// empty for an unknown line (0), nullopt for what is no place.
std::optional<std::string> placeText(std::string_view word, std::string_view file)
{
    constexpr std::string_view endMark = "/end";
    const bool pastEnd = word.ends_with(endMark);
    if (pastEnd) word.remove_suffix(endMark.size());
    if (!isNumber(word) || word.starts_with('-')) return std::nullopt;
    if (word == "0") return std::string();
    std::string text = std::string(texts::line) + std::string(word) + std::string(file);
    if (pastEnd) text += texts::pastEnd;
    return text;
}

} // namespace

std::string placesMessage(std::string_view report)
{
    std::string message;
    while (!report.empty()) {
        std::size_t end = report.find('\n');
        std::string_view line = report.substr(0, end);
        report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
        std::vector<std::string_view> words = wordsOf(line);
        if (words.empty()) continue;
        const bool size = words[0] == "bits" || words[0] == "bytes";
        const bool dump = words[0] == "dump";
        const bool extra = words[0] == "extra";
        if (!(size && words.size() == 5) && !(dump && words.size() == 3) && !(extra && words.size() == 2)) continue;
        std::vector<std::string> places;
        bool readable = true;
        for (std::size_t i = 1; i < (extra ? 2u : 3u); ++i) {
            std::optional<std::string> place = placeText(words[i], i == 1 ? texts::ofOutput : texts::ofAnswer);
            if (!place) readable = false;
            else if (!place->empty()) places.push_back(*place);
        }
        if (!readable || (size && (!isNumber(words[3]) || !isNumber(words[4])))) continue;
        std::string text = extra ? std::string(texts::extraOutput) : std::string(words[0]);
        text += ": ";
        for (std::size_t i = 0; i < places.size(); ++i) text += (i > 0 ? std::string(texts::placesApart) : "") + places[i];
        if (size)
            text += std::string(texts::expected) + std::string(words[3]) + std::string(texts::given) +
                    std::string(words[4]);
        message += text + "\n";
    }
    return message;
}

std::string failureMessage(std::string_view why, std::string_view console)
{
    std::string message(why);
    if (message.empty() || message.back() != '\n') message += '\n';
    return message + consoleForLog(console);
}

bool writeFeedbackFile(const std::string& directory, const char* name, std::string_view content)
{
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) return false;
    bool written = writeAll(descriptor, content);
    int saved = errno;
    if (close(descriptor) != 0) return false;
    errno = saved;
    return written;
}

} // namespace judge
