// The piped-log rotator beside its peers, in one run: 2,000,000 lines of 317 bytes (a line end
// included, the size of a typical log line) go through a pipe into
//   vrx_rotate   (the collector's rotator, into its log files),
//   rotatelogs   (httpd's own piped logger, into a daily file),
//   cat > file   (the least any piped logger can do),
// once in blocks of 64 KiB (a busy server, or input read from a file) and once a line per
// write(2), as httpd's children write them. Each run starts the program, feeds it, closes the
// pipe and waits for it to end, so the time includes its last write and its exit. Reported:
// lines per second (wall clock), the program's CPU time per million lines, and the ratios to
// rotatelogs and cat of the same run.
//
//     build-bench/bench/rotate_bench [--benchmark_repetitions=N]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

constexpr long kLines = 2000000;
constexpr std::size_t kLineSize = 317;
constexpr std::size_t kDistinctLines = 1000;
constexpr std::size_t kBlockSize = 65536;

std::string g_root;
std::string g_lines;  // kDistinctLines lines, twice, so that every block is one piece of it

enum class Program {
    kRotator,
    kRotatelogs,
    kCat
};
enum class Feed {
    kBlocks,
    kLineAtATime
};

std::string Rotatelogs() {
    for (const char* path : {"/usr/bin/rotatelogs", "/usr/sbin/rotatelogs"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return std::string();
}

std::vector<std::string> CommandOf(Program program) {
    switch (program) {
        case Program::kRotator: return {KRV_BIN_DIR "/vrx_rotate", g_root, KRV_APR_DIR};
        case Program::kRotatelogs: return {Rotatelogs(), g_root + "/peer/access.%Y%m%d.log", "86400"};
        case Program::kCat: return {"/bin/sh", "-c", "exec cat > '" + g_root + "/peer/cat.log'"};
    }
    return {};
}

bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Starts the program on a pipe, feeds it every line, closes the pipe and waits for its end.
// False when it could not be started or fed; `cpuSeconds` gets its user and system time.
bool RunOnce(Program program, Feed feed, double& cpuSeconds) {
    const std::vector<std::string> command = CommandOf(program);
    int pipeFds[2];
    if (command[0].empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[0], STDIN_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    bool fed = pid > 0;
    if (fed && feed == Feed::kBlocks) {
        const std::size_t total = static_cast<std::size_t>(kLines) * kLineSize;
        const std::size_t cycle = kDistinctLines * kLineSize;
        for (std::size_t done = 0; fed && done < total;) {
            const std::size_t n = std::min(kBlockSize, total - done);
            fed = WriteAll(pipeFds[1], g_lines.data() + done % cycle, n);
            done += n;
        }
    } else if (fed) {
        for (long i = 0; fed && i < kLines; ++i) {
            fed = WriteAll(pipeFds[1], g_lines.data() + static_cast<std::size_t>(i) % kDistinctLines * kLineSize,
                           kLineSize);
        }
    }
    ::close(pipeFds[1]);
    int status = 0;
    rusage usage{};
    if (pid > 0) ::wait4(pid, &status, 0, &usage);
    cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return fed && WIFEXITED(status);
}

void RemoveOutput() {
    std::filesystem::remove_all(g_root + "/weblog");
    std::filesystem::remove_all(g_root + "/peer");
    std::filesystem::create_directories(g_root + "/peer");
}

void BM_Pipe(benchmark::State& state, Program program, Feed feed) {
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RemoveOutput();
        state.ResumeTiming();
        double seconds = 0;
        if (!RunOnce(program, feed, seconds)) {
            state.SkipWithError("the program could not be started or fed");
            break;
        }
        cpu += seconds;
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.counters["cpu_s_per_Mlines"] = cpu / static_cast<double>(state.iterations()) / (kLines / 1e6);
}

BENCHMARK_CAPTURE(BM_Pipe, vrx_rotate_blocks, Program::kRotator, Feed::kBlocks)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipe, rotatelogs_blocks, Program::kRotatelogs, Feed::kBlocks)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipe, cat_blocks, Program::kCat, Feed::kBlocks)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipe, vrx_rotate_lines, Program::kRotator, Feed::kLineAtATime)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipe, rotatelogs_lines, Program::kRotatelogs, Feed::kLineAtATime)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pipe, cat_lines, Program::kCat, Feed::kLineAtATime)->Iterations(1)->UseRealTime();

bool Prepare() {
    if (Rotatelogs().empty()) {
        std::fprintf(stderr, "rotate_bench: rotatelogs (apache2-utils) is missing\n");
        return false;
    }
    krvbench::WriteText(g_root + "/cfg/krv.cfg",
                        "[auditlog]\ntype = krv\ndebuglevel = 1\n[logrotation]\nlogfiledir = " + g_root + "/weblog/\n");
    std::string lines;
    for (std::size_t i = 0; i < kDistinctLines; ++i) {
        std::string line = "2026-12-15 01:52:" + std::to_string(10 + i % 50) +
                           " 127.0.0.1 - 127.0.0.1 GET /shop/item/" + std::to_string(100000 + i) +
                           ".html krvuri=/shop/item.html&krvqry=id%3D" + std::to_string(i) +
                           "&QZ.co=Yes 200 43 HTTP/1.1 Mozilla/5.0+(X11;+Linux+x86_64)+AppleWebKit/537.36+"
                           "(KHTML,+like+Gecko)+Chrome/120.0+Safari/537.36 CALDERWYN_ID=127.0.0.1-" +
                           std::to_string(3501034464u + i) + ".31296566 https://www.example.com/shop/";
        line.resize(kLineSize - 1, 'r');
        lines += line + "\n";
    }
    g_lines = lines + lines;
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

void PrintRatios(const krvbench::RateReporter& reporter) {
    std::printf("\nLines per second through a pipe, medians of this run, and ratios:\n");
    for (const char* feed : {"blocks", "lines"}) {
        auto rate = [&](const char* program) {
            return reporter.Rate(std::string("BM_Pipe/") + program + "_" + feed + "/iterations:1/real_time");
        };
        const double rotator = rate("vrx_rotate");
        const double rotatelogs = rate("rotatelogs");
        const double cat = rate("cat");
        std::printf(
            "  %-6s vrx_rotate %11.0f  rotatelogs %11.0f  cat %11.0f   vrx_rotate/rotatelogs %5.2fx  "
            "vrx_rotate/cat %5.2fx  rotatelogs/cat %5.2fx\n",
            feed, rotator, rotatelogs, cat, rotatelogs > 0 ? rotator / rotatelogs : 0.0, cat > 0 ? rotator / cat : 0.0,
            cat > 0 ? rotatelogs / cat : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_root = krvbench::MakeRoot();
    if (g_root.empty()) return 1;
    const int rc = krvbench::RunBenchmarks(argc, argv, Prepare, PrintRatios);
    std::filesystem::remove_all(g_root);
    return rc;
}
