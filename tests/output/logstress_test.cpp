// Eight writer threads and a heartbeat-like thread on real files, with a small size limit and
// a short period so that files rotate many times, a handle limit that forces evictions and
// buffered mode, in plain, buffered and memory-mapped modes. Afterwards every line is in
// exactly one file of its key, whole; every file begins with the header, once; no mapped file
// passes the limit, and a plain file passes it only with lines whose size test the
// clock-set-back rule skipped (written with a time earlier than a line before them).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogControllerEnv.h"
#include "vrxLogFileControllerPool.h"
#include "whException.h"

using ctltest::ControllerRoot;

namespace {

constexpr int kThreads = 8;
// The sanitizers slow every write and check many times over; they keep the threads and the
// rotation and take fewer lines.
#if defined(__SANITIZE_THREAD__)
constexpr int kLinesPerThread = 2000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kLinesPerThread = 5000;
#else
constexpr int kLinesPerThread = 20000;
#endif
constexpr std::uint64_t kLimit = 8192;  // maxlogfilesize = 8

struct Case {
    const char* name;
    const char* mode;  // logserver lines of the file mode
    int keys;
    int handles;
    bool lazy;
};

const Case kCases[] = {
    {"plain_onekey_h1", "writebuffersize = 0", 1, 1, false},
    {"plain_fourkeys_h1", "writebuffersize = 0", 4, 1, false},
    {"plain_sixkeys_h3_lazy", "writebuffersize = 0", 6, 3, true},
    {"buffered_onekey_h1", "writebuffersize = 4096", 1, 1, false},
    {"buffered_fourkeys_h1", "writebuffersize = 4096", 4, 1, false},
    {"buffered_sixkeys_h3_lazy", "writebuffersize = 4096", 6, 3, true},
    {"mapped_onekey_h1", "writebuffersize = 4096\nusememmappedfile = true", 1, 1, false},
    {"mapped_fourkeys_h1", "writebuffersize = 4096\nusememmappedfile = true", 4, 1, false},
    {"mapped_sixkeys_h3_lazy", "writebuffersize = 4096\nusememmappedfile = true", 6, 3, true},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::string KeyName(int k) {
    std::string name(1, 'K');
    name += std::to_string(k);
    return name;
}

// "<key> T<thread> N<number> t<time> " and a filler that depends on the number.
std::string MakeLine(const std::string& key, int thread, int n, long long t) {
    std::string line = key + " T" + std::to_string(thread) + " N" + std::to_string(n) + " t" + std::to_string(t) + " ";
    line.append(static_cast<std::size_t>(n % 23), static_cast<char>('a' + n % 26));
    return line + "\r\n";
}

struct Parsed {
    std::string key;
    int thread = -1;
    int n = -1;
    long long t = 0;
};

bool ParseLine(const std::string& line, Parsed& out) {
    char key[32];
    int thread = 0;
    int n = 0;
    long long t = 0;
    if (std::sscanf(line.c_str(), "%31s T%d N%d t%lld ", key, &thread, &n, &t) != 4) return false;
    out.key = key;
    out.thread = thread;
    out.n = n;
    out.t = t;
    return true;
}

class LogStress : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(LogStress, EveryLineLandsOnceAndWhole) {
    const Case& c = GetParam();
    std::string logserver = std::string("hostedmodel = true\nsplitlogs = true\nbufferflushrate = 1\n") + c.mode;
    if (c.lazy) logserver += "\nuselazyfileclose = true";
    ControllerRoot root(
        logserver, "rotationperiod = minutes\nminutesinterval = 15\nlimitbysize = true\nmaxlogfilesize = 8", c.handles);
    const std::string header = vrxLogFileController::GetLogFileHeader();

    // One clock for all writes, one second per write: periods of fifteen minutes end every 900
    // writes. Times are taken before the write lock, so a writer may land after a later time:
    // the clock-set-back rule then applies, as it does between real request threads.
    const time_t base = time(nullptr);
    std::atomic<long long> clock{0};
    std::atomic<int> failures{0};
    std::atomic<bool> writersDone{false};

    std::thread heart([&] {
        while (!writersDone.load()) {
            const time_t now = base + static_cast<time_t>(clock.load());
            vrxLogFileControllerPool::FlushControllers(now);
            vrxLogFileControllerPool::ReleaseInactiveFiles(now);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; n < kLinesPerThread; ++n) {
                const std::string key = KeyName((w + n) % c.keys);
                const time_t t = base + static_cast<time_t>(clock.fetch_add(1));
                const std::string line = MakeLine(key, w, n, static_cast<long long>(t));
                try {
                    vrxLogFileControllerPool::Write(key.c_str(), t, line.data(),
                                                    static_cast<std::uint32_t>(line.size()), t, 2);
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
    ASSERT_EQ(failures.load(), 0);

    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLinesPerThread, 0));
    const bool mapped = std::string(c.mode).find("usememmappedfile") != std::string::npos;
    std::size_t files = 0;
    std::size_t pastLimit = 0;
    for (const std::string& name : root.Files()) {
        ++files;
        const std::string content = root.Read(name);
        ASSERT_EQ(content.rfind(header, 0), 0u) << name << " does not begin with the header";
        if (mapped) {
            EXPECT_LE(content.size(), kLimit) << name;
        }
        const std::string fileKey = name.substr(4, name.find("_min") - 4);  // "mzt_<key>_min.."
        std::size_t at = header.size();
        long long latest = -1;
        bool firstLine = true;
        while (at < content.size()) {
            const std::size_t end = content.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << name << ": torn line at " << at;
            const std::string line = content.substr(at, end + 2 - at);
            Parsed p;
            ASSERT_TRUE(ParseLine(line, p)) << name << ": unexpected text: " << line;
            ASSERT_TRUE(p.thread >= 0 && p.thread < kThreads && p.n >= 0 && p.n < kLinesPerThread) << line;
            EXPECT_EQ(line, MakeLine(p.key, p.thread, p.n, p.t)) << name;
            EXPECT_EQ(p.key, fileKey) << name;
            ++seen[static_cast<std::size_t>(p.thread)][static_cast<std::size_t>(p.n)];
            if (!firstLine && end + 2 > kLimit) {
                ++pastLimit;
                EXPECT_LT(p.t, latest) << name << ": passed the limit with a line whose size test ran: " << line;
            }
            if (p.t > latest) latest = p.t;
            firstLine = false;
            at = end + 2;
        }
    }
    for (int w = 0; w < kThreads; ++w) {
        for (int n = 0; n < kLinesPerThread; ++n) {
            ASSERT_EQ(seen[static_cast<std::size_t>(w)][static_cast<std::size_t>(n)], 1)
                << "thread " << w << " line " << n;
        }
    }
    EXPECT_GT(files, static_cast<std::size_t>(c.keys) * 3) << "too few rotations to mean anything";
    std::printf("%s: %zu files, %zu lines past the limit\n", c.name, files, pastLimit);
}

INSTANTIATE_TEST_SUITE_P(Modes, LogStress, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
