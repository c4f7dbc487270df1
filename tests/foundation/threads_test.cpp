/*
 * Tests vrxThread's life cycle and vrxTlsSlot's per-thread values against real threads. Each test
 * shares a Box with its thread body: events gate when a body may finish and signal when it has,
 * atomics carry what the body saw back to the test, and box.thread lets a body call back into its
 * own vrxThread. Join returns -1 when there is no thread to join, -5 on a timeout and 3 for a
 * detached thread. Tests whose thread outlives its vrxThread open the gate and wait on done before
 * returning, so the Box on the stack is never used after it is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "Event.h"
#include "vrxThread.h"
#include "vrxTlsSlot.h"

namespace {

// Shared by a test and the thread bodies it starts.
struct Box {
    // Tests call Set on these events once and the bodies Wait on them, so each serves as a
    // one-shot signal.
    platform::Event gate{true};
    platform::Event done{true};
    vrxThread* thread = nullptr;
    std::atomic<bool> ran{false};
    std::atomic<bool> sawStop{false};
    std::atomic<std::uint32_t> recordedId{0};
};

unsigned ReturnSeven(void* arg) {
    auto* box = static_cast<Box*>(arg);
    // RecordThreadId runs inside the body, and the test later compares its result with
    // GetThreadId.
    box->recordedId = box->thread->RecordThreadId();
    box->ran = true;
    return 7;
}

unsigned WaitForGate(void* arg) {
    auto* box = static_cast<Box*>(arg);
    box->ran = true;
    box->gate.Wait(platform::kWaitForever);
    box->done.Set();
    return 1;
}

// Honours the stop request: sleeps on its stop event until it is set.
unsigned UntilStopped(void* arg) {
    auto* box = static_cast<Box*>(arg);
    // The empty loop re-checks if the wait ever returns without a stop having been requested.
    while (!box->thread->ShouldStop(nullptr, vrxInfinite)) {
    }
    return 2;
}

// Ignores the stop request until the gate opens, then reports whether it saw it.
unsigned StubbornThenCheck(void* arg) {
    auto* box = static_cast<Box*>(arg);
    box->gate.Wait(platform::kWaitForever);
    // Checked only after the gate opens, long after Terminate gave up waiting, so it shows that
    // the stop request outlives the abandonment.
    box->sawStop = box->thread->ShouldStop();
    box->done.Set();
    return 3;
}

TEST(Thread, JoinReturnsTheExitCodeAndReleasesTheHandle) {
    vrxThread thread;
    Box box;
    box.thread = &thread;
    // Join before any Start returns -1.
    EXPECT_EQ(thread.Join(), -1);  // never started
    ASSERT_EQ(thread.Start(&ReturnSeven, &box), 0);
    EXPECT_EQ(thread.GetState(), vrxThread::kRunning);
    std::uint32_t code = 0;
    // Join's first argument receives the body's return value.
    EXPECT_EQ(thread.Join(&code, nullptr, vrxInfinite), 0);
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(box.ran);
    EXPECT_EQ(box.recordedId.load(), thread.GetThreadId());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.Join(), -1);  // the handle is gone
}

TEST(Thread, JoinTimesOutWhileTheThreadRuns) {
    vrxThread thread;
    Box box;
    ASSERT_EQ(thread.Start(&WaitForGate, &box), 0);
    std::uint32_t code = 0;
    // A zero timeout returns -5 at once and reports the kStillActive code while the body is
    // blocked.
    EXPECT_EQ(thread.Join(&code, nullptr, 0), -5);
    EXPECT_EQ(code, vrxThread::kStillActive);
    EXPECT_TRUE(thread.IsRunning());
    box.gate.Set();
    EXPECT_EQ(thread.Join(&code, nullptr, vrxInfinite), 0);
    EXPECT_EQ(code, 1u);
}

TEST(Thread, DetachedThreadsCannotBeJoined) {
    Box box;
    vrxThread started;
    ASSERT_EQ(started.Start(&WaitForGate, &box, 0, vrxThread::kCreateDetached), 0);
    EXPECT_EQ(started.GetState(), vrxThread::kDetached);
    // On a detached thread, both Join and WaitForStop return 3.
    EXPECT_EQ(started.Join(), 3);
    EXPECT_EQ(started.WaitForStop(), 3);

    Box other;
    vrxThread later;
    ASSERT_EQ(later.Start(&WaitForGate, &other), 0);
    EXPECT_EQ(later.Detach(), 0);
    EXPECT_EQ(later.GetState(), vrxThread::kDetached);
    EXPECT_EQ(later.Join(), 3);
    EXPECT_FALSE(later.IsRunning());

    // Both bodies still wait on their gates. The test opens them and waits on done so neither Box
    // is destroyed while in use.
    box.gate.Set();
    other.gate.Set();
    box.done.Wait(platform::kWaitForever);
    other.done.Wait(platform::kWaitForever);
}

TEST(Thread, CreatedSuspendedRunsOnResume) {
    vrxThread thread;
    Box box;
    box.thread = &thread;
    ASSERT_EQ(thread.Start(&ReturnSeven, &box, 0, vrxThread::kCreateSuspended), 0);
    // A suspended thread counts as running for IsRunning, though its body has not started.
    EXPECT_EQ(thread.GetState(), vrxThread::kSuspended);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_FALSE(box.ran);
    EXPECT_EQ(thread.Resume(), 0);
    EXPECT_EQ(thread.GetState(), vrxThread::kRunning);
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_TRUE(box.ran);
}

TEST(Thread, RunningThreadCannotBeSuspended) {
    vrxThread thread;
    Box box;
    ASSERT_EQ(thread.Start(&WaitForGate, &box), 0);
    // Suspend is refused on a running thread with ENOTSUP, and the state stays kRunning.
    EXPECT_EQ(thread.Suspend(), -1);
    EXPECT_EQ(thread.GetError(), static_cast<std::uint32_t>(ENOTSUP));
    EXPECT_FALSE(thread.GetErrorText().empty());
    EXPECT_EQ(thread.GetState(), vrxThread::kRunning);
    box.gate.Set();
    EXPECT_EQ(thread.Join(), 0);
}

TEST(Thread, StopRequestEndsAThreadThatPollsIt) {
    vrxThread thread;
    Box box;
    box.thread = &thread;
    // WaitForStop before Start fails with -1. After Start, a zero timeout returns 0 without
    // stopping anything.
    EXPECT_EQ(thread.WaitForStop(), -1);
    ASSERT_EQ(thread.Start(&UntilStopped, &box), 0);
    EXPECT_EQ(thread.WaitForStop(nullptr, 0), 0);
    EXPECT_FALSE(thread.ShouldStop());
    EXPECT_EQ(thread.RequestStop(), 0);
    EXPECT_TRUE(thread.ShouldStop());
    std::uint32_t code = 0;
    EXPECT_EQ(thread.Join(&code, nullptr, vrxInfinite), 0);
    EXPECT_EQ(code, 2u);
}

TEST(Thread, TerminateLeavesAThreadThatHonoursTheStop) {
    vrxThread thread;
    Box box;
    box.thread = &thread;
    ASSERT_EQ(thread.Start(&UntilStopped, &box), 0);
    // Terminate requests the stop and waits. Because UntilStopped honours it, the thread is not
    // abandoned and Join still yields its code 2.
    EXPECT_EQ(thread.Terminate(), 0);
    EXPECT_FALSE(thread.WasAbandoned());
    EXPECT_FALSE(thread.IsRunning());
    std::uint32_t code = 0;
    EXPECT_EQ(thread.Join(&code, nullptr, vrxInfinite), 0);
    EXPECT_EQ(code, 2u);
}

// An object that lives as long as the process (as the heartbeats' threads do) must not hold a
// thread that ended but was never reclaimed: ThreadSanitizer reports such a thread as a leak.
TEST(Thread, TerminateReclaimsAThreadThatEndsInTime) {
    static vrxThread* const kept = new vrxThread;  // never destroyed, so never detached by its destructor
    static Box box;
    box.thread = kept;
    ASSERT_EQ(kept->Start(&UntilStopped, &box), 0);
    EXPECT_EQ(kept->Terminate(), 0);
    EXPECT_FALSE(kept->WasAbandoned());
    EXPECT_FALSE(kept->IsRunning());
    // No Join here: Terminate alone must have reclaimed it.
}

TEST(Thread, TerminateLetsAStubbornThreadGoAndItStillSeesItsStop) {
    vrxThread thread;
    Box stubborn;
    stubborn.thread = &thread;
    ASSERT_EQ(thread.Start(&StubbornThenCheck, &stubborn), 0);
    // With a limit of 20 the gated body cannot end in time, so Terminate abandons it but still
    // returns 0.
    EXPECT_EQ(thread.Terminate(20), 0);
    EXPECT_TRUE(thread.WasAbandoned());
    EXPECT_FALSE(thread.IsRunning());  // no longer ours to wait for

    // A new run of the same object must not be confused with the one let go.
    Box fresh;
    fresh.thread = &thread;
    // Restarting the same object clears the abandoned flag and gives the new run its own stop
    // state: the old body still sees its stop, while the new run does not.
    ASSERT_EQ(thread.Start(&UntilStopped, &fresh), 0);
    EXPECT_FALSE(thread.WasAbandoned());
    stubborn.gate.Set();
    stubborn.done.Wait(platform::kWaitForever);
    EXPECT_TRUE(stubborn.sawStop);
    EXPECT_FALSE(thread.ShouldStop());
    EXPECT_TRUE(thread.IsRunning());
    thread.RequestStop();
    EXPECT_EQ(thread.Join(), 0);
}

TEST(Thread, FailedStartLeavesTheObjectUsable) {
    vrxThread thread;
    Box box;
    box.thread = &thread;
    std::uint32_t error = 0;
    // A null body fails with -1 and EINVAL, reported through both the out parameter and GetError.
    EXPECT_EQ(thread.Start(nullptr, &box, 0, 0, nullptr, &error), -1);
    EXPECT_EQ(error, static_cast<std::uint32_t>(EINVAL));
    EXPECT_EQ(thread.GetError(), static_cast<std::uint32_t>(EINVAL));
    EXPECT_EQ(thread.Start(&ReturnSeven, &box, 1), -1);  // a stack far too small
    // After both failed starts the state is still kNeverStarted, so a normal Start then succeeds.
    EXPECT_EQ(thread.GetState(), vrxThread::kNeverStarted);
    ASSERT_EQ(thread.Start(&ReturnSeven, &box), 0);
    EXPECT_EQ(thread.Join(), 0);
}

TEST(Thread, PriorityIsTheConstructorsUntilAThreadRuns) {
    vrxThread thread(0);
    Box box;
    // Before a thread exists, SetPriority returns 0 but GetPriority reports 2. Once running, the
    // constructor's 0 is in force, 3 is kept, and after 17 the test expects 2.
    EXPECT_EQ(thread.SetPriority(4), 0);
    EXPECT_EQ(thread.GetPriority(), 2);  // no thread yet
    ASSERT_EQ(thread.Start(&WaitForGate, &box), 0);
    EXPECT_EQ(thread.GetPriority(), 0);
    thread.SetPriority(3);
    EXPECT_EQ(thread.GetPriority(), 3);
    thread.SetPriority(17);
    EXPECT_EQ(thread.GetPriority(), 2);
    box.gate.Set();
    EXPECT_EQ(thread.Join(), 0);
}

TEST(Thread, RestartAfterJoinRunsAgain) {
    vrxThread thread;
    Box first;
    first.thread = &thread;
    ASSERT_EQ(thread.Start(&ReturnSeven, &first), 0);
    ASSERT_EQ(thread.Join(), 0);
    Box second;
    second.thread = &thread;
    ASSERT_EQ(thread.Start(&ReturnSeven, &second), 0);
    ASSERT_EQ(thread.Join(), 0);
    EXPECT_TRUE(second.ran);
}

TEST(Thread, DestroyingTheObjectNeitherStopsNorWaitsForItsThread) {
    Box box;
    auto* thread = new vrxThread;
    ASSERT_EQ(thread->Start(&WaitForGate, &box), 0);
    // Deleting the object returns at once, and the body still runs to done afterwards.
    delete thread;
    box.gate.Set();
    box.done.Wait(platform::kWaitForever);
    EXPECT_TRUE(box.ran);
}

std::atomic<int> g_cleaned{0};

// Cleanup callback for the slot: frees the int and counts the call.
void CleanInt(void* value) {
    delete static_cast<int*>(value);
    ++g_cleaned;
}

TEST(TlsSlot, EachThreadSeesOnlyItsOwnValue) {
    vrxTlsSlot slot;
    ASSERT_TRUE(slot.IsAllocated());
    int mine = 1;
    EXPECT_EQ(slot.SetValue(&mine), 0);
    void* seenByOther = &mine;
    // A new thread starts with a null value in the slot, and its writes never reach this thread's
    // value.
    std::thread t([&] {
        seenByOther = slot.GetValue();
        int theirs = 2;
        slot.SetValue(&theirs);
        slot.SetValue(nullptr);
    });
    t.join();
    EXPECT_EQ(seenByOther, nullptr);
    EXPECT_EQ(slot.GetValue(), &mine);
}

TEST(TlsSlot, CleanupRunsWhenTheThreadEnds) {
    g_cleaned = 0;
    vrxTlsSlot slot(true, &CleanInt);
    std::thread with([&] { slot.SetValue(new int(5)); });
    with.join();
    std::thread without([&] {});
    without.join();
    std::thread emptied([&] {
        int* value = new int(6);
        slot.SetValue(value);
        slot.SetValue(nullptr);
        delete value;
    });
    emptied.join();
    // Only the thread that ended while holding a value triggers cleanup. The thread that never set
    // one and the one that reset to null are not counted.
    EXPECT_EQ(g_cleaned.load(), 1);
}

TEST(TlsSlot, UnallocatedSlotRefusesValuesUntilAllocated) {
    // With false, no slot is allocated: GetValue returns null and SetValue returns -1 until
    // Allocate succeeds.
    vrxTlsSlot slot(false);
    int value = 3;
    EXPECT_FALSE(slot.IsAllocated());
    EXPECT_EQ(slot.GetValue(), nullptr);
    EXPECT_EQ(slot.SetValue(&value), -1);
    std::uint32_t error = 0;
    EXPECT_EQ(slot.Allocate(nullptr, nullptr, &error), 0);
    EXPECT_EQ(slot.SetValue(&value), 0);
    EXPECT_EQ(slot.GetValue(), &value);
}

}  // namespace
