#include "vrxThread.h"

#include <cerrno>

#include "NativeThread.h"

namespace {

struct FieldGuard {
    explicit FieldGuard(platform::RecursiveMutex& m) : m_(m) { m_.Lock(); }
    ~FieldGuard() { m_.Unlock(); }
    platform::RecursiveMutex& m_;
};

int ValidLevel(int level) {
    return level >= 0 && level <= 4 ? level : vrxThread::kPriorityNormal;
}

}  // namespace

vrxThread::vrxThread(int priority) : priority_(ValidLevel(priority)) {}

vrxThread::~vrxThread() {
    // Never stops the thread: a run still going is detached and keeps its own state.
    lock_.Lock();
    std::shared_ptr<platform::NativeThread> run;
    {
        FieldGuard g(fieldLock_);
        run = std::move(run_);
        lastRun_.reset();
    }
    if (run) run->Detach();
    lock_.Unlock();
}

std::shared_ptr<platform::NativeThread> vrxThread::CurrentRun() const {
    FieldGuard g(fieldLock_);
    return run_;
}

int vrxThread::Start(vrxThreadProc entry, void* argument, std::size_t stackSize, std::uint32_t flags, void*,
                     std::uint32_t* error) {
    vrxLockGuard guard(lock_);
    std::shared_ptr<platform::NativeThread> old;
    {
        FieldGuard g(fieldLock_);
        old = std::move(run_);
        lastRun_.reset();
    }
    if (old) old->Detach();  // an earlier run's handle; that thread keeps its own stop event

    int rc = 0;
    std::shared_ptr<platform::NativeThread> run =
        platform::NativeThread::Create(entry, argument, stackSize, flags == kCreateSuspended, this, rc);
    if (!run) {
        SetError(static_cast<std::uint32_t>(rc));
        if (error != nullptr) *error = static_cast<std::uint32_t>(rc);
        return -1;
    }
    FieldGuard g(fieldLock_);
    abandoned_ = false;
    threadId_ = run->Id();
    lastRun_ = run;
    if (flags == kCreateSuspended) {
        state_ = kSuspended;
        run_ = run;
    } else if (flags == kCreateDetached) {
        state_ = kDetached;
        run->Detach();
    } else {
        state_ = kRunning;
        run_ = run;
    }
    return 0;
}

std::uint32_t vrxThread::RecordThreadId() {
    const std::uint32_t id = platform::CurrentThreadId();
    FieldGuard g(fieldLock_);
    threadId_ = id;
    return id;
}

int vrxThread::Suspend() {
    SetError(0);
    FieldGuard g(fieldLock_);
    if (state_ != kRunning) return 0;
    // Threads cannot be frozen from outside here; the state stays running.
    SetError(ENOTSUP);
    return -1;
}

int vrxThread::Resume() {
    SetError(0);
    FieldGuard g(fieldLock_);
    if (state_ != kSuspended) return 0;
    if (!run_) {
        SetError(EINVAL);
        return -1;
    }
    run_->Release();
    state_ = kRunning;
    return 0;
}

int vrxThread::Detach() {
    FieldGuard g(fieldLock_);
    if (run_ && state_ != kDetached) {
        const int rc = run_->Detach();
        if (rc != 0) {
            SetError(static_cast<std::uint32_t>(rc));
        } else {
            run_.reset();
            state_ = kDetached;
        }
    }
    return state_ == kDetached ? 0 : -1;
}

int vrxThread::RequestStop() {
    std::shared_ptr<platform::NativeThread> run;
    {
        FieldGuard g(fieldLock_);
        run = run_ ? run_ : lastRun_;
    }
    if (run) run->StopEvent().Set();
    return 0;
}

int vrxThread::Terminate(std::uint32_t graceMs) {
    std::shared_ptr<platform::NativeThread> run = CurrentRun();
    RequestStop();
    if (!run) return static_cast<int>(GetError());
    run->Release();  // a held thread must run to see its stop request
    if (run->WaitForExit(graceMs) == platform::WaitResult::Signaled) {
        // Ended in time: reclaimed here, so that an object kept for the whole process holds no
        // ended thread (a later Join finds it joined and still gives its exit code).
        const int rc = run->Join();
        if (rc != 0) SetError(static_cast<std::uint32_t>(rc));
        return static_cast<int>(GetError());
    }
    // Still running after the grace period: let it go rather than kill it while it may hold
    // a lock that the rest of the process needs.
    const int rc = run->Detach();
    FieldGuard g(fieldLock_);
    if (rc != 0) SetError(static_cast<std::uint32_t>(rc));
    if (run_ == run) run_.reset();
    abandoned_ = true;
    return static_cast<int>(GetError());
}

int vrxThread::Join(std::uint32_t* exitCode, std::uint32_t* error, std::uint32_t timeoutMs) {
    std::shared_ptr<platform::NativeThread> run;
    {
        FieldGuard g(fieldLock_);
        if (state_ == kDetached) return 3;
        run = run_;
    }
    if (!run) return -1;
    if (run == platform::NativeThread::Current()) {
        SetError(EDEADLK);
        if (error != nullptr) *error = EDEADLK;
        return -1;
    }
    const bool ended = run->WaitForExit(timeoutMs) == platform::WaitResult::Signaled;
    if (exitCode != nullptr) *exitCode = ended ? run->ExitCode() : kStillActive;
    if (!ended) {
        SetError(static_cast<std::uint32_t>(ETIMEDOUT));
        return -5;
    }
    SetError(0);
    const int rc = run->Join();
    FieldGuard g(fieldLock_);
    if (rc != 0) {
        SetError(static_cast<std::uint32_t>(rc));
        return -1;
    }
    if (run_ == run) run_.reset();
    return 0;
}

int vrxThread::WaitForStop(std::uint32_t*, std::uint32_t timeoutMs) {
    // A thread started by this object tests its own run's stop event, so a run that Terminate
    // let go still ends, even when the object has been started again since.
    std::shared_ptr<platform::NativeThread> own = platform::NativeThread::Current();
    std::shared_ptr<platform::NativeThread> run;
    {
        FieldGuard g(fieldLock_);
        if (own && own->Owner() == this) {
            run = own;
        } else {
            if (state_ == kDetached) return 3;
            run = run_;
        }
    }
    if (!run) return -1;
    return run->StopEvent().Wait(timeoutMs) == platform::WaitResult::Signaled ? -6 : 0;
}

bool vrxThread::ShouldStop(std::uint32_t* error, std::uint32_t timeoutMs) {
    return WaitForStop(error, timeoutMs) == -6;
}

int vrxThread::GetPriority() {
    FieldGuard g(fieldLock_);
    if (!run_) return kPriorityNormal;
    return priority_;
}

int vrxThread::SetPriority(int level) {
    FieldGuard g(fieldLock_);
    // The normal Linux scheduler has no per-thread priorities that an unprivileged process
    // may raise; the level is kept and reported back.
    if (run_) priority_ = ValidLevel(level);
    return 0;
}

bool vrxThread::IsRunning() {
    std::shared_ptr<platform::NativeThread> run = CurrentRun();
    return run && !run->HasExited();
}

int vrxThread::GetState() const {
    FieldGuard g(fieldLock_);
    return state_;
}

std::uint32_t vrxThread::GetThreadId() const {
    FieldGuard g(fieldLock_);
    return threadId_;
}

bool vrxThread::WasAbandoned() const {
    FieldGuard g(fieldLock_);
    return abandoned_;
}
