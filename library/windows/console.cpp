// The operator's console on Windows: the process's console itself (CONOUT$
// and CONIN$, whatever the standard handles are), colours as its text
// attributes, every character written through the wide API so that the
// console's code pages neither matter nor change, keys from its input
// events, and Ctrl-C, Ctrl-Break and a closed console as the break.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "library/codepage.h"
#include "library/signalstate.h"
#include "library/terminal.h"
#include "library/systemterminal.h"
#include "library/windows/console.h"
#include "library/windows/platform.h"

namespace library {
namespace {

// The console's attribute bits of the text's colour; the rest (the
// background) stays as found.
constexpr WORD foregroundBits = 0x000F;

// Input events read at a time.
constexpr DWORD eventBatch = 64;

volatile LONG consoleLost = 0;
HANDLE breakSignal = nullptr; // a manual-reset event: a break is pending

std::int64_t steadyMs() { return static_cast<std::int64_t>(GetTickCount64()); }

// UTF-8 text (as the console converts code page 866 for a screen) to UTF-16.
std::wstring wideOf(std::string_view utf8)
{
    std::wstring wide;
    if (utf8.empty()) return wide;
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    wide.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

class WindowsConsole final : public Terminal {
public:
    WindowsConsole() = default;
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;
    ~WindowsConsole() override
    {
        if (in_ != INVALID_HANDLE_VALUE) CloseHandle(in_);
        if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
    }

    void open()
    {
        const char* noColor = std::getenv("NO_COLOR");
        coloursWanted_ = noColor == nullptr || noColor[0] == '\0';
        const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
        out_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        CONSOLE_SCREEN_BUFFER_INFO screen{};
        if (out_ == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out_, &screen)) {
            if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
            out_ = INVALID_HANDLE_VALUE;
            return;
        }
        foundAttributes_ = screen.wAttributes;
        attributes_ = foundAttributes_;
        outModeKnown_ = GetConsoleMode(out_, &foundOutMode_) != 0;
        // Processed output: BS moves left, BEL sounds the bell; CR and LF
        // are moved by hand, for LF keeps the column.
        if (outModeKnown_) SetConsoleMode(out_, foundOutMode_ | ENABLE_PROCESSED_OUTPUT);
        in_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        if (in_ != INVALID_HANDLE_VALUE && GetConsoleMode(in_, &foundInMode_)) {
            inModeKnown_ = true;
            // Keys one by one and unechoed, so that keys typed during the
            // check wait for the reply instead of showing at the cursor.
            // Ctrl-C is a control event outside a reply.
            setInputMode(false);
        }
    }

    bool present() const override { return out_ != INVALID_HANDLE_VALUE; }
    bool showsCp866() const override { return false; }
    bool coloursShown() const override { return present() && coloursWanted_; }

    void setColour(int colour) override
    {
        if (!coloursShown() || colour < 0 || colour >= 16) return;
        attributes_ = static_cast<WORD>((foundAttributes_ & ~foregroundBits) | colour);
        SetConsoleTextAttribute(out_, attributes_);
        coloursChanged_ = true;
    }

    void write(std::string_view bytes) override
    {
        if (!present()) {
            writeStandardError(bytes);
            return;
        }
        const std::wstring wide = wideOf(bytes);
        std::size_t start = 0;
        for (std::size_t i = 0; i <= wide.size(); ++i) {
            if (i < wide.size() && wide[i] != L'\r' && wide[i] != L'\n') continue;
            writeWide(wide.data() + start, i - start);
            if (i < wide.size()) (wide[i] == L'\r' ? carriageReturn() : lineFeed());
            start = i + 1;
        }
    }

    void erase(std::size_t count) override
    {
        if (!present()) return;
        for (; count > 0; --count) writeWide(L"\b \b", 3);
    }

    // The console's bell: BEL written through the console sounds it.
    void beep() override
    {
        if (present()) writeWide(L"\a", 1);
    }

    void beginReply() override { setInputMode(true); }
    void endReply() override { setInputMode(false); }

    int readKey(int timeoutMs) override
    {
        if (!present() || in_ == INVALID_HANDLE_VALUE) return keyboardGone;
        const std::int64_t start = steadyMs();
        for (;;) {
            if (breakSignalled || consoleLost) {
                breakSignalled = 0;
                ResetEvent(breakSignal);
                return breakKey;
            }
            if (keysHeld_ > keysTaken_) {
                lastArrival_ = steadyMs();
                return static_cast<unsigned char>(keys_[keysTaken_++]);
            }
            keysHeld_ = keysTaken_ = 0;
            DWORD waitMs = INFINITE;
            if (timeoutMs >= 0) {
                std::int64_t left = start + timeoutMs - steadyMs();
                waitMs = left > 0 ? static_cast<DWORD>(left) : 0;
            }
            HANDLE waits[2] = {in_, breakSignal};
            DWORD woke = WaitForMultipleObjects(breakSignal != nullptr ? 2 : 1, waits, FALSE, waitMs);
            if (woke == WAIT_TIMEOUT) {
                lastArrival_ = steadyMs();
                return noKey;
            }
            if (woke != WAIT_OBJECT_0) {
                if (woke == WAIT_FAILED) noteLost();
                continue;
            }
            takeEvents();
        }
    }

    std::int64_t clockMs() override { return steadyMs(); }
    std::int64_t arrivalMs() override { return lastArrival_; }

    void discardInput() override
    {
        keysHeld_ = keysTaken_ = 0;
        if (in_ != INVALID_HANDLE_VALUE) FlushConsoleInputBuffer(in_);
    }

    bool lost() override
    {
        DWORD events = 0;
        if (present() && in_ != INVALID_HANDLE_VALUE && !GetNumberOfConsoleInputEvents(in_, &events)) noteLost();
        return consoleLost != 0;
    }

    // The attributes and modes as they were found; keys typed and not read
    // were typed to the checker, not to the shell that follows.
    void restore() override
    {
        if (!present()) return;
        if (coloursChanged_) SetConsoleTextAttribute(out_, foundAttributes_);
        coloursChanged_ = false;
        if (outModeKnown_) SetConsoleMode(out_, foundOutMode_);
        if (inModeKnown_) {
            FlushConsoleInputBuffer(in_);
            SetConsoleMode(in_, foundInMode_);
        }
    }

private:
    static void writeStandardError(std::string_view bytes)
    {
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        while (!bytes.empty() && error != nullptr && error != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (!WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0)
                return;
            bytes.remove_prefix(written);
        }
    }

    void noteLost()
    {
        consoleLost = 1;
        breakSignalled = 1;
    }

    void writeWide(const wchar_t* text, std::size_t length)
    {
        while (length > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(out_, text, static_cast<DWORD>(length), &written, nullptr) || written == 0) {
                lost();
                return;
            }
            text += written;
            length -= written;
        }
    }

