#include "library/textreader.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "library/ascii.h"
#include "library/messages.h"
#include "library/signalstate.h"

namespace library {
namespace {

constexpr CharSet noCharacters{};
constexpr CharSet decimalDigits = CharSet::range('0', '9');
constexpr CharSet hexadecimalDigits = decimalDigits | CharSet::range('A', 'F') | CharSet::range('a', 'f');

constexpr std::uint32_t digitValue(char c)
{
    if (isDigit(c)) return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    return static_cast<std::uint32_t>(c - 'A' + 10);
}

// A value at or above this could overflow 32 bits with one more digit.
constexpr std::uint32_t accumulationLimit = 0x10000000;

// Length in bytes of the open file, and which file it is, for the result
// file's test against the run's own files.
std::int64_t sizeOf(FileHandle descriptor, FileIdentity& identity)
{
    std::int64_t length = 0;
    return fileFacts(descriptor, length, identity) ? length : 0;
}

// Length in bytes of the named file, opened a second time for reading and
// writing (nothing is written); -1 when it does not open so.
std::int64_t fileSizeOf(const char* name, FileIdentity& identity, FaultReport& faults)
{
    OpenFault fault;
    FileHandle file = openFile(name, true, faults, fault);
    if (file == noFile) return -1;
    std::int64_t length = 0;
    if (!fileFacts(file, length, identity)) length = 0;
    closeFile(file);
    return length;
}

} // namespace

void TextReader::start(std::string_view name, StreamRole role)
{
    close();
    name_ = Text(name);
    role_ = role;
    source_ = nullptr;
    position_ = 0;
    count_ = 0;
    size_ = 0;
    identity_ = {};
}

void TextReader::open(ByteSource& source, std::string_view name, StreamRole role)
{
    start(name, role);
    source_ = &source;
    opened_ = true;
    setEndMark(false);
    nextChar();
}

void TextReader::open(int descriptor, std::string_view name, StreamRole role)
{
    start(name, role);
    file_.reset(descriptor);
    opened_ = true;
    size_ = sizeOf(descriptor, identity_);
    setEndMark(false);
    nextChar();
}

void TextReader::open(const char* fileName, StreamRole role, Access access)
{
    start(fileName, role);
    OpenFault fault = OpenFault::NotThere;
    FileHandle descriptor = openFile(fileName, false, *faults_, fault);
    if (descriptor != noFile) {
        file_.reset(descriptor);
        opened_ = true;
        size_ = access == Access::ReadWrite ? fileSizeOf(fileName, identity_, *faults_) : sizeOf(descriptor, identity_);
        if (size_ < 0) faults_->fault(Verdict::Fail, join({messages::cannotOpenFile, fileName}).view());
        setEndMark(false);
        nextChar();
        return;
    }
    // The input file is never judged: whatever keeps it from opening, it
    // reads as empty. For the other two a fault of the machine (no
    // descriptors, no memory, an I/O error) is no verdict on anyone's file.
    if (role != StreamRole::Input) {
        if (fault == OpenFault::Machine) faults_->fault(Verdict::Fail, join({messages::cannotOpenFile, fileName}).view());
        // A contestant's missing output is a presentation error; the jury's
        // missing answer must not read as empty, or any output would pass.
        if (role == StreamRole::Output)
            quit(Verdict::PresentationError, join({messages::missingFile, name_.view()}).view());
        faults_->fault(Verdict::Fail, join({messages::missingFile, name_.view()}).view());
    }
    setEndMark(true);
}

void TextReader::close()
{
    if (!opened_) return;
    if (source_ == nullptr) file_.close();
    opened_ = false;
}

unsigned char TextReader::currentChar()
{
    if (atEnd() && !allowReadPastEnd_) quit(Verdict::Fail, messages::readPastEnd);
    return current_;
}

// The next block of the data into the buffer; kept out of `fetch`, which
// most calls leave without reading.
[[gnu::noinline]] void TextReader::refill()
{
    // However long a run of lines the callers skip, a Ctrl-C acts within a
    // block, and it ends a read that waits for a slow writer.
    if (breakSignalled) faults_->actOnPendingBreak();
    long got = source_ != nullptr ? source_->read(bytes_, bufferSize) : file_.read(bytes_, bufferSize);
    while (got == FileSource::interrupted && source_ == nullptr) {
        faults_->actOnPendingBreak();
        got = file_.read(bytes_, bufferSize);
    }
    if (got < 0) quit(Verdict::Fail, messages::readFailure);
    position_ = 0;
    count_ = static_cast<std::uint8_t>(got);
}

// Loads the next character of the data into `current`, or the end mark.
void TextReader::fetch()
{
    if (position_ == count_) refill();
    // A byte 26 is not consumed: the reader stays at the end.
    if (count_ == 0 || bytes_[position_] == EndMark) setEndMark(true);
    else current_ = bytes_[position_++];
}

unsigned char TextReader::nextChar()
{
    unsigned char c = currentChar();
    if (opened_) fetch();
    return c;
}

void TextReader::skip(const CharSet& set)
{
    while (!atEnd() && set.contains(current_)) nextChar();
}

void TextReader::skipLine()
{
    while (!atEnd() && !LineEnds.contains(current_)) nextChar();
    if (!atEnd() && current_ == 13) nextChar();
    if (!atEnd() && current_ == 10) nextChar();
}

// `mayHoldStop` tells of eight bytes in one word whether a stop character
// or the end mark may be among them (nonzero; when it names bytes, the lowest
// named is one of those); when they cannot, they are copied at once.
// The word is taken on from its first `n` characters, already in `word`.
template <class IsStop, class MayHoldStop>
void TextReader::takeWord(Text& word, std::size_t n, IsStop isStop, MayHoldStop mayHoldStop)
{
    char* out = word.data();
    // The data never deliver the end mark, so "at the end" is one more stop
    // character. After taking the current character, the run of ordinary
    // bytes behind it is copied straight from the buffer; the byte that ends
    // the run becomes current through `fetch`, as `nextChar` would make it.
    unsigned char c = current_;
    while (c != EndMark && !isStop(c)) {
        if (n == Text::capacity) quit(Verdict::PresentationError, messages::lineTooLong);
        out[n++] = static_cast<char>(c);
        if (!opened_) continue; // an unopened reader keeps its current character
        const unsigned char* run = bytes_ + position_;
        const unsigned char* runEnd = bytes_ + count_;
        if (static_cast<std::size_t>(runEnd - run) > Text::capacity - n) runEnd = run + (Text::capacity - n);
        while (runEnd - run >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, run, 8);
            const std::uint64_t marks = mayHoldStop(chunk);
            if (marks != 0) {
                // In memory order from the lowest byte, the lowest mark is a
                // stop character or the end mark itself (a mark above a true
                // one may be false): the bytes before it go at once.
                if constexpr (std::endian::native == std::endian::little) {
                    const std::size_t ordinary = static_cast<std::size_t>(std::countr_zero(marks)) / 8;
                    std::memcpy(out + n, run, 8);
                    run += ordinary;
                    n += ordinary;
                }
                break;
            }
            std::memcpy(out + n, run, 8);
            run += 8;
            n += 8;
        }
        while (run < runEnd && *run != EndMark && !isStop(*run)) out[n++] = static_cast<char>(*run++);
        position_ = static_cast<std::uint8_t>(run - bytes_);
        fetch();
        c = current_;
    }
    word.resize(n);
}

