// The operator's reply line as two pure state machines: the key decoder turns
// terminal bytes into editing keys, the editor applies them to a fixed line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace library {

enum class KeyKind : std::uint8_t {
    None,       // nothing to do: an ignored key, or a sequence not yet complete
    Character,  // a character of code 32 or above, as its code page 866 byte
    Enter,
    Backspace,  // Backspace, Ctrl-H, Ctrl-S
    EraseLine,  // Esc alone, Ctrl-A
    CopyOne,    // Ctrl-D
    CopyRest,   // Ctrl-F
    Break,      // Ctrl-C
};

struct Key {
    KeyKind kind = KeyKind::None;
    unsigned char character = 0;
};

// Terminal bytes to keys. Escape sequences of cursor and function keys are
// swallowed whole, also behind a Meta prefix (a second Esc); an Esc followed
// by anything else is an Esc and that key. The caller gives
// each byte with its arrival time; bytes less than `togetherMs` apart belong
// together: an Esc that no byte follows that soon stands alone, and a CR LF
// is one Enter only when the LF follows that soon. Keyboards send UTF-8,
// except on a code page 866 display, where they send its bytes.
class KeyDecoder {
public:
    static constexpr int togetherMs = 50;

    explicit KeyDecoder(bool cp866Keyboard = false) : cp866_(cp866Keyboard) {}

    // The key that a byte arriving at `atMs` (any steady clock) completes.
    // Call `expire` with the same time first, and `next` after it.
    Key feed(unsigned char byte, std::int64_t atMs);
    // A second key that the last byte fed completed (an Esc and the key
    // behind it), or a key of kind None.
    Key next();
    // Time has come to `nowMs`: an Esc that waited since `togetherMs` before
    // stood alone, and erases the line.
    Key expire(std::int64_t nowMs);
    // How long the caller may wait at `nowMs` for the next byte before it
    // must call `expire`: negative for no limit.
    int waitMs(std::int64_t nowMs) const;
    // True while an Esc waits to be told apart from an escape sequence.
    bool awaitingEscape() const { return state_ == State::Escape || state_ == State::MetaEscape; }

private:
    enum class State : std::uint8_t {
        Ground,
        Escape,            // ESC
        MetaEscape,        // ESC ESC: a Meta prefix, or two Escs
        SequenceStart,     // ESC [
        ControlSequence,   // ESC [ and parameters
        FunctionKey,       // ESC [ [: the Linux console's F1-F5, one letter to come
        SingleShift,       // ESC O
        Utf8,
    };

    Key ground(unsigned char byte, std::int64_t atMs);

    bool cp866_;
    State state_ = State::Ground;
    std::int64_t escapeAt_ = 0;
    Key held_;
    bool afterCarriageReturn_ = false;
    std::int64_t carriageReturnAt_ = 0;
    std::uint8_t utf8Missing_ = 0;
    char32_t utf8Value_ = 0;
};

// What one key did to the line, for the screen.
struct Edit {
    std::string_view shown;  // characters added at the end of the line
    std::size_t erased = 0;  // characters removed from the end of the line
    bool done = false;       // Enter: the line is complete
};

// The reply line: at most 126 characters; Ctrl-D and Ctrl-F copy from the
// line that was entered before.
class ReplyEditor {
public:
    static constexpr std::size_t capacity = 126;

    void start() { length_ = 0; }
    Edit feed(Key key);
    std::string_view line() const { return {line_, length_}; }

private:
    char line_[capacity]{};
    std::size_t length_ = 0;
    char previous_[capacity]{};
    std::size_t previousLength_ = 0;
};

} // namespace library
