// The site list of the hosted service model in a real httpd 2.4 (prefork, eight children that
// start at once): every child loads the whole list however many load it together, a child
// that could not load it loads it from its requests as soon as it is back, and says so in
// httpd's error log, a child whose start-up runs on a request checks no hit against a list it
// is still reading (event), and the rotator, which never looks a site up, writes lines whether
// the list is there or not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HttpdServer.h"
#include "LogLines.h"
#include "SiteListFile.h"
#include "krvid_test_ids.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheSiteList, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::HttpClient;
using apachetest::Httpd;
using apachetest::kHostedConfig;
using krvtest::Occurrences;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kSites = 1000;
constexpr int kChildren = 8;

// A site ID as the generators write one, for site n.
std::string SiteId(int n) {
    const std::string number = std::to_string(n);
    return krvtest::MakeId(std::string(22 - number.size(), 'a') + number);
}

krvtest::SiteList Sites(int count = kSites) {
    krvtest::SiteList list;
    for (int n = 0; n < count; ++n) list.lines.push_back(SiteId(n) + ",tag" + std::to_string(n) + ",0,,,1");
    return list;
}

// Eight children that all start with the server.
const char* const kEightChildren =
    "StartServers 8\nMinSpareServers 8\nMaxSpareServers 8\nServerLimit 8\nMaxRequestWorkers 8\n";

std::string ListPath(const std::string& serverRoot) {
    return serverRoot + "/krv/sites/smap.txt";
}

// httpd's own log of the hits it answered, with the process that answered each.
const char* const kServedLog = "CustomLog logs/served.log \"%P %q\"\n";

// The hits a client sent and which of them were answered, by the text of their page; sent at
// `at`, answered by `answered`.
struct Sent {
    std::string page;
    int status;
    Clock::time_point at;
    Clock::time_point answered;
};

// Sends hits of listed sites on `connections` connections at once, each `perConnection` hits
// `pause` apart; page texts are "/<tag>/c<connection>/h<hit>".
std::vector<Sent> SendHits(const Httpd& httpd, const std::string& tag, int connections, int perConnection,
                           milliseconds pause = milliseconds(0)) {
    std::vector<std::vector<Sent>> each(static_cast<std::size_t>(connections));
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            HttpClient client(httpd.Port());
            for (int h = 0; h < perConnection; ++h) {
                const std::string page = "/" + tag + "/c" + std::to_string(c) + "/h" + std::to_string(h);
                const std::string site = SiteId((c * 131 + h * 7) % kSites);
                const Clock::time_point at = Clock::now();
                const int status = client.Get("/" + site + "/krv.gif?krvuri=" + page).status;
                each[static_cast<std::size_t>(c)].push_back({page, status, at, Clock::now()});
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::vector<Sent> all;
    for (const auto& hits : each) all.insert(all.end(), hits.begin(), hits.end());
    return all;
}

// The pages of the logged lines (each line's page field ends with a blank).
std::multiset<std::string> LoggedPages(const Httpd& httpd, const std::vector<Sent>& sent) {
    std::multiset<std::string> logged;
    const std::vector<std::string> lines = httpd.LogLines();
    for (const Sent& hit : sent) {
        for (const std::string& line : lines) {
            if (line.find(hit.page + " ") != std::string::npos) logged.insert(hit.page);
        }
    }
    return logged;
}

// The process that answered each hit, by its page, as kServedLog names it.
std::map<std::string, long> AnsweredBy(const Httpd& httpd) {
    std::map<std::string, long> by;
    std::istringstream log(krvtest::ReadFile(httpd.ServerRoot() + "/logs/served.log"));
    for (std::string line; std::getline(log, line);) {
        const std::size_t page = line.find("?krvuri=");
        if (page != std::string::npos) by[line.substr(page + 8)] = std::atol(line.c_str());
    }
    return by;
}

// Waits (a bounded time) until the audit file shows `count` loads of the list.
void WaitForLoads(const Httpd& httpd, std::size_t count) {
    for (int i = 0; i < 300 && Occurrences(httpd.Audit(), "Swap switching from ''") < count; ++i) ::usleep(50000);
}

// Several starts of eight children that load a list of 1,000 sites together: every child
// loads it, and every hit answered is logged.
TEST(ApacheSiteList, EveryChildOfEveryStartLoadsTheWholeList) {
    const krvtest::SiteList sites = Sites();
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        apachetest::HttpdExtras extras;
        extras.conf = kEightChildren;
        extras.prepare = [&](const std::string& root) { sites.WriteTo(ListPath(root)); };
        Httpd httpd("prefork", kHostedConfig, extras);
        WaitForLoads(httpd, kChildren);

        const std::vector<Sent> sent = SendHits(httpd, "s" + std::to_string(start), kChildren, 40);
        httpd.Stop();
        const std::string audit = httpd.Audit();
        EXPECT_EQ(Occurrences(audit, "Swap switching from ''"), static_cast<std::size_t>(kChildren)) << audit;
        EXPECT_EQ(Occurrences(audit, "Failed to load sitemap file"), 0u) << audit;

        const std::multiset<std::string> logged = LoggedPages(httpd, sent);
        std::size_t answered = 0;
        for (const Sent& hit : sent) {
            if (hit.status != 200) continue;
            ++answered;
            EXPECT_EQ(logged.count(hit.page), 1u) << hit.page;
        }
        EXPECT_EQ(answered, sent.size());
        EXPECT_EQ(logged.size(), answered);
        EXPECT_EQ(httpd.Troubles(), "");
    }
}

