#include "library/reply.h"

#include "library/codepage.h"

namespace library {
namespace {

// Key bytes as terminals send them.
constexpr unsigned char ctrlA = 1;
constexpr unsigned char ctrlC = 3;
constexpr unsigned char ctrlD = 4;
constexpr unsigned char ctrlF = 6;
constexpr unsigned char ctrlH = 8; // Backspace on some terminals
constexpr unsigned char ctrlS = 19;
constexpr unsigned char escape = 0x1B;
constexpr unsigned char del = 127; // Backspace on most terminals
constexpr unsigned char carriageReturn = '\r';
constexpr unsigned char lineFeed = '\n';

} // namespace

Key KeyDecoder::feed(unsigned char byte, std::int64_t atMs)
{
    // A break ends the run whatever the keys before it began.
    if (byte == ctrlC) {
        state_ = State::Ground;
        afterCarriageReturn_ = false;
        return {KeyKind::Break};
    }
    switch (state_) {
    case State::Ground:
        return ground(byte, atMs);
    case State::Escape:
    case State::MetaEscape:
        if (byte == '[') {
            state_ = State::SequenceStart;
            return {};
        }
        if (byte == 'O') {
            state_ = State::SingleShift;
            return {};
        }
        if (byte == escape) {
            // Esc Esc: the first only prefixes what follows the second.
            state_ = State::MetaEscape;
            escapeAt_ = atMs;
            return {};
        }
        // Esc and a key that begins no known sequence are two keys: the Esc
        // erases the line, and the key is taken as it is. (Behind Esc Esc the
        // second erasure has nothing left to erase.)
        state_ = State::Ground;
        held_ = ground(byte, atMs);
        return {KeyKind::EraseLine};
    case State::SequenceStart:
        if (byte == '[') {
            state_ = State::FunctionKey;
            return {};
        }
        [[fallthrough]];
    case State::ControlSequence:
        if (byte >= 0x20 && byte <= 0x3F) { // parameters and intermediates
            state_ = State::ControlSequence;
            return {};
        }
        state_ = State::Ground;
        if (byte >= 0x40 && byte <= 0x7E) return {}; // the final byte ends the sequence
        return ground(byte, atMs);
    case State::FunctionKey:
        state_ = State::Ground;
        if (byte >= 0x20 && byte <= 0x7E) return {};
        return ground(byte, atMs);
    case State::SingleShift:
        state_ = State::Ground;
        return {};
    case State::Utf8:
        if ((byte & 0xC0) != 0x80) {
            state_ = State::Ground;
            return ground(byte, atMs);
        }
        utf8Value_ = (utf8Value_ << 6) | (byte & 0x3F);
        if (--utf8Missing_ > 0) return {};
        state_ = State::Ground;
        {
            int cp866 = utf8Value_ >= 0x80 ? cp866ByteOf(utf8Value_) : -1;
            if (cp866 < 0) return {};
            return {KeyKind::Character, static_cast<unsigned char>(cp866)};
        }
    }
    return {};
}

Key KeyDecoder::ground(unsigned char byte, std::int64_t atMs)
{
    // A terminal sends CR for Enter; a CR LF pair that arrives together (from
    // a script or a translating terminal) is one Enter, not an Enter and an
    // empty line. An LF typed later is an Enter of its own.
    bool pairedLineFeed = afterCarriageReturn_ && byte == lineFeed && atMs - carriageReturnAt_ < togetherMs;
    afterCarriageReturn_ = byte == carriageReturn;
    carriageReturnAt_ = atMs;
    if (pairedLineFeed) return {};
    if (byte >= 32 && byte < 127) return {KeyKind::Character, byte};
    switch (byte) {
    case carriageReturn:
    case lineFeed:
        return {KeyKind::Enter};
    case del:
    case ctrlH:
    case ctrlS:
        return {KeyKind::Backspace};
    case ctrlA:
        return {KeyKind::EraseLine};
    case ctrlD:
        return {KeyKind::CopyOne};
    case ctrlF:
        return {KeyKind::CopyRest};
    case escape:
        state_ = State::Escape;
        escapeAt_ = atMs;
        return {};
    default:
        break;
    }
    if (byte < 128) return {}; // Ctrl-Z and the other control keys
    if (cp866_) return {KeyKind::Character, byte};
    if (byte >= 0xC2 && byte <= 0xDF) {
        utf8Missing_ = 1;
        utf8Value_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        utf8Missing_ = 2;
        utf8Value_ = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        utf8Missing_ = 3;
        utf8Value_ = byte & 0x07;
    } else {
        return {};
    }
    state_ = State::Utf8;
    return {};
}

Key KeyDecoder::next()
{
    Key key = held_;
    held_ = {};
    return key;
}

Key KeyDecoder::expire(std::int64_t nowMs)
{
    if (!awaitingEscape() || nowMs - escapeAt_ < togetherMs) return {};
    state_ = State::Ground;
    return {KeyKind::EraseLine};
}

int KeyDecoder::waitMs(std::int64_t nowMs) const
{
    if (!awaitingEscape()) return -1;
    std::int64_t left = escapeAt_ + togetherMs - nowMs;
    return left > 0 ? static_cast<int>(left) : 0;
}

Edit ReplyEditor::feed(Key key)
{
    Edit edit;
    std::size_t start = length_;
    switch (key.kind) {
    case KeyKind::Character:
        if (length_ < capacity) line_[length_++] = static_cast<char>(key.character);
        break;
    case KeyKind::Backspace:
        if (length_ > 0) {
            --length_;
            edit.erased = 1;
        }
        break;
    case KeyKind::EraseLine:
        edit.erased = length_;
        length_ = 0;
        break;
    case KeyKind::CopyOne:
        if (length_ < previousLength_ && length_ < capacity) {
            line_[length_] = previous_[length_];
            ++length_;
        }
        break;
    case KeyKind::CopyRest:
        while (length_ < previousLength_ && length_ < capacity) {
            line_[length_] = previous_[length_];
            ++length_;
        }
        break;
    case KeyKind::Enter:
        for (std::size_t i = 0; i < length_; ++i) previous_[i] = line_[i];
        previousLength_ = length_;
        edit.done = true;
        break;
    case KeyKind::None:
    case KeyKind::Break:
        break;
    }
    if (length_ > start) edit.shown = std::string_view(line_ + start, length_ - start);
    return edit;
}

} // namespace library
