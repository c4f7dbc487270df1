#pragma once
// What the rotator does about log lines it cannot write (a full disk, a log directory that
// cannot be made, a file that cannot be opened): it never stops reading, so that httpd's
// children never wait on a full pipe. The lines that cannot be written are dropped and
// counted, and the file is tried again at most once a second.
//
// Reports: the failure, once; then, at most once a minute while it lasts, the count of the
// lines dropped so far; and the count in all once writing works again, no sooner than a
// minute after the report before it (or when the input ends). A disk that fills up again
// before that last report (a write squeezed into the last free bytes, space freed and taken
// again) is the same failure: it is not reported again, and its lines join the count.
//
// Times are monotonic milliseconds from the caller. No lock: the rotator's one thread owns it.
#include <cstdint>

class whException;

class vrxDroppedLines {
public:
    static constexpr std::int64_t kRetryMs = 1000;
    static constexpr std::int64_t kReportMs = 60000;

    // Whether a write may be tried at `nowMs`: always while writing works, and at most once a
    // second after a failure.
    bool MayTry(std::int64_t nowMs) const { return !m_failing || nowMs - m_lastTryMs >= kRetryMs; }
    // A write tried at `nowMs` failed with `e`, and `lines` lines were not written.
    void Failed(const whException& e, std::uint64_t lines, std::int64_t nowMs);
    // `lines` lines were dropped without a try, because the last one failed too recently.
    void Skipped(std::uint64_t lines, std::int64_t nowMs);
    // A write at `nowMs` worked.
    void Succeeded(std::int64_t nowMs);
    // The input ended: what has not been reported yet is reported now.
    void Finish();

    // Whether the last write failed.
    bool IsFailing() const { return m_failing; }

private:
    void Count(std::uint64_t lines, std::int64_t nowMs);
    void ReportResumed();

    bool m_failing = false;
    // From the failure's report until the report that writing works again.
    bool m_reporting = false;
    // Writing works again, but the last report is less than a minute old.
    bool m_resumePending = false;
    std::int64_t m_lastTryMs = 0;
    std::int64_t m_lastReportMs = 0;
    std::uint64_t m_dropped = 0;   // since the failure's report
    std::uint64_t m_reported = 0;  // the count that the last report gave
};