    void carriageReturn()
    {
        CONSOLE_SCREEN_BUFFER_INFO screen{};
        if (!GetConsoleScreenBufferInfo(out_, &screen)) return;
        screen.dwCursorPosition.X = 0;
        SetConsoleCursorPosition(out_, screen.dwCursorPosition);
    }

    // One row down in the same column; at the bottom the buffer scrolls, as
    // a line feed of the console does, and the column is put back.
    void lineFeed()
    {
        CONSOLE_SCREEN_BUFFER_INFO screen{};
        if (!GetConsoleScreenBufferInfo(out_, &screen)) return;
        const SHORT column = screen.dwCursorPosition.X;
        if (screen.dwCursorPosition.Y + 1 < screen.dwSize.Y) {
            COORD below{column, static_cast<SHORT>(screen.dwCursorPosition.Y + 1)};
            SetConsoleCursorPosition(out_, below);
            return;
        }
        writeWide(L"\n", 1);
        if (!GetConsoleScreenBufferInfo(out_, &screen)) return;
        screen.dwCursorPosition.X = column;
        SetConsoleCursorPosition(out_, screen.dwCursorPosition);
    }

    // Inside a reply Ctrl-C comes as a key; outside it, as a control event.
    void setInputMode(bool reply)
    {
        if (!inModeKnown_) return;
        DWORD mode = foundInMode_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                                        ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT);
        if (!reply) mode |= ENABLE_PROCESSED_INPUT;
        SetConsoleMode(in_, mode);
    }

