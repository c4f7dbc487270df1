// A graceful restart in a real httpd 2.4 (event and prefork): httpd stops the old rotator
// with SIGTERM and starts a new one, while an old child still serves a request that its
// client sends slowly. That request's hit, logged into the old pipe seconds after the
// restart, reaches the log file, once and whole, beside the hits served after the restart;
// under load too, with every setting that makes the two rotators share files, and with restarts
// so close together that httpd stops rotators in their first milliseconds.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HitLoad.h"
#include "HttpdServer.h"
#include "SlowClient.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheRestart, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::HttpClient;
using apachetest::Httpd;
using apachetest::SlowClient;

class ApacheRestart : public ::testing::TestWithParam<const char*> {};

TEST_P(ApacheRestart, ARequestHeldOpenAcrossAGracefulRestartIsLogged) {
    Httpd httpd(GetParam(), apachetest::kStemConfig);
    std::string cookie;
    {
        // A first visit is redirected with the visitor cookie; the returning visitor is logged.
        HttpClient client(httpd.Port());
        cookie = apachetest::FirstVisit(client, "/krv.gif?krvuri=/first").first;
        ASSERT_FALSE(cookie.empty()) << httpd.ErrorLog();
        cookie = "Cookie: " + cookie;
        ASSERT_EQ(client.Get("/krv.gif?krvuri=/before", {cookie}).status, 200);
    }
    SlowClient held(httpd.Port());
    ASSERT_TRUE(held.Send("GET /krv.gif?krvuri=/held HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie + "\r\n"));
    ::usleep(300000);  // the child has taken the connection
    httpd.GracefulRestart();
    // Five seconds in all, a header line each second, so that no timeout ends the request.
    for (int i = 0; i < 5; ++i) {
        ::sleep(1);
        ASSERT_TRUE(held.Send("X-Slow-" + std::to_string(i) + ": 1\r\n"));
    }
    ASSERT_TRUE(held.Send("Connection: close\r\n\r\n"));
    EXPECT_EQ(held.Status(), 200);
    {
        HttpClient client(httpd.Port());
        ASSERT_EQ(client.Get("/krv.gif?krvuri=/after", {cookie}).status, 200);
    }
    httpd.Stop();

    bool allCrLf = false;
    const std::vector<std::string> lines = httpd.LogLines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    for (const char* stem : {" /before ", " /held ", " /after "}) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(stem) != std::string::npos; }),
                  1)
            << stem << "\n"
            << httpd.ErrorLog();
    }
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(httpd.ErrorLog().find("Broken pipe"), std::string::npos) << httpd.ErrorLog();
    EXPECT_EQ(httpd.Troubles(), "");
}

// The same restart under load, with mapped log files and a size limit configured: while the
// old children answer their last requests, held open 3 to 5 s by their clients, and new
// children answer a steady stream of hits, both rotators write the same files. Every hit that
// was answered is logged once.
TEST_P(ApacheRestart, EveryHitAnsweredUnderLoadAcrossAGracefulRestartIsLoggedWithMappedFilesAndASizeLimit) {
    const std::string config = std::string(apachetest::kStemConfig) +
                               "limitbysize = true\nmaxlogfilesize = 64\n[logserver]\nusememmappedfile = true\n";
    Httpd httpd(GetParam(), config);
    std::string cookie;
    {
        HttpClient client(httpd.Port());
        cookie = apachetest::FirstVisit(client, "/krv.gif?krvuri=/first").first;
        ASSERT_FALSE(cookie.empty()) << httpd.ErrorLog();
        cookie = "Cookie: " + cookie;
    }

    // A steady stream of hits from a few keep-alive connections.
    apachetest::HitLoad load(httpd.Port(), 4, 1, "/load/", {cookie});
    ::usleep(500000);
    // Requests held open by their clients, answered 3, 4 and 5 s after the restart.
    std::vector<std::unique_ptr<SlowClient>> held;
    for (int k = 0; k < 3; ++k) {
        held.push_back(std::make_unique<SlowClient>(httpd.Port()));
        ASSERT_TRUE(held.back()->Send("GET /krv.gif?krvuri=/held/" + std::to_string(k) +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie + "\r\n"));
    }
    ::usleep(300000);  // the children have taken the connections
    httpd.GracefulRestart();
    std::vector<std::string> heldAnswered;
    for (int second = 1; second <= 5; ++second) {
        ::sleep(1);
        for (int k = 0; k < 3; ++k) {
            if (second < 3 + k) {
                ASSERT_TRUE(held[k]->Send("X-Slow-" + std::to_string(second) + ": 1\r\n"));
            } else if (second == 3 + k) {
                ASSERT_TRUE(held[k]->Send("Connection: close\r\n\r\n"));
                EXPECT_EQ(held[k]->Status(), 200) << k;
                heldAnswered.push_back("/held/" + std::to_string(k));
            }
        }
    }
    ::usleep(500000);
    load.Stop();
    httpd.Stop();

    std::vector<std::string> expected = load.Answered();
    expected.insert(expected.end(), heldAnswered.begin(), heldAnswered.end());
    ASSERT_GT(expected.size(), 100u) << "too little load to tell";
    bool allCrLf = false;
    const std::vector<std::string> lines = httpd.LogLines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    std::map<std::string, int> logged;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(" /");
        const std::size_t end = at == std::string::npos ? at : line.find(' ', at + 1);
        if (end != std::string::npos) ++logged[line.substr(at + 1, end - at - 1)];
    }
    std::size_t missing = 0;
    for (const std::string& stem : expected) {
        const int times = logged.count(stem) != 0 ? logged[stem] : 0;
        if (times != 1 && ++missing <= 10) ADD_FAILURE() << stem << " logged " << times << " times";
    }
    EXPECT_EQ(missing, 0u) << "of " << expected.size() << " answered hits (" << load.Sent() << " sent)";
    EXPECT_LE(lines.size(), static_cast<std::size_t>(load.Sent()) + heldAnswered.size());
    EXPECT_GE(httpd.LogFiles().size(), 2u) << "the size limit did not rotate the files";
    EXPECT_EQ(httpd.ErrorLog().find("Broken pipe"), std::string::npos) << httpd.ErrorLog();
    EXPECT_EQ(httpd.Audit().find("Write Failure"), std::string::npos) << httpd.Audit().substr(0, 4000);
    EXPECT_EQ(httpd.Troubles(), "");
}

