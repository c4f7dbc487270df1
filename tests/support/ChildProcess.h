#pragma once
// A program started by a test, in a process group of its own: its arguments, extra environment variables, optionally a pipe
// into its standard input, and its standard output and error collected in a file. The
// destructor kills a child that is still running and reaps it.
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace krvtest {

class ChildProcess {
public:
    struct Options {
        std::vector<std::string> args;                         // args[0] is the program path
        std::vector<std::pair<std::string, std::string>> env;  // set on top of the test's own
        bool pipeStdin = false;                                // else /dev/null
        std::string outputPath;                                // stdout and stderr; empty: /dev/null
    };

    explicit ChildProcess(const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Writes all of data into the child's standard input; false when the pipe broke.
    bool Write(const std::string& data);
    void CloseStdin();
    void Signal(int signal);
    // Waits for the child to end: its exit code, or 128 + the signal that ended it.
    int Wait();

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = -1;
};

// Runs a program to its end: its exit code as Wait gives it, and what it wrote.
std::pair<int, std::string> RunProgram(const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace krvtest
