#include "judge/feedback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "judge/io.h"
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
