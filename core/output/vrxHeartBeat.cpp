#include "vrxHeartBeat.h"

#include <atomic>
#include <cstdio>

#include "vrxExceptionController.h"
#include "vrxHeartBeatThread.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxHeartBeat";

time_t SystemClock() {
    return time(nullptr);
}

struct HeartBeatState {
    // The thread holds its wait lock while it runs and releases it only inside the wait.
    vrxHeartBeatThread thread{kClassName};
    // Written by Start (under the state lock) before the thread starts and afterwards only by
    // the thread.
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

void StartTheClock() {
    State().lastFlush = Now();
    State().lastFileCheck = State().lastFlush;
}

}  // namespace

void vrxHeartBeat::Start() {
    State().thread.Start(&vrxHeartBeat::HeartBeat, MESS_HEARTBEAT_RESTART, &StartTheClock);
}

std::uint32_t vrxHeartBeat::HeartBeat(void* /*argument*/) {
    HeartBeatState& st = State();
    vrxLockGuard guard(st.thread.WaitLock());
    try {
        const std::uint32_t waitMs = WaitMs();
        const time_t flushRate = vrxLogServerSettings::GetBufferFlushRate();
        const time_t checkRate = vrxLogServerSettings::GetFileCheckRate();
        for (;;) {
            if (st.thread.ShouldStop()) break;
            if (!st.thread.WaitTimedOut(waitMs)) continue;  // signal or spurious: re-test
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
    State().thread.Stop(&WaitMs, MESS_HEARTBEAT_BAD_SHUTDOWN);
}

bool vrxHeartBeat::IsStarted() {
    return State().thread.IsStarted();
}

void vrxHeartBeat::SetClockForTesting(time_t (*clock)()) {
    State().clock.store(clock != nullptr ? clock : &SystemClock);
}

void vrxHeartBeat::SetWaitMsForTesting(std::uint32_t waitMs) {
    State().waitMsOverride.store(waitMs);
}
