#pragma once
// The scaffold that the collector's heartbeats share (the log output's, the hit counts' and the
// site list's reload): one thread that waits on a condition between its passes, its start with
// the restart report, and its stop: signal and wait one period, then signal again, give it
// three more seconds, let a thread that still runs go and report that it was not shut down
// gracefully. Each heartbeat keeps one for the life of the process: a thread that had to be
// let go may still touch it.
//
// Locks: the state lock guards the started and stopping flags. The wait lock guards the wait:
// Stop requests the stop and signals under it, so a thread that tests for the stop and waits
// under it never misses the signal. A heartbeat that holds it for its whole pass makes Stop
// wait for a pass in progress; one that holds it only around its wait lets Stop go ahead of
// a long pass. The wait lock is never taken while the state lock is held.
#include <cstdint>

#include "vrxCondition.h"
#include "vrxCriticalSection.h"
#include "vrxThread.h"

class vrxMessageDef;

class vrxHeartBeatThread {
public:
    // `className` names the heartbeat in the reports of Start and Stop.
    explicit vrxHeartBeatThread(const char* className) : m_className(className) {}
    vrxHeartBeatThread(const vrxHeartBeatThread&) = delete;
    vrxHeartBeatThread& operator=(const vrxHeartBeatThread&) = delete;

    // Starts `procedure` on a new thread and marks the heartbeat started; `prepare` (when not
    // null) runs first, under the state lock, while no thread of this heartbeat runs. When it
    // was started, reports `restarted` instead. A thread that cannot be created leaves the
    // heartbeat not started, with its error in `error`. True when a thread was started. Never
    // throws: failures are reported.
    bool Start(vrxThreadProc procedure, const vrxMessageDef& restarted, void (*prepare)() = nullptr,
               std::uint32_t* error = nullptr);
    // Marks the stop begun; when the thread runs, requests its stop and signals it under the
    // wait lock, and joins it for one period, the milliseconds that `periodMs` gives (asked
    // only then: the settings behind it may not be loadable without a thread); a thread that
    // has not ended is signalled again, given three seconds and let go, and `badShutdown` is
    // reported. Then marks the heartbeat not started. Never throws: failures are reported.
    void Stop(std::uint32_t (*periodMs)(), const vrxMessageDef& badShutdown);

    bool IsStarted();
    // True once Stop has begun (until ResetForTesting).
    bool IsStopping();
    // Clears both flags; only while no thread runs.
    void ResetForTesting();

    // For the thread: true when Stop has asked it to end.
    bool ShouldStop() { return m_thread.ShouldStop(nullptr, 0); }
    // For the thread, under the wait lock: waits up to `ms` milliseconds for the stop's signal.
    // True when the time ran out; false when signalled (or woken for nothing): test ShouldStop.
    bool WaitTimedOut(std::uint32_t ms) KRV_REQUIRES(m_waitLock) { return m_condition.Wait(m_waitLock, ms) != 0; }
    vrxCriticalSection& WaitLock() KRV_RETURN_CAPABILITY(m_waitLock) { return m_waitLock; }

private:
    const char* const m_className;
    vrxThread m_thread{vrxThread::kPriorityNormal};
    vrxCriticalSection m_stateLock{0};
    bool m_started KRV_GUARDED_BY(m_stateLock) = false;
    bool m_stopping KRV_GUARDED_BY(m_stateLock) = false;
    vrxCriticalSection m_waitLock{0};
    vrxCondition m_condition;
};
