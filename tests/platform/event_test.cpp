/*
 * Tests the platform event and native thread wrappers: a manual-reset event stays set across waits
 * until reset, an auto-reset one lets one wait through per set, and a thread created held runs
 * only after Release and reports its function's return value as its exit code.
 */
#include "Event.h"

#include <gtest/gtest.h>

#include <thread>

#include "NativeThread.h"

namespace {

using platform::Event;
using platform::WaitResult;

TEST(Event, ManualResetStaysSetUntilReset) {
    Event event(true);
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
    event.Set();
    EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(event.Wait(platform::kWaitForever), WaitResult::Signaled);
    event.Reset();
    EXPECT_EQ(event.Wait(5), WaitResult::TimedOut);
}

TEST(Event, AutoResetLetsOneWaitThroughPerSet) {
    Event event(false, true);
    // The event starts set without any Set call, so this first wait takes that state and the next
    // one times out.
    EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
    std::thread setter([&] { event.Set(); });
    EXPECT_EQ(event.Wait(platform::kWaitForever), WaitResult::Signaled);
    setter.join();
    // The wait woken by the other thread's Set clears the event again.
    EXPECT_FALSE(event.IsSet());
}

unsigned Echo(void* arg) {
    return *static_cast<unsigned*>(arg);
}

TEST(NativeThread, HeldThreadRunsAfterReleaseAndReportsItsExitCode) {
    unsigned value = 41;
    int error = -1;
    auto thread = platform::NativeThread::Create(&Echo, &value, 0, true, nullptr, error);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_NE(thread->Id(), 0u);
    EXPECT_EQ(thread->WaitForExit(0), WaitResult::TimedOut);
    thread->Release();
    EXPECT_EQ(thread->WaitForExit(platform::kWaitForever), WaitResult::Signaled);
    EXPECT_EQ(thread->ExitCode(), 41u);
    EXPECT_EQ(thread->Join(), 0);
    EXPECT_EQ(thread->Detach(), 0);  // already reclaimed: nothing left to do
    EXPECT_EQ(platform::NativeThread::Current(), nullptr);
}

}  // namespace
