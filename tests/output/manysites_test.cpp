// Many more sites than the collector may hold files open for: eight writer threads and a
// heartbeat-like thread write to hundreds of site keys under a small "maxhandlecount" or a
// lowered descriptor limit. Every line must reach its site's file once and whole, the open
// descriptors must stay within the pool's limit all the while, and the shut-down must write
// what was still collected. The descriptor limit of a process cannot be raised back, so each
// case runs in a child process (this program again, with a disabled test as its body).
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "LogControllerEnv.h"
#include "ResourceLimit.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogHelper.h"
#include "whException.h"

using ctltest::ControllerRoot;

namespace {

constexpr int kThreads = 8;
constexpr int kSites = 300;
// The sanitizers slow every write many times over; they keep the threads and take fewer lines.
#if defined(__SANITIZE_THREAD__)
constexpr int kLinesPerThread = 600;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kLinesPerThread = 1500;
#else
constexpr int kLinesPerThread = 6000;
#endif
constexpr const char* kCaseVariable = "KRV_MANYSITES_CASE";

struct Case {
    const char* name;
    const char* logserver;      // lines of the logserver section
    int maxHandles;             // "maxhandlecount"
    std::uint64_t descriptors;  // RLIMIT_NOFILE of the child, soft and hard
    bool split;                 // one file per site, else one file for all
};

const Case kCases[] = {
    // The handle limit is the smaller one.
    {"handles", "hostedmodel = true\nsplitlogs = true\nwritebuffersize = 2048\nbufferflushrate = 1", 12, 256, true},
    // The process's own limit is the smaller one; "maxhandlecount" keeps its default.
    {"descriptors", "hostedmodel = true\nsplitlogs = true\nwritebuffersize = 2048\nbufferflushrate = 1", 2000, 64,
     true},
    // Unbuffered files: every line needs its file open.
    {"unbuffered", "hostedmodel = true\nsplitlogs = true\nwritebuffersize = 0", 2000, 64, true},
    // Without split logs every site writes the one file.
    {"onefile", "hostedmodel = true\nwritebuffersize = 2048\nbufferflushrate = 1", 2000, 64, false},
};

const Case* FindCase(const std::string& name) {
    for (const Case& c : kCases) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

std::string SiteKey(int site) {
    return "site" + std::to_string(site);
}

// "<key> T<thread> N<number> " and a filler that depends on the number.
std::string MakeLine(const std::string& key, int thread, int n) {
    std::string line = key + " T" + std::to_string(thread) + " N" + std::to_string(n) + " ";
    line.append(static_cast<std::size_t>(n % 37), static_cast<char>('a' + n % 26));
    return line + "\r\n";
}

// The descriptors of this process open on files under `folder`, and their files in `seen`.
int CountOpenUnder(const std::string& folder, std::string& seen) {
    int open = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code gone;  // closed between the listing and the look
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (!gone && target.rfind(folder, 0) == 0) {
            ++open;
            seen += target + "\n";
        }
    }
    return open;
}

// Counts the descriptors open on files under one folder until stopped and keeps the highest
// count seen. Only the log folder is watched: the C library opens descriptors of its own for
// a moment (a new thread's first allocation reads the count of processors), which the pool
// neither owns nor can hold back.
class DescriptorWatch {
public:
    explicit DescriptorWatch(std::string folder)
        : folder_(std::move(folder)), thread_([this] {
              while (!stop_.load()) {
                  std::string seen;
                  const int open = CountOpenUnder(folder_, seen);
                  if (open > highest_.load()) {
                      highest_.store(open);
                      std::lock_guard<std::mutex> guard(lock_);
                      atHighest_ = seen;
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~DescriptorWatch() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int Highest() const { return highest_.load(); }
    // The files open when the highest count was seen.
    std::string AtHighest() {
        std::lock_guard<std::mutex> guard(lock_);
        return atHighest_;
    }

private:
    const std::string folder_;
    std::mutex lock_;
    std::string atHighest_;  // guarded by lock_
    std::atomic<bool> stop_{false};
    std::atomic<int> highest_{0};
    std::thread thread_;
};

// The body of one case, in the child.
void RunCase(const Case& c) {
    ASSERT_TRUE(platform::LowerDescriptorLimit(c.descriptors));
    ControllerRoot root(c.logserver, "rotationperiod = daily", c.maxHandles);
    const std::string header = vrxLogFileController::GetLogFileHeader();
    const int limit = vrxLogFileControllerPool::GetHandleLimit();
    ASSERT_GT(limit, 0);
    ASSERT_LE(static_cast<std::uint64_t>(limit), c.descriptors);

    const time_t now = time(nullptr);
    std::atomic<int> failures{0};
    std::atomic<bool> writersDone{false};
    DescriptorWatch watch(std::filesystem::canonical(root.Root()).string() + "/weblog/");
    std::thread heart([&] {
        for (time_t pass = now; !writersDone.load(); ++pass) {
            vrxLogFileControllerPool::FlushControllers(pass);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; n < kLinesPerThread; ++n) {
                const std::string key = SiteKey((n * 7 + w * 13) % kSites);
                const std::string line = MakeLine(key, w, n);
                try {
                    vrxLogFileControllerPool::Write(key.c_str(), now, line.data(),
                                                    static_cast<std::uint32_t>(line.size()), now, 2);
                } catch (const whException& e) {
                    if (failures.fetch_add(1) == 0) ADD_FAILURE() << e.GetMessage();
                }
            }
        });
    }
    for (std::thread& t : writers) t.join();
    writersDone = true;
    heart.join();
    ASSERT_NO_THROW(vrxLogFileControllerPool::ShutDown());
    watch.Stop();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(watch.Highest(), 0) << "the watch saw no log file open";
    EXPECT_LE(watch.Highest(), c.split ? limit : 1) << "limit " << limit << "\n" << watch.AtHighest();

    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLinesPerThread, 0));
    const std::vector<std::string> files = root.Files();
    if (!c.split) {
        EXPECT_EQ(files.size(), 1u);
    }
    for (const std::string& name : files) {
        const std::string content = root.Read(name);
        ASSERT_EQ(content.rfind(header, 0), 0u) << name << " does not begin with the header";
        EXPECT_EQ(ctltest::Count(content, "#Remark"), 1u) << name;
        std::size_t at = header.size();
        while (at < content.size()) {
            const std::size_t end = content.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << name << ": torn line at " << at;
            const std::string line = content.substr(at, end + 2 - at);
            char key[32];
            int thread = -1;
            int n = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "%31s T%d N%d ", key, &thread, &n), 3) << name << ": " << line;
            ASSERT_TRUE(thread >= 0 && thread < kThreads && n >= 0 && n < kLinesPerThread) << line;
            EXPECT_EQ(line, MakeLine(key, thread, n)) << name;
            if (c.split) {
                EXPECT_NE(name.find(std::string("_") + key + "_"), std::string::npos) << name << ": " << line;
            }
            ++seen[static_cast<std::size_t>(thread)][static_cast<std::size_t>(n)];
            at = end + 2;
        }
    }
    int missing = 0;
    int doubled = 0;
    for (const std::vector<int>& lines : seen) {
        for (int count : lines) {
            if (count == 0) ++missing;
            if (count > 1) ++doubled;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(doubled, 0);
}

// Lazy close across a period change, under a low descriptor limit: every site's file of the
// old hour is parked open when its next line opens the new hour's file. A parked file counts
// against the handle limit until it is closed, so the log files open never pass the limit
// (which the process's own limit set here), and no write fails for want of a descriptor.
void RunLazyPeriodChange() {
    constexpr std::uint64_t kDescriptors = 64;
    ASSERT_TRUE(platform::LowerDescriptorLimit(kDescriptors));
    ControllerRoot root(
        "hostedmodel = true\nsplitlogs = true\nuselazyfileclose = true\nwritebuffersize = 2048\n"
        "bufferflushrate = 60",
        "rotationperiod = hourly");
    const int limit = vrxLogFileControllerPool::GetHandleLimit();
    ASSERT_EQ(limit, 48);  // a quarter kept for the host
    const std::string folder = std::filesystem::canonical(root.Root()).string() + "/weblog/";
    // Fewer sites than the limit: the first files of a new hour may park their old ones, the
    // rest must close theirs at once.
    const int sites = limit * 5 / 6;
    const time_t hour = ctltest::Local(2026, 12, 14, 10, 30, 0);
    int failures = 0;
    int highest = 0;
    std::string atHighest;
    for (int pass = 0; pass < 3; ++pass) {
        const time_t t = hour + pass * 3600;
        for (int site = 0; site < sites; ++site) {
            const std::string key = SiteKey(site);
            const std::string line = MakeLine(key, pass, site);
            try {
                vrxLogFileControllerPool::Write(key.c_str(), t, line.data(), static_cast<std::uint32_t>(line.size()), t,
                                                2);
            } catch (const whException& e) {
                if (failures++ == 0) ADD_FAILURE() << e.GetMessage();
            }
            std::string seen;
            const int open = CountOpenUnder(folder, seen);
            if (open > highest) {
                highest = open;
                atHighest = seen;
            }
        }
    }
    ASSERT_NO_THROW(vrxLogFileControllerPool::ShutDown());
    EXPECT_EQ(failures, 0);
    EXPECT_LE(highest, limit) << atHighest;
    EXPECT_GT(highest, sites) << "no file was parked";
    std::string all;
    for (const std::string& name : root.Files()) all += root.Read(name);
    for (int pass = 0; pass < 3; ++pass) {
        for (int site = 0; site < sites; ++site) {
            EXPECT_EQ(ctltest::Count(all, MakeLine(SiteKey(site), pass, site)), 1u) << pass << " " << site;
        }
    }
    EXPECT_EQ(root.Files().size(), static_cast<std::size_t>(3 * sites));
}

// The start-up raises a soft limit below the hard one and says which limit holds.
void RunStartUp() {
    struct rlimit lowered {};
    lowered.rlim_cur = 64;
    lowered.rlim_max = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ControllerRoot root("hostedmodel = true\nsplitlogs = true", "rotationperiod = daily");
    vrxLogFileControllerPool::ShutDown();
    vrxLogHelper::StartUp(false, true);
    platform::DescriptorLimit limit;
    ASSERT_TRUE(platform::GetDescriptorLimit(limit));
    EXPECT_EQ(limit.soft, 128u);
    EXPECT_EQ(vrxLogFileControllerPool::GetMaxHandleCount(), 2000);
    EXPECT_EQ(vrxLogFileControllerPool::GetHandleLimit(), 96);  // a quarter kept for the host
    EXPECT_NE(root.Audit().find("log files open at once: 96 (the process may open 128 descriptors"), std::string::npos)
        << root.Audit();
    vrxLogHelper::ShutDown(false, false);
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    path[n] = '\0';
    return path;
}

class ManySites : public ::testing::TestWithParam<Case> {};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace

// The child's body: runs the case the parent named.
TEST(ManySitesChild, DISABLED_Body) {
    const char* name = std::getenv(kCaseVariable);
    ASSERT_NE(name, nullptr);
    if (std::string(name) == "startup") {
        RunStartUp();
        return;
    }
    if (std::string(name) == "lazyperiod") {
        RunLazyPeriodChange();
        return;
    }
    const Case* c = FindCase(name);
    ASSERT_NE(c, nullptr) << name;
    RunCase(*c);
}

TEST_P(ManySites, EveryLineOnceWithinTheDescriptorLimit) {
    const Case& c = GetParam();
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    const auto [rc, output] =
        krvtest::RunProgram({self, "--gtest_filter=ManySitesChild.DISABLED_Body", "--gtest_also_run_disabled_tests"},
                            {{kCaseVariable, c.name}});
    EXPECT_EQ(rc, 0) << output;
}

// Memory follows the sites that are active: once their lines are written and their files
// closed, thousands of sites that wrote once hold no write buffers. (The sanitizers keep
// their own heap, which the C library's figures do not show.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(ManySitesMemory, ClosedFilesGiveTheirBuffersBack) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 65536\nbufferflushrate = 1",
                        "rotationperiod = daily", 16);
    const time_t now = time(nullptr);
    const std::size_t before = ::mallinfo2().uordblks;
    for (int site = 0; site < 2000; ++site) {
        const std::string key = SiteKey(site);
        const std::string line = MakeLine(key, 0, site);
        vrxLogFileControllerPool::Write(key.c_str(), now, line.data(), static_cast<std::uint32_t>(line.size()), now, 2);
    }
    vrxLogFileControllerPool::FlushControllers(now + 60);  // writes what waited without a handle
    const std::size_t grown = ::mallinfo2().uordblks - before;
    // The sixteen open files keep their buffers; every site keeps its controller (a few KiB).
    EXPECT_LT(grown, std::size_t{16 * 65536 + 2000 * 8192}) << grown / 1024 << " KiB for 2000 sites";
    vrxLogFileControllerPool::ShutDown();
    std::size_t lines = 0;
    for (const std::string& name : root.Files()) lines += ctltest::Count(root.Read(name), " T0 ");
    EXPECT_EQ(lines, 2000u);
}
#endif

TEST(ManySitesStartUp, RaisesTheSoftLimitAndSaysWhichLimitHolds) {
    const auto [rc, output] = krvtest::RunProgram(
        {SelfPath(), "--gtest_filter=ManySitesChild.DISABLED_Body", "--gtest_also_run_disabled_tests"},
        {{kCaseVariable, "startup"}});
    EXPECT_EQ(rc, 0) << output;
}

TEST(ManySitesLazyClose, ParkedFilesCountAgainstTheHandleLimit) {
    const auto [rc, output] = krvtest::RunProgram(
        {SelfPath(), "--gtest_filter=ManySitesChild.DISABLED_Body", "--gtest_also_run_disabled_tests"},
        {{kCaseVariable, "lazyperiod"}});
    EXPECT_EQ(rc, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(Limits, ManySites, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
