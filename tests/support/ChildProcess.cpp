/*
 * Starts a program with posix_spawn in a process group of its own, with the test's environment
 * plus overrides, standard input from a pipe or /dev/null, and standard output and error appended
 * to one file or /dev/null. The test may feed the pipe with Write and end it with CloseStdin, send
 * signals, then reap the child with Wait, which stores the status so that later calls return it.
 * The destructor kills and reaps a child that was never waited for. RunProgram runs a program to
 * its end and returns its exit status and output.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "TempDir.h"

extern char** environ;

namespace krvtest {

ChildProcess::ChildProcess(const Options& options) {
    std::map<std::string, std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // A name in options.env replaces the inherited value, and the map leaves each name once,
    // sorted.
    for (const auto& [name, value] : options.env) environment[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers point into envText, which must outlive the posix_spawn call.
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = options.args;
    std::vector<char*> argv;
    for (std::string& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (options.pipeStdin) {
        // Both ends are close-on-exec, so the child keeps only the read end as descriptor 0, and
        // it sees end of input once the parent closes the write end.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    const char* out = options.outputPath.empty() ? "/dev/null" : options.outputPath.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error shares descriptor 1's open file, so the two streams go into one file in the
    // order written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A process group of its own: httpd signals its whole group at a graceful stop.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (options.pipeStdin) {
        ::close(pipeFds[0]);
        stdin_ = pipeFds[1];
    }
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    CloseStdin();
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

bool ChildProcess::Write(const std::string& data) {
    // A child that ended early must fail the write, not end the test with SIGPIPE.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(stdin_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero or fails (EPIPE once the child has closed its input, say) ends
        // with false; a partial write continues from where it stopped.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void ChildProcess::CloseStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && status_ < 0) ::kill(pid_, signal);
}

int ChildProcess::Wait() {
    if (status_ >= 0) return status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        // Any error other than EINTR returns -1 and stores no status, so a later call tries again.
        if (errno != EINTR) return -1;
    }
    // A child killed by SIGKILL (9) gives 128 + 9 = 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

std::pair<int, std::string> RunProgram(const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& env) {
    TempDir dir;
    const std::string output = dir / "output";
    ChildProcess child({args, env, false, output});
    const int code = child.Wait();
    return {code, ReadFile(output)};
}

}  // namespace krvtest
