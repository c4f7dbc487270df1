#pragma once
// What a writer of many threads does about log lines it cannot write (a full disk, a log folder
// that cannot be made, a file that cannot be opened): the lines are counted, and the failure is
// reported at a bounded rate, so that a failure that hits every line does not fill the audit
// file (which may sit on the full disk) with one report per line.
//
// Reports: the failure, once; then, at most once a minute while it lasts, the count of the
// lines lost so far; and the count in all once writing works again (or at Finish). Writing
// works again when writes have worked for a second, with no failure since the first of them
// and for a second before it: the operator learns the count within seconds of the first good
// write. A failure that comes back before that report (a write squeezed into the last free
// bytes) is the same failure: it is not reported again, and its lines join the count. So is one that comes back within a minute of
// that report (space freed and taken again, over and over): it is not reported at its start,
// and its count comes a minute after the report before it at the soonest, so that a disk that
// fails and recovers over and over makes a few reports a minute at most. The shape is the
// piped-log rotator's, for writers that share one object across threads.
//
// One object serves a whole process (OfHits): with split logs, one site whose file keeps
// failing while the others write must neither slow their writes nor make the process say that
// writing works again while it still fails. So a write that works takes no lock: it notes when
// the first write since the last failure worked and compares the time with the moment at which
// the report of the failure's end may be due, all atomics; only when that moment has come does
// it take the lock, and a failure moves the moment on.
//
// Lock: the object's lock guards the counts and times, and is let go before a report is
// written (a leaf). The atomics are written under it, except `m_succeeded` and
// `m_succeededSinceMs`, which the first write that works after a failure sets without it; all
// are read without it.
// Times are monotonic milliseconds; the forms without a time read the clock.
#include <atomic>
#include <cstdint>

#include "vrxCriticalSection.h"

class whException;
class vrxMessageDef;

class vrxLostLines {
public:
    static constexpr std::int64_t kReportMs = 60000;
    // How long writing must go without a failure, and writes must have worked, before it counts
    // as working again.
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
    // The failure being reported is over, and it lost nothing: it ends without the report of
    // its end, since there is no count to give.
    void EndUnreported();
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
        // Only the first write that works after a failure stores: another thread's store of the
        // same value would only pull the line away from it. Two first ones store about the
        // same time.
        if (!m_succeeded.load(std::memory_order_acquire)) {
            m_succeededSinceMs.store(nowMs, std::memory_order_relaxed);
            m_succeeded.store(true, std::memory_order_release);
            return;  // writing has not worked for a second yet
        }
        if (nowMs >= m_resumeDueMs.load(std::memory_order_relaxed) &&
            nowMs - m_succeededSinceMs.load(std::memory_order_relaxed) >= kQuietMs) {
            SucceededSlowly(nowMs);
        }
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
    // A write worked since the last failure (set without the lock; cleared under it), and when
    // the first of them worked (written before the flag is set).
    std::atomic<bool> m_succeeded{false};
    std::atomic<std::int64_t> m_succeededSinceMs{0};
    // A write that works from this moment on may end the failure (written under the lock).
    std::atomic<std::int64_t> m_resumeDueMs{0};
    std::int64_t m_lastReportMs KRV_GUARDED_BY(m_lock) = 0;
    std::int64_t m_lastFailureMs KRV_GUARDED_BY(m_lock) = 0;
    // The last report that writing works again, since the start or the last Finish.
    bool m_resumedOnce KRV_GUARDED_BY(m_lock) = false;
    std::int64_t m_lastResumedMs KRV_GUARDED_BY(m_lock) = 0;
    std::uint64_t m_lost KRV_GUARDED_BY(m_lock) = 0;      // since the failure's report
    std::uint64_t m_reported KRV_GUARDED_BY(m_lock) = 0;  // the count that the last report gave
    std::uint64_t m_lockedSuccesses KRV_GUARDED_BY(m_lock) = 0;
};
