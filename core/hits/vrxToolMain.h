#pragma once
// The frame that both console tools run in: their command line parsed, and every exception of a
// run caught and reported on standard error as one line, so that a tool never ends in an
// uncaught exception and scripts can tell its failures by the exit code.
//
// Single-threaded: a tool's main calls it once.
#include <functional>

#include "vrxCommandLine.h"

class vrxToolMain {
public:
    // Parses argv with the tools' parse and gives run's exit code. A whException ends the run
    // with "Error: " and its message, anything else with "Error: Unknown error.", each on
    // standard error after standard output has been flushed, and exit code 1.
    static int Run(int argc, char** argv, const std::function<int(vrxToolCommandLine&)>& run);

    // Throws a whException naming the first entry that the parse had to cut: the cut text may
    // mean something else than what was typed ("ADMa" cut to "AD", a file name cut to the name
    // of another file), so a tool refuses rather than act on it.
    static void RefuseCutEntries(vrxToolCommandLine& commandLine, const char* toolName);
};
