#pragma once
// The log output's background thread: it wakes every "heartbeatrate" seconds and, when their
// rates have passed, flushes the controllers' write buffers and closes lazily closed files
// (every "bufferflushrate" seconds) and closes files whose rotation period has ended (every
// "filecheckrate" seconds). All static.
//
// Locks (the shared scaffold's, vrxHeartBeatThread): the thread holds the wait lock while it
// runs and releases it only inside the wait, so Stop waits for a running pass before it
// signals. The state lock guards the started flag. The pool's passes are called without any
// heartbeat lock but the wait lock.
#include <cstdint>
#include <ctime>

class vrxHeartBeat {
public:
    // Starts the thread, or reports MESS_HEARTBEAT_RESTART when it already runs.
    static void Start();
    // Signals the thread and joins it with a time-out of one wake-up period; a thread that has
    // not ended is signalled again, given three seconds and then left detached, and
    // MESS_HEARTBEAT_BAD_SHUTDOWN is reported. Never throws.
    static void Stop();
    // The thread procedure; returns 0.
    static std::uint32_t HeartBeat(void* argument);

    static bool IsStarted();

    // Test hook: the clock the passes read (null restores the system clock), and a wake-up
    // period in milliseconds that replaces "heartbeatrate" x 1000 when greater than 0.
    // Set them only while the heartbeat is stopped.
    static void SetClockForTesting(time_t (*clock)());
    static void SetWaitMsForTesting(std::uint32_t waitMs);
};
