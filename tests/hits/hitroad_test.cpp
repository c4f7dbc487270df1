// A hit's whole road in the core, with real threads and files: the collector started (full and
// light) on a temporary root with a real configuration file, eight threads running hits through
// the stages, the log record writer and the hit counts while the files rotate by size, then
// shut down. Every logged hit's line must be in its site's files exactly once and whole, the
// header must head every file, the hit counts must add up, and busy files must be renamed.
#include "HitRoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CollectorEnv.h"
#include "SiteListFile.h"
#include "vrxLogFileController.h"

using collectortest::CollectorRoot;
using hitroad::Elements;
using hitroad::MakeId;
using hitroad::Request;
using hitroad::RunStages;
using krvtest::FakeRequestData;

namespace {

constexpr int kThreads = 8;
constexpr int kHitsPerThread = 1500;
constexpr std::uint64_t kMaxFileBytes = 64 * 1024;

const std::string kSiteA = MakeId("0123456789abcdefghijkl");
const std::string kSiteB = MakeId("zyxwvutsrqponmlkjihgf0");

const std::string kRotation = "[logrotation]\nlimitbysize = true\nmaxlogfilesize = 64\ngmtrotation = true\n";

// Hits a second apart: a file takes no size test in the second it was opened, and all these
// hits would otherwise fall into one.
std::atomic<time_t> g_clock{0};
time_t NextSecond() {
    return g_clock.fetch_add(1);
}

class TickingClock {
public:
    TickingClock() {
        g_clock = hitroad::kHitTime;
        vrxLogRecord::SetClockForTesting(NextSecond);
    }
    ~TickingClock() { vrxLogRecord::SetClockForTesting(nullptr); }
};

// A line written with a second that another thread had already passed goes into the file of
// the later second without a size test: at most one such line per thread.
constexpr std::uint64_t kSizeSlack = kThreads * 256;

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

struct Totals {
    std::atomic<int> logged{0};
    std::atomic<int> unlogged{0};
    std::atomic<int> errors{0};
};

// One worker thread of the web server: its own request record, hits one after another.
void Worker(int thread, bool hosted, Totals& totals) {
    FakeRequestData r;
    for (int n = 0; n < kHitsPerThread; ++n) {
        std::string stem = "/krv.gif";
        if (hosted) {
            // Site B's tag writes its ID in upper case every other time: still one site.
            const std::string& site = n % 2 == 0 ? kSiteA : kSiteB;
            stem = "/" + (n % 4 == 3 ? Upper(site) : site) + "/krv.gif";
        }
        const std::string tag = std::to_string(thread) + "-" + std::to_string(n);
        // Every seventh hit lacks its page URI and is not logged.
        const std::string query = (n % 7 == 6 ? std::string() : "u=/page/" + tag + "&") + "zz=" + tag;
        Request(r, query, "", stem);
        try {
            vrxHitSettings settings;
            if (!RunStages(r, settings)) {
                vrxLogRecord::CountUnloggedHit();
                ++totals.unlogged;
                continue;
            }
            time_t hitTime = 0;
            vrxLogRecord::WriteLogRecord(r, settings, &hitTime);
            vrxLogHelper::PerformFixup(r);
            vrxLogRecord::CountHit(r, hitTime);
            ++totals.logged;
        } catch (...) {
            ++totals.errors;
        }
    }
}

// Threads of a host that starts lightly (it never counts): hits of first-time visitors, or of
// visitors that send their cookie back.
void RunLightWorkers(bool withCookie, Totals& totals) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, withCookie, &totals] {
            FakeRequestData r;
            for (int n = 0; n < kHitsPerThread; ++n) {
                const std::string tag = std::to_string(t) + "-" + std::to_string(n);
                Request(r, "u=/page/" + tag + "&zz=" + tag, withCookie ? "CALDERWYN_ID=10.1.2.3-1." + tag : "");
                try {
                    vrxHitSettings settings;
                    if (!RunStages(r, settings) || r.redirectPending) {
                        ++totals.unlogged;
                        continue;
                    }
                    vrxLogRecord::WriteLogRecord(r, settings);
                    ++totals.logged;
                } catch (...) {
                    ++totals.errors;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

void RunWorkers(bool hosted, Totals& totals) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(Worker, t, hosted, std::ref(totals));
    for (std::thread& thread : threads) thread.join();
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// Reads every log file of the directory: each must start with the header (its date aside) and
// hold only whole lines of `fields` fields; gives each hit's tag and the file it was found in.
void ReadLogs(const CollectorRoot& root, const std::string& directory, std::size_t fields,
              std::map<std::string, std::vector<std::string>>& found) {
    const std::string header = vrxLogFileController::GetLogFileHeader();
    const std::size_t date = header.find("#Date: ") + 7;
    for (const std::string& name : root.Files(directory)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.substr(name.size() - 4), ".log");
        const std::string file = root.Read(directory + "/" + name);
        EXPECT_LE(file.size(), kMaxFileBytes + kSizeSlack);
        ASSERT_GT(file.size(), header.size());
        EXPECT_EQ(file.substr(0, date), header.substr(0, date));
        EXPECT_EQ(file.substr(date + 19, header.size() - date - 19), header.substr(date + 19));
        const std::string body = file.substr(header.size());
        ASSERT_EQ(body.substr(body.size() - 2), "\r\n");
        for (const std::string& raw : Split(body, '\n')) {
            ASSERT_EQ(raw.back(), '\r');
            const std::vector<std::string> parts = Split(raw.substr(0, raw.size() - 1), ' ');
            ASSERT_EQ(parts.size(), fields) << raw;
            const std::string& query = parts[7];
            ASSERT_EQ(query.substr(0, 3), "zz=") << raw;
            const std::string tag = query.substr(3);
            EXPECT_EQ(parts[6], "/page/" + tag);
            found[tag].push_back(fields == 15 ? Lower(parts[14]) : name);
        }
    }
}

// Sums the hit-count files' raw counts by id.
std::map<std::string, long> HitCounts(const CollectorRoot& root) {
    std::map<std::string, long> counts;
    for (const std::string& name : root.Files("hc")) {
        if (name.find(".hclf") == std::string::npos) continue;
        for (const std::string& line : Split(root.Read("hc/" + name), '\n')) {
            const std::vector<std::string> parts = Split(line, ',');
            if (parts.size() < 5 || parts[0] == "#entry") continue;
            counts[parts[3]] += std::stol(parts[4]);
        }
    }
    return counts;
}

}  // namespace

TEST(HitRoad, FullStartHostedSitesFromManyThreads) {
    CollectorRoot root(Elements() +
                       "[logserver]\nhostedmodel = true\nsplitlogs = true\nmaxhandlecount = 3\ntrackhitcount = true\n"
                       "heartbeatrate = 1\nbufferflushrate = 1\n"
                       "[cookieserver]\ncookieversion = 2\n[logserver]\ntrackfirsttimecookies = false\n" +
                       kRotation);
    krvtest::WriteFile(root.Path("hc/web_2004_05_17_00001.hclfbusy"), "1,2,3\r\n");
    vrxLogHelper::StartUp(true, false);
    const TickingClock clock;
    EXPECT_EQ(root.Files("hc"), (std::vector<std::string>{"web_2004_05_17_00001.hclf"}));

    Totals totals;
    RunWorkers(true, totals);
    vrxLogHelper::ShutDown(true, false);
    EXPECT_EQ(totals.errors.load(), 0);
    EXPECT_EQ(totals.logged + totals.unlogged, kThreads * kHitsPerThread);

    std::map<std::string, std::vector<std::string>> found;
    ReadLogs(root, "weblog", 15, found);
    EXPECT_EQ(found.size(), static_cast<std::size_t>(totals.logged.load()));
    for (const auto& [tag, sites] : found) {
        ASSERT_EQ(sites.size(), 1u) << tag;
        const int n = std::stoi(tag.substr(tag.find('-') + 1));
        EXPECT_EQ(sites[0], n % 2 == 0 ? kSiteA : kSiteB) << tag;
    }
    // Each site's files carry its lower-cased ID, whatever the case of its hits, and they rotated.
    int filesA = 0;
    int filesB = 0;
    for (const std::string& name : root.Files("weblog")) {
        const bool a = name.find(kSiteA) != std::string::npos;
        const bool b = name.find(kSiteB) != std::string::npos;
        EXPECT_NE(a, b) << name;
        filesA += a ? 1 : 0;
        filesB += b ? 1 : 0;
    }
    EXPECT_GT(filesA, 1);
    EXPECT_GT(filesB, 1);

    const std::map<std::string, long> counts = HitCounts(root);
    const int perSite = totals.logged / 2;
    EXPECT_EQ(counts.at(kSiteA) + counts.at(kSiteB), totals.logged.load());
    EXPECT_NEAR(counts.at(kSiteA), perSite, kThreads);
    EXPECT_EQ(counts.count(Upper(kSiteB)), 0u);
    EXPECT_EQ(counts.at("0"), totals.logged.load());
    EXPECT_EQ(counts.at("1000000"), totals.unlogged.load());
}

TEST(HitRoad, LightStartFromManyThreads) {
    CollectorRoot root(Elements() + "[logserver]\ntrackhitcount = true\n" + kRotation);
    krvtest::WriteFile(root.Path("hc/web_2004_05_17_00001.hclfbusy"), "1,2,3\r\n");
    vrxLogHelper::StartUp(true, true);
    const TickingClock clock;

    Totals totals;
    // Every hit of a first-time visitor is a redirect here (no cookie is ever sent back).
    RunLightWorkers(false, totals);
    vrxLogHelper::ShutDown(false, false);
    EXPECT_EQ(totals.errors.load(), 0);
    EXPECT_EQ(totals.logged.load(), 0);
    EXPECT_EQ(totals.unlogged.load(), kThreads * kHitsPerThread);

    // With the first visits out of the way, the same hits are logged.
    vrxLogHelper::StartUp(false, true);
    totals.unlogged = 0;
    RunLightWorkers(true, totals);
    vrxLogHelper::ShutDown(false, false);
    EXPECT_EQ(totals.errors.load(), 0);
    EXPECT_EQ(totals.logged.load(), kThreads * kHitsPerThread);

    std::map<std::string, std::vector<std::string>> found;
    // The query field holds the tag's pairs and "QZ.co=Yes": the tag comes first.
    const std::string header = vrxLogFileController::GetLogFileHeader();
    std::size_t lines = 0;
    for (const std::string& name : root.Files("weblog")) {
        SCOPED_TRACE(name);
        const std::string file = root.Read("weblog/" + name);
        EXPECT_LE(file.size(), kMaxFileBytes + kSizeSlack);
        EXPECT_EQ(file.substr(0, 16), "#Remark: KRV-p\r\n");
        EXPECT_NE(file.find("\r\n#Fields: date time c-ip"), std::string::npos);
        for (const std::string& raw : Split(file.substr(header.size()), '\n')) {
            const std::vector<std::string> parts = Split(raw.substr(0, raw.size() - 1), ' ');
            ASSERT_EQ(parts.size(), 14u) << raw;
            ++lines;
            const std::string tag = parts[7].substr(3, parts[7].find('&') - 3);
            EXPECT_EQ(parts[7], "zz=" + tag + "&QZ.co=Yes");
            found[tag].push_back(name);
        }
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kHitsPerThread));
    EXPECT_EQ(found.size(), lines);
    EXPECT_GT(root.Files("weblog").size(), 1u);
    // Nothing counted, no busy file touched.
    EXPECT_EQ(root.Files("hc"), (std::vector<std::string>{"web_2004_05_17_00001.hclfbusy"}));
}

