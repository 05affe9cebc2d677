// checker-validator as a judge runs it, for the tests of its modules: the
// built adapter, the output on standard input, the verdict read from the
// exit code and the feedback directory.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch.h"

namespace validator_run {

using testing_support::Scratch;
namespace fs = std::filesystem;

inline std::string builtDirectory()
{
    const char* checker = std::getenv("CHECKER_BINARY");
    return checker == nullptr ? std::string(".") : fs::path(checker).parent_path().string();
}

inline std::string adapterPath() { return builtDirectory() + "/checker-validator"; }

inline constexpr const char* missing = "<missing>";

struct Outcome {
    int status = -1; // as waitpid gives it
    std::string errors;
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// How the child is set up before the program starts, besides its pipes.
struct Launch {
    std::string program;
    std::string argv0; // empty: the program's path
    std::vector<std::string> arguments;
    std::string input;     // written to standard input, which is then closed
    std::string temporary; // TMPDIR
    std::string directory; // working directory; empty: unchanged
    std::function<void()> prepare; // runs in the child last, before exec
};

// Starts the program and collects standard error. A run that takes longer
// than ten seconds is killed: the adapter must never wait for an operator.
inline Outcome runProgram(const Launch& launch)
{
    testing_support::ProcessRequest request;
    request.program = launch.program;
    request.argv = {launch.argv0.empty() ? launch.program : launch.argv0};
    request.argv.insert(request.argv.end(), launch.arguments.begin(), launch.arguments.end());
    request.input = launch.input;
    request.directory = launch.directory;
    request.inChild = [&launch] {
        setenv("TMPDIR", launch.temporary.c_str(), 1);
        if (launch.prepare) launch.prepare();
    };
    testing_support::ProcessResult result = testing_support::runProcess(request);
    return {result.status, result.standardError};
}

inline bool isEmptyDirectory(const std::string& path) { return fs::is_empty(path); }

// The console text with CR LF read as LF, so that either form of line end counts.
inline std::string withLineFeeds(std::string text)
{
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One judged test in its own directories: files, feedback and temporary space.
class Judge {
public:
    Judge()
    {
        fs::create_directory(scratch.path("feedback"));
        fs::create_directory(scratch.path("tmp"));
    }

    Launch launch(const std::string& output, const std::string& answer, std::vector<std::string> extra = {}) const
    {
        Launch launch;
        launch.program = adapterPath();
        launch.arguments = {scratch.file("input.txt", "1\r\n"), scratch.file("answer.txt", answer), feedback()};
        launch.input = output;
        launch.temporary = temporary();
        for (std::string& argument : extra) launch.arguments.push_back(argument);
        return launch;
    }

    Outcome run(const std::string& output, const std::string& answer, std::vector<std::string> extra = {}) const
    {
        return runProgram(launch(output, answer, std::move(extra)));
    }

    std::string feedback() const { return scratch.path("feedback"); }
    std::string temporary() const { return scratch.path("tmp"); }
    std::string judgeMessage() const { return Scratch::read(scratch.path("feedback/judgemessage.txt")); }
    std::string judgeError() const { return Scratch::read(scratch.path("feedback/judgeerror.txt")); }
    std::string score() const { return Scratch::read(scratch.path("feedback/score.txt")); }

    Scratch scratch;
};

} // namespace validator_run
