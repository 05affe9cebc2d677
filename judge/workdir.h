// The adapter's private files: copies of the jury's files and of the output,
// and the checker's result and console files. Where /proc is mounted they
// are unnamed files, which vanish with the last process that holds them,
// however it ends; the checker opens them through /proc/self/fd. Elsewhere
// they are a private temporary folder, removed on every end that can be
// caught, terminating signals included, after the checker running in it has
// been killed, and by a guard process after a SIGKILL.
#pragma once

#include <sys/types.h>

#include <optional>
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
// Workdir::make installs them when it makes a folder.
void installTerminationHandlers();
// Only the catcher of SIGXFSZ (a write beyond a file-size limit then fails
// with EFBIG), for unnamed files, which need no removal.
void installFileSizeHandler();
// In a child after the fork: the terminating signals back to their default
// actions, except those inherited as ignored.
void restoreTerminationDefaults();

// The files of this run. A signal handler must find them without
// allocating, so what removal needs is kept outside the object, and one
// process has one set at a time; the object is the way to it.
class Workdir {
public:
    Workdir() = default;
    Workdir(const Workdir&) = delete;
    Workdir& operator=(const Workdir&) = delete;
    // Removes the folder, as remove() does.
    ~Workdir();

    // Makes the place of the files: where /proc is mounted, unnamed files in
    // memory, the empty result and report files at once; else a folder in
    // TMPDIR, else /tmp, with the termination handlers installed and a guard
    // process in a session of its own, where one can be started, that
    // removes the folder should the adapter die without removing it
    // (SIGKILL, also to the whole process group). False with `error` set.
    bool make(std::string& error);

    // The directory the checker runs in, and the name under which it opens
    // the file `name` there (also once removed, for messages): a missing
    // file keeps its plain name, in a directory that cannot hold it.
    std::string directory() const;
    std::string argument(const char* name) const;

    // The content of the file `name`; nullopt when it is missing or
    // unreadable.
    std::optional<std::string> read(const char* name) const;

    // Makes the file `name` missing again (empty, for an unnamed one), for
    // the checker's next pass.
    void discard(const char* name) const;

    // Copies the jury's file `from` into the folder as `name`, so that the
    // checker may open it for writing too; a missing file stays missing.
    bool copyIn(const std::string& from, const char* name, std::string& error) const;

    // Copies standard input into the folder as `name`.
    bool saveStandardInput(const char* name, std::string& error) const;

    // Creates the file `name` for the checker's console text; a descriptor
    // that the caller closes, or -1 with `error` set.
    int createConsole(const char* name, std::string& error) const;

    // The checker started in the folder, killed and waited for before
    // removal; 0 when none runs.
    void setRunningChecker(pid_t pid);

    // Ends the guard, leaving the folder, so that its process slot is free
    // for the checker; false when no guard runs.
    bool standDownGuard();

    // Closes and removes the files and the folder, then lets the guard go;
    // safe to call again.
    void remove();

private:
    std::string path(const char* name) const;
    bool copy(int source, const char* name, const std::string& what, std::string& error) const;
    std::string path_;
};

} // namespace judge
