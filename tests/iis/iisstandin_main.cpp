// The stand-in server as a program, for curl, wrk and an operator trying the filter by hand:
// loads the filter named by --filter (none without it), serves --content behind the web root
// with --threads workers on 127.0.0.1, on --port or on a free port, prints "port N" once it
// listens, and stops (TerminateFilter included) when standard input ends (Ctrl-D). A --content
// that is no folder is refused: the server would answer every request 404 without a word.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "IisStandIn.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: iisstandin --content DIR [--filter LIBRARY] [--threads N] [--port N]\n");
    return 2;
}

// A port number from 1 to 65535, or 0 when the text is none.
std::uint16_t ParsePort(const char* text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 65535) return 0;
    return static_cast<std::uint16_t>(value);
}

// The system's reason why path is no folder that can be served, or null when it is one.
const char* WhyNoFolder(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::strerror(errno);
    return S_ISDIR(status.st_mode) ? nullptr : std::strerror(ENOTDIR);
}

}  // namespace

int main(int argc, char** argv) {
    krvtest::IisStandIn::Options options;
    options.recordServed = false;
    if (argc % 2 == 0) return Usage();  // an option without its value
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--filter") {
            options.filterPath = argv[i + 1];
        } else if (name == "--content") {
            options.contentDir = argv[i + 1];
        } else if (name == "--threads") {
            options.threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (name == "--port") {
            options.port = ParsePort(argv[i + 1]);
            if (options.port == 0) {
                std::fprintf(stderr, "iisstandin: --port %s is not a port number from 1 to 65535\n", argv[i + 1]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "iisstandin: unknown option %s\n", argv[i]);
            return Usage();
        }
    }
    if (options.contentDir.empty() || options.threads == 0) return Usage();
    if (const char* reason = WhyNoFolder(options.contentDir)) {
        std::fprintf(stderr, "iisstandin: --content %s is not a folder (%s)\n", options.contentDir.c_str(), reason);
        return 2;
    }
    krvtest::IisStandIn server(options);
    if (!server.Start()) {
        std::fprintf(stderr, "iisstandin: %s\n", server.Error().c_str());
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.Stop();
    return 0;
}
