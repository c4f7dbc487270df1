#pragma once
// The lock of every class and object of the collector, and its scoped guard.
//
// Return codes of the lock, condition, thread and slot classes:
//   0 success, -1 failure (system error stored), 2 lock busy or refused,
//   3 thread detached, -5 time-out, -6 stop requested.
#include <cassert>
#include <cstdint>

#include "RecursiveMutex.h"
#include "ThreadSafety.h"

// A time-out that never ends, for the waits of the condition and thread classes.
inline constexpr std::uint32_t vrxInfinite = 0xFFFFFFFFu;

// A capability to the clang analysis: fields name it in KRV_GUARDED_BY, functions in KRV_REQUIRES.
class KRV_CAPABILITY("mutex") vrxCriticalSection {
public:
    // Kind 1 refuses re-entry by its owner; every other kind is re-entrant.
    static constexpr std::int32_t kNoReentry = 1;

    // Constant-initialised: a static class lock is usable during any other static construction.
    constexpr explicit vrxCriticalSection(std::int32_t kind = 0) : kind_(kind) {}
    virtual ~vrxCriticalSection();
    vrxCriticalSection(const vrxCriticalSection&) = delete;
    vrxCriticalSection& operator=(const vrxCriticalSection&) = delete;

    // Defined here, so that a call on a lock whose type the compiler sees (a member, a static)
    // is inlined: every line written takes one of them.
    // 0 when entered; 2 when another thread holds it, or kind 1 and the caller already holds it.
    virtual int TryLock() KRV_TRY_ACQUIRE(0) KRV_NO_THREAD_SAFETY_ANALYSIS {
        if (kind_ == kNoReentry && mutex_.HeldByCaller()) return 2;
        return mutex_.TryLock() ? 0 : 2;
    }
    // 0 when entered (waits as long as needed); 2 for kind 1 when the caller already holds it.
    virtual int Lock() KRV_ACQUIRE() KRV_NO_THREAD_SAFETY_ANALYSIS {
        if (kind_ == kNoReentry && mutex_.HeldByCaller()) return 2;
        mutex_.Lock();
        return 0;
    }
    // 0; -1 when the caller does not hold the lock (nothing changes then).
    virtual int Unlock() KRV_RELEASE() KRV_NO_THREAD_SAFETY_ANALYSIS { return mutex_.Unlock() == 0 ? 0 : -1; }

    std::int32_t GetKind() const { return kind_; }
    // How often the owner holds it (0 when free); for the owner's own checks.
    int GetLockCount() const { return mutex_.Depth(); }
    bool IsHeldByCaller() const { return mutex_.HeldByCaller(); }
    // For a function that runs under the lock but cannot name it in KRV_REQUIRES (a lock of
    // file-local state): tells the analysis that the caller holds it, and checks it in builds
    // with assertions.
    void AssertHeld() const KRV_ASSERT_CAPABILITY(this) { assert(IsHeldByCaller()); }

private:
    const std::int32_t kind_;
    platform::RecursiveMutex mutex_;
};

// Holds a lock for a scope; a null lock is allowed and does nothing.
class KRV_SCOPED_CAPABILITY vrxLockGuard {
public:
    explicit vrxLockGuard(vrxCriticalSection* lock) KRV_ACQUIRE(lock) : lock_(lock) {
        if (lock_ != nullptr) lock_->Lock();
    }
    explicit vrxLockGuard(vrxCriticalSection& lock) KRV_ACQUIRE(lock) : vrxLockGuard(&lock) {}
    ~vrxLockGuard() KRV_RELEASE() {
        if (lock_ != nullptr) lock_->Unlock();
    }
    vrxLockGuard(const vrxLockGuard&) = delete;
    vrxLockGuard& operator=(const vrxLockGuard&) = delete;

private:
    vrxCriticalSection* lock_;
};
