#include "support/fake_terminal.h"

namespace testing_support {

void FakeTerminal::type(std::string_view bytes)
{
    for (char c : bytes) keys_.push_back(static_cast<unsigned char>(c));
}

void FakeTerminal::setColour(int colour)
{
    if (!present_) return;
    log_ += '{';
    log_ += std::to_string(colour);
    log_ += '}';
}

void FakeTerminal::write(std::string_view bytes)
{
    log_.append(bytes);
    screen_.append(bytes);
}

void FakeTerminal::erase(std::size_t count)
{
    if (!present_) return;
    log_ += "{-";
    log_ += std::to_string(count);
    log_ += '}';
}

int FakeTerminal::readKey(int timeoutMs)
{
    if (!present_) return keyboardGone;
    if (keys_.empty()) return keyboardGone; // the script ran out: like a closed keyboard
    int key = keys_.front();
    keys_.pop_front();
    if (key == pause) return timeoutMs < 0 ? readKey(timeoutMs) : noKey;
    return key;
}

bool FakeTerminal::takeBreak()
{
    bool pending = breakPending_;
    breakPending_ = false;
    return pending;
}

} // namespace testing_support
