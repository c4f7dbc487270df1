// The hit-count heartbeat: its hour-aligned schedule on a simulated clock, and the thread's
// start, restart report, stop and restart.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "HitCountTestEnv.h"

namespace {

constexpr time_t kDay = 1765670400;  // 2025-12-14 00:00:00 UTC

constexpr time_t At(int hour, int minute, int second) {
    return kDay + hour * 3600 + minute * 60 + second;
}

// The pool and the clock as a simulation: each wait moves the clock on by its length, and a
// flush may take time of its own.
class SimulatedSink : public vrxHitCountSchedule::Sink {
public:
    explicit SimulatedSink(time_t start) : now(start) {}

    void Flush(time_t flushTime, time_t intervalStart) override {
        flushes.emplace_back(flushTime, intervalStart);
        now += flushTakes;
    }
    void SetIntervalStart(time_t hourStart) override { intervals.push_back(hourStart); }
    time_t Now() override { return now; }

    time_t now;
    time_t flushTakes = 0;
    std::vector<std::pair<time_t, time_t>> flushes;
    std::vector<time_t> intervals;
};

// Runs the schedule through n waits that time out as planned.
void RunWaits(vrxHitCountSchedule& schedule, SimulatedSink& sink, int waits) {
    for (int i = 0; i < waits; ++i) {
        sink.now += schedule.GetWaitSeconds();
        schedule.OnTimeout();
    }
}

using Flushes = std::vector<std::pair<time_t, time_t>>;

}  // namespace

