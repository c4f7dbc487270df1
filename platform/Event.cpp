/*
 * A flag guarded by a mutex, with a condition variable that wakes waiters and times them on the
 * monotonic clock.
 */
#include "Event.h"

#include <cerrno>
#include <ctime>

namespace platform {

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Wait computes its deadline from CLOCK_MONOTONIC, so the condition variable must use that
    // clock too.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
}

Event::~Event() {
    pthread_cond_destroy(&cond_);
}

void Event::Set() {
    MutexLock lock(mutex_);
    set_ = true;
    if (manualReset_) {
        // A manual-reset event stays set, so every waiter may pass; an auto-reset event lets one
        // through.
        pthread_cond_broadcast(&cond_);
    } else {
        pthread_cond_signal(&cond_);
    }
}

void Event::Reset() {
    MutexLock lock(mutex_);
    set_ = false;
}

bool Event::IsSet() {
    MutexLock lock(mutex_);
    return set_;
}

WaitResult Event::Wait(std::uint32_t timeoutMs) {
    timespec deadline{};
    if (timeoutMs != kWaitForever) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        // For example, now 5.9 s plus 1500 ms gives 1.4e9 ns, carried to 7 s and 0.4e9 ns.
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    MutexLock lock(mutex_);
    // With a time-out of 0 the loop is skipped and the flag is only tested.
    while (!set_ && timeoutMs != 0) {
        const int rc = timeoutMs == kWaitForever ? pthread_cond_wait(&cond_, mutex_.Native())
                                                 : pthread_cond_timedwait(&cond_, mutex_.Native(), &deadline);
        if (rc != 0 && rc != EINTR) break;  // ETIMEDOUT: look at the event once more below
    }
    const bool set = set_;
    // The waiter that sees an auto-reset event set clears it, so later waiters block.
    if (set && !manualReset_) set_ = false;
    return set ? WaitResult::Signaled : WaitResult::TimedOut;
}

}  // namespace platform
