#include "library/runframe.h"

#if defined(__x86_64__) && !defined(_WIN32)
#include <fpu_control.h>
#endif

#include <cfenv>

#include "library/messages.h"
#include "library/resultfile.h"
#include "library/standardstreams.h"
#include "library/systemterminal.h"
#include "library/text.h"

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

// The comment line: a blank, the comment, a blank and a line end, cut to
// 255 characters like every text.
Text commentLine(std::string_view comment) { return join({" ", comment, " \r\n"}); }

void statusStep(Run& run, Ending& ending, int statusColour)
{
    const Settled settled = settle(ending.verdict, ending.comment.view());
    if (settled.verdict == Verdict::Fail) {
        failRun(run, ending, settled.comment.view());
        return;
    }
    const int colour = statusColour == verdictColour ? lookOf(ending.verdict).colour : statusColour;
    report(run, ending, colour, settled.description.view());
}

bool sameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// What the result step asks of the run: the run's own three files, by any
// name, are never written (that would destroy the jury's data or the output
// being judged), and a Ctrl-C acts as at a console call. An opened reader
// knows its file; only the others are looked up by name.
class RunResultChecks final : public ResultChecks {
public:
    explicit RunResultChecks(Run& run) : run_(run) {}

    bool isRunFile(const FileIdentity& result) const override
    {
        const TextReader* readers[] = {&run_.inputReader, &run_.outputReader, &run_.answerReader};
        const CommandLine& line = run_.commandLine;
        for (int i = 1; i <= 3; ++i) {
            const FileIdentity& identity = readers[i - 1]->identity();
            if (identity.known) {
                if (sameFile(identity, result)) return true;
                continue;
            }
            // A reader that never opened (a missing output ends the run
            // before the answer is opened) still has its file under its name.
            FileIdentity named;
            if (i < line.count && line.words[i] != nullptr && identityOfName(line.words[i], named) &&
                sameFile(named, result))
                return true;
        }
        return false;
    }
    void actOnPendingBreak() override { run_.console.actOnPendingBreak(); }

private:
    Run& run_;
};

// The three lines of the result file; false when creating, writing or
// closing it failed, or when the result file is one of the run's own files.
bool writeResultFile(Run& run, const Ending& ending)
{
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
    RunResultChecks checks(run);
    return library::writeResultFile(run.resultFileName.data(), std::string_view(content, used), checks);
}

} // namespace

void prepareFloatingPoint()
{
#if defined(__x86_64__) && defined(_WIN32)
    // x87: all exceptions masked, 64-bit significands, round to nearest.
    const unsigned short control = 0x037F;
    __asm__ volatile("fldcw %0" : : "m"(control));
#elif defined(__x86_64__)
    // x87: all exceptions masked, 64-bit significands, round to nearest.
    fpu_control_t control = _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM |
                            _FPU_EXTENDED | _FPU_RC_NEAREST;
    _FPU_SETCW(control);
#endif
    std::fesetround(FE_TONEAREST);
}

void Run::endRun(Verdict verdict, std::string_view message)
{
    if (ending_ != nullptr) ending_->endWith(verdict, message);
    quit(*this, verdict, message);
}

Settled settle(Verdict verdict, std::string_view comment)
{
    const VerdictLook& look = lookOf(verdict);
    switch (look.kind) {
    case VerdictKind::Failure:
        // An invalid code is a fault of the checker: its comment is replaced.
        return {Verdict::Fail, Text(lookOf(Verdict::Fail).status),
                Text(verdict == Verdict::Fail ? comment : std::string_view(messages::invalidVerdict))};
    case VerdictKind::Partial: {
        const int points = static_cast<std::int8_t>(verdict) - static_cast<std::int8_t>(Verdict::Partial);
        Text status = points == 0 ? join({look.status, messages::statusPartialTail})
                                  : join({look.status, decimal(points).view(), messages::statusPartialTail});
        return {verdict, status, Text(comment)};
    }
    case VerdictKind::Accepted:
    case VerdictKind::Rejected:
        break;
    }
    return {verdict, Text(look.status), Text(comment)};
}

void showFailure(Console& console, std::string_view comment)
{
    const VerdictLook& fail = lookOf(Verdict::Fail);
    console.setTextColour(fail.colour);
    console.writeText(fail.status);
    console.beep(100, 30);
    console.setTextColour(LightGrey);
    console.writeText(commentLine(comment).view());
}

void startUp(CommandLine line, void (*check)(Run& run))
{
    prepareFloatingPoint();
    keepStandardStreamsOpen();
    const SignalHandling handling = prepareSignals();
    auto body = [&](Terminal& terminal) {
        Run run(line, terminal);
        initChecker(run);
        check(run);
    };
    onSystemTerminal(handling, body);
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
    if (onConsole) report(run, ending, LightGrey, commentLine(ending.comment.view()).view());
    if (ending.verdict == Verdict::Fail) run.console.endProcess(exitCodeOf(Verdict::Fail));
    run.inputReader.close();
    run.outputReader.close();
    run.answerReader.close();
    run.console.endProcess(onConsole ? exitCodeOf(ending.verdict) : 0);
}

void showPartialCategories(Console& console, std::span<const PartialCategory> categories)
{
    // Where no colours are shown, the words say what the colours would.
    const bool inColour = console.coloursShown();
    for (const PartialCategory& category : categories) {
        console.setTextColour(category.colour);
        console.writeText(join({category.name, inColour ? std::string_view() : category.word, " "}).view());
    }
}

void quitPartial(Run& run, std::int16_t points, std::string_view comment, std::span<const PartialCategory> categories)
{
    showPartialCategories(run.console, categories);
    quit(run, static_cast<Verdict>(static_cast<std::int8_t>(static_cast<std::int8_t>(Verdict::Partial) + points)),
         comment);
}

} // namespace library
