#include "journal/questions.h"

#include <optional>

#include "checker/messages.h"
#include "journal/texts.h"
#include "library/codepage.h"

namespace journal {
namespace {

using library::utf8FromCp866;

// The display's fixed pieces as they reach a UTF-8 screen; the checker ends
// each line with CR LF.
const std::string header = utf8FromCp866(checker::messages::linesDiffer) + "\r\n";
const std::string outputLabel = utf8FromCp866(checker::messages::outputLabel);
const std::string answerLabel = utf8FromCp866(checker::messages::answerLabel);
const std::string prompt = utf8FromCp866(checker::messages::identicalPrompt);

enum class Match { Yes, Partly, No };

// Does `screen` hold `piece` at `at`? Partly: what there is agrees, but the
// screen ends first.
Match matchAt(std::string_view screen, std::size_t at, std::string_view piece)
{
    std::string_view rest = screen.substr(at);
    if (rest.size() < piece.size()) return piece.starts_with(rest) ? Match::Partly : Match::No;
    return rest.starts_with(piece) ? Match::Yes : Match::No;
}

} // namespace

bool QuestionReader::promptShown() const
{
    return screen_.size() >= from_ + prompt.size() && std::string_view(screen_).substr(from_).ends_with(prompt);
}

QuestionReader::Status QuestionReader::next()
{
    std::string_view screen = screen_;
    // Only the checker writes between two questions, and the first thing it
    // writes of a question is the header.
    std::size_t at = screen.find(header, from_);
    if (at == std::string_view::npos) return Status::Waiting;
    at += header.size();
    std::string lines[2];
    for (int k = 0; k < 2; ++k) {
        std::string_view label = k == 0 ? outputLabel : answerLabel;
        Match labelled = matchAt(screen, at, label);
        if (labelled == Match::Partly) return Status::Waiting;
        if (labelled == Match::No) {
            error_ = std::string(texts::noLineLabel);
            return Status::Unreadable;
        }
        at += label.size();
        // A line read from a file never holds CR or LF, so the first CR LF ends it.
        std::size_t end = screen.find("\r\n", at);
        if (end == std::string_view::npos) return Status::Waiting;
        std::optional<std::string> bytes = library::cp866FromUtf8(screen.substr(at, end - at));
        if (!bytes) {
            error_ = std::string(texts::noCp866Character);
            return Status::Unreadable;
        }
        lines[k] = std::move(*bytes);
        at = end + 2;
    }
    Match asked = matchAt(screen, at, prompt);
    if (asked == Match::Partly) return Status::Waiting;
    if (asked == Match::No || at + prompt.size() != screen.size()) {
        error_ = std::string(texts::noPrompt);
        return Status::Unreadable;
    }
    pair_ = {std::move(lines[0]), std::move(lines[1])};
    return Status::Question;
}

} // namespace journal
