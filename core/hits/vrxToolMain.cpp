/*
 * Runs a tool's body inside one frame that parses the command line and turns any exception into
 * one error line and exit code 1; also refuses command lines with entries the parse had to cut.
 */
#include "vrxToolMain.h"

#include <cstdio>
#include <string>

#include "whException.h"

namespace {
constexpr std::int32_t kToolError = 1000;
}

int vrxToolMain::Run(int argc, char** argv, const std::function<int(vrxToolCommandLine&)>& run) {
    int exitCode = 0;
    try {
        // Built inside the try, so a failing parse is reported like a failing run.
        vrxToolCommandLine commandLine(argc, argv);
        exitCode = run(commandLine);
    } catch (const whException& e) {
        // Flushing first keeps the error line after whatever output the tool already wrote.
        std::fflush(stdout);
        std::fprintf(stderr, "Error: %s\n", e.GetMessage().c_str());
        exitCode = 1;
    } catch (...) {
        std::fflush(stdout);
        std::fprintf(stderr, "Error: Unknown error.\n");
        exitCode = 1;
    }
    std::fflush(stdout);
    return exitCode;
}

void vrxToolMain::RefuseCutEntries(vrxToolCommandLine& commandLine, const char* toolName) {
    if (!commandLine.HasCutEntries()) return;
    // Only the first cut entry is named, by its index into argv.
    const int index = commandLine.GetCutEntries().front();
    const std::string text = "Command-line entry " + std::to_string(index) + " is longer than " +
                             std::to_string(vrxToolCommandLine::kMaxToolEntryLength) + " characters: \"" +
                             commandLine.GetArgv()[index] + "\"";
    throw whException(toolName, "main()", __FILE__, __LINE__, kToolError, text.c_str());
}
