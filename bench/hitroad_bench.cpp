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
#include <map>
#include <string>
#include <vector>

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

// A request record as a host keeps one per worker thread: fixed buffers, reused for every hit.
class BenchRequest : public vrxRequestData {
public:
    BenchRequest() { SetLoaded(); }

    // A new hit as the server presents it.
    void Load(const char* cookie) {
        Copy(m_stem, "/krv.gif");
        Copy(m_query, kQuery);
        Copy(m_method, "GET");
        Copy(m_cookie, cookie);
        Copy(m_user, "-");
        Copy(m_referrer, "-");
        Copy(m_client, "192.0.2.17");
        Copy(m_protocol, "HTTP/1.1");
        Copy(m_server, "198.51.100.4");
        m_status = 200;
        m_bytes = 43;
        m_outCookie[0] = '\0';
        m_redirectPending = false;
        m_noScript = false;
    }

    const char* GetSrcRequest() override { return ""; }
    const char* GetSrcURIStem() override { return m_stem; }
    const char* GetSrcOrigURIStem() override { return "/krv.gif"; }
    const char* GetSrcURIQuery() override { return m_query; }
    const char* GetSrcOrigURIQuery() override { return kQuery; }
    const char* GetSrcMethod() override { return m_method; }
    std::time_t GetSrcTime() override { return m_time; }
    const char* GetSrcUserName() override { return m_user; }
    const char* GetSrcInCookie() override { return m_cookie; }
    const char* GetSrcOutCookie() override { return m_outCookie; }
    const char* GetSrcReferrer() override { return m_referrer; }
    const char* GetSrcClientIP() override { return m_client; }
    const char* GetSrcProtocol() override { return m_protocol; }
    const char* GetSrcServerIP() override { return m_server; }
    const char* GetSrcUserAgent() override { return "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101"; }
    int GetSrcStatus() override { return m_status; }
    bool IsSrcSecure() override { return false; }
    std::uint32_t GetSrcBytes() override { return m_bytes; }
    const char* GetSrcURI() override { return "/krv.gif"; }
    const char* GetSrcKRVId() override { return ""; }
    const char* GetSrcOrigPath() override { return ""; }

    void SetSrcRequest(const char* method, const char* stem, const char* query, const char* extra) override {
        Copy(m_method, method);
        Copy(m_stem, stem);
        Copy(m_query, query);
        if (extra != nullptr && *extra != '\0') {
            const std::size_t length = std::strlen(m_query);
            if (length > 0 && length + 1 < sizeof m_query) m_query[length] = '&';
            BoundedCopy(m_query + length + (length > 0 ? 1 : 0), extra, sizeof m_query - length - 1);
        }
    }
    void SetSrcURIStem(const char* stem) override { Copy(m_stem, stem); }
    void SetSrcURIQuery(const char* query) override { Copy(m_query, query); }
    void SetSrcMethod(const char* method) override { Copy(m_method, method); }
    void SetSrcTime(std::time_t t) override { m_time = t; }
    void SetSrcUserName(const char* name) override { Copy(m_user, name); }
    void SetSrcInCookie(const char* cookie) override { Copy(m_cookie, cookie); }
    void SetSrcOutCookie(const char* cookie) override { Copy(m_outCookie, cookie); }
    void AddSrcOutCookie(const char*) override {}
    void SetSrcReferrer(const char* referrer) override { Copy(m_referrer, referrer); }
    void SetSrcClientIP(const char* ip) override { Copy(m_client, ip); }
    void SetSrcProtocol(const char* protocol) override { Copy(m_protocol, protocol); }
    void SetSrcServerIP(const char* ip) override { Copy(m_server, ip); }
    void SetSrcExpires(const char*) override {}
    void SetSrcStatus(int status) override { m_status = status; }
    void SetSrcBytes(std::int32_t bytes) override { m_bytes = static_cast<std::uint32_t>(bytes); }
    bool AddSrcOutHeader(const char*, const char*) override { return true; }
    bool SetSrcOutHeader(const char*, const char*) override { return true; }
    void SetSrcKRVId(const char*) override {}
    void SetSrcOrigPath(const char*) override {}
    bool GetSrcOutHeader(const char*, char*, std::uint32_t*) override { return false; }
    bool GetSrcInHeader(const char*, char*, std::uint32_t*) override { return false; }
    char* AllocOutCookieBuffer(std::size_t size) override { return size <= sizeof m_outCookie ? m_outCookie : nullptr; }
    void ReleaseOutCookieBuffer(char*) override {}
    const char* GetOutCookieBuffer() override { return m_outCookie; }
    void Reset() override {}
    char* AllocRedirectBuffer(std::size_t) override { return nullptr; }
    char* GetRedirectBuffer() override { return nullptr; }
    std::size_t GetRedirectBufferSize() override { return 0; }
    void ReleaseRedirectBuffer(char*) override {}
    char* AllocHeaderParamBuffer(std::size_t) override { return nullptr; }
    const char* GetHeaderParamBuffer() override { return nullptr; }
    std::size_t GetHeaderParamBufferSize() override { return 0; }
    void ReleaseHeaderParamBuffer(char*) override {}
    void SetRedirectPending(bool pending) override { m_redirectPending = pending; }
    bool IsRedirectPending() override { return m_redirectPending; }
    void SetNoScriptHit(bool noScript) override { m_noScript = noScript; }
    bool IsNoScriptHit() override { return m_noScript; }

private:
    template <std::size_t N>
    static void Copy(char (&to)[N], const char* from) {
        BoundedCopy(to, from, N);
    }

