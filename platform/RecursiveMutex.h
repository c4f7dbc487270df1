#pragma once
// A re-entrant mutex that knows its owner and how often the owner holds it.
#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace platform {

// Kernel id of the calling thread (never 0).
std::uint32_t CurrentThreadId();

class RecursiveMutex {
public:
    // Constant-initialised, so a static lock works even before its file's static objects are
    // constructed, and stays usable after static destruction (threads still running at exit
    // may take it): a default pthread mutex holds no resources and needs no destroy call.
    constexpr RecursiveMutex() = default;
    ~RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock();
    // False when another thread holds it.
    bool TryLock();
    // 0, or EPERM when the caller does not hold it (nothing changes then).
    int Unlock();

    bool HeldByCaller() const;
    // How often the owner holds it; 0 when free. Meaningful to the owner only.
    int Depth() const { return depth_; }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    // Written by the owner under mutex_, read by anyone: atomic.
    std::atomic<std::uint32_t> owner_{0};
    // Touched only by the owner while it holds mutex_.
    int depth_ = 0;
};

}  // namespace platform
