#include "vrxHitCountHeartBeat.h"

#include <atomic>
#include <cstdio>

#include "vrxExceptionController.h"
#include "vrxHeartBeatThread.h"
#include "vrxHitCountControllerPool.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxHitCountHeartBeat";
constexpr time_t kHour = 3600;

time_t SystemClock() {
    return time(nullptr);
}

struct HeartBeatState {
    // The thread holds its wait lock while it runs and releases it only inside the wait.
    vrxHeartBeatThread thread{kClassName};
    // Test hooks; set only while the heartbeat is stopped, read by the thread: atomic.
    std::atomic<time_t (*)()> clock{&SystemClock};
    std::atomic<std::uint32_t (*)(std::uint32_t)> waitHook{nullptr};
};

// Lives until the process ends: a thread that had to be let go may still touch it.
HeartBeatState& State() {
    static HeartBeatState* state = new HeartBeatState;
    return *state;
}

std::int32_t FlushRate() {
    const std::int32_t rate = vrxLogServerSettings::GetHitCountFlushRate();
    return rate > 0 ? rate : 20;
}

std::uint32_t PeriodMs() {
    return static_cast<std::uint32_t>(FlushRate()) * 60000u;
}

// The schedule's view of the world: the hit-count pool and the (possibly injected) clock.
class PoolSink : public vrxHitCountSchedule::Sink {
public:
    void Flush(time_t flushTime, time_t intervalStart) override {
        vrxHitCountControllerPool::Flush(flushTime, intervalStart);
    }
    void SetIntervalStart(time_t hourStart) override { vrxHitCountControllerPool::SetIntervalStart(hourStart); }
    time_t Now() override { return State().clock.load()(); }
};

}  // namespace

// ---- schedule ----

vrxHitCountSchedule::vrxHitCountSchedule(std::int32_t rateMinutes, Sink& sink)
    : m_period(static_cast<time_t>(rateMinutes > 0 ? rateMinutes : 20) * 60),
      m_rate(rateMinutes > 0 ? rateMinutes : 20),
      m_sink(sink) {}

void vrxHitCountSchedule::Align() {
    AlignFrom(m_sink.Now());
}

void vrxHitCountSchedule::AlignFrom(time_t t0) {
    m_lastFlush = t0;
    const time_t intoHour = ((t0 % kHour) + kHour) % kHour;
    const time_t hourStart = t0 - intoHour;
    const time_t minutes = intoHour / 60;
    m_wait = static_cast<std::uint32_t>((m_rate - minutes % m_rate) * 60);
    m_intervalStart = hourStart;
    m_sink.SetIntervalStart(hourStart);
    m_nextHour = hourStart + kHour;
}

void vrxHitCountSchedule::OnTimeout() {
    const time_t t = m_sink.Now();
    if (t - m_lastFlush >= static_cast<time_t>(m_wait)) {
        m_sink.Flush(t, m_intervalStart);
        if (t >= m_nextHour) {
            m_intervalStart = m_nextHour;
            m_sink.SetIntervalStart(m_nextHour);
            m_nextHour += kHour;
        }
        m_lastFlush = t;
        // The period less the time the flush took. A flush that took a whole period or more
        // would leave no wait at all (a negative one would never end): wait instead for the
        // next slot of this schedule, which is now when the flush ended right on one.
        const time_t after = m_sink.Now();
        const time_t left = t + m_period - after;
        if (left > 0) {
            m_wait = static_cast<std::uint32_t>(left);
        } else {
            const time_t elapsed = after - t;
            m_wait = static_cast<std::uint32_t>((m_period - elapsed % m_period) % m_period);
        }
    } else if (t < m_lastFlush) {
        // The clock was set back: the pending bank goes out under the old time, then the
        // schedule starts over from the new one.
        m_sink.Flush(m_lastFlush, m_intervalStart);
        AlignFrom(t);
    }
    // Otherwise woken early: the same wait again.
}

// ---- heartbeat ----

void vrxHitCountHeartBeat::Start() {
    State().thread.Start(&vrxHitCountHeartBeat::HitCountHeartBeat, MESS_HIT_COUNT_HEARBEAT_RESTART);
}

unsigned vrxHitCountHeartBeat::HitCountHeartBeat(void* /*argument*/) {
    HeartBeatState& st = State();
    vrxLockGuard guard(st.thread.WaitLock());
    try {
        PoolSink sink;
        vrxHitCountSchedule schedule(FlushRate(), sink);
        schedule.Align();
        for (;;) {
            if (st.thread.ShouldStop()) break;
            std::uint32_t waitMs = schedule.GetWaitSeconds() * 1000u;
            if (auto hook = st.waitHook.load()) waitMs = hook(waitMs);
            if (!st.thread.WaitTimedOut(waitMs)) continue;  // signalled: back to the stop test
            schedule.OnTimeout();
        }
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "HitCountHeartBeat()"));
    } catch (...) {
        std::fputs("Caught unknown exception in vrxHitCountHeartBeat::HitCountHeartBeat()\n", stderr);
    }
    return 0;
}

void vrxHitCountHeartBeat::Stop() {
    // Waits for a flush in progress: the thread holds the wait lock except while waiting.
    State().thread.Stop(&PeriodMs, MESS_HIT_COUNT_HEARBEAT_BAD_SHUTDOWN);
}

bool vrxHitCountHeartBeat::IsStarted() {
    return State().thread.IsStarted();
}

void vrxHitCountHeartBeat::SetClockForTesting(time_t (*clock)()) {
    State().clock.store(clock != nullptr ? clock : &SystemClock);
}

void vrxHitCountHeartBeat::SetWaitHookForTesting(std::uint32_t (*hook)(std::uint32_t)) {
    State().waitHook.store(hook);
}