    char m_stem[2048];
    char m_query[8192];
    char m_method[64];
    char m_cookie[4096];
    char m_user[256];
    char m_referrer[2048];
    char m_client[64];
    char m_protocol[64];
    char m_server[64];
    char m_outCookie[1024];
    std::time_t m_time = 0;
    int m_status = 200;
    std::uint32_t m_bytes = 0;
    bool m_redirectPending = false;
    bool m_noScript = false;
};

std::string g_root;
std::string g_cookie;  // "CALDERWYN_ID=" and a signed visitor ID
std::string g_line;    // the line the road writes, for the peer

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string Elements() {
    const char* const elements[][2] = {{"KRV_URI", "u"},      {"KRV_QUERY", "q"},  {"KRV_REFERRER", "r"},
                                       {"KRV_METHOD", "m"},   {"KRV_STATUS", "s"}, {"KRV_PROTOCOL", "pv"},
                                       {"KRV_BYTES", "b"},    {"KRV_CFG", "cfg"},  {"KRV_REDIRECT", "krvredirect"}};
    std::string text = "[logserver]\nlogelementcount = 9\n";
    for (int n = 0; n < 9; ++n) {
        text += "[logelementmap" + std::to_string(n) + "]\nlogelement = " + elements[n][0] + "\nparameter = " +
                elements[n][1] + "\nrequired = " + (n == 0 ? "true" : "false") + "\n";
    }
    return text;
}

// The collector as the IIS filter starts it, without its threads, on a fresh log directory.
void Configure() {
    try {
        vrxLogFileControllerPool::ShutDown();
    } catch (...) {
    }
    std::filesystem::remove_all(g_root + "/weblog");
    WriteText(g_root + "/cfg/krv.cfg", "[auditlog]\ntype = krv\n[logserver]\nwritebuffersize = 65536\n"
                                       "[logrotation]\nrotationperiod = daily\nlogfiledir = " +
                                           g_root + "/weblog/\n[cookieserver]\ncookieversion = 2\n" + Elements());
    vrxLogFileController::ResetHeaderForTesting();
    vrxDebugLog::ResetForTesting();
    qzAuditSettings::ResetForTesting();
    vrxLogServerSettings::ResetForTesting();
    vrxLogRotationSettings::ResetForTesting();
    vrxServiceModelSettings::ResetForTesting();
    vrxCookieSettings::ResetForTesting();
    vrxLogFieldSettings::ResetForTesting();
    vrxLogElementMap::ResetForTesting();
    vrxEnv::ResetForTesting();
    vrxLogHelper::StartUp(false, false);
}

