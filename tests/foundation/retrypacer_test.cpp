// The pacing of a load tried again from requests: one attempt per interval in the process,
// taken by exactly one of the callers that find it due, and an attempt that took its time
// putting the next one an interval after its end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "vrxRetryPacer.h"

namespace {

TEST(RetryPacer, OneAttemptPerIntervalAndALongAttemptDefersTheNext) {
    struct Step {
        const char* what;
        std::uint64_t nowMs;
        bool claimed;
    };
    vrxRetryPacer pacer(1000);
    const Step steps[] = {
        {"the first claim is free at once", 5000, true},
        {"at the same moment", 5000, false},
        {"just before the interval ends", 5999, false},
        {"when it ends", 6000, true},
        {"again within it", 6500, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(pacer.IsDue(step.nowMs), step.claimed);
        EXPECT_EQ(pacer.TryClaim(step.nowMs), step.claimed);
    }
    // The attempt claimed at 6000 ended at 6800: the next is due at 7800, not 7000.
    pacer.Defer(6800);
    EXPECT_FALSE(pacer.TryClaim(7000));
    EXPECT_FALSE(pacer.TryClaim(7799));
    EXPECT_TRUE(pacer.TryClaim(7800));
    // A deferral never brings the next attempt nearer.
    pacer.Defer(100);
    EXPECT_FALSE(pacer.TryClaim(8000));
    pacer.Reset();
    EXPECT_TRUE(pacer.TryClaim(8000));
}

// Threads that find the attempt due at the same moment: exactly one of them takes it, round
// after round.
TEST(RetryPacer, OfManyThreadsExactlyOneTakesEachAttempt) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    vrxRetryPacer pacer(1000);
    std::atomic<int> round{-1};
    std::atomic<int> arrived{0};
    std::vector<std::atomic<int>> claims(kRounds);
    std::atomic<int> claimsTotal{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() < r) std::this_thread::yield();
                // Every caller of a round sees the same clock, a whole interval after the last.
                if (pacer.TryClaim(static_cast<std::uint64_t>(r) * 1000)) {
                    ++claims[r];
                    ++claimsTotal;
                }
                ++arrived;
            }
        });
    }
    for (int r = 0; r < kRounds; ++r) {
        round.store(r);
        while (arrived.load() < (r + 1) * kThreads) std::this_thread::yield();
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(claimsTotal.load(), kRounds);
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(claims[r].load(), 1) << "round " << r;
}

}  // namespace
