// A rotator that dies in a real httpd 2.4 (event MPM), killed with SIGKILL, right after the
// field set in krv.cfg changed: httpd starts a new one on the same pipe, which reads the
// configuration anew, while the children go on logging lines of the field set they started
// with. Those lines are whole lines, and all of them reach the log files; none is taken for
// the rest of a line that the killed rotator had begun.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "HttpdServer.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheRotatorRestart, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::HttpClient;
using apachetest::Httpd;

// Whether the process has set SIGTERM aside, as a rotator does once it has started.
bool Started(pid_t pid) {
    const std::string status = krvtest::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("SigIgn:");
    return at != std::string::npos && (std::strtoull(status.c_str() + at + 7, nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
}

TEST(ApacheRotatorRestart, ARotatorKilledAfterAFieldEditLosesNoLineOfTheOldFieldSet) {
    Httpd httpd("event", std::string(apachetest::kStemConfig) + "[logfields]\nlogreferer = false\n");
    HttpClient client(httpd.Port());
    std::string cookie = apachetest::FirstVisit(client, "/krv.gif?krvuri=/first").first;
    ASSERT_FALSE(cookie.empty()) << httpd.ErrorLog();
    cookie = "Cookie: " + cookie;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(client.Get("/krv.gif?krvuri=/before" + std::to_string(i), {cookie}).status, 200);
    }
    for (int i = 0; i < 500 && httpd.LogLines().size() < 3; ++i) ::usleep(20000);
    ASSERT_EQ(httpd.LogLines().size(), 3u) << httpd.ErrorLog();

    // One more field in the header of the next rotator; the children keep the set they loaded.
    const std::string cfg = httpd.ServerRoot() + "/krv/cfg/krv.cfg";
    std::string text = krvtest::ReadFile(cfg);
    const std::size_t off = text.find("logreferer = false");
    ASSERT_NE(off, std::string::npos) << text;
    krvtest::WriteFile(cfg, text.replace(off, 18, "logreferer = true"));
    const std::vector<pid_t> killed = httpd.Rotators();
    ASSERT_EQ(killed.size(), 1u);
    ASSERT_EQ(::kill(killed[0], SIGKILL), 0);
    // httpd notices the death, says so (AH00106) and starts another rotator on the same pipe.
    pid_t next = 0;
    for (int i = 0; i < 1000 && next == 0; ++i) {
        for (const pid_t pid : httpd.Rotators()) {
            if (pid != killed[0] && Started(pid)) next = pid;
        }
        if (next == 0) ::usleep(20000);
    }
    ASSERT_NE(next, 0) << "httpd did not start a rotator again\n" << httpd.ErrorLog();

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(client.Get("/krv.gif?krvuri=/after" + std::to_string(i), {cookie}).status, 200);
    }
    client.Close();
    httpd.Stop();

    const std::vector<std::string> lines = httpd.LogLines();
    for (const std::string stem : {"/before0", "/before1", "/before2", "/after0", "/after1", "/after2"}) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(" " + stem) != std::string::npos; }),
                  1)
            << stem;
    }
    EXPECT_EQ(lines.size(), 6u);
    const std::string audit = httpd.Audit();
    EXPECT_EQ(audit.find("Piece Of A Line Dropped"), std::string::npos) << audit;
    EXPECT_EQ(httpd.Troubles(), "");
}

#endif

}  // namespace
