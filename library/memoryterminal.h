// A screen in memory, for a program that tells the console's text itself (a
// judge adapter writes it into its judge's log): what a console shows there
// is kept as a UTF-8 terminal without colours would receive it, CR LF line
// ends included; the beep sounds nowhere, and there is no keyboard.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "library/terminal.h"

namespace library {

class MemoryTerminal final : public Terminal {
public:
    bool present() const override { return true; }
    bool showsCp866() const override { return false; }
    bool coloursShown() const override { return false; }

    void setColour(int) override {}
    void write(std::string_view bytes) override { text_.append(bytes); }
    // The characters are gone from the text, as from a screen.
    void erase(std::size_t count) override
    {
        for (; count > 0 && !text_.empty(); --count) {
            while (text_.size() > 1 && (static_cast<unsigned char>(text_.back()) & 0xC0) == 0x80) text_.pop_back();
            text_.pop_back();
        }
    }
    void beep() override {}

    void beginReply() override {}
    void endReply() override {}
    int readKey(int) override { return keyboardGone; }
    std::int64_t clockMs() override { return 0; }
    void discardInput() override {}
    void restore() override {}

    // Everything shown, in order.
    const std::string& text() const { return text_; }
    // Forgets what was shown after its first `size` bytes.
    void cut(std::size_t size)
    {
        if (size < text_.size()) text_.resize(size);
    }

private:
    std::string text_;
};

} // namespace library
