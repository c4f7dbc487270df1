#pragma once
// What the rotator does about log lines it cannot write (a full disk, a log directory that
// cannot be made, a file that cannot be opened): it never stops reading, so that httpd's
// children never wait on a full pipe. The lines that cannot be written are dropped and
// counted; the file is tried again at most once a second. The failure is reported once, then
// the count of dropped lines at most once a minute while the failure lasts, and once more when
// writing works again (or the input ends first).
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
    // A write tried at `nowMs` failed with `e`, and `lines` lines were not written. The first
    // failure is reported; later ones only add to the count.
    void Failed(const whException& e, std::uint64_t lines, std::int64_t nowMs);
    // `lines` lines were dropped without a try, because the last one failed too recently.
    void Skipped(std::uint64_t lines, std::int64_t nowMs);
    // A write worked: a failure ends with the count of the lines it dropped.
    void Succeeded();
    // The input ended: a failure that still lasts reports the lines not reported yet.
    void Finish();

    bool IsFailing() const { return m_failing; }
    // Lines dropped since the current failure began (0 while writing works).
    std::uint64_t Dropped() const { return m_dropped; }

private:
    void Count(std::uint64_t lines, std::int64_t nowMs);

    bool m_failing = false;
    std::int64_t m_lastTryMs = 0;
    std::int64_t m_lastReportMs = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_reported = 0;  // the count that the last report gave
};