TEST(HitCountSchedule, AlignsToTheRateMarksOfTheHour) {
    struct Case {
        const char* name;
        int rate;
        time_t start;
        Flushes expected;  // (flush time, interval start)
    };
    const Case cases[] = {
        {"R20 from 10:07:00",
         20,
         At(10, 7, 0),
         {{At(10, 20, 0), At(10, 0, 0)},
          {At(10, 40, 0), At(10, 0, 0)},
          {At(11, 0, 0), At(10, 0, 0)},
          {At(11, 20, 0), At(11, 0, 0)}}},
        {"R20 from 10:07:45",
         20,
         At(10, 7, 45),
         {{At(10, 20, 45), At(10, 0, 0)},
          {At(10, 40, 45), At(10, 0, 0)},
          {At(11, 0, 45), At(10, 0, 0)},
          {At(11, 20, 45), At(11, 0, 0)}}},
        {"R30 from 10:30:00",
         30,
         At(10, 30, 0),
         {{At(11, 0, 0), At(10, 0, 0)},
          {At(11, 30, 0), At(11, 0, 0)},
          {At(12, 0, 0), At(11, 0, 0)},
          {At(12, 30, 0), At(12, 0, 0)}}},
        {"R5 from 23:58:10",
         5,
         At(23, 58, 10),
         {{At(24, 0, 10), At(23, 0, 0)},
          {At(24, 5, 10), At(24, 0, 0)},
          {At(24, 10, 10), At(24, 0, 0)},
          {At(24, 15, 10), At(24, 0, 0)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedSink sink(c.start);
        vrxHitCountSchedule schedule(c.rate, sink);
        schedule.Align();
        EXPECT_EQ(sink.intervals.front(), c.start - c.start % 3600);
        RunWaits(schedule, sink, 4);
        EXPECT_EQ(sink.flushes, c.expected);
    }
}

TEST(HitCountSchedule, ClockSetBackFlushesThePendingBankAndAlignsAgain) {
    SimulatedSink sink(At(10, 7, 0));
    vrxHitCountSchedule schedule(20, sink);
    schedule.Align();
    RunWaits(schedule, sink, 1);  // 10:20
    sink.now -= 3600;             // 09:20
    RunWaits(schedule, sink, 1);  // wakes at 09:40: before the last flush
    ASSERT_EQ(sink.flushes.size(), 2u);
    EXPECT_EQ(sink.flushes[1], std::make_pair(At(10, 20, 0), At(10, 0, 0)));
    EXPECT_EQ(sink.intervals.back(), At(9, 0, 0));
    EXPECT_EQ(schedule.GetWaitSeconds(), 1200u);  // 09:40 to 10:00
    RunWaits(schedule, sink, 1);
    EXPECT_EQ(sink.flushes.back(), std::make_pair(At(10, 0, 0), At(9, 0, 0)));
}

TEST(HitCountSchedule, AFlushThatTakesTimeShortensTheNextWait) {
    SimulatedSink sink(At(10, 0, 0));
    vrxHitCountSchedule schedule(20, sink);
    schedule.Align();
    sink.flushTakes = 90;
    RunWaits(schedule, sink, 2);
    EXPECT_EQ(sink.flushes, (Flushes{{At(10, 20, 0), At(10, 0, 0)}, {At(10, 40, 0), At(10, 0, 0)}}));
    EXPECT_EQ(schedule.GetWaitSeconds(), 1110u);
}

// A flush that lasts a whole period or longer must not leave a wait of zero or less (which
// as an unsigned time-out would stop flushing for weeks): the next flush is the next slot.
TEST(HitCountSchedule, AFlushLongerThanAPeriodWaitsForTheNextSlot) {
    struct Case {
        time_t takes;
        std::uint32_t wait;
    };
    const Case cases[] = {{1200, 0}, {1500, 900}, {2400, 0}, {3000, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.takes);
        SimulatedSink sink(At(10, 0, 0));
        vrxHitCountSchedule schedule(20, sink);
        schedule.Align();
        sink.flushTakes = c.takes;
        RunWaits(schedule, sink, 1);
        EXPECT_EQ(schedule.GetWaitSeconds(), c.wait);
        sink.flushTakes = 0;
        RunWaits(schedule, sink, 1);
        // Back on the marks of the hour.
        EXPECT_EQ(sink.flushes.back().first % 1200, At(10, 0, 0) % 1200);
        EXPECT_EQ(sink.flushes.size(), 2u);
    }
}

namespace {

using hctest::FakeClock;
using hctest::FastWait;
using hctest::g_now;

}  // namespace

TEST(HitCountHeartBeat, SecondStartIsReportedAndStopEndsAWaitingThreadAtOnce) {
    hctest::HitCountRoot root;
    vrxHitCountHeartBeat::Start();
    EXPECT_TRUE(vrxHitCountHeartBeat::IsStarted());
    vrxHitCountHeartBeat::Start();
    EXPECT_EQ(hctest::Count(root.Audit(), "restart"), 1u) << root.Audit();
    // The thread waits twenty minutes; Stop must not.
    vrxHitCountHeartBeat::Stop();
    EXPECT_FALSE(vrxHitCountHeartBeat::IsStarted());
    const std::string audit = root.Audit();
    EXPECT_EQ(audit.find("gracefully"), std::string::npos) << audit;
    // Stopped twice: nothing more happens.
    vrxHitCountHeartBeat::Stop();
}

TEST(HitCountHeartBeat, FlushesOnItsScheduleAndStartsFreshAfterAStop) {
    hctest::HitCountRoot root;
    g_now = At(10, 7, 0);
    vrxHitCountHeartBeat::SetClockForTesting(&FakeClock);
    vrxHitCountHeartBeat::Start();
    // The thread tells the pool the hour being counted before its first wait ends.
    while (vrxHitCountControllerPool::GetIntervalStart() != At(10, 0, 0)) platform::SleepMs(1);
    vrxHitCountControllerPool::GetHitCountController("NonHosted")->Increment(At(10, 8, 0));
    // The thread is in a real thirteen-minute wait, which Stop ends; the fresh start aligns
    // again from the new time and runs its waits on the fake clock.
    vrxHitCountHeartBeat::Stop();
    vrxHitCountHeartBeat::SetWaitHookForTesting(&FastWait);
    g_now = At(11, 59, 30);
    vrxHitCountHeartBeat::Start();
    while (g_now.load() < At(13, 0, 0)) platform::SleepMs(1);
    vrxHitCountHeartBeat::Stop();

    // The hit was written by the first flush, at 12:00:30, still under the hour 11:00.
    const auto files = root.Files();
    ASSERT_EQ(files.size(), 1u);
    const auto records = hctest::Records(root.Read(files[0]));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][1], std::to_string(At(12, 0, 30)));
    EXPECT_EQ(records[0][2], std::to_string(At(11, 0, 0)));
    EXPECT_EQ(records[0][4], "1");
}