    void hold(char byte)
    {
        if (keysHeld_ < sizeof keys_) keys_[keysHeld_++] = byte;
    }

    // The key-down events waiting now, as the bytes of a terminal's keys:
    // Enter CR, Backspace BS, Esc as Ctrl-A (both erase the line, and Esc
    // needs no wait to tell it from a sequence), control keys as their
    // control bytes, characters as UTF-8. Keys without a character (cursor,
    // function keys) give nothing.
    void takeEvents()
    {
        INPUT_RECORD events[eventBatch];
        DWORD count = 0;
        if (!ReadConsoleInputW(in_, events, eventBatch, &count)) {
            noteLost();
            return;
        }
        for (DWORD i = 0; i < count; ++i) {
            if (events[i].EventType != KEY_EVENT || !events[i].Event.KeyEvent.bKeyDown) continue;
            const KEY_EVENT_RECORD& key = events[i].Event.KeyEvent;
            char bytes[4];
            std::size_t size = 0;
            const wchar_t c = key.uChar.UnicodeChar;
            if (key.wVirtualKeyCode == VK_RETURN) bytes[size++] = '\r';
            else if (key.wVirtualKeyCode == VK_BACK) bytes[size++] = '\b';
            else if (key.wVirtualKeyCode == VK_ESCAPE) bytes[size++] = '\x01';
            else if (c == 0 || (c >= 0xD800 && c < 0xE000)) continue;
            else size = encodeUtf8(c, bytes);
            for (WORD repeat = key.wRepeatCount > 0 ? key.wRepeatCount : 1; repeat > 0; --repeat)
                for (std::size_t b = 0; b < size; ++b) hold(bytes[b]);
        }
    }

    bool coloursWanted_ = true;
    bool coloursChanged_ = false;
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE in_ = INVALID_HANDLE_VALUE;
    WORD foundAttributes_ = 0;
    WORD attributes_ = 0;
    DWORD foundOutMode_ = 0;
    DWORD foundInMode_ = 0;
    bool outModeKnown_ = false;
    bool inModeKnown_ = false;
    char keys_[4 * eventBatch * 4]{};
    std::size_t keysHeld_ = 0;
    std::size_t keysTaken_ = 0;
    std::int64_t lastArrival_ = 0;
};

// Runs on a thread of its own. Ctrl-C and Ctrl-Break are a pending break; a
// closed console (or the end of the session) too, and since the process is
// ended once this returns, it waits for the run to act on the break.
BOOL WINAPI onControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        breakSignalled = 1;
        SetEvent(breakSignal);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        consoleLost = 1;
        breakSignalled = 1;
        SetEvent(breakSignal);
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

namespace windows {

bool waitForBreak(DWORD ms)
{
    if (!breakSignalled && breakSignal != nullptr) WaitForSingleObject(breakSignal, ms);
    else if (!breakSignalled) Sleep(ms);
    return breakSignalled != 0;
}

HANDLE breakEvent() { return breakSignal; }

} // namespace windows

// The system's terminal on Windows: the process's console, opened first, or
// the fallback when there is none (text to standard error without colours,
// the keyboard gone). The attributes and modes found are put back at the end.
void onSystemTerminal(const SignalHandling&, void (*body)(Terminal& terminal, void* context), void* context)
{
    WindowsConsole console;
    console.open();
    body(console, context);
}

SignalHandling prepareSignals()
{
    breakSignal = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onControl, TRUE);
    return {};
}

} // namespace library
