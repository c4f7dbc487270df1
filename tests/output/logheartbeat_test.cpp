// The log heartbeat thread: start and stop, the restart report, and its two passes driven by
// an injected clock (the wake-up period is shortened; the rates stay in seconds of that clock).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LogControllerEnv.h"
#include "vrxHeartBeat.h"
#include "vrxLogFileControllerPool.h"

using ctltest::ControllerRoot;
using ctltest::Count;

namespace {

std::atomic<time_t> g_now{0};
time_t TestClock() {
    return g_now.load();
}

// Waits for a condition that another thread brings about; fails after a generous deadline.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(LogHeartBeat, StopWithoutStartDoesNothing) {
    ControllerRoot root("", "");
    vrxHeartBeat::Stop();
    EXPECT_FALSE(vrxHeartBeat::IsStarted());
    EXPECT_EQ(root.Audit().find("eart"), std::string::npos);
}

TEST(LogHeartBeat, SecondStartReportsAndLeavesTheThreadAlone) {
    ControllerRoot root("", "");
    vrxHeartBeat::SetWaitMsForTesting(5);
    vrxHeartBeat::Start();
    vrxHeartBeat::Start();
    EXPECT_TRUE(vrxHeartBeat::IsStarted());
    EXPECT_EQ(Count(root.Audit(), "Attempted to restart the HeartBeat"), 1u);
    vrxHeartBeat::Stop();
    EXPECT_FALSE(vrxHeartBeat::IsStarted());
    vrxHeartBeat::Start();  // a stopped heartbeat starts again
    EXPECT_TRUE(vrxHeartBeat::IsStarted());
    vrxHeartBeat::Stop();
    EXPECT_FALSE(vrxHeartBeat::IsStarted());
}

// The flush pass writes a mapped file's buffer into the mapping; the file check then closes the
// file whose day has ended, which cuts it to its data.
TEST(LogHeartBeat, PassesFlushAndCloseEndedFiles) {
    ControllerRoot root("writebuffersize = 4096\nusememmappedfile = true\nbufferflushrate = 1\nfilecheckrate = 1",
                        "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 64");
    const time_t base = time(nullptr);
    g_now = base;
    vrxHeartBeat::SetClockForTesting(&TestClock);
    vrxHeartBeat::SetWaitMsForTesting(5);
    vrxHeartBeat::Start();

    const std::string record = "one record\r\n";
    vrxLogFileControllerPool::Write("NonHosted", base, record.data(), static_cast<std::uint32_t>(record.size()), base,
                                    2);
    const std::string expected = vrxLogFileController::GetLogFileHeader() + record;
    ASSERT_EQ(root.Files().size(), 1u);
    const std::string name = root.Files()[0];
    EXPECT_EQ(root.Read(name).find(record), std::string::npos);  // still in the write buffer

    g_now = base + 10;
    EXPECT_TRUE(Eventually([&] { return root.Read(name).rfind(expected, 0) == 0; }));
    EXPECT_GT(root.Read(name).size(), expected.size());  // still mapped: open

    g_now = base + 2 * 86400;
    EXPECT_TRUE(Eventually([&] { return root.Read(name) == expected; }));
    vrxHeartBeat::Stop();
}