void TearDown() {
    vrxLogHelper::ShutDown(false, false);
    std::filesystem::remove_all(g_root + "/weblog");
}

// Setup and teardown run once per run, outside the threads and the timing.
void SetupRun(const benchmark::State&) { Configure(); }
void TearDownRun(const benchmark::State&) { TearDown(); }

// One hit through every stage a host runs; false when it was not logged.
bool RunHit(BenchRequest& r) {
    r.Load(g_cookie.c_str());
    vrxHitSettings settings;
    vrxLogHelper::Initialize(r);
    vrxLogHelper::Initialize(r, settings, true);
    vrxCookieServer::ProcessCookie(r, settings, true);
    if (!vrxLogHelper::ParseRequest(r) || r.IsRedirectPending()) return false;
    vrxLogRecord::WriteLogRecord(r, settings);
    vrxLogHelper::PerformFixup(r);
    return true;
}

void BM_HitRoad(benchmark::State& state) {
    BenchRequest r;
    std::int64_t logged = 0;
    for (auto _ : state) logged += RunHit(r) ? 1 : 0;
    if (logged != state.iterations()) state.SkipWithError("a hit was not logged");
    state.SetItemsProcessed(state.iterations());
}

// The peer: the controller's own write of the line the road formats, nothing else.
void BM_BareWrite(benchmark::State& state) {
    vrxLogFileController* controller = vrxLogFileControllerPool::GetLogFileController("NonHosted");
    const time_t now = time(nullptr);
    const auto length = static_cast<std::uint32_t>(g_line.size());
    for (auto _ : state) controller->Write(now, g_line.data(), length, now, 2);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BareWrite)->Setup(SetupRun)->Teardown(TearDownRun)->Iterations(kIterations)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_HitRoad)->Setup(SetupRun)->Teardown(TearDownRun)->Iterations(kIterations)->Threads(1)->Threads(8)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto found = run.counters.find("items_per_second");
            if (found != run.counters.end()) rates_[run.benchmark_name()] = found->second.value;
        }
    }
    void PrintRatios() const {
        std::printf("\nHits per second through the whole road beside the controller's bare write of the line:\n");
        for (int threads : {1, 8}) {
            const std::string suffix =
                "/iterations:" + std::to_string(kIterations) + "/real_time/threads:" + std::to_string(threads);
            auto road = rates_.find("BM_HitRoad" + suffix);
            auto bare = rates_.find("BM_BareWrite" + suffix);
            if (road == rates_.end() || bare == rates_.end() || road->second <= 0 || bare->second <= 0) continue;
            std::printf("  %d thread%s: road %10.0f hits/s (%.2f us/hit)  bare write %10.0f lines/s (%.2f us/line)"
                        "  ratio %.2f\n",
                        threads, threads == 1 ? " " : "s", road->second, 1e6 / road->second, bare->second,
                        1e6 / bare->second, road->second / bare->second);
        }
    }

private:
    std::map<std::string, double> rates_;
};

// A signed visitor cookie and the line the road gives, made once through the road itself.
bool Prepare() {
    Configure();
    std::string id = "192.0.2.17-12345678.30000000";
    vrxCookieHelper::AppendCookieMAC(id);
    g_cookie = vrxCookieSettings::GetCookieName() + "=" + id;
    BenchRequest r;
    r.Load(g_cookie.c_str());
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
    char pattern[] = "/tmp/krvbench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_root = pattern;
    std::filesystem::create_directories(g_root + "/cfg");
    std::filesystem::create_directories(g_root + "/log");
    ::setenv("QZ_ROOT", g_root.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!Prepare()) {
        std::fputs("the prepared hit was not logged\n", stderr);
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
