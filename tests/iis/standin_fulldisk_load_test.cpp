// The collector inside the stand-in server on a busy machine whose log disk fills and is freed
// again, over and over, while many clients keep sending hits: every hit that was answered is
// either a line in the log files or counted as not logged, exactly, and never both. The
// machine is kept busy by threads that only spin, for as long as the hits run, so that the
// writers are preempted at every step of their writes.
//
// Mounting needs root and the right to mount in the container; without them the test skips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "IisStandIn.h"
#include "LogLines.h"
#include "SmallDisk.h"
#include "TempDir.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n"
                                "[logserver]\ntrackhitcount = true\ntrackfirsttimecookies = false\n"
                                "writebuffersize = 4096\n"
                                "logelementcount = 1\n"
                                "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"));

constexpr char kMarker[] = " /load-";

// Threads that spin until stopped: a machine at a load several times its cores.
class BusyMachine {
public:
    explicit BusyMachine(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) {
            spinners_.emplace_back([this] {
                unsigned long long n = 0;
                while (!stop_.load(std::memory_order_relaxed)) n = n * 6364136223846793005ull + 1;
                sink_.fetch_add(n, std::memory_order_relaxed);
            });
        }
    }
    ~BusyMachine() { Stop(); }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

    void Stop() {
        stop_.store(true);
        for (std::thread& t : spinners_) t.join();
        spinners_.clear();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> sink_{0};
    std::vector<std::thread> spinners_;
};

TEST(CollectorOnADiskThatFillsUnderLoad, EveryAnsweredHitIsALineOrCountedAsNotLogged) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
    const std::string webLog = krvtest::ConfiguredRoot::RootPath() + "/weblog";
    krvtest::SmallDisk disk(webLog, "1m");
    if (!disk.IsMounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);

    krvtest::TempDir content;
    krvtest::WriteFile(content / "qz_krv.gif", "GIF89a-content");
    krvtest::IisStandIn::Options options;
    options.filterPath = KRV_IIS_FILTER_PATH;
    options.contentDir = content.Path();
    options.recordServed = false;
    options.threads = 16;
    krvtest::IisStandIn server(options);
    ASSERT_TRUE(server.Start()) << server.Error();

    constexpr int kClients = 32;
    constexpr int kRounds = 6;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    BusyMachine busy(2 * cores);

    // Each client sends hits for pages of its own ("/load-<client>-<n>.htm") until told to stop.
    std::atomic<bool> stop{false};
    std::vector<long> answered(kClients, 0);
    std::vector<long> other(kClients, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            krvtest::HttpClient client(server.Port());
            for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                const std::string page = "/load-" + std::to_string(c) + "-" + std::to_string(n) + ".htm";
                if (client.Get("/krv.gif?krvuri=" + page).status == 200) {
                    ++answered[c];
                } else {
                    ++other[c];
                }
            }
        });
    }
    // The disk fills and is freed while the hits go on: writes fail part-way, buffers wait
    // with lines in them and are written again later.
    for (int round = 0; round < kRounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        disk.Fill();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        disk.Free();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The last hits meet a full disk too, so that lines still wait in the write buffer when the
    // filter stops: no file takes them then.
    disk.Fill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.store(true);
    for (std::thread& t : clients) t.join();
    busy.Stop();
    server.Stop();

    long sent = 0;
    long refused = 0;
    for (int c = 0; c < kClients; ++c) {
        sent += answered[c];
        refused += other[c];
    }
    EXPECT_EQ(refused, 0) << "a hit was not answered";

    std::set<std::string> pages;
    long lines = 0;
    long duplicates = 0;
    for (const std::string& line : krvtest::LogFileLines(webLog)) {
        const std::size_t at = line.find(kMarker);
        if (at == std::string::npos) continue;
        ++lines;
        const std::size_t end = line.find(' ', at + 1);
        if (!pages.insert(line.substr(at + 1, end - at - 1)).second) ++duplicates;
    }
    const long unlogged = krvtest::ConfiguredRoot::HitCount("1000000");
    const long logged = krvtest::ConfiguredRoot::HitCount("0");
    EXPECT_EQ(duplicates, 0) << "a line was written twice";
    EXPECT_LT(lines, sent) << "the disk never filled";
    EXPECT_EQ(lines + unlogged, sent) << lines << " lines in the files and " << unlogged
                                      << " hits counted as not logged";
    EXPECT_EQ(logged, lines) << "the hits counted as logged are the lines in the files";
}

}  // namespace
