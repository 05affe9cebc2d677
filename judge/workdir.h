// The adapter's private temporary folder: copies of the jury's files and of
// the output, and the checker's result and console files. It is removed on
// every end that can be caught, terminating signals included, after the
// checker running in it has been killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace judge {

// The names of the files in the folder, as the checker is given them.
inline constexpr const char* inputName = "input.txt";
inline constexpr const char* outputName = "output.txt";
inline constexpr const char* answerName = "answer.txt";
inline constexpr const char* resultName = "result.txt";
inline constexpr const char* consoleName = "console.txt";
inline constexpr const char* reportName = "report.txt";

// The signals whose default action ends the process, less SIGKILL and
// SIGSTOP, which cannot be caught, and SIGPIPE, which this program ignores.
const std::vector<int>& terminatingSignals();

// Catches every terminating signal that is not ignored already: the checker
// is killed, the folder removed, and the signal then ends the process.
void installTerminationHandlers();
// In a child after the fork: the terminating signals back to their default
// actions, except those inherited as ignored.
void restoreTerminationDefaults();

// The folder of this run. A signal handler must find it without allocating,
// so what removal needs is kept outside the object, and one process has one
// folder at a time; the object is the way to it.
class Workdir {
public:
    Workdir() = default;
    Workdir(const Workdir&) = delete;
    Workdir& operator=(const Workdir&) = delete;
    // Removes the folder, as remove() does.
    ~Workdir();

    // Makes the folder in TMPDIR, else /tmp; false with `error` set. A guard
    // process in a session of its own, where one can be started, removes the
    // folder should the adapter die without removing it (SIGKILL, also to
    // the whole process group).
    bool make(std::string& error);

    // The folder, and the path of a file in it.
    const std::string& path() const { return path_; }
    std::string path(const char* name) const;

    // Copies the jury's file `from` into the folder as `name`, so that the
    // checker may open it for writing too; a missing file stays missing.
    bool copyIn(const std::string& from, const char* name, std::string& error) const;

    // Copies standard input into the folder as `name`.
    bool saveStandardInput(const char* name, std::string& error) const;

    // Creates the file `name` for the checker's console text; its
    // descriptor, or -1 with `error` set.
    int createConsole(const char* name, std::string& error) const;

    // The checker started in the folder, killed and waited for before
    // removal; 0 when none runs.
    void setRunningChecker(pid_t pid);

    // Ends the guard, leaving the folder, so that its process slot is free
    // for the checker; false when no guard runs.
    bool standDownGuard();

    // Removes the folder and its files, then lets the guard go; safe to call
    // again.
    void remove();

private:
    std::string path_;
};

} // namespace judge
