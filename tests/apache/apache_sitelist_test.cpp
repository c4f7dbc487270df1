// The site list of the hosted service model in a real httpd 2.4 (prefork, eight children that
// start at once): every child loads the whole list however many load it together, a child
// that could not load it loads it from its requests as soon as it is back, and says so in
// httpd's error log, a child whose start-up runs on a request checks no hit against a list it
// is still reading (event), and the rotator, which never looks a site up, writes lines whether
// the list is there or not. While a child has no list, its hits are left to httpd (a 404),
// never answered without their line.
//
// A list that hangs (a mount that does not answer: a library loaded into httpd makes every
// look-up of the list wait for as long as the test says; or the list a FIFO that nobody
// writes) holds no request for more than about a second, whether the start-up that reads it
// is a new child's after a graceful restart or one that a request runs later (prefork, whose
// child serves nothing else meanwhile): pages are answered, hits left to httpd, and once the
// list answers, hits are logged again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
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
// With `settled`, each connection first sends hits of its own ("/settle/...", not returned) until
// one is answered 200 (10 s at most): its child's start-up, which may go on past the second that
// a hit waits for it (a long list on a slow build), has then returned.
std::vector<Sent> SendHits(const Httpd& httpd, const std::string& tag, int connections, int perConnection,
                           milliseconds pause = milliseconds(0), bool settled = false) {
    std::vector<std::vector<Sent>> each(static_cast<std::size_t>(connections));
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            HttpClient client(httpd.Port());
            const Clock::time_point settleEnd = Clock::now() + std::chrono::seconds(10);
            for (int s = 0; settled && Clock::now() < settleEnd; ++s) {
                const std::string page = "/settle/c" + std::to_string(c) + "/s" + std::to_string(s);
                if (client.Get("/" + SiteId(c % kSites) + "/krv.gif?krvuri=" + page).status == 200) break;
                std::this_thread::sleep_for(milliseconds(20));
            }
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

// A list missing while the children start: they serve on without it, leave its hits to httpd
// (a 404) and log nothing, and once the list is back, each logs again within about a second,
// with no restart. The failure is said
// in httpd's error log once per child, and so is the recovery. On a busy machine a child may
// start only once the list is back, and has no failure to say: what is checked is what the
// processes that answered the hits (httpd's access log names them) said.
TEST(ApacheSiteList, AListPutBackIsLoadedByTheRunningChildrenWithinASecond) {
    apachetest::HttpdExtras extras;
    extras.conf = std::string(kEightChildren) + kServedLog;
    Httpd httpd("prefork", kHostedConfig, extras);
    constexpr int kConnections = 4;

    const std::vector<Sent> before = SendHits(httpd, "before", kConnections, 5);
    for (const Sent& hit : before) EXPECT_EQ(hit.status, 404) << hit.page << " answered without a list";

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
        // Each hit is answered with its line, or left to httpd.
        EXPECT_TRUE(hit.status == 200 || hit.status == 404) << hit.page << " answered " << hit.status;
        EXPECT_EQ(logged.count(hit.page), hit.status == 200 ? 1u : 0u) << hit.page << " answered " << hit.status;
        if (hit.answered < back) {
            EXPECT_EQ(hit.status, 404) << hit.page << " was answered before the list was back";
        } else if (hit.at > back + milliseconds(1200)) {
            ++late;
            EXPECT_EQ(hit.status, 200) << hit.page << " was sent "
                                       << std::chrono::duration_cast<milliseconds>(hit.at - back).count()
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
    const std::vector<Sent> after = SendHits(httpd, "after", 16, 5, milliseconds(0), true);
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

// ---- A list that hangs ----

// How the list hangs: on a mount that does not answer (HungMount.cpp, loaded into httpd), or
// as a FIFO that nobody writes.
enum class Hang {
    kMount,
    kFifo
};

// A list that hangs until it is released. The mount's environment is set, before httpd starts,
// in the test's own (httpd takes it on), and taken away again at the end of the test.
class HangingList {
public:
    explicit HangingList(Hang how) : how_(how) {}
    ~HangingList() {
        Release();
        for (const char* name : {"LD_PRELOAD", "KRV_HANG_PATH", "KRV_HANG_WHILE", "KRV_HANG_SEEN"}) ::unsetenv(name);
    }
    HangingList(const HangingList&) = delete;
    HangingList& operator=(const HangingList&) = delete;

    // In the suite's `prepare`, before httpd starts.
    void Aim(const std::string& root) {
        list_ = ListPath(root);
        hold_ = root + "/hang.hold";
        seen_ = root + "/hang.seen";
        keep_ = root + "/krv/sites/fifo.keep";
        if (how_ != Hang::kMount) return;
        ::setenv("LD_PRELOAD", KRV_HUNG_MOUNT, 1);
        ::setenv("KRV_HANG_PATH", list_.c_str(), 1);
        ::setenv("KRV_HANG_WHILE", hold_.c_str(), 1);
        ::setenv("KRV_HANG_SEEN", seen_.c_str(), 1);
    }

    // From now on every read of the list hangs.
    void Start() {
        if (how_ == Hang::kMount) {
            krvtest::WriteFile(hold_, "");
            return;
        }
        const std::string fifo = list_ + ".fifo";
        if (::mkfifo(fifo.c_str(), 0644) != 0 || ::link(fifo.c_str(), keep_.c_str()) != 0 ||
            ::rename(fifo.c_str(), list_.c_str()) != 0) {
            throw std::runtime_error("cannot put a FIFO in place of " + list_);
        }
    }

    // The proper list in place, and the reads that hang end: the mount answers; the FIFO's
    // readers find its end (an empty list, which their next attempt replaces with the proper
    // one).
    void Release(const krvtest::SiteList& sites = Sites(10)) {
        if (released_ || list_.empty()) return;
        released_ = true;
        if (how_ == Hang::kMount) {
            ::unlink(hold_.c_str());
            return;
        }
        sites.WriteTo(list_);
        const int fd = ::open(keep_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

    // Whether a read of the list did hang (the mount says so; a FIFO does not).
    bool SeenHanging() const { return how_ != Hang::kMount || !krvtest::ReadFile(seen_).empty(); }
    const std::string& Path() const { return list_; }

private:
    Hang how_;
    std::string list_;
    std::string hold_;
    std::string seen_;
    std::string keep_;
    bool released_ = false;
};

// One request of a test of a list that hangs: a page or a hit, on a connection of its own (so
// that it is served by whichever child takes it, not by one that kept an earlier connection).
struct Timed {
    std::string target;
    std::string page;  // a hit's text of its page; empty for a page
    int status;
    long long took;  // milliseconds
};

// Pages and hits of a listed site, in turn, each on a new connection, until `until`; the hits'
// pages are "/<tag>/<n>".
std::vector<Timed> SendWhile(const Httpd& httpd, const std::string& tag, Clock::time_point until) {
    std::vector<Timed> sent;
    for (int n = 0; Clock::now() < until; ++n) {
        Timed one;
        if (n % 2 == 0) {
            one.target = "/page.html";
        } else {
            one.page = "/" + tag + "/" + std::to_string(n);
            one.target = "/" + SiteId(n % 10) + "/krv.gif?krvuri=" + one.page;
        }
        HttpClient client(httpd.Port());
        const Clock::time_point at = Clock::now();
        one.status = client.Get(one.target).status;
        one.took = std::chrono::duration_cast<milliseconds>(Clock::now() - at).count();
        sent.push_back(one);
        std::this_thread::sleep_for(milliseconds(100));
    }
    return sent;
}

// Hits of listed sites, each on a new connection, until one is answered 200 (at most `bound`).
bool AwaitLogging(const Httpd& httpd, milliseconds bound) {
    for (const Clock::time_point end = Clock::now() + bound; Clock::now() < end;) {
        HttpClient client(httpd.Port());
        if (client.Get("/" + SiteId(0) + "/krv.gif?krvuri=/probe").status == 200) return true;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
}

// The hosted configuration, reporting errors only: what is said at level 0 is what an operator
// sees at every level.
std::string HostedAtLevelZero() {
    std::string config = kHostedConfig;
    config.replace(config.find("debuglevel = 2"), 14, "debuglevel = 0");
    return config;
}

// The longest a request may take while the list hangs: the start-up's wait of a second, with
// room for a busy machine. The list hangs far longer.
constexpr long long kHeldAtMost = 2500;
constexpr auto kHangFor = std::chrono::seconds(6);

struct HungRow {
    const char* name;
    const char* mpm;
    Hang how;
};

void PrintTo(const HungRow& row, std::ostream* out) {
    *out << row.name;
}

std::string RowName(const ::testing::TestParamInfo<HungRow>& row) {
    return row.param.name;
}

class ApacheHungList : public ::testing::TestWithParam<HungRow> {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // httpd's own preloaded library is the sanitizer's runtime, which the harness sets in
        // place of the mount's.
        if (GetParam().how == Hang::kMount) GTEST_SKIP() << "the mount is not loaded under AddressSanitizer";
#endif
    }
};

// The pages of the logged lines whose page begins with `prefix`.
std::multiset<std::string> LoggedWith(const Httpd& httpd, const std::string& prefix) {
    std::multiset<std::string> logged;
    for (const std::string& line : httpd.LogLines()) {
        const std::size_t at = line.find(" " + prefix);
        if (at != std::string::npos) logged.insert(line.substr(at + 1, line.find(' ', at + 1) - at - 1));
    }
    return logged;
}

// Every hit answered 200 is one line, every other hit none; a request is a hit whether its
// status is 200 or not; a hit left to httpd is 404.
void ExpectBalance(const Httpd& httpd, const std::vector<Timed>& requests, const std::string& prefix) {
    const std::multiset<std::string> logged = LoggedWith(httpd, prefix);
    for (const Timed& one : requests) {
        if (one.page.empty()) continue;
        EXPECT_TRUE(one.status == 200 || one.status == 404) << one.page << " answered " << one.status;
        EXPECT_EQ(logged.count(one.page), one.status == 200 ? 1u : 0u) << one.page << " answered " << one.status;
    }
}

// New children after a graceful restart whose list hangs: each waits for its start-up a second
// at most, then serves while it goes on. Pages are answered, hits left to httpd, and the start-up
// held up is said at level 0 in the audit file and httpd's error log, with the file that holds
// it. Once the list answers, the children log their hits.
TEST_P(ApacheHungList, AListThatHangsAtAGracefulRestartHoldsNoRequest) {
    HangingList hang(GetParam().how);
    apachetest::HttpdExtras extras;
    extras.prepare = [&](const std::string& root) {
        Sites(10).WriteTo(ListPath(root));
        hang.Aim(root);
    };
    Httpd httpd(GetParam().mpm, HostedAtLevelZero(), extras);
    ASSERT_TRUE(AwaitLogging(httpd, std::chrono::seconds(10))) << httpd.ErrorLog();

    hang.Start();
    httpd.GracefulRestart();
    const Clock::time_point restarted = Clock::now();
    std::vector<Timed> during;
    std::thread sender([&] { during = SendWhile(httpd, "during", restarted + std::chrono::seconds(3)); });
    std::this_thread::sleep_until(restarted + kHangFor);
    const bool seen = hang.SeenHanging();
    const std::string heldLog = httpd.ErrorLog();
    const std::string heldAudit = httpd.Audit();
    hang.Release();
    sender.join();

    // Once the list answers (or the FIFO's readers have tried again), every hit is logged.
    std::this_thread::sleep_for(milliseconds(1500));
    const std::vector<Timed> after = SendWhile(httpd, "after", Clock::now() + milliseconds(1500));
    httpd.Stop();

    ASSERT_TRUE(seen) << "the list never hung\n" << heldLog;
    long long slowest = 0;
    std::size_t pages = 0;
    for (const Timed& one : during) {
        slowest = std::max(slowest, one.took);
        EXPECT_LE(one.took, kHeldAtMost) << one.target << " waited for the start-up";
        if (one.page.empty()) {
            ++pages;
            EXPECT_EQ(one.status, 200) << one.target;
        } else if (GetParam().how == Hang::kMount) {
            EXPECT_EQ(one.status, 404) << one.target << ": a hit answered while the list hangs";
        }
    }
    std::printf("While the list hung: %zu pages answered, the slowest request took %lld ms\n", pages, slowest);
    EXPECT_GE(pages, 3u) << "too few pages answered while the list hung";
    for (const Timed& one : after) EXPECT_EQ(one.status, 200) << one.target << "\n" << httpd.ErrorLog();
    ExpectBalance(httpd, during, "/during/");
    ExpectBalance(httpd, after, "/after/");
    if (GetParam().how == Hang::kMount) {
        // Said by each new child that waited, in both places, naming the list.
        const std::string said = "has not ended after a second: it is held up reading the site list " + hang.Path();
        EXPECT_NE(heldLog.find(said), std::string::npos) << heldLog;
        EXPECT_NE(heldAudit.find(said), std::string::npos) << heldAudit.substr(0, 4000);
    }
    EXPECT_EQ(httpd.Troubles(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ApacheHungList,
                         ::testing::Values(HungRow{"EventMount", "event", Hang::kMount},
                                           HungRow{"PreforkMount", "prefork", Hang::kMount},
                                           HungRow{"EventFifo", "event", Hang::kFifo},
                                           HungRow{"PreforkFifo", "prefork", Hang::kFifo}),
                         RowName);

// A prefork child's late start-up (its configuration could not be read at its start) whose list
// hangs: the request that runs it waits a second at most, as the others do, and then is
// answered without the collector; so is every later request of the child while it hangs.
class ApacheHungLateStart : public ApacheHungList {};

TEST_P(ApacheHungLateStart, TheRequestThatRunsALateStartThatHangsIsAnsweredWithinAboutASecond) {
    HangingList hang(GetParam().how);
    apachetest::HttpdExtras extras;
    extras.prepare = [&](const std::string& root) {
        Sites(10).WriteTo(ListPath(root));
        hang.Aim(root);
        hang.Start();
        apachetest::MakeConfigurationUnreadable(root);
    };
    Httpd httpd(GetParam().mpm, HostedAtLevelZero(), extras);
    {
        // The children's own start-ups try the file three times, a second apart.
        HttpClient first(httpd.Port());
        ASSERT_EQ(first.Get("/page.html").status, 200) << httpd.ErrorLog();
    }
    std::this_thread::sleep_for(milliseconds(2500));
    apachetest::MakeConfigurationReadable(httpd.ServerRoot());
    std::this_thread::sleep_for(milliseconds(1100));  // the next attempt is due

    const Clock::time_point readable = Clock::now();
    std::vector<Timed> during;
    std::thread sender([&] { during = SendWhile(httpd, "during", readable + std::chrono::seconds(3)); });
    std::this_thread::sleep_until(readable + kHangFor);
    const bool seen = hang.SeenHanging();
    const std::string heldLog = httpd.ErrorLog();
    hang.Release();
    sender.join();

    std::this_thread::sleep_for(milliseconds(1500));
    const std::vector<Timed> after = SendWhile(httpd, "after", Clock::now() + milliseconds(1500));
    httpd.Stop();

    ASSERT_TRUE(seen) << "the list never hung\n" << heldLog;
    long long slowest = 0;
    for (const Timed& one : during) {
        slowest = std::max(slowest, one.took);
        EXPECT_LE(one.took, kHeldAtMost) << one.target << " waited for the start-up";
        if (one.page.empty() || GetParam().how == Hang::kMount) {
            EXPECT_EQ(one.status, one.page.empty() ? 200 : 404) << one.target;
        }
    }
    std::printf("During the late start-up that hung: %zu requests, the slowest took %lld ms\n", during.size(), slowest);
    for (const Timed& one : after) EXPECT_EQ(one.status, 200) << one.target << "\n" << httpd.ErrorLog();
    ExpectBalance(httpd, during, "/during/");
    ExpectBalance(httpd, after, "/after/");
    if (GetParam().how == Hang::kMount) {
        EXPECT_NE(heldLog.find("it is held up reading the site list " + hang.Path()), std::string::npos) << heldLog;
    }
    EXPECT_EQ(httpd.Troubles(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ApacheHungLateStart,
                         ::testing::Values(HungRow{"PreforkMount", "prefork", Hang::kMount},
                                           HungRow{"PreforkFifo", "prefork", Hang::kFifo}),
                         RowName);

// The list empty (0 bytes, as while a tool rewrites it in place) when the children start, and
// the proper list renamed into place two seconds later, while keep-alive connections send hits
// of listed sites without a pause: every hit answered 200 is a line, and the others are left to
// httpd (404). Once the list is in place, the hits are logged again.
class ApacheEmptyList : public ::testing::TestWithParam<const char*> {};

TEST_P(ApacheEmptyList, NoHitIsAnsweredWhileTheChildHasNoList) {
    apachetest::HttpdExtras extras;
    extras.prepare = [](const std::string& root) { krvtest::WriteFile(ListPath(root), ""); };
    Httpd httpd(GetParam(), kHostedConfig, extras);
    constexpr int kConnections = 4;

    std::atomic<bool> stop{false};
    std::vector<std::vector<Sent>> each(kConnections);
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.emplace_back([&, c] {
            HttpClient client(httpd.Port());
            for (int h = 0; !stop.load() && h < 20000; ++h) {
                const std::string page = "/empty/c" + std::to_string(c) + "/h" + std::to_string(h);
                const Clock::time_point at = Clock::now();
                const int status = client.Get("/" + SiteId((c * 131 + h * 7) % 10) + "/krv.gif?krvuri=" + page).status;
                each[static_cast<std::size_t>(c)].push_back({page, status, at, Clock::now()});
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Clock::time_point back = Clock::now();
    Sites(10).WriteTo(ListPath(httpd.ServerRoot()));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    for (std::thread& t : clients) t.join();
    httpd.Stop();

    std::vector<Sent> all;
    for (const std::vector<Sent>& hits : each) all.insert(all.end(), hits.begin(), hits.end());
    const std::multiset<std::string> logged = LoggedWith(httpd, "/empty/");
    std::size_t unlogged = 0;
    std::size_t before = 0;
    std::size_t late = 0;
    for (const Sent& hit : all) {
        EXPECT_TRUE(hit.status == 200 || hit.status == 404) << hit.page << " answered " << hit.status;
        if (hit.status == 200 && logged.count(hit.page) != 1) ++unlogged;
        if (hit.status != 200) {
            EXPECT_EQ(logged.count(hit.page), 0u) << hit.page << " answered " << hit.status;
        }
        if (hit.answered < back) ++before;
        if (hit.at > back + milliseconds(1200)) {
            ++late;
            EXPECT_EQ(hit.status, 200) << hit.page << " came after the list was in place";
        }
    }
    std::printf("%zu hits, %zu before the list was in place: %zu answered 200 without a line\n", all.size(), before,
                unlogged);
    EXPECT_EQ(unlogged, 0u) << "of " << all.size() << " hits";
    EXPECT_GT(before, 0u);
    EXPECT_GT(late, 0u);
    EXPECT_EQ(httpd.Troubles(), "");
}

INSTANTIATE_TEST_SUITE_P(Mpm, ApacheEmptyList, ::testing::Values("event", "prefork"));

// The rotator writes the lines it reads in the hosted service model whether or not the site
// list can be loaded: it never looks a site up, and loads no list.
TEST(ApacheSiteList, TheRotatorWritesLinesWithTheListMissing) {
    krvtest::TempDir root;
    std::string text = kHostedConfig;
    const std::string logDir = root / "weblog/";
    text.replace(text.find("%LOGDIR%"), 8, logDir);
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
