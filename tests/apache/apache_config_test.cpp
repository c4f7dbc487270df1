// A configuration file that httpd's children cannot read, in a real httpd 2.4 (event and
// prefork): the children wait between their attempts only while they start, then serve every
// request at once without the collector, and each says why once, with the user it runs as.
//
// A child's late start-up that takes a while (a slow site list): the hits that come meanwhile
// wait for it and are logged, or are left to httpd, and those that come once it has run for
// the wait go on at once.
//
// The suite runs as root, who reads any file whatever its mode; httpd's children and the
// rotator run as www-data, so the file is made root's own and readable by root alone. Run as
// another user, the file is made readable by nobody.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HitLoad.h"
#include "HttpdServer.h"
#include "SiteListFile.h"
#include "krvid_test_ids.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheConfiguration, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::HttpClient;
using apachetest::Httpd;
using Clock = std::chrono::steady_clock;

class ApacheConfiguration : public ::testing::TestWithParam<const char*> {};

TEST_P(ApacheConfiguration, AnUnreadableConfigurationSlowsNoRequest) {
    apachetest::HttpdExtras extras;
    extras.prepare = &apachetest::MakeConfigurationUnreadable;
    Httpd httpd(GetParam(), apachetest::kStemConfig, extras);

    // The children's start-up tries the file three times, a second apart; served requests come
    // after it.
    {
        HttpClient first(httpd.Port());
        ASSERT_EQ(first.Get("/page.html").status, 200) << httpd.ErrorLog();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    long long slowest = 0;
    int served = 0;
    for (int connection = 0; connection < 3; ++connection) {
        HttpClient client(httpd.Port());
        for (const char* target : {"/page.html", "/krv.gif?krvuri=/a", "/page.html", "/njs.gif?krvuri=/b"}) {
            const Clock::time_point start = Clock::now();
            const apachetest::Response response = client.Get(target);
            const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            slowest = std::max(slowest, took);
            EXPECT_NE(response.status, 0) << target;
            if (std::string(target) == "/page.html") {
                EXPECT_EQ(response.status, 200);
            }
            ++served;
        }
    }
    EXPECT_EQ(served, 12);
    EXPECT_LT(slowest, 500) << "a request waited for the configuration";

    // Each process says why, once (a test is far shorter than the minute between repeats),
    // naming the reason and the user.
    const std::string log = httpd.ErrorLog();
    EXPECT_NE(log.find("Failed to load the required configuration file: " + httpd.ServerRoot() +
                       "/krv/cfg/krv.cfg (Permission denied)"),
              std::string::npos)
        << log;
    const std::map<long, int> byProcess =
        apachetest::SaidByProcess(log, ", who needs read access to the configuration file.", "(pid ");
    EXPECT_FALSE(byProcess.empty()) << log;
    for (const auto& [pid, times] : byProcess) EXPECT_EQ(times, 1) << "process " << pid << "\n" << log;
    if (::geteuid() == 0) {
        EXPECT_EQ(apachetest::SaidByProcess(log, ") runs as user www-data (uid ", "(pid "), byProcess) << log;
    }
    httpd.Stop();
    EXPECT_EQ(httpd.Troubles(), "");
}

// Once the file can be read, the running children use it without a restart, with the host's
// own settings forced as at a child's start (here: no secure-only visitor cookie, although the
// file asks for one), and their hits are logged.
TEST_P(ApacheConfiguration, AConfigurationMadeReadableIsUsedWithoutARestart) {
    apachetest::HttpdExtras extras;
    extras.prepare = &apachetest::MakeConfigurationUnreadable;
    Httpd httpd(GetParam(), std::string(apachetest::kStemConfig) + "[cookieserver]\nsecure = true\n", extras);
    {
        HttpClient first(httpd.Port());
        ASSERT_EQ(first.Get("/page.html").status, 200) << httpd.ErrorLog();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    apachetest::MakeConfigurationReadable(httpd.ServerRoot());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));

    HttpClient client(httpd.Port());
    const std::string cookie = apachetest::FirstVisit(client, "/krv.gif?krvuri=/first").first;
    ASSERT_FALSE(cookie.empty()) << "no visitor cookie that is not secure-only\n" << httpd.ErrorLog();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(client.Get("/krv.gif?krvuri=/readable" + std::to_string(i), {"Cookie: " + cookie}).status, 200);
    }
    httpd.Stop();
    std::size_t logged = 0;
    for (const std::string& line : httpd.LogLines()) logged += line.find("/readable") != std::string::npos ? 1 : 0;
    EXPECT_EQ(logged, 10u) << httpd.ErrorLog();
    EXPECT_EQ(httpd.Troubles(), "");
}

