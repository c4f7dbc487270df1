/*
 * Checks that sleeping 20 ms moves the monotonic clock on by at least 20 ms.
 */
#include "Clock.h"

#include <gtest/gtest.h>

TEST(Clock, SleepAdvancesMonotonicClock) {
    auto before = platform::MonotonicMs();
    platform::SleepMs(20);
    EXPECT_GE(platform::MonotonicMs() - before, 20u);
}
