#pragma once
// A settable event (manual or auto reset) with waits measured on the monotonic clock.
#include <pthread.h>

#include <cstdint>

#include "ThreadSafety.h"

namespace platform {

// A time-out that never ends.
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

enum class WaitResult {
    Signaled,
    TimedOut
};

class Event {
public:
    // An auto-reset event lets one waiter through per Set and clears itself.
    explicit Event(bool manualReset, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Waits until the event is set or the time-out (milliseconds) passes; 0 only tests it.
    WaitResult Wait(std::uint32_t timeoutMs);
    bool IsSet();

private:
    Mutex mutex_;
    pthread_cond_t cond_;
    const bool manualReset_;
    bool set_ KRV_GUARDED_BY(mutex_);
};

}  // namespace platform
