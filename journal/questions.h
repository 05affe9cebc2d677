// Reads the checker's questions to its operator back from its screen: the
// display of a differing pair of lines ending in the prompt, decoded from the
// terminal's UTF-8 to the exact code page 866 bytes of both lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "journal/journal.h"

namespace journal {

// The screen seen so far, fed as it arrives.
class QuestionReader {
public:
    enum class Status {
        Waiting,    // no complete question yet: read more
        Question,   // the checker waits for the answer to `pair()`
        Unreadable, // a display that does not decode; `error()` says why
    };

    void feed(std::string_view bytes) { screen_.append(bytes); }
    // Looks for a question behind the last one answered.
    Status next();
    const LinePair& pair() const { return pair_; }
    const std::string& error() const { return error_; }
    // The screen ends in the prompt behind the last question answered, yet
    // `next()` found no question there (yet).
    bool promptShown() const;
    // The current question is answered: look behind it from now on.
    void answered() { from_ = screen_.size(); }
    // Everything the screen received.
    const std::string& screen() const { return screen_; }

private:
    std::string screen_;
    std::size_t from_ = 0;
    LinePair pair_;
    std::string error_;
};

} // namespace journal