// The file made readable, still root's own, while 64 keep-alive connections send hits: in
// each child the first request that finds it readable runs the start-up, and the others that
// come meanwhile either wait for it and are logged, or are left to httpd (a 404). No ".gif"
// is answered 200 without its line.
TEST_P(ApacheConfiguration, EveryHitAnsweredWhileAChildStartsFromARequestIsLogged) {
    apachetest::HttpdExtras extras;
    extras.prepare = &apachetest::MakeConfigurationUnreadable;
    if (std::string(GetParam()) == "prefork") {
        // A prefork child keeps its keep-alive connection: one child for each.
        extras.conf = "StartServers 68\nMinSpareServers 2\nMaxSpareServers 72\nServerLimit 72\nMaxRequestWorkers 72\n";
    }
    Httpd httpd(GetParam(), std::string(apachetest::kStemConfig) + "[logserver]\ntrackfirsttimecookies = false\n",
                extras);
    const Clock::time_point start = Clock::now();
    const std::vector<pid_t> rotators = httpd.Rotators();

    // 4 clients of 16 keep-alive connections each.
    apachetest::HitLoad load(httpd.Port(), 4, 16, "/hit/");
    // A rotator's own start-up tries the file three times over two seconds, then once a second
    // from its lines: the file is made readable once every rotator (httpd starts one more for
    // its first reading of its configuration) has said that it cannot read it, or has ended,
    // and its next attempt is due, so that lines that a rotator drops and counts do not cloud
    // the count.
    for (int i = 0; i < 400; ++i) {
        const std::map<long, int> said =
            apachetest::SaidByProcess(httpd.ErrorLog(), ", who needs read access to the configuration file.", "(pid ");
        const std::vector<pid_t> running = httpd.Rotators();
        bool all = true;
        for (const pid_t pid : rotators) {
            const bool gone = std::find(running.begin(), running.end(), pid) == running.end();
            all = all && (gone || said.count(pid) != 0);
        }
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_until(
        std::max(start + std::chrono::seconds(2), Clock::now() + std::chrono::milliseconds(1100)));
    const std::string config = httpd.ServerRoot() + "/krv/cfg/krv.cfg";
    EXPECT_EQ(::chmod(config.c_str(), 0644), 0);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    load.Stop();
    httpd.Stop();

    std::set<std::string> logged;
    for (const std::string& line : httpd.LogLines()) {
        const std::size_t at = line.find(" /hit/");
        if (at != std::string::npos) logged.insert(line.substr(at + 1, line.find(' ', at + 1) - at - 1));
    }
    const std::vector<std::string> answered = load.Answered();
    std::size_t missing = 0;
    for (const std::string& stem : answered) {
        if (logged.count(stem) == 0 && ++missing <= 10) ADD_FAILURE() << stem << " answered 200, not logged";
    }
    EXPECT_EQ(missing, 0u) << "of " << answered.size() << " hits answered 200";
    EXPECT_GT(logged.size(), 100u) << "too few hits logged to tell\n" << httpd.ErrorLog();
    EXPECT_EQ(httpd.Troubles(), "");
}

INSTANTIATE_TEST_SUITE_P(Mpm, ApacheConfiguration, ::testing::Values("event", "prefork"));

// A child's late start-up that lasts: the hosted service model, with the site list on a mount
// that does not answer (the suite's preloaded stand-in, which holds every look at the list for as
// long as the test says), so that the start-up that a request runs once the configuration can be
// read reads the list for as long as the row says. One event child of 16 threads takes a burst of
// hits that come together, so that one runs the start-up and the others come while it runs.
struct LateStart {
    const char* name;
    // The list is held open past the second that the other requests wait; hits sent after
    // that second are answered while the start-up still runs.
    bool outlastsTheWait;
};

void PrintTo(const LateStart& row, std::ostream* out) {
    *out << row.name;
}

class ApacheLateStart : public ::testing::TestWithParam<LateStart> {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // httpd's own preloaded library is the sanitizer's runtime, which the harness sets in
        // place of the mount's.
        GTEST_SKIP() << "the mount is not loaded under AddressSanitizer";
#endif
    }
};

