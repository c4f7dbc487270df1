#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vrxCondition.h"
#include "vrxCriticalSection.h"

// These tests drive the lock through what the lock analysis refuses on purpose: re-entry, an
// unlock by a thread that does not hold it, a lock taken in one call and left in another.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Result of TryLock from another thread (which leaves the lock again when it got it).
int TryLockFromOtherThread(vrxCriticalSection& lock) {
    int result = -99;
    std::thread t([&] {
        result = lock.TryLock();
        if (result == 0) lock.Unlock();
    });
    t.join();
    return result;
}

void WaitForWaiters(const vrxCondition& condition, int count) {
    while (condition.GetWaiterCount() != count) std::this_thread::yield();
}

TEST(CriticalSection, ReentrantLockNeedsAsManyUnlocks) {
    vrxCriticalSection lock(0);
    EXPECT_EQ(lock.Lock(), 0);
    EXPECT_EQ(lock.TryLock(), 0);
    EXPECT_EQ(lock.GetLockCount(), 2);
    EXPECT_EQ(TryLockFromOtherThread(lock), 2);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(TryLockFromOtherThread(lock), 2);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(TryLockFromOtherThread(lock), 0);
}

TEST(CriticalSection, KindOneRefusesReentryAndKeepsTheFirstHold) {
    vrxCriticalSection lock(1);
    EXPECT_EQ(lock.Lock(), 0);
    EXPECT_EQ(lock.Lock(), 2);
    EXPECT_EQ(lock.TryLock(), 2);
    EXPECT_EQ(lock.GetLockCount(), 1);
    EXPECT_TRUE(lock.IsHeldByCaller());
    EXPECT_EQ(TryLockFromOtherThread(lock), 2);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(TryLockFromOtherThread(lock), 0);
}

TEST(CriticalSection, UnlockByAThreadThatDoesNotHoldItChangesNothing) {
    vrxCriticalSection lock;
    EXPECT_EQ(lock.Unlock(), -1);
    lock.Lock();
    int result = 0;
    std::thread t([&] { result = lock.Unlock(); });
    t.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(lock.GetLockCount(), 1);
    lock.Unlock();
}

TEST(CriticalSection, GuardHoldsForItsScopeAndAcceptsNull) {
    vrxCriticalSection lock;
    {
        vrxLockGuard guard(&lock);
        EXPECT_EQ(TryLockFromOtherThread(lock), 2);
        vrxLockGuard none(static_cast<vrxCriticalSection*>(nullptr));
    }
    EXPECT_EQ(TryLockFromOtherThread(lock), 0);
}

TEST(CriticalSection, ExcludesConcurrentWriters) {
    vrxCriticalSection lock;
    long counter = 0;  // guarded by lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                vrxLockGuard guard(lock);
                vrxLockGuard again(lock);  // re-entry inside the same hold
                ++counter;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(Condition, WaitWithoutSignalTimesOutAndLeavesNoWaiter) {
    vrxCondition condition;
    vrxCriticalSection lock;
    vrxLockGuard guard(lock);
    condition.Signal();  // nobody waits: no effect on the waits below
    condition.Broadcast();
    EXPECT_EQ(condition.Wait(lock, 0), -5);
    EXPECT_EQ(condition.Wait(lock, 20), -5);
    EXPECT_EQ(condition.GetWaiterCount(), 0);
    EXPECT_TRUE(lock.IsHeldByCaller());
    EXPECT_EQ(lock.GetLockCount(), 1);
}

// Starts waiters one after the other (each in the wait list before the next begins) and
// records the order in which they wake.
class ConditionOrder : public ::testing::Test {
protected:
    void StartWaiters(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, i] {
                vrxLockGuard guard(lock_);
                const int rc = condition_.Wait(lock_, vrxInfinite);
                results_.push_back(rc);
                woken_.push_back(i);
            });
            WaitForWaiters(condition_, i + 1);
        }
    }
    std::size_t WokenCount() {
        vrxLockGuard guard(lock_);
        return woken_.size();
    }
    void WaitForWoken(std::size_t n) {
        while (WokenCount() < n) std::this_thread::yield();
    }
    void TearDown() override {
        condition_.Broadcast();
        for (std::thread& t : threads_) t.join();
    }

    vrxCondition condition_;
    vrxCriticalSection lock_;
    std::vector<int> woken_;    // guarded by lock_
    std::vector<int> results_;  // guarded by lock_
    std::vector<std::thread> threads_;
};

TEST_F(ConditionOrder, SignalWakesTheOldestWaiterFirst) {
    StartWaiters(3);
    condition_.Signal();
    WaitForWoken(1);
    condition_.Signal();
    WaitForWoken(2);
    condition_.Signal();
    WaitForWoken(3);
    vrxLockGuard guard(lock_);
    EXPECT_EQ(woken_, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(results_, (std::vector<int>{0, 0, 0}));
}

TEST_F(ConditionOrder, BroadcastWakesEveryWaiter) {
    StartWaiters(2);
    condition_.Broadcast();
    WaitForWoken(2);
    EXPECT_EQ(condition_.GetWaiterCount(), 0);
}

TEST(Condition, DestroyedWhileAWaiterStillNeedsItsLock) {
    // The waiter is woken by the destructor but cannot leave Wait before it gets the caller's
    // lock back, which this thread holds until the condition is gone.
    auto* condition = new vrxCondition;
    vrxCriticalSection lock;
    std::atomic<int> result{-99};
    std::thread waiter([&] {
        vrxLockGuard guard(lock);
        result = condition->Wait(lock, vrxInfinite);
    });
    WaitForWaiters(*condition, 1);
    lock.Lock();
    delete condition;
    lock.Unlock();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

}  // namespace
