#include "library/runframe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <fpu_control.h>
#endif

#include <cerrno>
#include <cfenv>

#include "library/messages.h"
#include "library/standardstreams.h"
#include "library/terminal.h"
#include "library/text.h"
#include "library/writeall.h"

namespace library {
namespace {

// The working state of one call of `quit`.
struct Ending {
    Verdict verdict;
    Text comment;
    Text description;
};

void report(Run& run, Ending& ending, int colour, std::string_view text)
{
    ending.description = Text(text);
    if (run.verdictOutput == VerdictOutput::Console) {
        run.console.setTextColour(colour);
        run.console.writeText(ending.description.view());
    }
}

void failRun(Run& run, Ending& ending, std::string_view message)
{
    run.verdictOutput = VerdictOutput::Console;
    ending.verdict = Verdict::Fail;
    ending.comment = Text(message);
    const VerdictLook& fail = lookOf(Verdict::Fail);
    report(run, ending, fail.colour, fail.status);
    run.console.beep(100, 30);
}

void statusStep(Run& run, Ending& ending, int statusColour)
{
    const VerdictLook& look = lookOf(ending.verdict);
    const int colour = statusColour == verdictColour ? look.colour : statusColour;
    switch (look.kind) {
    case VerdictKind::Failure: {
        // An invalid code is a fault of the checker: its comment is replaced.
        Text comment = ending.verdict == Verdict::Fail ? ending.comment : Text(messages::invalidVerdict);
        failRun(run, ending, comment.view());
        return;
    }
    case VerdictKind::Partial: {
        const int points = static_cast<std::int8_t>(ending.verdict) - static_cast<std::int8_t>(Verdict::Partial);
        Text status = points == 0 ? join({look.status, messages::statusPartialTail})
                                  : join({look.status, decimal(points).view(), messages::statusPartialTail});
        report(run, ending, colour, status.view());
        return;
    }
    case VerdictKind::Accepted:
    case VerdictKind::Rejected:
        report(run, ending, colour, look.status);
        return;
    }
}

bool sameFile(const FileIdentity& identity, const struct stat& status)
{
    return identity.known && identity.device == static_cast<std::uint64_t>(status.st_dev) &&
           identity.inode == static_cast<std::uint64_t>(status.st_ino);
}

// True when the result file is one of the run's own three files, by any name:
// writing it would destroy the jury's data or the output being judged. An
// opened reader knows its file; only the others are looked up by name.
bool isARunFile(const Run& run, const struct stat& result)
{
    const TextReader* readers[] = {&run.inputReader, &run.outputReader, &run.answerReader};
    const CommandLine& line = run.commandLine;
    struct stat status {};
    for (int i = 1; i <= 3; ++i) {
        const FileIdentity& identity = readers[i - 1]->identity();
        if (identity.known) {
            if (sameFile(identity, result)) return true;
            continue;
        }
        // A reader that never opened (a missing output ends the run before
        // the answer is opened) still has its file under its name.
        if (i < line.count && line.words[i] != nullptr && ::stat(line.words[i], &status) == 0 &&
            sameFile({static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), true},
                     result))
            return true;
    }
    return false;
}

int openResultFile(Run& run, int flags)
{
    for (;;) {
        int descriptor = ::open(run.resultFileName.data(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | flags, 0666);
        if (descriptor >= 0 || errno != EINTR) return descriptor;
        run.console.actOnPendingBreak();
    }
}

// The three lines of the result file; false when creating, writing or
// closing it failed, or when the result file is one of the run's own files.
bool writeResultFile(Run& run, const Ending& ending)
{
    struct stat existing {};
    const bool exists = ::stat(run.resultFileName.data(), &existing) == 0;
    if (exists && isARunFile(run, existing)) return false;

    char content[3 * 32 + 2 * Text::capacity];
    std::size_t used = 0;
    auto put = [&](std::string_view piece) {
        for (char c : piece) content[used++] = c;
    };
    put(messages::resultNumberLabel);
    put(decimal(static_cast<std::int8_t>(ending.verdict)).view());
    put("\r\n");
    put(messages::resultDescriptionLabel);
    put(ending.description.view());
    put("\r\n");
    put(messages::checkCommentsLabel);
    // A file name in the comment may hold line ends; the file keeps its three lines.
    for (char c : ending.comment.view()) content[used++] = c == '\r' || c == '\n' ? '?' : c;
    put("\r\n");

    // However the run ends from here on, the file must be empty or hold the
    // new lines (or the old ones untouched), never new lines followed by
    // older bytes. The lines go out in one write, which an ending process
    // does not split. An old file no longer than the new lines is wholly
    // written over by it and needs no emptying. A longer one is emptied
    // first, on a handle of its own: ext4 flushes a file on the close that
    // follows its truncation to zero, and that close has nothing to flush.
    // A device or a FIFO has no content to empty and is opened once: a
    // reader of a FIFO would take the first close for the end of the result.
    const bool regular = !exists || S_ISREG(existing.st_mode);
    if (exists && regular && existing.st_size > static_cast<off_t>(used)) {
        int emptied = openResultFile(run, O_TRUNC);
        if (emptied < 0) return false;
        if (::close(emptied) != 0) return false;
    }
    int descriptor = openResultFile(run, 0);
    if (descriptor < 0) return false;
    // A Ctrl-C while the write waits (a FIFO as the result file) is a break;
    // any other interruption is retried.
    bool written =
        writeAll(descriptor, std::string_view(content, used), [&run] { run.console.actOnPendingBreak(); });
    // A failed write (a full disk, a file size limit) may have left the old
    // lines, or new ones over part of them: nothing of either may stay.
    if (!written && regular) {
        [[maybe_unused]] int emptied = ::ftruncate(descriptor, 0);
    }
    bool closed = ::close(descriptor) == 0;
    return written && closed;
}

} // namespace

void prepareFloatingPoint()
{
#if defined(__x86_64__)
    // x87: all exceptions masked, 64-bit significands, round to nearest.
    fpu_control_t control = _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM |
                            _FPU_EXTENDED | _FPU_RC_NEAREST;
    _FPU_SETCW(control);
#endif
    std::fesetround(FE_TONEAREST);
}

void Run::endRun(Verdict verdict, std::string_view message) { quit(*this, verdict, message); }

void startUp(CommandLine line, void (*check)(Run& run))
{
    prepareFloatingPoint();
    keepStandardStreamsOpen();
    prepareSignals();
    auto body = [&](Terminal& terminal) {
        Run run(line, terminal);
        initChecker(run);
        check(run);
    };
    onSystemTerminal(body);
}

void initChecker(Run& run)
{
    const CommandLine& line = run.commandLine;
    int count = line.count > 0 ? line.count - 1 : 0;
    if (count != 3 && count != 4) {
        std::string_view program = line.count > 0 && line.words[0] != nullptr ? line.words[0] : "";
        std::size_t separator = program.find_last_of("\\/");
        if (separator != std::string_view::npos) program.remove_prefix(separator + 1);
        Text usage = join({program, messages::usageArguments});
        quit(run, Verdict::Fail, join({messages::usageHead, usage.view()}).view());
    }
    // An empty argument 4 names no result file.
    if (count == 4 && line.words[4][0] != '\0') run.recordIn(line.words[4]);
    run.inputReader.open(line.words[1], StreamRole::Input);
    run.outputReader.open(line.words[2], StreamRole::Output);
    run.answerReader.open(line.words[3], StreamRole::Answer);
}

void quit(Run& run, Verdict verdict, std::string_view comment, int statusColour)
{
    Ending ending{verdict, Text(comment), {}};
    statusStep(run, ending, statusColour);
    // A run that was broken off, or lost its terminal, records no verdict.
    run.console.actOnBreakOrLostTerminal();
    if (run.verdictOutput == VerdictOutput::ResultFile && !writeResultFile(run, ending)) {
        Text name(run.resultFileName);
        failRun(run, ending, join({messages::cannotWriteResult, name.view()}).view());
    }
    const bool onConsole = run.verdictOutput == VerdictOutput::Console;
    if (onConsole) report(run, ending, LightGrey, join({" ", ending.comment.view(), " \r\n"}).view());
    if (ending.verdict == Verdict::Fail) run.console.endProcess(exitCodeOf(Verdict::Fail));
    run.inputReader.close();
    run.outputReader.close();
    run.answerReader.close();
    run.console.endProcess(onConsole ? exitCodeOf(ending.verdict) : 0);
}

void quitPartial(Run& run, std::int16_t points, std::string_view comment, std::span<const PartialCategory> categories)
{
    // Where no colours are shown, the words say what the colours would.
    const bool inColour = run.console.coloursShown();
    for (const PartialCategory& category : categories) {
        run.console.setTextColour(category.colour);
        run.console.writeText(join({category.name, inColour ? std::string_view() : category.word, " "}).view());
    }
    quit(run, static_cast<Verdict>(static_cast<std::int8_t>(static_cast<std::int8_t>(Verdict::Partial) + points)),
         comment);
}

} // namespace library
