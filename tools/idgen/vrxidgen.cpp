// vrxidgen: makes new KRV IDs for new sites. Each ID is checked with the collector's own format
// check, shown on the console and written, one per line with CR LF, to a text file.
//
//   vrxidgen                          one ID into "vrxidgen.log"
//   vrxidgen count=20 file=ids.txt    twenty IDs into "ids.txt"
//
// Exit code: 0 when the run completed; 1 after the usage text, an open or write error or any
// other error. The arguments are checked before the file is touched, so a mistyped count
// never empties an existing file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PlainFile.h"
#include "vrxCommandLine.h"
#include "vrxFilePath.h"
#include "vrxFileSystem.h"
#include "vrxKRVIdFormat.h"
#include "vrxKRVIdGenerator.h"
#include "vrxKRVIdValidator.h"
#include "vrxToolMain.h"

namespace {

constexpr const char* kVersion = "1.2";
constexpr const char* kDefaultFile = "vrxidgen.log";
constexpr long kDefaultCount = 1;
constexpr long kMaxCount = 1000;

void PrintUsage(const char* programName) {
    std::printf("Usage:\n");
    std::printf("\t%s [-option] [key=value]\n\n", programName);
    std::printf("Where [-option] is one of:\n");
    std::printf("\t-help\t\tDisplay help information.\n\n");
    std::printf("And [key=value] are one or more of:\n");
    std::printf("\tcount=<number>\t\tSpecify number of KRV id's to generate (default is %d, max is %d).\n",
                static_cast<int>(kDefaultCount), static_cast<int>(kMaxCount));
    std::printf("\tfile=<filename>\t\tSpecify file to contain KRV id's (default is %s).\n", kDefaultFile);
}

// The leading decimal number of the text, as atoi reads it; a number beyond the range of long
// comes back as LONG_MAX or LONG_MIN, which the caller refuses like any count out of range.
long LeadingNumber(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

// Writes all of text, going on after a partial write; false with errno set on failure.
bool WriteAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void ReportError(const char* what, int error) {
    std::fflush(stdout);
    // A name refused for what stands there has no number of the system's own: its reason.
    if (error == platform::kErrorNotRegularFile) {
        std::fprintf(stderr, "%s: %s\n", what, vrxFileSystem::ErrorText(error).c_str());
        return;
    }
    std::fprintf(stderr, "%s: %d\n", what, error);
}

int Run(vrxToolCommandLine& commandLine) {
    std::printf("\n");
    std::printf("vrxidgen - KRV id generator. [%s]\n", kVersion);
    std::printf("\n");

    vrxToolMain::RefuseCutEntries(commandLine, "vrxidgen");

    vrxKeyValuePair pair;
    const long count = commandLine.GetValue(pair, "count") != nullptr ? LeadingNumber(pair.second) : kDefaultCount;
    vrxFilePath path(commandLine.GetValue(pair, "file") != nullptr ? pair.second.c_str() : kDefaultFile);

    // A count of no IDs is a mistyped command line, not a request to empty the file.
    bool usage = count < 1 || count > kMaxCount;
    if (commandLine.GetArgc() > 1 && commandLine.FirstOption() != nullptr) usage = true;
    if (usage) {
        PrintUsage(commandLine.GetProgramName());
        return 1;
    }

    std::printf("Creating: %s\n\n", path.GetFullText());
    // Only a regular file is written, and never by waiting on the name: a FIFO that nobody
    // reads would hold the run for good, and a device is no file of IDs.
    const int fd = platform::OpenRegularFile(path.GetFullText(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        ReportError("open error", errno);
        return 1;
    }

    int exitCode = 0;
    for (long i = 0; i < count; ++i) {
        char id[256] = {};
        GenerateKRVId(id, sizeof id);
        const int result = CheckKRVIdFormat(id);
        if (result != KRVID_VALID) {
            // Reported through the debug log; the file then holds fewer IDs than asked for.
            ReportKRVIdCheckResult(result, id);
            continue;
        }
        std::printf("\rId: %s\r", id);
        std::strcat(id, "\r\n");
        if (!WriteAll(fd, id, std::strlen(id))) {
            ReportError("write error", errno);
            exitCode = 1;
            break;
        }
    }
    std::printf("\n");
    // The last IDs may only fail to reach the disk at the close.
    if (::close(fd) != 0 && exitCode == 0) {
        ReportError("write error", errno);
        exitCode = 1;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    return vrxToolMain::Run(argc, argv, Run);
}
