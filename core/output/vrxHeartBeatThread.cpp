/*
 * Implements the shared heartbeat scaffold's start and stop. Start tests and sets the started flag
 * under the state lock and launches the thread. Stop marks the stop begun, requests the stop and
 * signals under the wait lock so that a waiting thread cannot miss it, joins with a bounded
 * time-out, and finally clears the started flag.
 */
#include "vrxHeartBeatThread.h"

#include <cstdio>

#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxMessageDef.h"
#include "whException.h"

bool vrxHeartBeatThread::Start(vrxThreadProc procedure, const vrxMessageDef& restarted, void (*prepare)(),
                               std::uint32_t* error) {
    try {
        vrxLockGuard guard(m_stateLock);
        if (m_started) {
            vrxDebugLog::LogMessage(restarted);
            return false;
        }
        // `prepare` runs before the thread exists, so whatever it writes is in place before the
        // thread can read it; an exception from it skips the thread's start and leaves the
        // heartbeat not started.
        if (prepare != nullptr) prepare();
        // A non-zero result leaves m_started false, so a later Start can try again.
        if (m_thread.Start(procedure, nullptr, 0, 0, nullptr, error) != 0) return false;
        m_started = true;
        return true;
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(m_className, "Start()"));
    } catch (...) {
        std::fprintf(stderr, "Caught unknown exception in %s::Start()\n", m_className);
    }
    return false;
}

void vrxHeartBeatThread::Stop(std::uint32_t (*periodMs)(), const vrxMessageDef& badShutdown) {
    try {
        {
            vrxLockGuard guard(m_stateLock);
            m_stopping = true;
        }
        // A heartbeat that was never started skips the signal and the join, and then `periodMs` is
        // never called.
        if (m_thread.IsRunning()) {
            {
                vrxLockGuard guard(m_waitLock);
                m_thread.RequestStop();
                m_condition.Signal();
            }
            if (m_thread.Join(nullptr, nullptr, periodMs()) != 0) {
                // Signals again, waits three seconds and lets a thread that still runs go.
                m_thread.Terminate();
                vrxDebugLog::LogMessage(badShutdown);
            }
        }
        vrxLockGuard guard(m_stateLock);
        m_started = false;
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(m_className, "Stop()"));
    } catch (...) {
        std::fprintf(stderr, "Caught unknown exception in %s::Stop()\n", m_className);
    }
}

bool vrxHeartBeatThread::IsStarted() {
    vrxLockGuard guard(m_stateLock);
    return m_started;
}

bool vrxHeartBeatThread::IsStopping() {
    vrxLockGuard guard(m_stateLock);
    return m_stopping;
}

void vrxHeartBeatThread::ResetForTesting() {
    vrxLockGuard guard(m_stateLock);
    m_started = false;
    m_stopping = false;
}
