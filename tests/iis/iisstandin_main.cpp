// The stand-in server as a program, for curl and wrk: loads the filter named by --filter (none
// without it), serves --content behind the web root with --threads workers, prints
// "port N" once it listens, and stops (TerminateFilter included) when standard input ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "IisStandIn.h"

int main(int argc, char** argv) {
    krvtest::IisStandIn::Options options;
    options.recordServed = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--filter") {
            options.filterPath = argv[i + 1];
        } else if (name == "--content") {
            options.contentDir = argv[i + 1];
        } else if (name == "--threads") {
            options.threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        } else {
            std::fprintf(stderr, "iisstandin: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (options.contentDir.empty() || options.threads == 0) {
        std::fprintf(stderr, "usage: iisstandin --content DIR [--filter LIBRARY] [--threads N]\n");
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
