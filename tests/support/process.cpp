#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

int ProcessResult::exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

ProcessResult runProcess(const ProcessRequest& request)
{
    // argv and envp are built before fork, so that the child only execs.
    std::vector<std::string> words = request.argv;
    std::vector<char*> argv, envp;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = request.environment.value_or(std::vector<std::string>{});
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    ProcessResult result;
    int in[2] = {-1, -1}, out[2], err[2];
    if ((request.input && pipe(in) != 0) || pipe(out) != 0 || pipe(err) != 0) return result;
    if (request.streams == Streams::BrokenStandardError) {
        close(err[0]);
        err[0] = -1;
    }
    pid_t child = fork();
    if (child == 0) {
        if (request.ownSession) setsid();
        if (!request.directory.empty() && chdir(request.directory.c_str()) != 0) _exit(126);
        if (request.streams == Streams::Closed) {
            for (int fd : {0, 1, 2}) close(fd);
        } else {
            int input = request.input ? in[0] : open("/dev/null", O_RDONLY);
            dup2(input, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
        }
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            if (fd > 2) close(fd);
        // Whatever the test runner left open stays out, so that descriptor
        // limits count the same.
        if (request.onlyStandardDescriptors) close_range(3, ~0u, 0);
        if (request.inChild) request.inChild();
        if (request.environment) execve(request.program.c_str(), argv.data(), envp.data());
        else execv(request.program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (request.input) {
        close(in[0]);
        signal(SIGPIPE, SIG_IGN);
        for (std::size_t done = 0; done < request.input->size();) {
            ssize_t n = write(in[1], request.input->data() + done, request.input->size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        close(in[1]);
    }
    if (request.started) request.started(child);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeoutSeconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.standardOutput, &result.standardError};
    int open = err[0] >= 0 ? 2 : 1;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    waitpid(child, &result.status, 0);
    return result;
}

} // namespace testing_support
