#pragma once
// One operating-system thread: start (optionally held back until released), wait for its end
// with a time-out, join or detach. The thread keeps its own reference to this object, so it
// stays valid for the thread even when every owner has let go.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Event.h"
#include "ThreadSafety.h"

namespace platform {

using ThreadEntry = unsigned (*)(void*);

class NativeThread : public std::enable_shared_from_this<NativeThread> {
public:
    // Starts entry(argument). A held thread runs its entry only after Release(). On failure
    // returns null and stores the error number in error.
    // owner is an opaque tag of the object that started the thread (see Owner()).
    static std::shared_ptr<NativeThread> Create(ThreadEntry entry, void* argument, std::size_t stackSize, bool held,
                                                const void* owner, int& error);
    // The NativeThread that runs the calling thread; null for threads not started here.
    static std::shared_ptr<NativeThread> Current();

    ~NativeThread();
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    // Lets a held thread run its entry; no effect otherwise.
    void Release();
    // Waits until the entry has returned.
    WaitResult WaitForExit(std::uint32_t timeoutMs);
    bool HasExited();
    // The entry's result; meaningful once HasExited().
    unsigned ExitCode();
    // Reclaims an ended thread (waits for it when it has not ended); 0 or an error number.
    int Join();
    // Lets the thread end on its own; 0 or an error number. Idempotent.
    int Detach();
    std::uint32_t Id() const;
    const void* Owner() const { return owner_; }

    // Stop request of this run, set by its owner and polled by the thread.
    Event& StopEvent() { return stop_; }

private:
    NativeThread(ThreadEntry entry, void* argument, const void* owner);
    static void* Trampoline(void* self);

    const ThreadEntry entry_;
    void* const argument_;
    const void* const owner_;
    pthread_t thread_{};
    Event released_{true};
    Event exited_{true};
    Event stop_{true};
    // Written by the thread before exited_ is set, read after: ordered by the event's mutex.
    unsigned exitCode_ = 0;
    std::uint32_t id_ = 0;  // set by the thread before it is released; read after started_
    Event started_{true};
    // Guards reclaimed_ so that exactly one of Join and Detach reaches pthread. Stays true
    // until a thread has really been created, so a failed start is never joined or detached.
    Mutex reclaimLock_;
    bool reclaimed_ KRV_GUARDED_BY(reclaimLock_) = true;
    // The thread's own reference, dropped when its entry returns.
    std::shared_ptr<NativeThread> self_;
};

}  // namespace platform
