#pragma once
// A re-entrant mutex that knows its owner and how often the owner holds it. A contended Lock
// spins a little before it sleeps: the collector's locks are held for a line's copy, and a
// sleep and wake-up in the kernel costs more than the wait itself.
#include <pthread.h>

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
    // may take it): a default pthread mutex holds no resources and needs no destroy call.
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
        if (pthread_mutex_trylock(&mutex_) != 0) LockContended();
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    // False when another thread holds it.
    bool TryLock();
    // 0, or EPERM when the caller does not hold it (nothing changes then).
    int Unlock() {
        if (owner_.load(std::memory_order_relaxed) != CurrentThreadId() || depth_ <= 0) return kNotOwner;
        if (--depth_ == 0) {
            owner_.store(0, std::memory_order_relaxed);
            pthread_mutex_unlock(&mutex_);
        }
        return 0;
    }

    bool HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == CurrentThreadId(); }
    // How often the owner holds it; 0 when free. Meaningful to the owner only.
    int Depth() const { return depth_; }

private:
    static constexpr int kNotOwner = 1;  // EPERM, without <cerrno> in every includer
    // Spins while the holder is likely to let go soon, then sleeps in pthread_mutex_lock.
    void LockContended();

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    // Written by the owner under mutex_, read by anyone: atomic.
    std::atomic<std::uint32_t> owner_{0};
    // Touched only by the owner while it holds mutex_.
    int depth_ = 0;
};

}  // namespace platform