// A list missing while the children start: they serve on without it and log nothing, and once
// the list is back, each logs again within about a second, with no restart. The failure is said
// in httpd's error log once per child, and so is the recovery. On a busy machine a child may
// start only once the list is back, and has no failure to say: what is checked is what the
// processes that answered the hits (httpd's access log names them) said.
TEST(ApacheSiteList, AListPutBackIsLoadedByTheRunningChildrenWithinASecond) {
    apachetest::HttpdExtras extras;
    extras.conf = std::string(kEightChildren) + kServedLog;
    Httpd httpd("prefork", kHostedConfig, extras);
    constexpr int kConnections = 4;

    const std::vector<Sent> before = SendHits(httpd, "before", kConnections, 5);
    for (const Sent& hit : before) EXPECT_EQ(hit.status, 200) << hit.page;

    // The list comes back; the children go on serving hits, 50 ms apart, for three seconds.
    std::vector<Sent> after;
    Clock::time_point back;
    std::thread sender([&] { after = SendHits(httpd, "after", kConnections, 60, milliseconds(50)); });
    std::this_thread::sleep_for(milliseconds(300));
    back = Clock::now();
    Sites().WriteTo(ListPath(httpd.ServerRoot()));
    sender.join();
    httpd.Stop();

    EXPECT_TRUE(LoggedPages(httpd, before).empty());
    const std::multiset<std::string> logged = LoggedPages(httpd, after);
    std::size_t late = 0;
    for (const Sent& hit : after) {
        EXPECT_EQ(hit.status, 200) << hit.page;
        if (hit.answered < back) {
            EXPECT_EQ(logged.count(hit.page), 0u) << hit.page << " was logged before the list was back";
        } else if (hit.at > back + milliseconds(1200)) {
            ++late;
            EXPECT_EQ(logged.count(hit.page), 1u)
                << hit.page << " was sent " << std::chrono::duration_cast<milliseconds>(hit.at - back).count()
                << " ms after the list was back";
        }
    }
    EXPECT_GT(late, 100u);

    // Said once by each child that had no list, and once again when it loaded it.
    const std::string log = httpd.ErrorLog();
    const std::map<long, int> failures = apachetest::SaidByProcess(
        log, " could not be loaded (code -1: the list does not exist), nor its newest backup", "[pid ");
    const std::map<long, int> recoveries =
        apachetest::SaidByProcess(log, " is loaded: this process logs hits again.", "[pid ");
    EXPECT_FALSE(recoveries.empty()) << log;
    // Every process that answered a hit before the list was back had none.
    const std::map<std::string, long> answeredBy = AnsweredBy(httpd);
    std::set<long> withoutList;
    const std::vector<Sent>* const phases[] = {&before, &after};
    for (const std::vector<Sent>* hits : phases) {
        for (const Sent& hit : *hits) {
            if (hit.answered >= back) continue;
            const auto by = answeredBy.find(hit.page);
            ASSERT_TRUE(by != answeredBy.end()) << hit.page << " is not in httpd's access log";
            withoutList.insert(by->second);
        }
    }
    EXPECT_FALSE(withoutList.empty());
    for (const long pid : withoutList) {
        EXPECT_EQ(failures.count(pid), 1u) << "pid " << pid << " answered hits without the list\n" << log;
    }
    for (const auto& [pid, times] : failures) EXPECT_EQ(times, 1) << "pid " << pid << "\n" << log;
    for (const auto& [pid, times] : recoveries) {
        EXPECT_EQ(times, 1) << "pid " << pid;
        EXPECT_EQ(failures.count(pid), 1u) << "pid " << pid;
    }
    // The child's start-up serves on without its list: no failure of it to report besides.
    EXPECT_EQ(Occurrences(httpd.Audit() + log, "Failed to load the SiteMap file."), 0u);
    EXPECT_EQ(httpd.Troubles(), "");
}