Text TextReader::readWord(const CharSet& skipSet, const CharSet& stopSet)
{
    skip(skipSet);
    Text word;
    takeWord(
        word, 0, [&stopSet](unsigned char c) { return stopSet.contains(c); },
        [](std::uint64_t) { return std::uint64_t{1}; });
    return word;
}

Text TextReader::readLine()
{
    Text line;
    readLine(line);
    return line;
}

namespace {

// Copies the block at `from` to `to` and tells where its first byte below 27
// lies: a line end, the end mark, or another control character (a tab, say);
// the block's size when there is none. Line ends and the end mark are all
// below 27, so one test clears most blocks. The block is loaded once: the
// store could alias the buffer, and a second load would be its price.
inline std::size_t copyToLowByte(char* to, const unsigned char* from)
{
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
    const unsigned low =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(EndMark)), block)));
    return static_cast<std::size_t>(std::countr_zero(low | (1u << 16)));
#else
    std::uint64_t word;
    std::memcpy(&word, from, 8);
    std::memcpy(to, &word, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const std::uint64_t low = bytesBelow(word, EndMark + 1);
    return low == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(low)) / 8;
#endif
}

// The same up to the first line end or end mark: the other control
// characters are ordinary bytes of a line.
inline std::size_t copyToLineEnd(char* to, const unsigned char* from)
{
#if defined(__SSE2__)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
    // Line ends and the end mark are all below 27: one test clears most
    // blocks, and only one with such a byte is looked at closely.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(EndMark)), block)) == 0) return 16;
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(10)), _mm_cmpeq_epi8(block, _mm_set1_epi8(13))),
                                       _mm_cmpeq_epi8(block, _mm_set1_epi8(EndMark)));
    return static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(_mm_movemask_epi8(stops)) | (1u << 16)));
#else
    std::uint64_t word;
    std::memcpy(&word, from, 8);
    std::memcpy(to, &word, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    // Each test's lowest mark is true, so the lowest of the three is the first stop.
    const std::uint64_t stops = hasByte(word, 10) | hasByte(word, 13) | hasByte(word, EndMark);
    return stops == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(stops)) / 8;
