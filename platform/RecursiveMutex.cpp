#include "RecursiveMutex.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

static_assert(EPERM == 1, "Unlock's refusal is EPERM");

namespace {

// About a microsecond or two of spinning: longer than a line's hold, far shorter than a sleep.
constexpr int kSpins = 100;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

std::uint32_t detail::FetchThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

void RecursiveMutex::LockContended() {
    for (int i = 0; i < kSpins; ++i) {
        Pause();
        // Only a free lock is worth a try: a try writes the lock's line and slows the holder.
        if (owner_.load(std::memory_order_relaxed) == 0 && pthread_mutex_trylock(&mutex_) == 0) return;
    }
    pthread_mutex_lock(&mutex_);
}

bool RecursiveMutex::TryLock() {
    const std::uint32_t me = CurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    if (pthread_mutex_trylock(&mutex_) != 0) return false;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

}  // namespace platform
