#pragma once
// A condition variable built from one auto-reset event per waiter, woken in FIFO order.
#include <cstdint>

#include "vrxCriticalSection.h"

// What a condition offers; vrxCondition is the one implementation.
class vrxConditionInterface {
public:
    // Releases lock (held by the caller) while waiting at most timeoutMs; takes it again before
    // returning. 0 when woken (possibly without a matching signal: re-check), -5 on time-out.
    virtual int Wait(vrxCriticalSection& lock, std::uint32_t timeoutMs) KRV_REQUIRES(lock) = 0;
    // Wakes every waiter, oldest first. 0.
    virtual int Broadcast() = 0;
    // Wakes the oldest waiter; nothing when none waits. 0.
    virtual int Signal() = 0;
    virtual ~vrxConditionInterface() = default;
};

class vrxCondition : public vrxConditionInterface {
public:
    vrxCondition();
    // Wakes every waiter and waits a moment for them to leave; records that a waiter still uses
    // are freed by the last waiter to leave, never under it.
    ~vrxCondition() override;
    vrxCondition(const vrxCondition&) = delete;
    vrxCondition& operator=(const vrxCondition&) = delete;

    int Wait(vrxCriticalSection& lock, std::uint32_t timeoutMs) KRV_REQUIRES(lock) override;
    int Broadcast() override;
    int Signal() override;

    // Number of threads inside Wait (waiting or woken but not yet gone); for checks and tests.
    int GetWaiterCount() const;

    struct Shared;

private:
    // The lists, their records and the internal lock; on the heap and shared with the threads
    // inside Wait, so that a waiter that outlives the condition can still finish with them.
    Shared* shared_;
};
