#include "vrxHeartBeat.h"

#include <atomic>
#include <cstdio>

#include "vrxCondition.h"
#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxThread.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxHeartBeat";

time_t SystemClock() {
    return time(nullptr);
}

struct HeartBeatState {
    vrxThread thread{vrxThread::kPriorityNormal};
    // The thread holds it while it runs and releases it only inside the condition's wait.
    vrxCriticalSection conditionLock{0};
    vrxCondition condition;
    vrxCriticalSection startLock{0};
    bool started KRV_GUARDED_BY(startLock) = false;
    // Written by Start before the thread starts and afterwards only by the thread.
    time_t lastFlush = 0;
    time_t lastFileCheck = 0;
    // Test hooks; set only while the heartbeat is stopped, read by the thread after its start.
    std::atomic<time_t (*)()> clock{&SystemClock};
    std::atomic<std::uint32_t> waitMsOverride{0};
};

// Lives until the process ends: a thread that had to be let go may still touch it.
HeartBeatState& State() {
    static HeartBeatState* state = new HeartBeatState;
    return *state;
}

time_t Now() {
    return State().clock.load()();
}

std::uint32_t WaitMs() {
    const std::uint32_t custom = State().waitMsOverride.load();
    if (custom > 0) return custom;
    const std::int32_t rate = vrxLogServerSettings::GetHeartBeatRate();
    return static_cast<std::uint32_t>(rate > 0 ? rate : 60) * 1000u;
}

}  // namespace

void vrxHeartBeat::Start() {
    HeartBeatState& st = State();
    try {
        vrxLockGuard guard(st.startLock);
        if (st.started) {
            vrxDebugLog::LogMessage(MESS_HEARTBEAT_RESTART);
            return;
        }
        st.lastFlush = Now();
        st.lastFileCheck = st.lastFlush;
        if (st.thread.Start(&vrxHeartBeat::HeartBeat, nullptr, 0, 0) == 0) st.started = true;
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "Start()"));
    }
}

std::uint32_t vrxHeartBeat::HeartBeat(void* /*argument*/) {
    HeartBeatState& st = State();
    vrxLockGuard guard(st.conditionLock);
    try {
        const std::uint32_t waitMs = WaitMs();
        const time_t flushRate = vrxLogServerSettings::GetBufferFlushRate();
        const time_t checkRate = vrxLogServerSettings::GetFileCheckRate();
        for (;;) {
            if (st.thread.ShouldStop(nullptr, 0)) break;
            if (st.condition.Wait(st.conditionLock, waitMs) == 0) continue;  // signal or spurious: re-test
            const time_t now = Now();
            if (now - st.lastFlush >= flushRate) {
                vrxLogFileControllerPool::FlushControllers(now);
                st.lastFlush = now;
            } else if (now < st.lastFlush) {
                st.lastFlush = now;  // the clock was set back
            }
            if (now - st.lastFileCheck >= checkRate) {
                vrxLogFileControllerPool::ReleaseInactiveFiles(now);
                st.lastFileCheck = now;
            } else if (now < st.lastFileCheck) {
                st.lastFileCheck = now;
            }
        }
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "HeartBeat()"));
    } catch (...) {
        std::fputs("Caught unknown exception in vrxHeartBeat::HeartBeat()\n", stderr);
    }
    return 0;
}

void vrxHeartBeat::Stop() {
    HeartBeatState& st = State();
    try {
        if (st.thread.IsRunning()) {
            {
                vrxLockGuard guard(st.conditionLock);
                st.thread.RequestStop();
                st.condition.Signal();
            }
            if (st.thread.Join(nullptr, nullptr, WaitMs()) != 0) {
                // Signals again, waits three seconds and lets a thread that still runs go.
                st.thread.Terminate();
                vrxDebugLog::LogMessage(MESS_HEARTBEAT_BAD_SHUTDOWN);
            }
        }
        vrxLockGuard guard(st.startLock);
        st.started = false;
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "Stop()"));
    } catch (...) {
        std::fputs("Caught unknown exception in vrxHeartBeat::Stop()\n", stderr);
    }
}

bool vrxHeartBeat::IsStarted() {
    HeartBeatState& st = State();
    vrxLockGuard guard(st.startLock);
    return st.started;
}

void vrxHeartBeat::SetClockForTesting(time_t (*clock)()) {
    State().clock.store(clock != nullptr ? clock : &SystemClock);
}

void vrxHeartBeat::SetWaitMsForTesting(std::uint32_t waitMs) {
    State().waitMsOverride.store(waitMs);
}
