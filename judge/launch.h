// Finding the checker beside this program and running it in the private
// folder, so that it never outlives the adapter.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <sched.h>
#include <sys/types.h>

#include "judge/workdir.h"

namespace judge {

// The path of this program's own file, from /proc/self/exe; nullopt where
// /proc is not mounted.
std::optional<std::string> ownExecutable();

// The checker installed beside this program: beside `self` when it is known;
// else beside argv[0] when that holds a slash; else beside the first file of
// that name in the directories of `path` (PATH; empty entries skipped, so the
// current directory counts only when PATH names it). Symbolic links are
// followed to the real file. nullopt when argv[0] is found nowhere.
std::optional<std::string> findChecker(const std::optional<std::string>& self, const std::string& argv0,
                                       const char* path);

// One run of the checker: its file, the folder it runs in, the names of its
// four files there, and the descriptor its console text goes to.
struct CheckerCall {
    std::string checker;
    std::string directory;
    std::string input, output, answer, result;
    int console = -1;
    // The checker's report of where the differences lie: the file it is
    // asked to write (CHECKER_REPORT_FILE), or empty for none.
    std::string report;
};

// Starts the checker as `call` says: its environment this process's, with
// each of `settings` ("NAME=value") in place of the variable of that name;
// default signal dispositions, except those inherited as ignored; killed when
// the adapter dies, also when the adapter is gone already; with `streams` as
// standard input and output, the call's console descriptor as standard
// error; in a session of its own when `controlling` (`streams` then its
// controlling terminal) or when the adapter may have a controlling terminal,
// so that the checker never has the adapter's. Under a judge's limit on
// processes the folder's guard gives its slot to the checker. The checker is
// recorded in `folder` before any signal can arrive; its process id, or -1
// with `error` set.
pid_t startChecker(const CheckerCall& call, std::initializer_list<std::string_view> settings, int streams,
                   bool controlling, Workdir& folder, std::string& error);

// This process and the checker `pid` on one processor, the one this
// process runs on, while held. For a dialogue with the checker: each message
// then wakes the other side where it is, not on an idle processor that a
// virtual machine must wake first. Meant to be held only while messages come
// quickly: a checker held through a long stretch of judging could not move
// off a processor that another program wants.
class SharedProcessor {
public:
    explicit SharedProcessor(pid_t pid) : pid_(pid) {}
    ~SharedProcessor() { leave(); }
    SharedProcessor(const SharedProcessor&) = delete;
    SharedProcessor& operator=(const SharedProcessor&) = delete;

    // Both on this process's processor from now on.
    void join();
    // Both back on the processors this process had before.
    void leave();
    bool held() const { return held_; }

private:
    pid_t pid_;
    cpu_set_t mask_{};
    bool held_ = false;
};

// Waits for the checker `pid` that startChecker started and takes it off
// the folder's record; its wait status, or nullopt with `error` set.
std::optional<int> awaitChecker(pid_t pid, Workdir& folder, std::string& error);

// Runs the checker without a terminal (so a line that differs is refused
// rather than asked); returns its wait status, or
// nullopt with `error` set.
std::optional<int> runChecker(const CheckerCall& call, Workdir& folder, std::string& error);

// What the checker's judging left for the verdict.
struct CheckerRun {
    std::optional<int> status; // the checker's wait status; nullopt: a failure, `error` says why
    std::string error;
    std::string console; // what the checker showed (in its last pass)
    std::string pending; // judgemessage.txt's lines on pairs nobody has decided yet
};

// The plain judging: one run without a terminal, its console text kept in
// the folder's console file. The call's console descriptor is not used.
CheckerRun judgePlainly(const CheckerCall& call, Workdir& folder);

} // namespace judge
