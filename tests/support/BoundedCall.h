#pragma once
// Runs a call in a child process of its own and waits for it a bounded time: a call that
// blocks (an open of a FIFO that nobody writes, say) is killed and said, instead of stopping the
// suite, and leaves no thread of the test's process behind. The child's standard error goes
// into a file, so that the test reads what the call said there.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "TempDir.h"

namespace krvtest {

struct BoundedResult {
    bool finished = false;  // false: still running at the limit, and killed
    int code = -1;          // the call's result, as the child's exit code (0 to 255)
    std::string err;        // what the child wrote to standard error
};

inline BoundedResult RunBounded(const std::function<int()>& call, const std::string& errPath,
                                std::chrono::seconds limit = std::chrono::seconds(10)) {
    BoundedResult result;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return result;
    if (child == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err >= 0) ::dup2(err, 2);
        const int code = call();
        std::fflush(nullptr);
        ::_exit(code & 0xff);
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            result.err = ReadFile(errPath);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.finished = WIFEXITED(status);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = ReadFile(errPath);
    return result;
}

}  // namespace krvtest
