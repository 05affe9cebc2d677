// Text stream reader: one text read by characters, words, lines and integers
// with one character of look-ahead, over a byte source (a file, or memory in
// tests), and the system's integer syntax. Every fault ends the run through
// the fault report given when the reader is built; the reader's role decides
// whose fault it is.
#pragma once

#include <cstdint>
#include <string_view>

#include "library/bytesource.h"
#include "library/files.h"
#include "library/readfault.h"
#include "library/text.h"
#include "library/verdict.h"

namespace library {

enum class StreamRole : std::uint8_t { Input = 0, Output = 1, Answer = 2 };

// What a file must allow to be read: the checker's rule is that it opens for
// reading and writing too; a judge adapter reads test data that is only
// readable.
enum class Access : std::uint8_t { ReadWrite, ReadOnly };

// Held as the current character once the data are exhausted. The data never
// deliver it: a byte 26 in a file ends its data.
inline constexpr unsigned char EndMark = 26;

class TextReader {
public:
    static constexpr std::size_t bufferSize = 128;
    // Bytes that a line is scanned and copied by at a time.
#if defined(__SSE2__)
    static constexpr std::size_t lineBlock = 16;
#else
    static constexpr std::size_t lineBlock = 8;
#endif

    explicit TextReader(FaultReport& faults) : faults_(&faults) {}
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;
    ~TextReader() { close(); }

    // Opens the file for its role and loads the first character. An input
    // file that does not open reads as empty. An output or answer file that
    // is not there by that name ends the run (a presentation error or `Fail`);
    // a fault of the machine while opening it, or a file that does not open
    // for reading and writing, ends the run as `Fail`. An interrupted open is
    // retried unless a Ctrl-C is pending. `name` is handed whole to the file
    // system; messages show at most 255 characters of it. With
    // `Access::ReadOnly` a file that opens for reading is enough.
    void open(const char* name, StreamRole role, Access access = Access::ReadWrite);
    // Reads the open `descriptor` (standard input, say) from where it stands,
    // for its role under `name`; the reader owns it from now on.
    void open(int descriptor, std::string_view name, StreamRole role);
    // Reads `source` (which must outlive the reading) for its role under
    // `name`, as an opened file of size 0; loads the first character.
    void open(ByteSource& source, std::string_view name, StreamRole role);
    // Closes the file if it is open; reports nothing. The look-ahead stays.
    void close();

    // The current character; at the end of the data this ends the run,
    // unless reading past the end is allowed.
    unsigned char currentChar();
    // The current character, and moves on by one.
    unsigned char nextChar();
    bool atEnd() const { return current_ == EndMark; }
    // The current character becomes `EndMark` (true) or a space (false).
    void setEndMark(bool mark) { current_ = mark ? EndMark : ' '; }
    // When false (always, in this system) taking a character at the end of
    // the data ends the run; when true it yields `EndMark`.
    void allowReadPastEnd(bool allow) { allowReadPastEnd_ = allow; }

    void skip(const CharSet& set);
    // Moves past the rest of the line and one line end: CR, LF or CR LF.
    void skipLine();
    // Skips `skipSet`, then takes characters up to one of `stopSet`, which
    // stays current. A 256th character ends the run.
    Text readWord(const CharSet& skipSet, const CharSet& stopSet);
    // The rest of the line without its line end, which is passed. Empty at
    // the end of the data, however often it is called.
    Text readLine();
    // The same into `line`, which saves the copy of a returned text.
    void readLine(Text& line);
    // The next blank-separated token as a signed 32-bit integer; the blank
    // after it stays current. A missing or malformed token ends the run.
    std::int32_t readInteger();
    // Skips blanks; true when only they were left.
    bool seekEnd();

    // Ends the run for a fault in this file: an output fault keeps `verdict`
    // and `message`; an input or answer fault is `Fail`, with the file's name
    // in parentheses after the message.
    [[noreturn]] void quit(Verdict verdict, std::string_view message) const;

    // The look-ahead as it stands, without the end-of-data check.
    unsigned char lookAhead() const { return current_; }
    bool isOpen() const { return opened_; }
    StreamRole role() const { return role_; }
    // The name, cut to 255 characters.
    std::string_view name() const { return name_.view(); }
    // Length in bytes of the opened file; 0 for a missing input or a source.
    std::int64_t size() const { return size_; }
    // The opened file's identity; not known for a source or a file that did
    // not open.
    const FileIdentity& identity() const { return identity_; }
    // The open file's descriptor (a handle on Windows), or `noFile`.
    FileHandle descriptor() const { return opened_ && source_ == nullptr ? file_.descriptor() : noFile; }

    // --- where the reader stands, asked for rarely (each costs system calls)
    // The byte offset in the file of the current character (of the end of
    // the data at the end); -1 where it is not known.
    std::int64_t offset() const;
    // The line, counted from 1, that holds the byte at `offset` of the file
    // (lines end with CR, LF or CR LF), and whether a line end is just
    // before it. The line is 0 where the file cannot be read again (a source).
    struct LinePosition {
        std::int64_t line = 0;
        bool afterLineEnd = false;
    };
    LinePosition positionOf(std::int64_t offset) const;

private:
    void start(std::string_view name, StreamRole role);
    void fetch();
    void readLineOn(Text& line, std::size_t n);
    void readLineBlocks(Text& line, std::size_t at, std::size_t n);
    void refill();
    template <class IsStop, class MayHoldStop>
    void takeWord(Text& word, std::size_t n, IsStop isStop, MayHoldStop mayHoldStop);

    FaultReport* faults_;
    ByteSource* source_ = nullptr; // null: the file
    FileSource file_;
    Text name_;
    StreamRole role_ = StreamRole::Input;
    unsigned char current_ = EndMark;
    bool opened_ = false;
    bool allowReadPastEnd_ = false;
    std::int64_t size_ = 0;
    FileIdentity identity_;
    std::uint8_t position_ = 0; // next byte of `bytes_` to deliver
    std::uint8_t count_ = 0;    // bytes that `bytes_` holds
    // Read requests fill at most `bufferSize` bytes; the rest lets a line be
    // scanned a whole block at a time up to the buffer's end.
    unsigned char bytes_[bufferSize + lineBlock]{};
};

// The integer syntax: spaces, an optional sign, then decimal digits or "$"
// and hexadecimal digits. Positions count from 1.
struct ParsedInteger {
    std::int32_t value = 0;
    std::size_t errorPosition = 0; // 0 on success
};
// The whole text as an integer; leading spaces (32 only) are skipped, and
// anything after the number is an error at its position.
ParsedInteger parseInteger(std::string_view text);

struct ScannedInteger {
    std::int32_t value = 0;
    std::size_t position = 0; // where the scan stopped, or where it failed
    bool failed = false;
};
// One integer from position `start`. A scan that takes no digit succeeds
// with 0 and stops where it began.
ScannedInteger scanInteger(std::string_view text, std::size_t start);

} // namespace library
