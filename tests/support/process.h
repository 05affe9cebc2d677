// Runs a program to its end as a child process, for the tests that start
// the built programs: standard input from /dev/null or a given text,
// standard output and error collected, a time limit after which the child
// is killed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// How the child's standard descriptors are set up.
enum class Streams {
    Captured,            // output and error into pipes that are read
    Closed,              // all three closed
    BrokenStandardError, // standard error is a pipe that nobody reads
};

struct ProcessRequest {
    std::string program;            // the file executed
    std::vector<std::string> argv;  // argv[0] included
    // Exactly these variables; none: the test's own environment.
    std::optional<std::vector<std::string>> environment;
    // Written to standard input, which is then closed; none: /dev/null.
    std::optional<std::string> input;
    std::string directory;          // working directory; empty: unchanged
    Streams streams = Streams::Captured;
    bool ownSession = false;        // a session of its own: no controlling terminal
    bool onlyStandardDescriptors = false; // nothing but 0, 1 and 2 reaches the program
    std::function<void()> inChild;  // runs in the child last, before exec
    std::function<void(pid_t)> started; // gets the child's id while it runs
    int timeoutSeconds = 10;
};

struct ProcessResult {
    int status = -1; // as waitpid gives it
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;
    int exitCode() const;    // -1 unless it exited
};

ProcessResult runProcess(const ProcessRequest& request);

} // namespace testing_support
