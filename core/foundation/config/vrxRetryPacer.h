#pragma once
// Paces the attempts to load something that a process needs but could not load (the
// configuration file, the site list), when the attempts come from requests: at most one attempt
// per interval in the whole process, taken by the one caller that claims it, so that no caller
// waits for another's attempt and none sleeps. The first claim is free at once.
//
// Lock: none. The time of the next attempt is an atomic; a claim is one compare-and-swap, and a
// caller that finds the attempt not yet due reads one atomic and a clock it was given.
#include <atomic>
#include <cstdint>

class vrxRetryPacer {
public:
    static constexpr std::uint64_t kDefaultIntervalMs = 1000;

    explicit vrxRetryPacer(std::uint64_t intervalMs = kDefaultIntervalMs) noexcept : m_intervalMs(intervalMs) {}
    vrxRetryPacer(const vrxRetryPacer&) = delete;
    vrxRetryPacer& operator=(const vrxRetryPacer&) = delete;

    // True for the one caller that may try now (nowMs from a monotonic clock, such as
    // platform::MonotonicMs); the next attempt is then due one interval later. False for every
    // other caller until then.
    bool TryClaim(std::uint64_t nowMs) noexcept;
    // Whether a claim made now would be granted; claims nothing.
    bool IsDue(std::uint64_t nowMs) const noexcept;
    // After an attempt that took its time (the configuration's start-up attempts wait between
    // their tries): the next one is due one interval after nowMs, not after the claim.
    void Defer(std::uint64_t nowMs) noexcept;
    // The next claim is granted at once.
    void Reset() noexcept;

private:
    const std::uint64_t m_intervalMs;
    std::atomic<std::uint64_t> m_nextMs{0};  // no attempt before this time
};
