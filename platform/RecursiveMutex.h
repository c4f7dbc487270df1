#pragma once
// A re-entrant mutex that knows its owner and how often the owner holds it, built on one futex
// word: an uncontended lock and unlock are one atomic instruction each. A contended Lock sleeps
// on the word at once (see LockContended).
#include <atomic>
#include <cstdint>

namespace platform {

namespace detail {
// Asks the kernel; CurrentThreadId keeps the answer per thread.
std::uint32_t FetchThreadId();
// 0 until the thread's first question. Constant-initialised, so reading it costs no guard.
inline thread_local std::uint32_t t_threadId = 0;
}  // namespace detail

// Kernel id of the calling thread (never 0).
inline std::uint32_t CurrentThreadId() {
    std::uint32_t id = detail::t_threadId;
    if (id == 0) {
        id = detail::FetchThreadId();
        detail::t_threadId = id;
    }
    return id;
}

class RecursiveMutex {
public:
    // Constant-initialised, so a static lock works even before its file's static objects are
    // constructed, and stays usable after static destruction (threads still running at exit
    // may take it): the lock holds no resources.
    constexpr RecursiveMutex() = default;
    ~RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock() {
        const std::uint32_t me = CurrentThreadId();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        std::uint32_t expected = kFree;
        if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
            LockContended();
        }
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    // False when another thread holds it.
    bool TryLock() {
        const std::uint32_t me = CurrentThreadId();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        std::uint32_t expected = kFree;
        if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
            return false;
        }
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    // 0, or EPERM when the caller does not hold it (nothing changes then).
    int Unlock() {
        if (owner_.load(std::memory_order_relaxed) != CurrentThreadId() || depth_ <= 0) return kNotOwner;
        if (--depth_ == 0) {
            owner_.store(0, std::memory_order_relaxed);
            if (state_.exchange(kFree, std::memory_order_release) == kWaited) WakeOne();
        }
        return 0;
    }

    bool HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == CurrentThreadId(); }
    // How often the owner holds it; 0 when free. Meaningful to the owner only.
    int Depth() const { return depth_; }

private:
    static constexpr int kNotOwner = 1;  // EPERM, without <cerrno> in every includer
    // The futex word: free, held, or held with a sleeper that the unlock must wake.
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kHeld = 1;
    static constexpr std::uint32_t kWaited = 2;

    // Sleeps on the futex word until the lock is free.
    void LockContended();
    void WakeOne();

    std::atomic<std::uint32_t> state_{kFree};
    // Written by the owner while it holds the lock, read by anyone: atomic.
    std::atomic<std::uint32_t> owner_{0};
    // Touched only by the owner while it holds the lock.
    int depth_ = 0;
};

}  // namespace platform
