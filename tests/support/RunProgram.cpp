/*
 * Starts a program as a child process with fork and execve, and gathers its standard output and
 * error through two pipes. The child gets the caller's environment minus every variable whose name
 * begins with "QZ_", in any case. The parent drains both pipes with poll until both have closed,
 * then collects the exit status with waitpid.
 */
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace krvtest {

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                         bool combined) {
    std::vector<std::string> envStore;
    for (char** e = environ; *e != nullptr; ++e) {
        if (::strncasecmp(*e, "QZ_", 3) != 0) envStore.emplace_back(*e);
    }
    std::vector<char*> env;
    for (std::string& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    // argv[0] is the program path itself; the strings in envStore and argStore must stay alive
    // until execve, because the char* arrays point into them.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    ProgramResult r;
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return r;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(combined ? outPipe[1] : errPipe[1], 2);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        // Exit code 126 marks a directory that could not be entered and 127 a program that could
        // not be started; the test sees either one as r.code.
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), argv.data(), env.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Read both streams together so that neither pipe can fill up and stall the child.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace krvtest