// Graceful restarts a tenth of a second apart for twelve seconds, under load: httpd sends each
// rotator but the last its SIGTERM within milliseconds of its start, often before the
// rotator's main has run, while that generation's children already log into its pipe. No
// rotator dies of it, and every hit that was answered is logged.
TEST_P(ApacheRestart, EveryHitAnsweredAcrossGracefulRestartsATenthOfASecondApartIsLogged) {
#if defined(__SANITIZE_ADDRESS__)
    // Each restart makes the children anew, and under AddressSanitizer their start takes most
    // of the tenth of a second that a generation lives: beside the rest of the suite, a few
    // hits in twelve seconds are answered, too few to tell. The plain build runs it.
    GTEST_SKIP() << "too little load under AddressSanitizer";
#endif
    Httpd httpd(GetParam(), std::string(apachetest::kStemConfig) + "[logserver]\ntrackfirsttimecookies = false\n");
    const pid_t parent = static_cast<pid_t>(std::stol(krvtest::ReadFile(httpd.ServerRoot() + "/run/httpd.pid")));

    apachetest::HitLoad load(httpd.Port(), 4, 1, "/load/");
    const auto start = std::chrono::steady_clock::now();
    for (auto next = start; next < start + std::chrono::seconds(12); next += std::chrono::milliseconds(100)) {
        std::this_thread::sleep_until(next);
        if (::kill(parent, SIGUSR1) != 0) {
            ADD_FAILURE() << "httpd has gone";
            break;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    load.Stop();
    httpd.Stop();

    const std::vector<std::string> expected = load.Answered();
    ASSERT_GT(expected.size(), 100u) << "too little load to tell";
    const std::vector<std::string> lines = httpd.LogLines();
    std::map<std::string, int> logged;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(" /load/");
        if (at != std::string::npos) ++logged[line.substr(at + 1, line.find(' ', at + 1) - at - 1)];
    }
    std::size_t missing = 0;
    for (const std::string& stem : expected) {
        if (logged.count(stem) == 0 && ++missing <= 10) ADD_FAILURE() << stem << " answered, not logged";
    }
    EXPECT_EQ(missing, 0u) << "of " << expected.size() << " answered hits (" << load.Sent() << " sent)";
    EXPECT_LE(lines.size(), static_cast<std::size_t>(load.Sent()));
    // Every rotator read to the end of its input: each generation's, and the one that httpd
    // starts for its first reading of the configuration and stops at once.
    const std::size_t generations = krvtest::Occurrences(httpd.ErrorLog(), "resuming normal operations");
    EXPECT_GT(generations, 20u);
    EXPECT_EQ(krvtest::Occurrences(httpd.Audit(), "Input Ended -- Reading Piped Logs"), generations + 1);
    EXPECT_EQ(httpd.ErrorLog().find("Broken pipe"), std::string::npos) << httpd.ErrorLog().substr(0, 4000);
    EXPECT_EQ(httpd.Troubles(), "");
}

INSTANTIATE_TEST_SUITE_P(Mpm, ApacheRestart, ::testing::Values("event", "prefork"));

#endif

}  // namespace
