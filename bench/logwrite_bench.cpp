// Lines per second through the log output on the path every hit takes: each line goes through
// the pool (vrxLogFileControllerPool::Write), the clock moves on by one second every few
// thousand lines, files rotate by the minute and by size. Buffered and memory-mapped mode, 1
// and 8 threads, beside the peers of the same run on the same disk: write(2) per line, fwrite
// into a FILE* with a 64 KiB buffer (8 threads behind one mutex), and cat of a file of the same
// lines. Prints lines per second and the ratios to the peers.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "BenchCollector.h"
#include "BenchSupport.h"
#include "qzAuditSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxServiceModelSettings.h"

namespace {

constexpr int kIterations = 200000;    // lines per thread and run
constexpr int kLinesPerSecond = 4000;  // simulated clock: one second per this many lines
constexpr int kFileLimitKb = 16384;    // "maxlogfilesize": a 1-thread run fills about two files

// A typical collector line of 173 bytes.
const std::string kLine =
    "2026-12-14 10:00:00 192.0.2.17 - GET /krv.gif "
    "QZ.co=1&page=%2Fshop%2Fitem%3Fid%3D42&ref=https%3A%2F%2Fexample.com%2F 200 "
    "Mozilla/5.0+(X11;+Linux+x86_64) QZ_VT=0a1b2c3d4e5f\r\n";

std::string g_root;

// The simulated clock: the first thread moves it on as it writes, every thread reads it.
std::atomic<time_t> g_clock{0};
time_t g_clockStart = 0;

std::string LogDir() {
    return g_root + "/weblog";
}

// Loads a fresh configuration for one mode and builds the pool.
void Configure(bool mapped) {
    try {
        vrxLogFileControllerPool::ShutDown();
    } catch (...) {
    }
    std::filesystem::remove_all(LogDir());
    std::string logserver = "writebuffersize = 65536\n";
    if (mapped) logserver += "usememmappedfile = true\n";
    const std::string logrotation =
        "rotationperiod = minutes\nminutesinterval = 1\nlimitbysize = true\n"
        "maxlogfilesize = " +
        std::to_string(kFileLimitKb) + "\nlogfiledir = " + LogDir() + "/\n";
    krvbench::WriteText(g_root + "/cfg/krv.cfg",
                        "[auditlog]\ntype = krv\n[logserver]\n" + logserver + "[logrotation]\n" + logrotation);
    krvbench::ResetSettings();
    vrxLogFileControllerPool pool(1, "#Software: Kervale\r\n#Fields: date time c-ip cs-method cs-uri-stem\r\n", "");
    // Half a minute before a minute's end, so that the first run rotates by time as well.
    g_clockStart = (time(nullptr) / 60) * 60 + 30;
    g_clock.store(g_clockStart);
}

// Setup and teardown run once per run, outside the threads and the timing.
void SetupBuffered(const benchmark::State&) {
    Configure(false);
}
void SetupMapped(const benchmark::State&) {
    Configure(true);
}
void TeardownController(const benchmark::State&) {
    vrxLogFileControllerPool::ShutDown();
    std::filesystem::remove_all(LogDir());
}

void BM_Controller(benchmark::State& state) {
    const auto length = static_cast<std::uint32_t>(kLine.size());
    const bool clockKeeper = state.thread_index() == 0;
    long n = 0;
    for (auto _ : state) {
        if (clockKeeper && ++n % kLinesPerSecond == 0) g_clock.store(g_clockStart + n / kLinesPerSecond);
        const time_t now = g_clock.load(std::memory_order_relaxed);
        vrxLogFileControllerPool::Write("NonHosted", now, kLine.data(), length, now, 2);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ControllerBuffered(benchmark::State& state) {
    BM_Controller(state);
}
void BM_ControllerMapped(benchmark::State& state) {
    BM_Controller(state);
}

// ---- peers ----

int g_fd = -1;
FILE* g_file = nullptr;
std::vector<char> g_fileBuffer;
std::mutex g_fileMutex;

std::string PeerPath() {
    return LogDir() + "/peer.log";
}

void SetupWritePeer(const benchmark::State&) {
    std::filesystem::create_directories(LogDir());
    g_fd = ::open(PeerPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0666);
}
void TeardownWritePeer(const benchmark::State&) {
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
    std::filesystem::remove_all(LogDir());
}

void SetupFwritePeer(const benchmark::State&) {
    std::filesystem::create_directories(LogDir());
    g_file = std::fopen(PeerPath().c_str(), "ab");
    g_fileBuffer.assign(65536, 0);
    if (g_file != nullptr) std::setvbuf(g_file, g_fileBuffer.data(), _IOFBF, g_fileBuffer.size());
}
void TeardownFwritePeer(const benchmark::State&) {
    if (g_file != nullptr) std::fclose(g_file);
    g_file = nullptr;
    std::filesystem::remove_all(LogDir());
}

// write(2) per line to one file opened for appending.
void BM_WriteSyscall(benchmark::State& state) {
    if (g_fd < 0) state.SkipWithError("cannot open the peer file");
    for (auto _ : state) {
        if (::write(g_fd, kLine.data(), kLine.size()) != static_cast<ssize_t>(kLine.size())) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// fwrite into one 64 KiB-buffered FILE*; with several threads each line is written under one
// mutex, as a writer that must keep lines whole and in order would.
void BM_Fwrite(benchmark::State& state) {
    if (g_file == nullptr) state.SkipWithError("cannot open the peer file");
    const bool shared = state.threads() > 1;
    for (auto _ : state) {
        std::unique_lock<std::mutex> guard(g_fileMutex, std::defer_lock);
        if (shared) guard.lock();
        if (std::fwrite(kLine.data(), 1, kLine.size(), g_file) != kLine.size()) {
            state.SkipWithError("fwrite failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The same FILE*, emptied before a line that would not fit: every write(2) carries whole lines,
// as the log files' writes must, since other processes may append to the same file. The kernel
// takes such writes more slowly than the peer above's, whose writes are all 64 KiB at 64 KiB
// boundaries of the file.
void BM_FwriteWholeLines(benchmark::State& state) {
    if (g_file == nullptr) state.SkipWithError("cannot open the peer file");
    const bool shared = state.threads() > 1;
    static std::size_t used = 0;  // bytes in the FILE*'s buffer; under g_fileMutex with threads
    used = 0;
    for (auto _ : state) {
        std::unique_lock<std::mutex> guard(g_fileMutex, std::defer_lock);
        if (shared) guard.lock();
        if (used + kLine.size() > g_fileBuffer.size()) {
            std::fflush(g_file);
            used = 0;
        }
        if (std::fwrite(kLine.data(), 1, kLine.size(), g_file) != kLine.size()) {
            state.SkipWithError("fwrite failed");
            break;
        }
        used += kLine.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// cat of a file of kIterations lines to a new file on the same disk; one timed copy.
void SetupCatPeer(const benchmark::State&) {
    std::filesystem::create_directories(LogDir());
    std::string lines;
    lines.reserve(kLine.size() * kIterations);
    for (int i = 0; i < kIterations; ++i) lines += kLine;
    krvbench::WriteText(LogDir() + "/source.log", lines);
}
void BM_Cat(benchmark::State& state) {
    const std::string command = "cat '" + LogDir() + "/source.log' > '" + LogDir() + "/copy.log'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
    }
    state.SetItemsProcessed(state.iterations() * kIterations);
}

void Peers(benchmark::internal::Benchmark* b) {
    b->Iterations(kIterations)->Threads(1)->Threads(8)->UseRealTime();
}

BENCHMARK(BM_WriteSyscall)->Setup(SetupWritePeer)->Teardown(TeardownWritePeer)->Apply(Peers);
BENCHMARK(BM_Fwrite)->Setup(SetupFwritePeer)->Teardown(TeardownFwritePeer)->Apply(Peers);
BENCHMARK(BM_FwriteWholeLines)->Setup(SetupFwritePeer)->Teardown(TeardownFwritePeer)->Apply(Peers);
BENCHMARK(BM_Cat)->Setup(SetupCatPeer)->Teardown(TeardownWritePeer)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ControllerBuffered)->Setup(SetupBuffered)->Teardown(TeardownController)->Apply(Peers);
BENCHMARK(BM_ControllerMapped)->Setup(SetupMapped)->Teardown(TeardownController)->Apply(Peers);

void PrintRatios(const krvbench::RateReporter& reporter) {
    using R = krvbench::RateReporter;
    const double cat = reporter.Rate("BM_Cat/iterations:1/real_time");
    std::printf(
        "\nLines per second on the real path (clock moving, rotation by minute and size) and ratios to "
        "the peers of this run:\n");
    for (int threads : {1, 8}) {
        const double write = reporter.Rate(R::RunName("BM_WriteSyscall", kIterations, threads));
        const double fwrite = reporter.Rate(R::RunName("BM_Fwrite", kIterations, threads));
        const double whole = reporter.Rate(R::RunName("BM_FwriteWholeLines", kIterations, threads));
        std::printf(
            "  peers %d thread%s: write(2) %11.0f  fwrite%s %11.0f  cat %11.0f  (fwrite, whole lines per write "
            "%11.0f)\n",
            threads, threads == 1 ? " " : "s", write, threads == 1 ? "      " : "+mutex", fwrite, cat, whole);
        for (const char* mode : {"BM_ControllerBuffered", "BM_ControllerMapped"}) {
            const double rate = reporter.Rate(R::RunName(mode, kIterations, threads));
            if (rate <= 0 || write <= 0 || fwrite <= 0 || cat <= 0) continue;
            std::printf(
                "  %-20s %d thread%s: %11.0f lines/s  %5.2fx write(2)  %5.2fx fwrite  %5.2fx cat  (%5.2fx whole "
                "lines)\n",
                mode + 3, threads, threads == 1 ? " " : "s", rate, rate / write, rate / fwrite, rate / cat,
                whole > 0 ? rate / whole : 0.0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_root = krvbench::MakeRoot();
    if (g_root.empty()) return 1;

    const int rc = krvbench::RunBenchmarks(
        argc, argv, [] { return true; }, PrintRatios);
    std::filesystem::remove_all(g_root);
    return rc;
}
