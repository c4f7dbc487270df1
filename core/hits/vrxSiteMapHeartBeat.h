#pragma once
// The background thread that reloads the site list every "sitemapreloadrate" minutes through
// the loader, so that changes to the list reach the collector without a restart. All static.
//
// Locks (the shared scaffold's, vrxHeartBeatThread): the state lock guards the started and
// stopping flags. The wait lock guards only the wake-up condition's wait; the thread releases
// it while it reloads, so Stop never waits behind a reload: it sets the stopping flag (which
// ends a reload at its next pause) and signals, then joins with a time-out of one period. The
// wait lock is never taken while the state lock is held.
#include <cstdint>

class vrxSiteMapHeartBeat {
public:
    // Starts the thread, or reports MESS_SITEMAP_HEARBEAT_RESTART when it was started. A
    // thread that cannot be created is reported and the heartbeat stays not started.
    static void Start();
    // The loader's stop test: true once Stop has begun.
    static bool IsStopping();
    // Signals the thread and joins it with a time-out of one period; a thread that has not
    // ended is signalled again, given three seconds and let go, and
    // MESS_SITEMAP_HEARBEAT_BAD_SHUTDOWN is reported. Never throws.
    static void Stop();
    // The thread procedure; returns 0.
    static unsigned SiteMapHeartBeat(void* argument);

    static bool IsStarted();

    // Test hooks: a period in milliseconds that replaces "sitemapreloadrate" x 60,000 when
    // greater than 0 (the thread reads it when it starts, Stop for its join); and a reset of
    // both flags, while stopped, so that a test can start the heartbeat again after a Stop.
    static void SetPeriodMsForTesting(std::uint32_t periodMs);
    static void ResetForTesting();
};
