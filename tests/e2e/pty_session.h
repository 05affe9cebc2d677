// Runs the built checker as a whole process under a pseudo-terminal, so that
// its /dev/tty is the terminal the test reads and types on. Also a run with
// no controlling terminal at all, a scratch directory for the run's files,
// and a small screen model for what the operator would see.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.h"

namespace e2e {

// The prompt of a differing dump line, as it reaches a UTF-8 screen.
inline constexpr std::string_view promptText = "Они идентичны? (Y/N/S) >";

// Path of the program under test ($CHECKER_BINARY).
std::string checkerBinary();
// The source tree ($CHECKER_SOURCE_DIR).
std::string sourceDirectory();

// Whole content of a file; false when it cannot be read.
bool readFile(const std::string& path, std::string& bytes);
// Writes a file byte for byte; false on failure.
bool writeFile(const std::string& path, std::string_view bytes);

// How the process ended.
struct Ending {
    bool timedOut = false;   // killed after the time limit
    bool exited = false;
    int exitCode = -1;
    int signal = 0;          // the signal that ended it, when it did not exit
};

// Variations of how the child is started.
struct StartOptions {
    // argv[0] in place of the program's full path.
    std::optional<std::string> programName;
    // Standard input, output and error from and to /dev/null instead of the terminal.
    bool standardStreamsToNull = false;
    // The program runs as a background job of the terminal (a process group
    // of its own, not the foreground one). Should it be stopped (SIGTTOU),
    // it is killed and the run ends with exit code `stoppedExitCode`.
    bool backgroundJob = false;
    // An interactive shell with job control (bash) runs on the terminal in
    // place of the program, `arguments` unused: the test types its commands.
    // Its prompt is `shellPrompt`; `checkerCommand()` starts the program.
    bool interactiveShell = false;
    // The program runs as the child of a session leader that catches SIGHUP
    // and passes on none (as the wrapper of a terminal multiplexer's pane
    // may): a hangup of the terminal sends the program no signal. The exit
    // code is the program's.
    bool hangupCaughtAbove = false;
    // The program runs under script(1), on a pseudo-terminal of script's
    // own that script copies to and from this one. The exit code is the
    // program's.
    bool underScript = false;
    // Changes to the child's environment after the defaults: "NAME=value"
    // sets a variable, a bare "NAME" removes it.
    std::vector<std::string> environment;
};
// Where script(1) is looked for.
inline constexpr char scriptProgram[] = "/usr/bin/script";
inline constexpr std::string_view shellPrompt = "$ ";
// The words that start the program under test, quoted for the shell.
std::string checkerCommand();
inline constexpr int stoppedExitCode = 124;

// One run of the checker on a fresh pseudo-terminal of 80 x 25 in its usual
// cooked modes. The child starts with a UTF-8 locale, colours allowed, its
// working directory `workDir`, and `arguments` after the program name
// (argv[0] is the full path of the program). Every wait is bounded by the
// run's limit of 10 s from its start; a child still alive then, or when the
// session is destroyed, is killed and reaped.
class PtySession {
public:
    static constexpr std::chrono::milliseconds limit{10000};

    PtySession(const std::string& workDir, const std::vector<std::string>& arguments, const StartOptions& options = {});
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Everything the terminal has received so far.
    const std::string& screen() const { return screen_; }
    // Occurrences of the prompt on the screen so far.
    int prompts() const;

    // Reads the terminal until `done` holds, the child ends or the limit
    // passes; returns `done()`.
    bool waitUntil(const std::function<bool()>& done);
    // Waits for the n-th prompt (counting from 1).
    bool waitForPrompt(int n) { return waitUntil([&] { return prompts() >= n; }); }
    // Keeps reading for `ms` milliseconds (or until the child ends).
    void pause(int ms);

    // Types bytes on the keyboard.
    void type(std::string_view keys);
    void sendSignal(int number);
    // The signal to the terminal's foreground process group (the job that a
    // shell runs in the foreground).
    void signalForeground(int number);
    // Closes the terminal's master side: a hangup for the child.
    void hangUp();

