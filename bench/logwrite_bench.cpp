// Lines per second through vrxLogFileController::Write, with 1 and 8 threads, in buffered and
// memory-mapped mode, beside a plain write(2) of the same bytes to one file as the reference
// for the disk path. Prints the ratio of each controller figure to its reference.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

constexpr int kIterations = 300000;  // lines per thread and run

// A typical collector line of about 200 bytes.
const std::string kLine =
    "2026-12-14 10:00:00 192.0.2.17 - GET /krv.gif "
    "QZ.co=1&page=%2Fshop%2Fitem%3Fid%3D42&ref=https%3A%2F%2Fexample.com%2F 200 "
    "Mozilla/5.0+(X11;+Linux+x86_64) QZ_VT=0a1b2c3d4e5f\r\n";

std::string g_root;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Loads a fresh configuration for one mode and builds the pool.
void Configure(bool mapped) {
    try {
        vrxLogFileControllerPool::ShutDown();
    } catch (...) {
    }
    std::filesystem::remove_all(g_root + "/weblog");
    std::string logserver = "writebuffersize = 65536\n";
    std::string logrotation = "rotationperiod = daily\nlogfiledir = " + g_root + "/weblog/\n";
    if (mapped) {
        logserver += "usememmappedfile = true\n";
        logrotation += "limitbysize = true\nmaxlogfilesize = 65536\n";
    }
    WriteText(g_root + "/cfg/krv.cfg", "[auditlog]\ntype = krv\n[logserver]\n" + logserver + "[logrotation]\n" +
                                           logrotation);
    vrxLogFileController::ResetHeaderForTesting();
    vrxDebugLog::ResetForTesting();
    qzAuditSettings::ResetForTesting();
    vrxLogServerSettings::ResetForTesting();
    vrxLogRotationSettings::ResetForTesting();
    vrxServiceModelSettings::ResetForTesting();
    vrxEnv::ResetForTesting();
    vrxLogFileControllerPool pool(1, "#Software: Kervale\r\n#Fields: date time c-ip cs-method cs-uri-stem\r\n", "");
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
    std::filesystem::remove_all(g_root + "/weblog");
}

void BM_Controller(benchmark::State& state) {
    vrxLogFileControllerPool::Lease controller = vrxLogFileControllerPool::Acquire("NonHosted");
    const time_t now = time(nullptr);
    const auto length = static_cast<std::uint32_t>(kLine.size());
    for (auto _ : state) {
        controller->Write(now, kLine.data(), length, now, 2);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLine.size()));
}

void BM_ControllerBuffered(benchmark::State& state) {
    BM_Controller(state);
}
void BM_ControllerMapped(benchmark::State& state) {
    BM_Controller(state);
}

int g_fd = -1;

void SetupReference(const benchmark::State&) {
    std::filesystem::create_directories(g_root + "/weblog");
    g_fd = ::open((g_root + "/weblog/reference.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC, 0666);
}
void TeardownReference(const benchmark::State&) {
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
    std::filesystem::remove_all(g_root + "/weblog");
}

// The reference: one write(2) per line to one file opened for appending.
void BM_WriteSyscall(benchmark::State& state) {
    if (g_fd < 0) state.SkipWithError("cannot open the reference file");
    for (auto _ : state) {
        if (::write(g_fd, kLine.data(), kLine.size()) != static_cast<ssize_t>(kLine.size())) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLine.size()));
}

BENCHMARK(BM_WriteSyscall)
    ->Setup(SetupReference)
    ->Teardown(TeardownReference)
    ->Iterations(kIterations)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_ControllerBuffered)
    ->Setup(SetupBuffered)
    ->Teardown(TeardownController)
    ->Iterations(kIterations)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_ControllerMapped)
    ->Setup(SetupMapped)
    ->Teardown(TeardownController)
    ->Iterations(kIterations)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void PrintRatios(const krvbench::RateReporter& reporter) {
    std::printf("\nLines per second through the controller relative to write(2) of the same bytes:\n");
    for (const char* mode : {"BM_ControllerBuffered", "BM_ControllerMapped"}) {
        for (int threads : {1, 8}) {
            const double controller = reporter.Rate(krvbench::RateReporter::RunName(mode, kIterations, threads));
            const double reference =
                reporter.Rate(krvbench::RateReporter::RunName("BM_WriteSyscall", kIterations, threads));
            if (controller <= 0 || reference <= 0) continue;
            std::printf("  %-22s %d thread%s: %12.0f lines/s vs %12.0f lines/s  ratio %.2f\n", mode + 3, threads,
                        threads == 1 ? " " : "s", controller, reference, controller / reference);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    g_root = krvbench::MakeRoot();
    if (g_root.empty()) return 1;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    krvbench::RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();

    std::filesystem::remove_all(g_root);
    return 0;
}
