#pragma once
// Millisecond clock and sleep for the core's timings and waits.
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, from the monotonic clock; wraps like a 32-bit tick count.
std::uint32_t TickCount();

// Milliseconds from the monotonic clock, 64-bit, for deadlines.
std::uint64_t MonotonicMs();

// Sleeps the calling thread; restarts after signals until the time has passed.
void SleepMs(std::uint32_t milliseconds);

}  // namespace platform
