#include "RecursiveMutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

static_assert(EPERM == 1, "Unlock's refusal is EPERM");
// The kernel sees the atomic as the plain 32-bit word it wraps.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

namespace {

long Futex(std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) {
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), operation | FUTEX_PRIVATE_FLAG, value, nullptr,
                     nullptr, 0);
}

}  // namespace

std::uint32_t detail::FetchThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

void RecursiveMutex::LockContended() {
    // No spinning: a waiter that polls the lock pulls its cache line away from the holder on
    // every look and slows the very hold it waits for (with eight writers on one log file,
    // even a few rounds of spinning cost a third of the throughput). A holder that lets go
    // usually takes the lock again at once for its next line, while a sleeper costs nothing.
    // The word says "waited" from here on, so that the holder's unlock wakes a sleeper; a
    // thread that takes the lock this way leaves it marked, which costs at most one needless
    // wake-up.
    while (state_.exchange(kWaited, std::memory_order_acquire) != kFree) {
        Futex(state_, FUTEX_WAIT, kWaited);
    }
}

void RecursiveMutex::WakeOne() {
    Futex(state_, FUTEX_WAKE, 1);
}

}  // namespace platform
