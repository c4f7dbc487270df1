/*
 * Paces retries with one atomic due time in milliseconds: TryClaim hands a due attempt to one
 * caller and moves it an interval on, Defer only moves it later, and Reset makes it due at once.
 */
#include "vrxRetryPacer.h"

bool vrxRetryPacer::TryClaim(std::uint64_t nowMs) noexcept {
    std::uint64_t next = m_nextMs.load(std::memory_order_acquire);
    if (nowMs < next) return false;
    // Of the callers that found the attempt due, the one whose exchange lands takes it.
    return m_nextMs.compare_exchange_strong(next, nowMs + m_intervalMs, std::memory_order_acq_rel,
                                            std::memory_order_relaxed);
}

bool vrxRetryPacer::IsDue(std::uint64_t nowMs) const noexcept {
    return nowMs >= m_nextMs.load(std::memory_order_acquire);
}

void vrxRetryPacer::Defer(std::uint64_t nowMs) noexcept {
    const std::uint64_t next = nowMs + m_intervalMs;
    std::uint64_t current = m_nextMs.load(std::memory_order_relaxed);
    // A failed exchange reloads current, and the loop stops once the stored time already reaches
    // next, so Defer never brings the due time forward.
    while (current < next &&
           !m_nextMs.compare_exchange_weak(current, next, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

void vrxRetryPacer::Reset() noexcept {
    // Zero is at or below every nowMs, so the next IsDue or TryClaim finds the attempt due.
    m_nextMs.store(0, std::memory_order_release);
}
