#pragma once
// What a writer of many threads does about log lines it cannot write (a full disk, a log folder
// that cannot be made, a file that cannot be opened): the lines are counted, and the failure is
// reported at a bounded rate, so that a failure that hits every line does not fill the audit
// file (which may sit on the full disk) with one report per line.
//
// Reports: the failure, once; then, at most once a minute while it lasts, the count of the
// lines lost so far; and the count in all once writing works again (or at Finish). Writing
// works again when a write succeeds at least a second after the last failure and a minute
// after the report before it. A failure that comes back before that last report (a write
// squeezed into the last free bytes, space freed and taken again) is the same failure: it is
// not reported again, and its lines join the count. The shape is the piped-log rotator's, for
// writers that share one object across threads.
//
// One object serves a whole process (OfHits): with split logs, one site whose file keeps
// failing while the others write must neither slow their writes nor make the process say that
// writing works again while it still fails. So a write that works takes no lock: it notes that
// a write worked since the last failure and compares the time with the moment at which the
// report of the failure's end may be due, both atomics; only when that moment has come does it
// take the lock, and a failure moves the moment on.
//
// Lock: the object's lock guards the counts and times, and is let go before a report is
// written (a leaf). The atomics are written under it, except `m_succeeded`, which a write that
// works sets without it; all are read without it.
// Times are monotonic milliseconds; the forms without a time read the clock.
#include <atomic>
#include <cstdint>

#include "vrxCriticalSection.h"

class whException;
class vrxMessageDef;

class vrxLostLines {
public:
    static constexpr std::int64_t kReportMs = 60000;
    // How long writing must go without a failure before it counts as working again.
    static constexpr std::int64_t kQuietMs = 1000;

    // `lostSoFar` and `resumed` take the count as their one argument; the failure's own report
    // names `className` and `method` as the place that handled it.
    vrxLostLines(const vrxMessageDef& lostSoFar, const vrxMessageDef& resumed, const char* className,
                 const char* method);
    vrxLostLines(const vrxLostLines&) = delete;
    vrxLostLines& operator=(const vrxLostLines&) = delete;

    // A write failed with `e`, and `lines` lines were not written.
    void Failed(const whException& e, std::uint64_t lines);
    void Failed(const whException& e, std::uint64_t lines, std::int64_t nowMs);
    // `lines` more lines were lost to the failure being reported, without a new try.
    void Lost(std::uint64_t lines, std::int64_t nowMs);
    // A write worked. One load while no failure is being reported; no lock until the report of
    // the failure's end is due.
    void Succeeded() {
        if (m_reporting.load(std::memory_order_relaxed)) SucceededWhileReporting(Now());
    }
    void Succeeded(std::int64_t nowMs) {
        if (m_reporting.load(std::memory_order_relaxed)) SucceededWhileReporting(nowMs);
    }
    // The writing ends (shut-down): what has not been reported yet is reported now (that
    // writing works again when a write worked after the last failure), and a failure after it
    // is a new one.
    void Finish();
    // Forgets the failure and its counts without reporting (tests only).
    void ResetForTesting();

    // The lost lines of the collector's own writers in this process (the IIS filter's hits),
    // which the controller pool's shut-down finishes.
    static vrxLostLines& OfHits();

    // Lines lost since the failure began (tests and diagnostics).
    std::uint64_t LostSoFar();
    // Writes that worked and took the lock (tests and diagnostics).
    std::uint64_t LockedSuccesses();

private:
    enum class Report {
        kNone,
        kLost,
        kResumed
    };
    static std::int64_t Now();
    void SucceededWhileReporting(std::int64_t nowMs) {
        // Another thread's store of the same value would only pull the line away from it.
        if (!m_succeeded.load(std::memory_order_relaxed)) m_succeeded.store(true, std::memory_order_relaxed);
        if (nowMs >= m_resumeDueMs.load(std::memory_order_relaxed)) SucceededSlowly(nowMs);
    }
    void SucceededSlowly(std::int64_t nowMs);
    // Counts under the lock; says which count report is due.
    Report Count(std::uint64_t lines, std::int64_t nowMs, std::uint64_t& count) KRV_REQUIRES(m_lock);
    // The moment from which a write that works may end the failure.
    void MoveResumeDue() KRV_REQUIRES(m_lock);
    // Ends the failure: gives its count and clears it.
    std::uint64_t End() KRV_REQUIRES(m_lock);
    void Write(Report report, std::uint64_t count);

    const vrxMessageDef& m_lostSoFar;
    const vrxMessageDef& m_resumed;
    const char* const m_className;
    const char* const m_method;

    vrxCriticalSection m_lock{0};
    // From the failure's report until the report that writing works again.
    std::atomic<bool> m_reporting{false};
    // A write worked since the last failure (set without the lock; cleared under it).
    std::atomic<bool> m_succeeded{false};
    // A write that works from this moment on may end the failure (written under the lock).
    std::atomic<std::int64_t> m_resumeDueMs{0};
    std::int64_t m_lastReportMs KRV_GUARDED_BY(m_lock) = 0;
    std::int64_t m_lastFailureMs KRV_GUARDED_BY(m_lock) = 0;
    std::uint64_t m_lost KRV_GUARDED_BY(m_lock) = 0;      // since the failure's report
    std::uint64_t m_reported KRV_GUARDED_BY(m_lock) = 0;  // the count that the last report gave
    std::uint64_t m_lockedSuccesses KRV_GUARDED_BY(m_lock) = 0;
};
