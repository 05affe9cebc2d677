#include "support/fake_terminal.h"

#include "library/signalstate.h"

namespace testing_support {

std::string loggedWithoutTerminal(std::string_view shown)
{
    std::string out;
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (!(shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n')) out += shown[i];
    if (out.ends_with('\r')) out.back() = '\n';
    else if (!out.empty() && !out.ends_with('\n')) out += '\n';
    return out;
}

void FakeTerminal::type(std::string_view bytes)
{
    for (char c : bytes) keys_.push_back({static_cast<unsigned char>(c), 0});
}

void FakeTerminal::signalBreak() { library::breakSignalled = 1; }

void FakeTerminal::setColour(int colour)
{
    if (!colours_) return;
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
    for (;;) {
        if (keys_.empty()) return keyboardGone; // the script ran out: like a closed keyboard
        Entry& next = keys_.front();
        if (next.key != pause) {
            int key = next.key;
            keys_.pop_front();
            return key;
        }
        if (timeoutMs >= 0 && next.ms >= timeoutMs) {
            now_ += timeoutMs;
            next.ms -= timeoutMs;
            if (next.ms == 0) keys_.pop_front();
            return noKey;
        }
        now_ += next.ms;
        keys_.pop_front();
    }
}

} // namespace testing_support
