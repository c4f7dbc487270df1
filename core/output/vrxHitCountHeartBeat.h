#pragma once
// The background thread that flushes the hit counts every "hitcountflushrate" minutes, on the
// rate's marks within the hour, and tells the hit-count pool which hour is being counted.
// All static.
//
// Locks (the shared scaffold's, vrxHeartBeatThread): the thread holds the wait lock while it
// runs and releases it only inside the wait, so Stop waits for a flush in progress. The state
// lock guards started.
#include <cstdint>
#include <ctime>

// The flush schedule, apart from the thread so that it can be followed on any clock.
class vrxHitCountSchedule {
public:
    // What the schedule acts on: the pool and the clock.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void Flush(time_t flushTime, time_t intervalStart) = 0;
        virtual void SetIntervalStart(time_t hourStart) = 0;
        virtual time_t Now() = 0;
    };

    vrxHitCountSchedule(std::int32_t rateMinutes, Sink& sink);

    // Aligns the schedule from the current time: the first wait ends on the next rate mark of
    // the hour (whole minutes from now), and the pool is told the hour being counted.
    void Align();
    // After a wait timed out: flushes when the wait has passed, flushes the pending bank and
    // aligns again when the clock was set back, or leaves the wait as it is.
    void OnTimeout();

    // The current wait in seconds; never negative.
    std::uint32_t GetWaitSeconds() const { return m_wait; }
    time_t GetIntervalStart() const { return m_intervalStart; }
    time_t GetLastFlushTime() const { return m_lastFlush; }

private:
    void AlignFrom(time_t t0);

    const time_t m_period;
    const std::int32_t m_rate;
    Sink& m_sink;
    time_t m_lastFlush = 0;
    time_t m_intervalStart = 0;
    time_t m_nextHour = 0;
    std::uint32_t m_wait = 0;
};

class vrxHitCountHeartBeat {
public:
    // Starts the thread, or reports MESS_HIT_COUNT_HEARBEAT_RESTART when it already runs.
    static void Start();
    // Signals the thread and joins it with a time-out of one period; a thread that has not
    // ended is signalled again, given three seconds and let go, and
    // MESS_HIT_COUNT_HEARBEAT_BAD_SHUTDOWN is reported. Never throws.
    static void Stop();
    // The thread procedure; returns 0.
    static unsigned HitCountHeartBeat(void* argument);

    static bool IsStarted();

    // Test hooks, set only while the heartbeat is stopped. The clock the schedule reads (null
    // restores time()); and a function given each wait in milliseconds that returns the
    // milliseconds to really wait (null restores the plain wait).
    static void SetClockForTesting(time_t (*clock)());
    static void SetWaitHookForTesting(std::uint32_t (*hook)(std::uint32_t requestedMs));
};
