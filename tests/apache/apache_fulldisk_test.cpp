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
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpdServer.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheFullDisk, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::HttpClient;
using apachetest::Httpd;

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

TEST(ApacheFullDisk, AFullLogDiskNeitherStallsTheServerNorTearsALine) {
    const passwd* www = ::getpwnam("www-data");
    if (::geteuid() != 0 || www == nullptr) GTEST_SKIP() << "needs root and the www-data user";
    Httpd httpd("event", apachetest::kStemConfig);
    std::filesystem::create_directories(httpd.LogDir());
    const std::string options =
        "size=8m,mode=0755,uid=" + std::to_string(www->pw_uid) + ",gid=" + std::to_string(www->pw_gid);
    if (::mount("tmpfs", httpd.LogDir().c_str(), "tmpfs", 0, options.c_str()) != 0) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{httpd.LogDir()};

    std::string cookie;
    {
        HttpClient client(httpd.Port());
        cookie = apachetest::FirstVisit(client, "/krv.gif?krvuri=/first").first;
        ASSERT_FALSE(cookie.empty()) << httpd.ErrorLog();
        cookie = "Cookie: " + cookie;
        ASSERT_EQ(client.Get("/krv.gif?krvuri=/up", {cookie}).status, 200);
    }
    for (int i = 0; i < 200 && httpd.LogLines().empty(); ++i) ::usleep(25000);
    const std::vector<pid_t> rotator = httpd.Rotators();
    ASSERT_EQ(rotator.size(), 1u);

    std::atomic<int> failures{0};
    constexpr double kSeconds = 3.0;
    const long normal = Load(httpd, cookie, "normal", kSeconds, failures);
    // Fill what is left of the disk (as root, which tmpfs does not set apart).
    {
        std::ofstream filler(httpd.LogDir() + "filler.bin", std::ios::binary);
        const std::string chunk(4096, 'f');
        while (filler.write(chunk.data(), chunk.size())) {
        }
    }
    const long full = Load(httpd, cookie, "full", kSeconds, failures);
    EXPECT_EQ(httpd.Rotators(), rotator) << "the rotator ended and httpd started another";
    std::filesystem::remove(httpd.LogDir() + "filler.bin");
    ::usleep(1200000);  // past the rotator's next try
    const long after = Load(httpd, cookie, "after", 0.5, failures);
    httpd.Stop();
    EXPECT_EQ(failures.load(), 0);

    std::printf("[ requests ] normal disk %.0f/s, full disk %.0f/s (%.2fx), after %ld in 0.5 s\n", normal / kSeconds,
                full / kSeconds, normal > 0 ? static_cast<double>(full) / static_cast<double>(normal) : 0.0, after);
    ::testing::Test::RecordProperty("requests_per_second_normal_disk", std::to_string(normal / kSeconds));
    ::testing::Test::RecordProperty("requests_per_second_full_disk", std::to_string(full / kSeconds));

    bool allCrLf = false;
    const std::vector<std::string> lines = httpd.LogLines(&allCrLf);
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
    const std::string mark = "Write Resumed -- ";
    const std::size_t at = audit.rfind(mark);
    ASSERT_NE(at, std::string::npos) << audit.substr(audit.size() > 4000 ? audit.size() - 4000 : 0);
    EXPECT_EQ(std::stol(audit.substr(at + mark.size())), full - logged[1]);
    // Once, although a few writes squeezed into the last free bytes in between.
    std::size_t reports = 0;
    for (std::size_t from = audit.find("Out of disk space"); from != std::string::npos;
         from = audit.find("Out of disk space", from + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(audit.find(mark), at) << "writing was reported working again more than once";
    EXPECT_EQ(httpd.Troubles(), "");
}

#endif

}  // namespace