#endif
}

} // namespace

void TextReader::readLine(Text& line)
{
    // Most lines start at the current character, which is still in the
    // buffer: they are copied a block at a time, across refills, up to the
    // first line end or the end mark, and the line end is passed at once. A
    // line with another control character (a tab) goes on in readLineBlocks. The rest goes byte by byte. A line end as the
    // current character is an empty line, as the block shows at once.
    std::size_t at = position_;
    // A byte 26 is never consumed, so the byte before `position_` is none,
    // and a current end mark fails the last test.
    if (!opened_ || at == 0 || bytes_[at - 1] != current_) return readLineOn(line, 0);
    --at;
    // A line whose line end and the next line's first character lie within
    // the buffer's data, the commonest of all, goes straight. The buffer has
    // a block's room beyond any data; a block that reaches beyond the data
    // goes to the general path, and a line end found beyond it, which is
    // stale, fails the test against `count`.
    const unsigned char* const bytes = bytes_;
    const std::size_t count = count_;
    char* const out = line.data();
    std::size_t n = 0;
    std::size_t ordinary = copyToLowByte(out, bytes + at);
    if (ordinary == lineBlock) {
        // A longer line: block after block while they lie within the data.
        do {
            if (count - at < n + lineBlock || n + lineBlock > Text::capacity - lineBlock)
                return readLineBlocks(line, at + n, n);
            n += lineBlock;
        } while ((ordinary = copyToLowByte(out + n, bytes + at + n)) == lineBlock);
    }
    const std::size_t end = at + n + ordinary;
    const unsigned char stop = bytes[end];
    // Where the next line starts; 0 for a line that does not end here.
    const std::size_t next = stop == 13 && bytes[end + 1] == 10 ? end + 2 : stop == 10 ? end + 1 : 0;
    if (next != 0 && next < count && bytes[next] != EndMark) {
        line.resize(n + ordinary);
        current_ = bytes[next];
        position_ = static_cast<std::uint8_t>(next + 1);
        return;
    }
    readLineBlocks(line, at + n, n);
}

// The line from buffer index `at` on, its first `n` characters already in
// `line`; `at` holds the line's next byte.
[[gnu::noinline]] void TextReader::readLineBlocks(Text& line, std::size_t at, std::size_t n)
{
    char* const out = line.data();
    // Locals, not members: every store into the line could alias a member.
    const unsigned char* const bytes = bytes_;
    std::size_t count = count_;
    for (;;) {
        // Whole blocks of the data while the line has room for them: the
        // path of nearly every block.
        std::size_t ordinary = lineBlock;
        for (std::size_t blocks = (count - at < Text::capacity - n ? count - at : Text::capacity - n) / lineBlock;
             blocks != 0; --blocks) {
            ordinary = copyToLineEnd(out + n, bytes + at);
            if (ordinary != lineBlock) break;
            at += lineBlock;
            n += lineBlock;
        }
        if (ordinary == lineBlock) {
            if (at == count) {
                // The line goes on in the next block of the file.
                refill();
                at = 0;
                count = count_;
                if (count == 0) {
                    // The data end with the line, which has no line end.
                    line.resize(n);
                    setEndMark(true);
                    return;
                }
                continue;
            }
            if (n > Text::capacity - lineBlock) break;
            // The buffer's last bytes, fewer than a block.
            ordinary = copyToLineEnd(out + n, bytes + at);
            const std::size_t left = count - at;
            if (ordinary >= left) {
                at += left;
                n += left;
                continue;
            }
        }
        at += ordinary;
        n += ordinary;
        const unsigned char stop = bytes[at];
        line.resize(n);
        if (stop == EndMark) {
            // Not consumed: the reader stays at the end.
            position_ = static_cast<std::uint8_t>(at);
            setEndMark(true);
            return;
        }
        ++at;
        if (stop == 13) {
            // Whether a line feed follows may be for the next block to say.
            if (at == count) {
                position_ = static_cast<std::uint8_t>(at);
                fetch();
                if (current_ == 10) fetch();
                return;
            }
            if (bytes[at] == 10) ++at;
        }
        // The next line's first character, as `fetch` takes it.
        if (at < count && bytes[at] != EndMark) {
            current_ = bytes[at];
            position_ = static_cast<std::uint8_t>(at + 1);
            return;
        }
        position_ = static_cast<std::uint8_t>(at);
        fetch();
        return;
    }
    // The line's room ran out first: the 256th character is the general
    // path's to refuse.
    position_ = static_cast<std::uint8_t>(at);
    fetch();
    readLineOn(line, n);
}

