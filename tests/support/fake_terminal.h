// A scripted terminal for unit tests: records what the console sends as a
// readable log and feeds keys from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "library/terminal.h"

namespace testing_support {

// What text written to the console reaches standard error as when there is
// no terminal (a judge's log): CR LF as LF, and a line end after the last line.
std::string loggedWithoutTerminal(std::string_view shown);

class FakeTerminal final : public library::Terminal {
public:
    explicit FakeTerminal(bool present = true, bool cp866 = false)
        : present_(present), cp866_(cp866), colours_(present)
    {
    }
    // As with NO_COLOR set: a terminal that shows no colours (and logs none).
    void hideColours() { colours_ = false; }

    // Keys to deliver, in order, on a clock that stands still while keys
    // arrive. A pause lets `ms` pass before the next key: a read that may
    // wait less than that times out.
    void type(std::string_view bytes);
    void typePause(int ms = 1000) { keys_.push_back({pause, ms}); }
    void typeBreakSignal() { keys_.push_back({breakKey, 0}); }
    // A Ctrl-C signal that arrived while no key was read.
    void signalBreak();

    // Everything written, with colour changes as "{c}", reverse video as
    // "{rev}" and "{/rev}", erasures as "{-n}",
    // "{beep}", "{restore}", "{discard}", "{reply}" and "{/reply}".
    const std::string& log() const { return log_; }
    // Only the bytes written, without the markers.
    const std::string& screen() const { return screen_; }
    void clear() { log_.clear(); screen_.clear(); }

    bool present() const override { return present_; }
    bool showsCp866() const override { return cp866_; }
    bool coloursShown() const override { return colours_; }
    void setColour(int colour) override;
    void setReverse(bool on) override
    {
        if (colours_) log_ += on ? "{rev}" : "{/rev}";
    }
    void write(std::string_view bytes) override;
    void erase(std::size_t count) override;
    void beep() override { log_ += "{beep}"; }
    void beginReply() override { log_ += "{reply}"; }
    void endReply() override { log_ += "{/reply}"; }
    int readKey(int timeoutMs) override;
    std::int64_t clockMs() override { return now_; }
    void discardInput() override { log_ += "{discard}"; keys_.clear(); }
    // How often the console said that what was shown is settled.
    void shownSettled() override { ++settles_; }
    int settles() const { return settles_; }
    void restore() override { log_ += "{restore}"; }

private:
    static constexpr int pause = -100;
    struct Entry {
        int key;
        int ms; // of a pause
    };

    bool present_;
    bool cp866_;
    bool colours_;
    std::int64_t now_ = 0;
    std::deque<Entry> keys_;
    std::string log_;
    std::string screen_;
    int settles_ = 0;
};

} // namespace testing_support
