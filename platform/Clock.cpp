/*
 * Reads the monotonic clock in milliseconds and sleeps until the full time has passed, even when
 * signals interrupt.
 */
#include "Clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

std::uint64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::uint32_t TickCount() {
    // Keeps the low 32 bits, so the count wraps about every 49.7 days.
    return static_cast<std::uint32_t>(MonotonicMs());
}

void SleepMs(std::uint32_t milliseconds) {
    timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep stores the unslept time in rest, so each retry sleeps only what remains.
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
