/*
 * Keeps per-key hit counts in two banks under one class-wide lock. Increment and Withdraw act on
 * the pool's current bank; GetCounts and RestoreCounts act on a bank the caller picks, with the
 * low bit of its number choosing it.
 */
#include "vrxHitCountController.h"

#include "vrxHitCountControllerPool.h"

namespace {

// Hit times are kept as 32-bit seconds; times outside that range cannot occur on this clock
// (a 32-bit time_t build is refused) but are cut rather than wrapped.
std::uint32_t ToStoredTime(time_t t) {
    // Example: -5 and 0 both store as 0, which the banks read as no hit.
    if (t <= 0) return 0;
    if (static_cast<std::uint64_t>(t) > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(t);
}

}  // namespace

vrxCriticalSection vrxHitCountController::s_lock{0};

vrxHitCountController::vrxHitCountController(const char* key) : m_key(key != nullptr ? key : "") {}

vrxHitCountController::~vrxHitCountController() = default;

void vrxHitCountController::Increment(time_t hitTime) {
    vrxLockGuard guard(s_lock);
    // GetBank takes the pool's bank lock while s_lock is held, the order the pool requires.
    Bank& bank = m_banks[vrxHitCountControllerPool::GetBank()];
    const std::uint32_t t = ToStoredTime(hitTime);
    ++bank.count;
    // A hit stored as time 0 leaves firstHit at 0, so the next hit sets it.
    if (bank.firstHit == 0) bank.firstHit = t;
    bank.lastHit = t;
}

std::uint32_t vrxHitCountController::GetCounts(int bank, time_t* firstHit, time_t* lastHit, bool clear) {
    vrxLockGuard guard(s_lock);
    Bank& b = m_banks[bank & 1];
    const std::uint32_t count = b.count;
    if (firstHit != nullptr) *firstHit = b.firstHit;
    if (lastHit != nullptr) *lastHit = b.lastHit;
    if (clear) b = Bank{};
    return count;
}

void vrxHitCountController::RestoreCounts(int bank, std::uint32_t count, time_t firstHit, time_t lastHit) {
    if (count == 0) return;
    vrxLockGuard guard(s_lock);
    Bank& b = m_banks[bank & 1];
    const std::uint32_t first = ToStoredTime(firstHit);
    const std::uint32_t last = ToStoredTime(lastHit);
    b.count += count;
    // Example: a bank whose first hit is 100 restored with 80 keeps 80; a restored first of 0
    // never replaces a time already set.
    if (b.firstHit == 0 || (first != 0 && first < b.firstHit)) b.firstHit = first;
    if (last > b.lastHit) b.lastHit = last;
}

std::uint32_t vrxHitCountController::Withdraw(std::uint32_t hits) {
    vrxLockGuard guard(s_lock);
    Bank& bank = m_banks[vrxHitCountControllerPool::GetBank()];
    const std::uint32_t taken = hits < bank.count ? hits : bank.count;
    bank.count -= taken;
    // An emptied bank also drops its times, as if it had no hits.
    if (bank.count == 0) bank = Bank{};
    return taken;
}
