// The whole hit road (validation, cookie check, stages, the line's write through the pool) in
// the hosted model, spread over 1, 100, 1,000 and 10,000 site IDs, on 1 and 8 threads, with
// and without split logs, under a descriptor limit of 1,024 as most systems give a process.
// Of 10,000 sites, 1,000 are active in any one flush interval: every site has been seen
// before the run (one hit each, not timed), the active ones move on by a thousand at every
// interval, and the first thread runs the heartbeat's flush pass there.
// Prints, per configuration: microseconds per hit, the highest resident memory and open
// descriptors seen during the run, the lines in the files against the hits run, and the ratio
// of the time per hit to that of one site in the same run.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchCollector.h"
#include "BenchSupport.h"
#include "FixedRequestData.h"
#include "ResourceLimit.h"
#include "qzAuditSettings.h"
#include "vrxCookieHelper.h"
#include "vrxCookieServer.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxHitSettings.h"
#include "vrxKRVIdFormat.h"
#include "vrxLogElementMap.h"
#include "vrxLogFieldSettings.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogHelper.h"
#include "vrxLogRecord.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxServiceModelSettings.h"

namespace {

constexpr int kIterations = 60000;  // hits per thread and run
// Hits of one thread in one flush interval: eight threads take 64,000, what a collector taking
// about a thousand hits a second sees in the minute between two flush passes.
constexpr int kHitsPerInterval = 8000;
constexpr int kActiveSites = 1000;  // sites active in one flush interval
constexpr int kMaxSites = 10000;
constexpr std::uint64_t kDescriptorLimit = 1024;

const char* const kQuery =
    "u=%2Fshop%2Fitem.html&q=id%3D42%26color%3Dred&r=https%3A%2F%2Fexample.com%2Fsearch%3Fq%3Dshoes"
    "&m=GET&s=200&pv=HTTP%2F1.1&b=2326&tz=60&scr=1920x1080";

std::string g_root;
std::string g_cookie;              // "CALDERWYN_ID=" and a signed visitor ID
std::vector<std::string> g_stems;  // "/<site ID>/krv.gif" for every site

// What one run saw, kept by the run's configuration; repetitions keep the worst.
struct Seen {
    long highestRssKb = 0;
    int highestDescriptors = 0;
    long long lines = 0;
    long long hits = 0;
    bool linesMatch = true;
    int limit = 0;  // the pool's handle limit
};
std::map<std::string, Seen> g_seen;  // written between runs only
std::atomic<long long> g_hits{0};
std::atomic<long long> g_failed{0};
std::atomic<bool> g_watching{false};
std::atomic<long> g_rssKb{0};
std::atomic<int> g_descriptors{0};
std::thread g_watcher;
int g_limit = 0;  // the pool's handle limit in the run

std::string SiteId(int site) {
    char base[32];
    std::snprintf(base, sizeof base, "%022d", site);
    std::string id = std::string("krv") + base + "_";
    char code[KRVID_CHECK_CODE_SIZE];
    MakeKRVIdCheckCode(id.c_str(), code, sizeof code);
    return id + code;
}

// The collector as a hosted host starts it, without its threads, on a fresh log directory.
void Configure(bool split) {
    krvbench::RestartCollector(
        g_root, "[auditlog]\ntype = krv\n[logserver]\nhostedmodel = true\nsplitlogs = " +
                    std::string(split ? "true" : "false") + "\nwritebuffersize = 65536\nbufferflushrate = 1\n" +
                    krvbench::LogElements() + "[logrotation]\nrotationperiod = daily\nlogfiledir = " + g_root +
                    "/weblog/\n[cookieserver]\ncookieversion = 2\n");
}

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Lines (not header lines) in every file of the log directory.
long long CountLines() {
    long long lines = 0;
    for (const auto& entry : std::filesystem::directory_iterator(g_root + "/weblog")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] != '#') ++lines;
        }
    }
    return lines;
}

std::string ConfigName(long sites, bool split, int threads) {
    return std::to_string(sites) + (split ? "/split" : "/onefile") + "/" + std::to_string(threads);
}

bool RunHit(krvtest::FixedRequestData& r, const std::string& stem);