TEST(HitRoad, TheSiteListChoosesLogsCookiesAndTheLocalDay) {
    const std::string siteC = MakeId("c123456789abcdefghijkl");
    CollectorRoot root(Elements() +
                       "[logserver]\nhostedmodel = true\ntrackhitcount = true\n[servicemodel]\nservicemodel = true\n"
                       "sitemapenabled = true\nsitemapfullpath = @/sites.txt\nsitemapbackupdir = @/smapbak\n");
    krvtest::SiteList list;
    // A short-lag site with a realtime log in New York, a standard-lag one in Tokyo without cookies.
    list.lines = {kSiteA + ",a,1,rt,-5,1", kSiteB + ",b,0,,9,0"};
    list.WriteTo(root.Path("sites.txt"));
    vrxLogHelper::StartUp(false, false);

    FakeRequestData r;
    const std::string krvdat = "&krvdat=1084759200000";  // 2004-05-17 02:00:00 UTC, the evening before in New York
    struct Hit {
        std::string site;
        std::string cookie;
        bool logged;
        std::size_t cookies;
    } hits[] = {
        {kSiteA, "CALDERWYN_ID=10.1.2.3-1.2", true, 2},
        {kSiteA, "CALDERWYN_ID=10.1.2.3-1.2; QZ_VT_S=1; QZ_VT_D=1", true, 0},
        {kSiteB, "", true, 0},
        {siteC, "CALDERWYN_ID=10.1.2.3-1.2", false, 0},
    };
    int n = 0;
    for (const Hit& hit : hits) {
        SCOPED_TRACE(hit.site);
        const std::string tag = std::to_string(n++);
        Request(r, "u=/page/" + tag + "&zz=" + tag + krvdat, hit.cookie, "/" + hit.site + "/krv.gif");
        vrxHitSettings settings;
        const bool logged = RunStages(r, settings) && !r.redirectPending;
        EXPECT_EQ(logged, hit.logged);
        EXPECT_EQ(r.outCookies.size(), hit.cookies);
        if (!logged) continue;
        time_t hitTime = 0;
        vrxLogRecord::WriteLogRecord(r, settings, &hitTime);
        vrxLogRecord::CountHit(r, hitTime);
        if (hit.cookies == 2) {
            EXPECT_EQ(r.outCookies[1], "QZ_VT_D=1; expires=Mon, 17-May-2004 05:00:00 GMT; path=/" + kSiteA);
        }
    }
    vrxLogHelper::ShutDown(false, false);

    std::size_t shortLag = 0;
    for (const std::string& name : root.Files("shortlag")) {
        EXPECT_NE(name.find(kSiteA), std::string::npos) << name;
        shortLag += Split(root.Read("shortlag/" + name), '\n').size();
    }
    EXPECT_GE(shortLag, 2u);
    const std::vector<std::string> standard = root.Files("weblog");
    ASSERT_EQ(standard.size(), 1u);
    const std::string standardLines = root.Read("weblog/" + standard[0]);
    EXPECT_NE(standardLines.find(" zz=2"), std::string::npos);
    EXPECT_EQ(standardLines.find(" zz=0"), std::string::npos);
    const std::string realtime = root.Read("realtime/" + root.Files("realtime").at(0));
    EXPECT_NE(realtime.find("zz=0"), std::string::npos);
    EXPECT_NE(realtime.find("zz=1"), std::string::npos);
    const std::map<std::string, long> counts = HitCounts(root);
    EXPECT_EQ(counts.at(kSiteA), 2);
    EXPECT_EQ(counts.at(kSiteB), 1);
}