// The line taken on from its first `n` characters, already in `line`; the
// current character is the next one.
[[gnu::noinline]] void TextReader::readLineOn(Text& line, std::size_t n)
{
    // Line ends and the end mark are all below 27: one test for such a byte
    // clears most words, and only a word with one is looked at closely.
    takeWord(
        line, n, [](unsigned char c) { return c == 10 || c == 13; },
        [](std::uint64_t chunk) {
            if (bytesBelow(chunk, EndMark + 1) == 0) return std::uint64_t{0};
            return hasByte(chunk, EndMark) | hasByte(chunk, 10) | hasByte(chunk, 13);
        });
    skipLine();
}

std::int32_t TextReader::readInteger()
{
    skip(Blanks);
    if (atEnd()) quit(Verdict::PresentationError, messages::integerExpectedAtEnd);
    Text token = readWord(noCharacters, Blanks);
    ParsedInteger parsed = parseInteger(token.view());
    if (parsed.errorPosition != 0)
        quit(Verdict::PresentationError,
             join({messages::integerExpectedHead, token.view(), messages::integerExpectedTail}).view());
    return parsed.value;
}

bool TextReader::seekEnd()
{
    // Blanks and the end mark all lie below 33: most lines start above.
    static_assert((Blanks & CharSet::range(' ' + 1, 255)) == CharSet() && EndMark < ' ');
    if (current_ > ' ') return false;
    skip(Blanks);
    return atEnd();
}

void TextReader::quit(Verdict verdict, std::string_view message) const
{
    if (role_ == StreamRole::Output) faults_->fault(verdict, message);
    faults_->fault(Verdict::Fail, join({message, " (", name_.view(), ")"}).view());
}

ScannedInteger scanInteger(std::string_view text, std::size_t start)
{
    const std::size_t length = text.size();
    auto at = [&](std::size_t position) { return text[position - 1]; };
    std::size_t p = start;
    if (p < 1 || p > length) return {0, start, true};
    bool negative = false;
    if (at(p) == '+' || at(p) == '-') {
        negative = at(p) == '-';
        ++p;
        if (p > length) return {0, length + 1, true};
    }
    std::uint32_t value = 0;
    if (at(p) == '$') {
        ++p;
        if (p > length) return {0, length + 1, true};
        while (p <= length && hexadecimalDigits.contains(at(p))) {
            if (value >= accumulationLimit) return {0, p, true};
            value = value * 16 + digitValue(at(p));
            ++p;
        }
        if (p > length) {
            // The digits ran to the end: the bit pattern itself, no range test.
            std::uint32_t pattern = negative ? 0u - value : value;
            return {static_cast<std::int32_t>(pattern), p, false};
        }
    } else {
        while (p <= length && decimalDigits.contains(at(p))) {
            if (value >= accumulationLimit) return {0, p, true};
            value = value * 10 + digitValue(at(p));
            ++p;
        }
    }
    if (value == 0) return {0, p, false};
    if (negative) {
        if (value > 0x80000000u) return {0, p, true};
        return {static_cast<std::int32_t>(0u - value), p, false};
    }
    if (value > 0x7FFFFFFFu) return {0, p, true};
    return {static_cast<std::int32_t>(value), p, false};
}

ParsedInteger parseInteger(std::string_view text)
{
    std::size_t first = 1;
    while (first <= text.size() && text[first - 1] == ' ') ++first;
    ScannedInteger scan = scanInteger(text, first);
    if (scan.failed) return {0, scan.position};
    if (scan.position <= text.size()) return {0, scan.position};
    return {scan.value, 0};
}

} // namespace library

namespace library {

std::int64_t TextReader::offset() const
{
    std::int64_t delivered = -1;
    if (source_ != nullptr) delivered = source_->delivered();
    else if (opened_ && file_.descriptor() != noFile) delivered = fileOffset(file_.descriptor());
    if (delivered < 0) return -1;
    // The buffer's unread bytes are not there yet; the current character,
    // unless it is the end mark, came from just before them.
    return delivered - (count_ - position_) - (atEnd() ? 0 : 1);
}

TextReader::LinePosition TextReader::positionOf(std::int64_t offset) const
{
    LinePosition position;
    const FileHandle descriptor = this->descriptor();
    if (descriptor == noFile || offset < 0) return position;
    position.line = 1;
    unsigned char block[65536];
    unsigned char previous = 0;
    for (std::int64_t at = 0; at < offset;) {
        std::int64_t want = offset - at;
        if (want > static_cast<std::int64_t>(sizeof block)) want = sizeof block;
        long got = readFileAt(descriptor, block, static_cast<std::size_t>(want), at);
        if (got <= 0) return {};
        for (long i = 0; i < got; ++i) {
            // CR LF is one line end: its LF adds nothing.
            if (block[i] == '\r' || (block[i] == '\n' && previous != '\r')) ++position.line;
            previous = block[i];
        }
        at += got;
    }
    position.afterLineEnd = previous == '\r' || previous == '\n';
    return position;
}

} // namespace library