void SetupRun(const benchmark::State& state) {
    Configure(state.range(1) != 0);
    g_limit = vrxLogFileControllerPool::GetHandleLimit();
    g_hits = 0;
    g_failed = 0;
    // Every site has written before: its controller exists, its file was closed by the pass.
    const int sites = static_cast<int>(state.range(0));
    krvtest::FixedRequestData r;
    // A thousand at a time, one flush interval each, as they would come.
    const time_t now = time(nullptr);
    for (int site = 0; site < sites; ++site) {
        g_hits += RunHit(r, g_stems[static_cast<std::size_t>(site)]) ? 1 : 0;
        if ((site + 1) % kActiveSites == 0 || site + 1 == sites) {
            vrxLogFileControllerPool::FlushControllers(now + 60 + site / kActiveSites);
        }
    }
    ::malloc_trim(0);
    g_rssKb = ResidentKb();
    g_descriptors = platform::CountOpenDescriptors();
    g_watching = true;
    g_watcher = std::thread([] {
        while (g_watching.load()) {
            g_rssKb = std::max(g_rssKb.load(), ResidentKb());
            g_descriptors = std::max(g_descriptors.load(), platform::CountOpenDescriptors());
            // Often enough to see the peaks, seldom enough not to cost the writers.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

void TearDownRun(const benchmark::State& state) {
    vrxLogHelper::ShutDown(false, false);
    g_watching = false;
    g_watcher.join();
    Seen& seen = g_seen[ConfigName(state.range(0), state.range(1) != 0, state.threads())];
    seen.limit = g_limit;
    seen.highestRssKb = std::max(seen.highestRssKb, g_rssKb.load());
    seen.highestDescriptors = std::max(seen.highestDescriptors, g_descriptors.load());
    const long long lines = CountLines();
    seen.lines += lines;
    seen.hits += g_hits.load();
    if (lines != g_hits.load()) seen.linesMatch = false;
    std::filesystem::remove_all(g_root + "/weblog");
    ::malloc_trim(0);
}

// One hit through every stage a host runs; false when it was not logged.
bool RunHit(krvtest::FixedRequestData& r, const std::string& stem) {
    return krvbench::RunHit(r, stem.c_str(), kQuery, g_cookie.c_str());
}

// The site of a thread's n-th hit: one of the sites active in its flush interval, spread so
// that the threads write different sites at once.
int SiteOf(int sites, int thread, long n) {
    const long interval = n / kHitsPerInterval;
    const int active = std::min(sites, kActiveSites);
    const long pick = (n * 7919 + thread * 104729) % active;
    return static_cast<int>((interval * kActiveSites + pick) % sites);
}

void BM_ManySites(benchmark::State& state) {
    krvtest::FixedRequestData r;
    const int sites = static_cast<int>(state.range(0));
    const time_t start = time(nullptr);
    long n = 0;
    long long logged = 0;
    long long failed = 0;
    for (auto _ : state) {
        try {
            logged += RunHit(r, g_stems[static_cast<std::size_t>(SiteOf(sites, state.thread_index(), n))]) ? 1 : 0;
        } catch (...) {
            ++failed;
        }
        ++n;
        // The heartbeat's flush pass at the end of each interval (one second apart).
        if (state.thread_index() == 0 && n % kHitsPerInterval == 0) {
            vrxLogFileControllerPool::FlushControllers(start + n / kHitsPerInterval);
        }
    }
    g_hits += logged + failed;
    g_failed += failed;
    if (logged != state.iterations()) state.SkipWithError("a hit was not logged");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ManySites)
    ->ArgsProduct({{1, 100, 1000, kMaxSites}, {1, 0}})
    ->Setup(SetupRun)
    ->Teardown(TearDownRun)
    ->Iterations(kIterations)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// Keeps the median items per second of each configuration.
class SitesReporter : public krvbench::RateReporter {
private:
    // "BM_ManySites/10000/1/iterations:.../threads:8" -> "10000/split/8".
    std::string Key(const std::string& runName) const override {
        long sites = 0;
        int split = 0;
        std::sscanf(runName.c_str(), "BM_ManySites/%ld/%d/", &sites, &split);
        const std::size_t at = runName.find("threads:");
        const int threads = at == std::string::npos ? 1 : std::atoi(runName.c_str() + at + 8);
        return ConfigName(sites, split != 0, threads);
    }
};

void PrintTable(const SitesReporter& reporter) {
    std::printf("\nThe hit road over many sites (hosted model, descriptor limit %llu; \"limit\" is the pool's):\n",
                static_cast<unsigned long long>(kDescriptorLimit));
    std::printf("  %-8s %-8s %-7s %9s %9s %6s %6s %12s %12s %6s %9s\n", "sites", "logs", "threads", "us/hit", "RSS MB",
                "fds", "limit", "lines", "hits", "equal", "x 1 site");
    for (bool split : {true, false}) {
        for (int threads : {1, 8}) {
            const double one = reporter.Rate(ConfigName(1, split, threads));
            for (long sites : {1L, 100L, 1000L, static_cast<long>(kMaxSites)}) {
                const std::string name = ConfigName(sites, split, threads);
                const double rate = reporter.Rate(name);
                const Seen& seen = g_seen[name];
                if (rate <= 0) continue;
                std::printf("  %-8ld %-8s %-7d %9.2f %9.1f %6d %6d %12lld %12lld %6s %9.2f\n", sites,
                            split ? "split" : "one file", threads, 1e6 / rate, seen.highestRssKb / 1024.0,
                            seen.highestDescriptors, seen.limit, seen.lines, seen.hits, seen.linesMatch ? "yes" : "NO",
                            one > 0 ? one / rate : 0.0);
            }
        }
    }
}

// A signed visitor cookie and the stems of every site.
bool Prepare() {
    Configure(true);
    std::string id = "192.0.2.17-12345678.30000000";
    vrxCookieHelper::AppendCookieMAC(id);
    g_cookie = vrxCookieSettings::GetCookieName() + "=" + id;
    for (int site = 0; site < kMaxSites; ++site) g_stems.push_back("/" + SiteId(site) + "/krv.gif");
    krvtest::FixedRequestData r;
    const bool logged = RunHit(r, g_stems[0]);
    vrxLogHelper::ShutDown(false, false);
    std::filesystem::remove_all(g_root + "/weblog");
    return logged;
}

}  // namespace

int main(int argc, char** argv) {
    // Most systems start a process with 1,024 descriptors; the benchmark holds itself to that
    // whatever the shell it runs from allows, and the start-up cannot raise it.
    if (!platform::LowerDescriptorLimit(kDescriptorLimit)) {
        std::perror("setrlimit");
        return 1;
    }
    g_root = krvbench::MakeRoot();
    if (g_root.empty()) return 1;
    std::vector<char*> args = krvbench::WithDefaultRepetitions(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    int rc = 0;
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        rc = 1;
    } else if (!Prepare()) {
        std::fputs("the prepared hit was not logged\n", stderr);
        rc = 1;
    } else {
        SitesReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        PrintTable(reporter);
        benchmark::Shutdown();
    }
    std::filesystem::remove_all(g_root);
    return rc;
}
