#include "vrxLostLines.h"

#include <string>

#include "Clock.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxMessageDef.h"
#include "whException.h"

vrxLostLines::vrxLostLines(const vrxMessageDef& lostSoFar, const vrxMessageDef& resumed, const char* className,
                           const char* method)
    : m_lostSoFar(lostSoFar), m_resumed(resumed), m_className(className), m_method(method) {}

vrxLostLines& vrxLostLines::OfHits() {
    static vrxLostLines* const hits =
        new vrxLostLines(MESS_LOG_HITS_NOT_LOGGED, MESS_LOG_WRITE_RESUMED, "vrxLogRecord", "WriteLogRecord");
    return *hits;  // outlives late writers
}

std::int64_t vrxLostLines::Now() {
    return static_cast<std::int64_t>(platform::MonotonicMs());
}

void vrxLostLines::Failed(const whException& e, std::uint64_t lines) {
    Failed(e, lines, Now());
}

void vrxLostLines::Failed(const whException& e, std::uint64_t lines, std::int64_t nowMs) {
    bool first = false;
    Report report = Report::kNone;
    std::uint64_t count = 0;
    {
        vrxLockGuard guard(m_lock);
        m_succeeded.store(false, std::memory_order_relaxed);
        const bool begins = !m_reporting.load(std::memory_order_relaxed);
        if (begins) {
            // A failure that comes back within a minute of the report of the last one's end (a
            // disk that fills and is freed over and over) goes on from that report: its count
            // comes with the next report, a minute after it at the soonest.
            first = !m_resumedOnce || nowMs - m_lastResumedMs >= kReportMs;
            if (first) m_lastReportMs = nowMs;
            m_lost = 0;
            m_reported = 0;
        }
        if (nowMs > m_lastFailureMs || begins) m_lastFailureMs = nowMs;
        report = Count(lines, nowMs, count);
        MoveResumeDue();
        if (begins) m_reporting.store(true, std::memory_order_relaxed);
    }
    if (first) vrxExceptionController::ProcessException(e, vrxMethodContext(m_className, m_method));
    Write(report, count);
}

void vrxLostLines::Lost(std::uint64_t lines, std::int64_t nowMs) {
    Report report = Report::kNone;
    std::uint64_t count = 0;
    {
        vrxLockGuard guard(m_lock);
        report = Count(lines, nowMs, count);
        MoveResumeDue();
    }
    Write(report, count);
}

void vrxLostLines::SucceededSlowly(std::int64_t nowMs) {
    Report report = Report::kNone;
    std::uint64_t count = 0;
    {
        vrxLockGuard guard(m_lock);
        ++m_lockedSuccesses;
        // A failure since the look without the lock has moved the moment on, or begun the
        // second of writes that work anew.
        if (!m_reporting.load(std::memory_order_relaxed) || nowMs < m_resumeDueMs.load(std::memory_order_relaxed) ||
            !m_succeeded.load(std::memory_order_acquire) ||
            nowMs - m_succeededSinceMs.load(std::memory_order_relaxed) < kQuietMs) {
            return;
        }
        report = Report::kResumed;
        count = End();
        m_resumedOnce = true;
        m_lastResumedMs = nowMs;
        m_lastReportMs = nowMs;
    }
    Write(report, count);
}

void vrxLostLines::MoveResumeDue() {
    // Not while a failure is less than a second old: a key whose file keeps failing keeps the
    // failure open although others write. Then at once, so that the operator learns the count
    // and that writing works, unless the failure came back within a minute of the last such
    // report: then a minute after it, so that a failure that comes and goes makes a few
    // reports a minute at most.
    const std::int64_t quiet = m_lastFailureMs + kQuietMs;
    const std::int64_t again = m_resumedOnce ? m_lastResumedMs + kReportMs : quiet;
    m_resumeDueMs.store(again > quiet ? again : quiet, std::memory_order_relaxed);
}

std::uint64_t vrxLostLines::End() {
    const std::uint64_t lost = m_lost;
    m_reporting.store(false, std::memory_order_relaxed);
    m_succeeded.store(false, std::memory_order_relaxed);
    m_lost = 0;
    m_reported = 0;
    return lost;
}

vrxLostLines::Report vrxLostLines::Count(std::uint64_t lines, std::int64_t nowMs, std::uint64_t& count) {
    m_lost += lines;
    if (nowMs - m_lastReportMs < kReportMs || m_lost <= m_reported) return Report::kNone;
    m_lastReportMs = nowMs;
    m_reported = m_lost;
    count = m_lost;
    return Report::kLost;
}

void vrxLostLines::Finish() {
    Report report = Report::kNone;
    std::uint64_t count = 0;
    {
        vrxLockGuard guard(m_lock);
        if (m_reporting.load(std::memory_order_relaxed)) {
            if (m_succeeded.load(std::memory_order_relaxed)) {
                report = Report::kResumed;
            } else if (m_lost > m_reported) {
                report = Report::kLost;
            }
        }
        // The writers have ended: a failure after a new start is a new one.
        count = End();
        m_resumedOnce = false;
    }
    Write(report, count);
}

void vrxLostLines::EndUnreported() {
    vrxLockGuard guard(m_lock);
    End();
}

void vrxLostLines::Write(Report report, std::uint64_t count) {
    if (report == Report::kNone) return;
    const std::string text = std::to_string(count);
    vrxDebugLog::LogMessage(report == Report::kLost ? m_lostSoFar : m_resumed, text.c_str());
}

void vrxLostLines::ResetForTesting() {
    vrxLockGuard guard(m_lock);
    End();
    m_lastReportMs = 0;
    m_lastFailureMs = 0;
    m_resumedOnce = false;
    m_lastResumedMs = 0;
    m_lockedSuccesses = 0;
    m_resumeDueMs.store(0, std::memory_order_relaxed);
}

std::uint64_t vrxLostLines::LostSoFar() {
    vrxLockGuard guard(m_lock);
    return m_lost;
}

std::uint64_t vrxLostLines::LockedSuccesses() {
    vrxLockGuard guard(m_lock);
    return m_lockedSuccesses;
}
