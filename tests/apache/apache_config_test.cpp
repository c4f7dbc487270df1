// A configuration file that httpd's children cannot read, in a real httpd 2.4 (event and
// prefork): the children wait between their attempts only while they start, then serve every
// request at once without the collector, and each says why once, with the user it runs as.
//
// The suite runs as root, who reads any file whatever its mode; httpd's children and the
// rotator run as www-data, so the file is made root's own and readable by root alone. Run as
// another user, the file is made readable by nobody.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HitLoad.h"
#include "HttpdServer.h"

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

#endif

}  // namespace
