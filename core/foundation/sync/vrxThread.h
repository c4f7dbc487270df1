#pragma once
// A thread object with a stop event: start, join with a time-out, stop and terminate.
//
// There is no safe way to kill one thread here, so Terminate asks the thread to stop, waits
// the grace period and, when it still runs, lets it go (detached, marked as not gracefully
// stopped) instead of killing it. A thread that was let go still sees its own stop request
// even after the object has been started again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vrxCriticalSection.h"
#include "vrxSystemObject.h"

namespace platform {
class NativeThread;
}

using vrxThreadProc = unsigned (*)(void*);

class vrxThread : public vrxSystemObject {
public:
    // States.
    static constexpr int kNeverStarted = 0;
    static constexpr int kRunning = 1;
    static constexpr int kSuspended = 2;
    static constexpr int kDetached = 3;
    // Start flags.
    static constexpr std::uint32_t kCreateSuspended = 4;
    static constexpr std::uint32_t kCreateDetached = 8;
    // Priority levels 0 (lowest) to 4 (highest).
    static constexpr int kPriorityNormal = 2;
    // Exit code reported for a thread that was stopped by Terminate; 259 while running.
    static constexpr std::uint32_t kTerminatedExitCode = static_cast<std::uint32_t>(-6);
    static constexpr std::uint32_t kStillActive = 259;
    static constexpr std::uint32_t kTerminateGraceMs = 3000;

    explicit vrxThread(int priority = kPriorityNormal);
    ~vrxThread() override;

    // 0, or -1 with the error stored and returned through error when given.
    virtual int Start(vrxThreadProc entry, void* argument = nullptr, std::size_t stackSize = 0, std::uint32_t flags = 0,
                      void* reserved = nullptr, std::uint32_t* error = nullptr);
    // Stores and returns the calling thread's id.
    virtual std::uint32_t RecordThreadId();
    // A running thread cannot be suspended here: -1 with ENOTSUP stored. A thread started
    // with kCreateSuspended runs its entry on Resume.
    virtual int Suspend();
    virtual int Resume();
    virtual int Detach();
    virtual int RequestStop();
    // Stop request, then up to graceMs for the thread to end; a thread that still runs is let
    // go (see above). Returns the stored error: 0 unless an operation failed.
    virtual int Terminate(std::uint32_t graceMs = kTerminateGraceMs);
    // -1 no thread, 3 detached, -5 time-out, 0 ended (handle released), -1 on failure.
    virtual int Join(std::uint32_t* exitCode = nullptr, std::uint32_t* error = nullptr,
                     std::uint32_t timeoutMs = vrxInfinite);
    // True when the stop event is set; thread bodies poll it with time-out 0.
    virtual bool ShouldStop(std::uint32_t* error = nullptr, std::uint32_t timeoutMs = 0);
    virtual int GetPriority();
    virtual int SetPriority(int level);
    virtual bool IsRunning();
    // -1 no thread, 3 detached, -6 stop event set, 0 time-out.
    virtual int WaitForStop(std::uint32_t* error = nullptr, std::uint32_t timeoutMs = 0);
    virtual std::uint32_t GetThreadError() const { return GetError(); }

    int GetState() const;
    std::uint32_t GetThreadId() const;
    // True after Terminate had to let a thread go that did not stop in time.
    bool WasAbandoned() const;

private:
    std::shared_ptr<platform::NativeThread> CurrentRun() const;

    // Serialises Start and the destructor.
    vrxCriticalSection lock_;
    // The current run and the plain fields below are read by any thread while Start or Join
    // replace them: guarded by a small leaf lock (never held while waiting).
    mutable platform::RecursiveMutex fieldLock_;
    std::shared_ptr<platform::NativeThread> run_;
    // The stop event of the current run, kept after a join so that a late stop test still works.
    std::shared_ptr<platform::NativeThread> lastRun_;
    int state_ = kNeverStarted;
    int priority_;
    std::uint32_t threadId_ = 0;
    bool abandoned_ = false;
};
