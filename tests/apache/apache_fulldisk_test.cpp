// A full disk under a real httpd 2.4 (event MPM): the log directory is a small tmpfs of its
// own that fills up while clients send hits. The rotator keeps reading (and its process id),
// so httpd's children never wait on a full pipe; it drops and counts what it cannot write,
// and once space is freed every hit is logged again, whole. Every tracked hit served is either
// in the log files or in the dropped count of the audit file. The requests per second on the
// full and on the normal disk are printed for the record (speed is never asserted here).
//
// Mounting needs root and the right to mount in the container; without them the test skips.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpdServer.h"
#include "LogLines.h"
#include "SlowClient.h"
#include "SmallDisk.h"
#include "TempDir.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheFullDisk, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::HttpClient;
using apachetest::Httpd;
using apachetest::SlowClient;

// Sends tracked hits from several connections for about `seconds`; gives the hits answered
// 200 and counts the others in `failures`.
long Load(const Httpd& httpd, const std::string& cookie, const std::string& phase, double seconds,
          std::atomic<int>& failures) {
    constexpr int kConnections = 8;
    constexpr int kMaxPerConnection = 20000;
    std::atomic<long> served{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
        threads.emplace_back([&, c] {
            HttpClient client(httpd.Port());
            for (int i = 0; i < kMaxPerConnection && std::chrono::steady_clock::now() < until; ++i) {
                const std::string target =
                    "/krv.gif?krvuri=/" + phase + "/" + std::to_string(c) + "/" + std::to_string(i);
                if (client.Get(target, {cookie}).status == 200) {
                    ++served;
                } else {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return served.load();
}

// The log disk's size: room for two loads of the most hits Load sends (8 connections of 20,000
// lines of about 120 bytes), so that only Fill fills it, however fast the machine answers.
constexpr const char* kLogDiskSize = "48m";

// A small tmpfs for the log files, owned by httpd's user and mounted before httpd starts: the
// rotator opens its log file as it starts. IsMounted is false where mounting is not permitted.
class LogDisk {
public:
    LogDisk(const passwd& www, const char* size) : path_(dir_.Path() + "/weblog/"), disk_(path_, size, &www) {
        // httpd's user must get through the temporary directory to the disk.
        ::chmod(dir_.Path().c_str(), 0755);
    }

    bool IsMounted() const { return disk_.IsMounted(); }
    // The configuration of the Apache suites with its log files on this disk.
    std::string Configuration() const {
        std::string config = apachetest::kStemConfig;
        config.replace(config.find("%LOGDIR%"), 8, path_);
        return config;
    }
    std::vector<std::string> Lines(bool* allCrLf = nullptr) const { return krvtest::LogFileLines(path_, allCrLf); }
    // Writes a file until the disk is full, then gives `leave` bytes back.
    void Fill(off_t leave = 0) const { disk_.Fill("filler.bin", leave); }
    void Free() const { disk_.Free(); }

private:
    krvtest::TempDir dir_;
    std::string path_;
    krvtest::SmallDisk disk_;
};

// A visitor's cookie header ("Cookie: ..."), once the first visit's redirect has set it and a
// hit with it is logged; empty when the first visit set none.
std::string LoggedVisitor(const Httpd& httpd, const LogDisk& disk) {
    HttpClient client(httpd.Port());
    const std::string cookie = apachetest::FirstVisit(client, "/krv.gif?krvuri=/first").first;
    if (cookie.empty()) return cookie;
    const std::string header = "Cookie: " + cookie;
    EXPECT_EQ(client.Get("/krv.gif?krvuri=/up", {header}).status, 200);
    for (int i = 0; i < 200 && disk.Lines().empty(); ++i) ::usleep(25000);
    return header;
}

TEST(ApacheFullDisk, AFullLogDiskNeitherStallsTheServerNorTearsALine) {
    const passwd* www = ::getpwnam("www-data");
    if (::geteuid() != 0 || www == nullptr) GTEST_SKIP() << "needs root and the www-data user";
    LogDisk disk(*www, kLogDiskSize);
    if (!disk.IsMounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    Httpd httpd("event", disk.Configuration());
    const std::string cookie = LoggedVisitor(httpd, disk);
    ASSERT_FALSE(cookie.empty()) << httpd.ErrorLog();
    // The rotator that httpd started for its first reading of its configuration ends once its
    // pipe is closed, which on a busy machine may take a while: the one that stays is watched.
    std::vector<pid_t> rotator = httpd.Rotators();
    for (int i = 0; i < 400 && rotator.size() > 1; ++i) {
        ::usleep(25000);
        rotator = httpd.Rotators();
    }
    ASSERT_EQ(rotator.size(), 1u);

    std::atomic<int> failures{0};
    constexpr double kSeconds = 3.0;
    const long normal = Load(httpd, cookie, "normal", kSeconds, failures);
    disk.Fill();
    const long full = Load(httpd, cookie, "full", kSeconds, failures);
    EXPECT_EQ(httpd.Rotators(), rotator) << "the rotator ended and httpd started another";
    disk.Free();
    ::usleep(1200000);  // past the rotator's next try
    const long after = Load(httpd, cookie, "after", 0.5, failures);
    httpd.Stop();
    EXPECT_EQ(failures.load(), 0);

    std::printf("[ requests ] normal disk %.0f/s, full disk %.0f/s (%.2fx), after %ld in 0.5 s\n", normal / kSeconds,
                full / kSeconds, normal > 0 ? static_cast<double>(full) / static_cast<double>(normal) : 0.0, after);
    ::testing::Test::RecordProperty("requests_per_second_normal_disk", std::to_string(normal / kSeconds));
    ::testing::Test::RecordProperty("requests_per_second_full_disk", std::to_string(full / kSeconds));

    bool allCrLf = false;
    const std::vector<std::string> lines = disk.Lines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    long logged[3] = {0, 0, 0};
    std::size_t fields = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::size_t count = 0;
        for (std::string field; in >> field;) ++count;
        if (fields == 0) fields = count;
        EXPECT_EQ(count, fields) << "a torn line: " << line.substr(0, 200);
        if (line.find(" /normal/") != std::string::npos) ++logged[0];
        if (line.find(" /full/") != std::string::npos) ++logged[1];
        if (line.find(" /after/") != std::string::npos) ++logged[2];
    }
    EXPECT_EQ(logged[0], normal);
    EXPECT_EQ(logged[2], after) << "every hit after space came back is logged";
    EXPECT_LT(logged[1], full);
    const std::string audit = httpd.Audit();
    const long dropped = krvtest::ResumedCount(audit);
    ASSERT_NE(dropped, -1) << audit.substr(audit.size() > 4000 ? audit.size() - 4000 : 0);
    EXPECT_EQ(dropped, full - logged[1]);
    // Once, although a few writes squeezed into the last free bytes in between.
    EXPECT_EQ(krvtest::Occurrences(audit, "Out of disk space"), 1u);
    EXPECT_EQ(krvtest::Occurrences(audit, "Write Resumed -- "), 1u)
        << "writing was reported working again more than once";
    EXPECT_EQ(httpd.Troubles(), "");
}

// The same disk fills during a graceful restart's overlap: the new rotator writes the load's
// hits while the old one waits for the last requests of the old children, held open by their
// clients, and then writes them, some while the disk is full and some once space is back.
// Whichever rotator writes next, no line joins the partial line of a failed write, and the
// counts that the two report as dropped add up to exactly the answered hits not in the files.
TEST(ApacheFullDisk, AFullDiskDuringAGracefulRestartMergesNoLineAndCountsExactly) {
    const passwd* www = ::getpwnam("www-data");
    if (::geteuid() != 0 || www == nullptr) GTEST_SKIP() << "needs root and the www-data user";
    LogDisk disk(*www, kLogDiskSize);
    if (!disk.IsMounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    Httpd httpd("event", disk.Configuration());
    const std::string cookie = LoggedVisitor(httpd, disk);
    // The old rotator has written, and so holds the file open, before the restart.
    ASSERT_FALSE(cookie.empty()) << httpd.ErrorLog();
    std::vector<std::unique_ptr<SlowClient>> held;
    for (int k = 0; k < 4; ++k) {
        held.push_back(std::make_unique<SlowClient>(httpd.Port()));
        ASSERT_TRUE(held.back()->Send("GET /krv.gif?krvuri=/held/" + std::to_string(k) +
                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie + "\r\n"));
    }
    ::usleep(300000);  // the old children have taken the connections
    httpd.GracefulRestart();
    long answered = 1;  // "/up"
    auto finish = [&](int k) {
        ASSERT_TRUE(held[k]->Send("Connection: close\r\n\r\n"));
        if (held[k]->Status() == 200) ++answered;
    };

    std::atomic<int> failures{0};
    answered += Load(httpd, cookie, "normal", 0.5, failures);
    disk.Fill(16 * 1024);  // a block of the load fills the rest part-way
    answered += Load(httpd, cookie, "full", 1.0, failures);
    finish(0);  // the old rotator, on the full disk
    finish(1);
    disk.Free();
    ::usleep(1200000);  // past both rotators' next try
    finish(2);          // the old rotator first, once space is back
    answered += Load(httpd, cookie, "after", 0.5, failures);
    finish(3);
    httpd.Stop();
    EXPECT_EQ(failures.load(), 0);

    bool allCrLf = false;
    const std::vector<std::string> lines = disk.Lines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    std::set<std::string> stems;
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = krvtest::LineFields(line);
        ASSERT_EQ(fields.size(), krvtest::LineFields(lines.front()).size()) << "a merged or torn line: " << line;
        const auto stem =
            std::find_if(fields.begin(), fields.end(), [](const std::string& f) { return !f.empty() && f[0] == '/'; });
        ASSERT_NE(stem, fields.end()) << line;
        EXPECT_TRUE(stems.insert(*stem).second) << "logged twice: " << *stem;
    }
    EXPECT_EQ(stems.count("/held/3"), 1u) << "the old rotator's last line";
    const std::string audit = httpd.Audit();
    EXPECT_NE(audit.find("Out of disk space"), std::string::npos) << "the disk did not fill as planned";
    EXPECT_EQ(krvtest::ResumedCountsAdded(audit), answered - static_cast<long>(lines.size()))
        << audit.substr(audit.size() > 4000 ? audit.size() - 4000 : 0);
    EXPECT_EQ(httpd.Troubles(), "");
}

#endif

}  // namespace
