// Hits per second through a hit's whole road in the core (validation, the cookie check with its
// MD5, parsing into the page fields, formatting and the buffered write through the pool), with
// 1 and 8 threads, beside the controller's bare write of the same line as the peer. Prints both
// rates, the cost of one hit in microseconds and the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCollector.h"
#include "BenchSupport.h"
#include "FixedRequestData.h"
#include "qzAuditSettings.h"
#include "vrxCookieHelper.h"
#include "vrxCookiePool.h"
#include "vrxCookieServer.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxHitSettings.h"
#include "vrxLogElementMap.h"
#include "vrxLogFieldSettings.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogHelper.h"
#include "vrxLogRecord.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxParseMapPool.h"
#include "vrxQuickString.h"
#include "vrxRequestData.h"
#include "vrxRequestPool.h"
#include "vrxServiceModelSettings.h"

namespace {

constexpr int kIterations = 200000;  // hits per thread and run

const char* const kQuery =
    "u=%2Fshop%2Fitem.html&q=id%3D42%26color%3Dred&r=https%3A%2F%2Fexample.com%2Fsearch%3Fq%3Dshoes"
    "&m=GET&s=200&pv=HTTP%2F1.1&b=2326&tz=60&scr=1920x1080";

std::string g_root;
std::string g_cookie;  // "CALDERWYN_ID=" and a signed visitor ID
std::string g_line;    // the line the road writes, for the peer

// The collector as the IIS filter starts it, without its threads, on a fresh log directory.
void Configure() {
    krvbench::RestartCollector(g_root,
                               "[auditlog]\ntype = krv\n[logserver]\nwritebuffersize = 65536\n"
                               "[logrotation]\nrotationperiod = daily\nlogfiledir = " +
                                   g_root + "/weblog/\n[cookieserver]\ncookieversion = 2\n[logserver]\n" +
                                   krvbench::LogElements());
}

void TearDown() {
    vrxLogHelper::ShutDown(false, false);
    std::filesystem::remove_all(g_root + "/weblog");
}

// Setup and teardown run once per run, outside the threads and the timing.
void SetupRun(const benchmark::State&) {
    Configure();
}
void TearDownRun(const benchmark::State&) {
    TearDown();
}

// One hit through every stage a host runs; false when it was not logged.
bool RunHit(krvtest::FixedRequestData& r) {
    return krvbench::RunHit(r, "/krv.gif", kQuery, g_cookie.c_str());
}

void BM_HitRoad(benchmark::State& state) {
    krvtest::FixedRequestData r;
    std::int64_t logged = 0;
    for (auto _ : state) logged += RunHit(r) ? 1 : 0;
    if (logged != state.iterations()) state.SkipWithError("a hit was not logged");
    state.SetItemsProcessed(state.iterations());
}

// The peer: the controller's own write of the line the road formats, nothing else.
void BM_BareWrite(benchmark::State& state) {
    vrxLogFileControllerPool::Lease controller = vrxLogFileControllerPool::Acquire("NonHosted");
    const time_t now = time(nullptr);
    const auto length = static_cast<std::uint32_t>(g_line.size());
    for (auto _ : state) controller->Write(now, g_line.data(), length, now, 2);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareWrite)
    ->Setup(SetupRun)
    ->Teardown(TearDownRun)
    ->Iterations(kIterations)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_HitRoad)
    ->Setup(SetupRun)
    ->Teardown(TearDownRun)
    ->Iterations(kIterations)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void PrintRatios(const krvbench::RateReporter& reporter) {
    std::printf("\nHits per second through the whole road beside the controller's bare write of the line:\n");
    for (int threads : {1, 8}) {
        const double road = reporter.Rate(krvbench::RateReporter::RunName("BM_HitRoad", kIterations, threads));
        const double bare = reporter.Rate(krvbench::RateReporter::RunName("BM_BareWrite", kIterations, threads));
        if (road <= 0 || bare <= 0) continue;
        std::printf(
            "  %d thread%s: road %10.0f hits/s (%.2f us/hit)  bare write %10.0f lines/s (%.2f us/line)"
            "  ratio %.2f\n",
            threads, threads == 1 ? " " : "s", road, 1e6 / road, bare, 1e6 / bare, road / bare);
    }
}

// A signed visitor cookie and the line the road gives, made once through the road itself.
bool Prepare() {
    Configure();
    std::string id = "192.0.2.17-12345678.30000000";
    vrxCookieHelper::AppendCookieMAC(id);
    g_cookie = vrxCookieSettings::GetCookieName() + "=" + id;
    krvtest::FixedRequestData r;
    r.Load("/krv.gif", kQuery, g_cookie.c_str(), 0);
    vrxHitSettings settings;
    vrxLogHelper::Initialize(r);
    vrxLogHelper::Initialize(r, settings, true);
    vrxCookieServer::ProcessCookie(r, settings, true);
    if (!vrxLogHelper::ParseRequest(r)) return false;
    char buffer[vrxLogRecord::kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    vrxLogRecord::FormatLogRecord(line, time(nullptr), r, true);
    g_line = line.GetText();
    TearDown();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    g_root = krvbench::MakeRoot();
    if (g_root.empty()) return 1;
    const int rc = krvbench::RunBenchmarks(
        argc, argv,
        [] {
            if (Prepare()) return true;
            std::fputs("the prepared hit was not logged\n", stderr);
            return false;
        },
        PrintRatios);
    std::filesystem::remove_all(g_root);
    return rc;
}
