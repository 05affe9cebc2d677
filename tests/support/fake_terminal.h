// A scripted terminal for unit tests: records what the console sends as a
// readable log and feeds keys from a script.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "library/terminal.h"

namespace testing_support {

class FakeTerminal final : public library::Terminal {
public:
    explicit FakeTerminal(bool present = true, bool cp866 = false) : present_(present), cp866_(cp866) {}

    // Keys to deliver, in order. A `pause` entry makes one read time out.
    static constexpr int pause = -100;
    void type(std::string_view bytes);
    void typePause() { keys_.push_back(pause); }
    void typeBreakSignal() { keys_.push_back(breakKey); }
    void signalBreak() { breakPending_ = true; }

    // Everything written, with colour changes as "{c}" and erasures as "{-n}",
    // "{beep}", "{restore}", "{discard}", "{reply}" and "{/reply}".
    const std::string& log() const { return log_; }
    // Only the bytes written, without the markers.
    const std::string& screen() const { return screen_; }
    void clear() { log_.clear(); screen_.clear(); }

    bool present() const override { return present_; }
    bool showsCp866() const override { return cp866_; }
    void setColour(int colour) override;
    void write(std::string_view bytes) override;
    void erase(std::size_t count) override;
    void beep() override { log_ += "{beep}"; }
    void beginReply() override { log_ += "{reply}"; }
    void endReply() override { log_ += "{/reply}"; }
    int readKey(int timeoutMs) override;
    void discardInput() override { log_ += "{discard}"; keys_.clear(); }
    bool takeBreak() override;
    void restore() override { log_ += "{restore}"; }

private:
    bool present_;
    bool cp866_;
    bool breakPending_ = false;
    std::deque<int> keys_;
    std::string log_;
    std::string screen_;
};

} // namespace testing_support
