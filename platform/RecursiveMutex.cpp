#include "RecursiveMutex.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::uint32_t CurrentThreadId() {
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

void RecursiveMutex::Lock() {
    const std::uint32_t me = CurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return;
    }
    pthread_mutex_lock(&mutex_);
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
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

int RecursiveMutex::Unlock() {
    if (owner_.load(std::memory_order_relaxed) != CurrentThreadId() || depth_ <= 0) return EPERM;
    if (--depth_ == 0) {
        owner_.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&mutex_);
    }
    return 0;
}

bool RecursiveMutex::HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == CurrentThreadId(); }

}  // namespace platform
