#pragma once
// Runs one of the built programs as an administrator would, and collects what it printed.
#include <string>
#include <vector>

namespace krvtest {

struct ProgramResult {
    std::string out;
    std::string err;
    int code = -1;  // the exit code; -1 when the program did not exit normally
};

// Runs program with args in dir. The installation-root variables ("QZ_...") are left out of
// its environment, so that what it reports does not depend on the machine the suite runs on.
// With `combined`, standard error goes into the pipe of standard output ("2>&1"), and `out`
// holds both in the order the program wrote them.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                         bool combined = false);

}  // namespace krvtest