// A configuration that the children could not read at their start is made readable while
// hits of listed sites come in on many threads of each child (event). The request that runs
// the start-up then reads a list of 50,000 sites, which takes a while; the others decline
// meanwhile rather than check their sites against a list that is not there yet (at debug
// level 4 each hit refused as unlisted is said), and once the start-ups are done every hit
// answered is logged.
TEST(ApacheSiteList, NoHitIsCheckedAgainstAListThatARequestIsStillLoading) {
    const krvtest::SiteList sites = Sites(50000);
    apachetest::HttpdExtras extras;
    extras.prepare = [&](const std::string& root) {
        sites.WriteTo(ListPath(root));
        apachetest::MakeConfigurationUnreadable(root);
    };
    std::string config = kHostedConfig;
    config.replace(config.find("debuglevel = 2"), 14, "debuglevel = 4");
    Httpd httpd("event", config, extras);
    {
        // The children's start-ups try the file three times, a second apart.
        HttpClient first(httpd.Port());
        ASSERT_EQ(first.Get("/page.html").status, 200) << httpd.ErrorLog();
    }
    std::this_thread::sleep_for(milliseconds(2500));
    apachetest::MakeConfigurationReadable(httpd.ServerRoot());
    std::this_thread::sleep_for(milliseconds(1100));  // the attempts are due again

    // The hits that come while a request loads the configuration itself find none yet, and
    // are answered as without the collector.
    const std::vector<Sent> during = SendHits(httpd, "during", 16, 100, milliseconds(10));
    WaitForLoads(httpd, 2);
    const std::vector<Sent> after = SendHits(httpd, "after", 16, 5);
    httpd.Stop();

    const std::string audit = httpd.Audit();
    EXPECT_EQ(Occurrences(audit, "KRV ID not found in sitemap file"), 0u)
        << "hits were checked against a list still being loaded";
    EXPECT_GE(Occurrences(audit, "Swap switching from ''"), 2u) << audit.substr(0, 4000);
    const std::multiset<std::string> logged = LoggedPages(httpd, after);
    for (const Sent& hit : after) {
        EXPECT_EQ(hit.status, 200) << hit.page;
        EXPECT_EQ(logged.count(hit.page), 1u) << hit.page;
    }
    EXPECT_EQ(httpd.Troubles(), "");
}

// The rotator writes the lines it reads in the hosted service model whether or not the site
// list can be loaded: it never looks a site up, and loads no list.
TEST(ApacheSiteList, TheRotatorWritesLinesWithTheListMissing) {
    krvtest::TempDir root;
    std::string text = kHostedConfig;
    const std::string logDir = root / "weblog/";
    text.replace(text.find("%LOGDIR%"), 8, logDir);
    // The header names as many fields as each line holds here (a first line with fewer is taken
    // for the end of a line that came before).
    text +=
        "[logfields]\nlogdate = false\nlogtime = false\nlogusername = false\nlogserverip = false\n"
        "logmethod = false\nloguristem = false\nloguriquery = false\nloghttpstatus = false\n"
        "logBytessent = false\nlogprotocolversion = false\nloguseragent = false\nlogcookie = false\n"
        "logreferer = false\n";
    krvtest::WriteFile(root / "cfg/krv.cfg", text);
    krvtest::WriteFile(root / "log/.keep", "");

    krvtest::ChildProcess rotator(
        {{std::string(KRV_BIN_DIR) + "/vrx_rotate", root.Path(), KRV_APR_DIR}, {}, true, root / "stderr"});
    ASSERT_TRUE(rotator.Write("first line\nsecond line\nthird line\n"));
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1);
    EXPECT_EQ(krvtest::LogFileLines(logDir), (std::vector<std::string>{"first line", "second line", "third line"}))
        << krvtest::ReadFile(root / "stderr") << krvtest::ReadFile(root / "log/krv.audit");
    EXPECT_FALSE(krvtest::FileExists(root / "smapbak"));
}

#endif

}  // namespace