    // The terminal's modes now, as the child's /dev/tty has them.
    termios modes() const;
    // The modes the terminal was created with.
    const termios& initialModes() const { return initial_; }
    // Key bytes that wait on the terminal for whoever reads it next; after
    // finish(), what the shell that follows the run would read.
    int pendingInput() const;

    // Waits for the end of the child (or kills it at the limit), then reads
    // what is left on the terminal. Returns the ending; afterwards
    // finalModes() holds the modes the child left behind.
    Ending finish();
    const termios& finalModes() const { return final_; }
    bool alive() const { return !reaped_; }

private:
    bool readAvailable(int waitMs);
    bool reap(bool block);
    void killAndReap();
    std::chrono::steady_clock::time_point deadline() const { return started_ + limit; }

    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;   // kept open so that the modes can be read after the child ends
    bool reaped_ = false;
    Ending ending_;
    termios initial_{};
    termios final_{};
    int pendingAtFinish_ = -1;
    std::string screen_;
    std::chrono::steady_clock::time_point started_;
};

// True when the two mode sets agree in every flag and control character.
bool sameModes(const termios& a, const termios& b);
// A readable account of where two mode sets differ.
std::string describeModeDifference(const termios& before, const termios& after);

// A run without a controlling terminal: a new session, standard input from
// /dev/null, standard output and standard error captured.
struct DetachedRun {
    Ending ending;
    std::string standardOutput;
    std::string standardError;
};
DetachedRun runDetached(const std::string& workDir, const std::vector<std::string>& arguments);

// A FIFO made at `path` for a run to read, with a writer held open by the
// test, so that the run waits for whatever the test has not written yet.
class Fifo {
public:
    explicit Fifo(const std::string& path);
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    bool ready() const { return writer_ >= 0; }
    void write(std::string_view bytes);
    // The end of the data, once the run has read what was written.
    void close();
    // A child process that writes `block` into the FIFO without end, until
    // the FIFO is destroyed.
    void feedForever(const std::string& block);

private:
    int writer_ = -1;
    pid_t feeder_ = -1;
};

// A scripted reply line for the golden cases: each line of a keys file is
// one reply, sent with a carriage return once the program waits for it.
std::vector<std::string> replyLines(std::string_view keysFile);
// Types the replies one at a time: each one after the next prompt has
// appeared or, when no new prompt comes within `ignoredReplyPauseMs` after
// an earlier prompt (the program still waits at the same prompt, having
// ignored the last reply), after that pause.
void typeReplies(PtySession& session, const std::vector<std::string>& replies);
inline constexpr int ignoredReplyPauseMs = 250;

// What went wrong with the terminal's safety, or empty: every byte below 32
// other than CR and LF, and DEL, must belong to an escape sequence of the
// kinds listed (CSI with final byte in `csiFinals`, e.g. "m" for colours),
// to the erasure of a reply character ("\b \b") when `allowErase`, or be a
// bell when `allowBell`. The screen must also be valid UTF-8 without C1
// controls.
std::string unsafeBytes(std::string_view screen, std::string_view csiFinals, bool allowErase, bool allowBell);

// A minimal model of the screen: UTF-8 characters, CR, LF, BS, CSI m (ignored),
// CSI K (erase to the end of the line), CSI n D / C (cursor left / right).
// Other bytes below 32 are kept as they are, so that tests see them.
class ScreenModel {
public:
    explicit ScreenModel(std::string_view bytes);
    // The text of row `row` (from 0), trailing spaces removed, as UTF-8.
    std::string row(std::size_t row) const;
    std::size_t rows() const { return rows_.size(); }
    // The row that holds the last prompt, or -1.
    int promptRow() const;

private:
    std::vector<std::u32string> rows_;
};

// Escapes control bytes and non-ASCII bytes for a readable failure message.
std::string visible(std::string_view bytes);

} // namespace e2e