// One listed site, with the check code that its ID needs.
std::string ListedSite() {
    return krvtest::MakeId(std::string(21, 'a') + "7");
}

// The list's mount: from Hold on, every look at the list waits, until Release. The stand-in's
// environment is the test's own while httpd starts (httpd takes it on), and is taken away again.
class HeldList {
public:
    explicit HeldList(const std::string& root)
        : list_(root + "/krv/sites/smap.txt"), hold_(root + "/list.hold"), seen_(root + "/list.seen") {
        ::setenv("LD_PRELOAD", KRV_HUNG_MOUNT, 1);
        ::setenv("KRV_HANG_PATH", list_.c_str(), 1);
        ::setenv("KRV_HANG_WHILE", hold_.c_str(), 1);
        ::setenv("KRV_HANG_SEEN", seen_.c_str(), 1);
    }
    ~HeldList() {
        Release();
        for (const char* name : {"LD_PRELOAD", "KRV_HANG_PATH", "KRV_HANG_WHILE", "KRV_HANG_SEEN"}) ::unsetenv(name);
    }
    HeldList(const HeldList&) = delete;
    HeldList& operator=(const HeldList&) = delete;

    void Hold() { krvtest::WriteFile(hold_, ""); }
    // Waits, up to `bound`, until a reader of the list is held.
    bool AwaitReader(std::chrono::milliseconds bound) {
        const Clock::time_point end = Clock::now() + bound;
        while (!krvtest::FileExists(seen_) && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return krvtest::FileExists(seen_);
    }
    // The mount answers again.
    void Release() { ::unlink(hold_.c_str()); }

private:
    std::string list_;
    std::string hold_;
    std::string seen_;
};

// What one run of a late start-up did.
struct LateStartRun {
    bool opened = false;
    // From the burst to the start-up's opening of the list.
    std::chrono::milliseconds toOpen{0};
    std::vector<int> burst;  // by client
    std::vector<int> late;   // in order, sent once the start-up has run past the wait
    std::vector<int> after;  // in order, once it has returned
    std::set<std::string> logged;
    std::string errorLog;
    std::string troubles;
};

constexpr int kBurst = 12;
constexpr int kLate = 20;

LateStartRun RunLateStart(bool outlastsTheWait) {
    const std::string site = ListedSite();
    krvtest::SiteList list;
    list.lines.push_back(site + ",tag7,0,,,1");
    std::unique_ptr<HeldList> held;
    apachetest::HttpdExtras extras;
    extras.conf =
        "StartServers 1\nServerLimit 1\nThreadsPerChild 16\nThreadLimit 16\nMaxRequestWorkers 16\n"
        "MinSpareThreads 1\nMaxSpareThreads 32\n";
    extras.prepare = [&](const std::string& root) {
        apachetest::MakeConfigurationUnreadable(root);
        std::filesystem::create_directories(root + "/krv/sites");
        krvtest::WriteFile(root + "/krv/sites/smap.txt", list.Text());
        held = std::make_unique<HeldList>(root);
    };
    Httpd httpd("event", apachetest::kHostedConfig, extras);
    LateStartRun run;
    {
        // The child's own start-up tries the file three times, a second apart.
        HttpClient first(httpd.Port());
        if (first.Get("/page.html").status != 200) {
            run.errorLog = httpd.ErrorLog();
            return run;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    apachetest::MakeConfigurationReadable(httpd.ServerRoot());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next attempt is due

    const auto target = [&](const std::string& page) { return "/" + site + "/krv.gif?krvuri=" + page; };
    run.burst.assign(kBurst, 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kBurst; ++c) {
        clients.emplace_back([&, c] {
            HttpClient client(httpd.Port());
            while (!go.load()) std::this_thread::yield();
            run.burst[static_cast<std::size_t>(c)] = client.Get(target("/burst/" + std::to_string(c))).status;
        });
    }
    held->Hold();
    const Clock::time_point goAt = Clock::now();
    go = true;
    run.opened = held->AwaitReader(std::chrono::seconds(10));
    if (!outlastsTheWait) held->Release();
    const Clock::time_point openedAt = Clock::now();
    run.toOpen = std::chrono::duration_cast<std::chrono::milliseconds>(openedAt - goAt);
    if (!outlastsTheWait) {
        // The start-up began after the burst was sent.
        std::this_thread::sleep_until(goAt + std::chrono::milliseconds(400));
    } else {
        // It began before it opened its list: a second past the opening is past the wait. It
        // lasts until these are answered (at most 8 s in all).
        std::this_thread::sleep_until(openedAt + std::chrono::milliseconds(1200));
        HttpClient client(httpd.Port());
        for (int i = 0; i < kLate && Clock::now() < openedAt + std::chrono::seconds(8); ++i) {
            run.late.push_back(client.Get(target("/late/" + std::to_string(i))).status);
        }
    }
    held->Release();
    for (std::thread& t : clients) t.join();

    // Once it has returned, the child logs its hits. It goes on by itself once the mount answers:
    // a hit that is answered 200 says that it has (at most 10 s on a busy machine).
    {
        HttpClient client(httpd.Port());
        const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
        for (int i = 0; Clock::now() < end && client.Get(target("/probe/" + std::to_string(i))).status != 200; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int i = 0; i < 5; ++i) run.after.push_back(client.Get(target("/after/" + std::to_string(i))).status);
    }
    httpd.Stop();
    for (const std::string& line : httpd.LogLines()) {
        for (const char* kind : {"/burst/", "/late/", "/after/"}) {
            const std::size_t at = line.find(kind);
            if (at != std::string::npos) run.logged.insert(line.substr(at, line.find(' ', at) - at));
        }
    }
    run.errorLog = httpd.ErrorLog();
    run.troubles = httpd.Troubles();
    return run;
}

// Every ".gif" of the burst that comes while the start-up runs is answered 200 and logged when
// the start-up returns within the wait. When it lasts longer, each is answered 404 (left to
// httpd) or 200 with its line, and the hits that come after its first second are answered
// while it still runs (they wait for nothing): every one of them 404.
TEST_P(ApacheLateStart, HitsDuringAChildsLateStartAreLoggedOrLeftToHttpd) {
    const bool outlasts = GetParam().outlastsTheWait;
    LateStartRun run = RunLateStart(outlasts);
    // A machine so busy that the start-up reached its list only after most of the wait has made
    // a start-up that may outlast it: such a run tells nothing of the shorter one, and is made
    // again (twice at most).
    for (int again = 0; again < 2 && !outlasts && run.opened && run.toOpen > std::chrono::milliseconds(600); ++again) {
        std::printf("The start-up opened its list %lld ms after the burst: run again\n",
                    static_cast<long long>(run.toOpen.count()));
        run = RunLateStart(outlasts);
    }
    ASSERT_TRUE(run.opened) << "the start-up never opened the list\n" << run.errorLog;
    const std::string why = "\n(the start-up opened its list " + std::to_string(run.toOpen.count()) +
                            " ms after the burst)\n" + run.errorLog;
    for (int c = 0; c < kBurst; ++c) {
        const std::string page = "/burst/" + std::to_string(c);
        const int status = run.burst[static_cast<std::size_t>(c)];
        if (!outlasts) {
            EXPECT_EQ(status, 200) << page << " did not wait for the start-up" << why;
        } else {
            EXPECT_TRUE(status == 200 || status == 404) << page << " answered " << status;
        }
        if (status == 200) {
            EXPECT_EQ(run.logged.count(page), 1u) << page << " answered 200, not logged" << why;
        } else {
            EXPECT_EQ(run.logged.count(page), 0u) << page << " answered " << status << ", logged";
        }
    }
    if (outlasts) {
        EXPECT_EQ(run.late.size(), static_cast<std::size_t>(kLate)) << "the late hits were not all sent in 8 s";
        for (std::size_t i = 0; i < run.late.size(); ++i) {
            EXPECT_EQ(run.late[i], 404) << "/late/" << i << ": answered after the start-up, or without its line";
            EXPECT_EQ(run.logged.count("/late/" + std::to_string(i)), 0u) << "/late/" << i;
        }
    }
    ASSERT_EQ(run.after.size(), 5u) << run.errorLog;
    for (std::size_t i = 0; i < run.after.size(); ++i) {
        EXPECT_EQ(run.after[i], 200) << "/after/" << i << why;
        EXPECT_EQ(run.logged.count("/after/" + std::to_string(i)), 1u) << "/after/" << i << why;
    }
    EXPECT_EQ(run.troubles, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ApacheLateStart,
                         ::testing::Values(LateStart{"WithinTheWait", false}, LateStart{"LongerThanTheWait", true}),
                         [](const ::testing::TestParamInfo<LateStart>& row) { return std::string(row.param.name); });

#endif

}  // namespace
