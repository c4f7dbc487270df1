/*
 * Runs an entry function on a pthread and lets that thread find its own object through a
 * thread-local weak link. Create has the object hold a reference to itself, starts Trampoline, and
 * waits until the thread has recorded its id. The thread then waits on released_, runs the entry,
 * stores its code and sets exited_. Join and Detach share reclaimLock_, so only one of them hands
 * the thread back to pthread; the destructor detaches.
 */
#include "NativeThread.h"

#include <cerrno>

#include "RecursiveMutex.h"

namespace platform {

namespace {
// The NativeThread of the calling thread (a weak link, so it never keeps the object alive).
thread_local std::weak_ptr<NativeThread> t_current;
}  // namespace

NativeThread::NativeThread(ThreadEntry entry, void* argument, const void* owner)
    : entry_(entry), argument_(argument), owner_(owner) {}

NativeThread::~NativeThread() {
    Detach();
}

std::shared_ptr<NativeThread> NativeThread::Create(ThreadEntry entry, void* argument, std::size_t stackSize, bool held,
                                                   const void* owner, int& error) {
    error = 0;
    if (entry == nullptr) {
        error = EINVAL;
        return nullptr;
    }
    std::shared_ptr<NativeThread> thread(new NativeThread(entry, argument, owner));
    // An unheld thread gets released_ set before it starts, so Trampoline passes that wait at
    // once.
    if (!held) thread->released_.Set();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize != 0) {
        const int rc = pthread_attr_setstacksize(&attr, stackSize);
        if (rc != 0) {
            pthread_attr_destroy(&attr);
            error = rc;
            return nullptr;
        }
    }
    // Set before pthread_create so the reference exists before the thread runs; the object then
    // outlives every caller reference until the entry returns.
    thread->self_ = thread;
    const int rc = pthread_create(&thread->thread_, &attr, &NativeThread::Trampoline, thread.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // Trampoline never ran, so the self-reference would keep the object alive forever.
        thread->self_.reset();
        error = rc;
        return nullptr;
    }
    {
        MutexLock lock(thread->reclaimLock_);
        // Made false only once a thread exists; the failure paths above leave it true, so the
        // destructor's Detach does nothing.
        thread->reclaimed_ = false;
    }
    // After this, id_ is set and Id() is valid for the caller.
    thread->started_.Wait(kWaitForever);
    return thread;
}

void* NativeThread::Trampoline(void* raw) {
    NativeThread* thread = static_cast<NativeThread*>(raw);
    std::shared_ptr<NativeThread> keep = std::move(thread->self_);
    t_current = keep;
    thread->id_ = CurrentThreadId();
    thread->started_.Set();
    // A held thread blocks here until Release.
    thread->released_.Wait(kWaitForever);
    unsigned code = 0;
    try {
        code = thread->entry_(thread->argument_);
    } catch (...) {
        // An entry must not let an exception escape its thread; treat it as a failed run.
        code = static_cast<unsigned>(-1);
    }
    thread->exitCode_ = code;
    thread->exited_.Set();
    t_current.reset();
    return nullptr;
}

std::shared_ptr<NativeThread> NativeThread::Current() {
    return t_current.lock();
}

void NativeThread::Release() {
    released_.Set();
}

WaitResult NativeThread::WaitForExit(std::uint32_t timeoutMs) {
    return exited_.Wait(timeoutMs);
}

bool NativeThread::HasExited() {
    return exited_.IsSet();
}

unsigned NativeThread::ExitCode() {
    return HasExited() ? exitCode_ : 0;
}

std::uint32_t NativeThread::Id() const {
    return id_;
}

int NativeThread::Join() {
    MutexLock lock(reclaimLock_);
    int rc = 0;
    if (!reclaimed_) {
        // A thread joining itself would deadlock; EDEADLK is returned without calling pthread.
        if (pthread_equal(thread_, pthread_self())) {
            rc = EDEADLK;
        } else {
            rc = pthread_join(thread_, nullptr);
            if (rc == 0) reclaimed_ = true;
        }
    }
    return rc;
}

int NativeThread::Detach() {
    MutexLock lock(reclaimLock_);
    int rc = 0;
    if (!reclaimed_) {
        rc = pthread_detach(thread_);
        if (rc == 0) reclaimed_ = true;
    }
    return rc;
}

}  // namespace platform
