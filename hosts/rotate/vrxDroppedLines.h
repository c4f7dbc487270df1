#pragma once
// What the rotator does about log lines it cannot write (a full disk, a log directory that
// cannot be made, a file that cannot be opened, a configuration that cannot be read): it never
// stops reading, so that httpd's children never wait on a full pipe. The lines that cannot be
// written are dropped and counted, and the file is tried again at most once a second.
//
// Reports, as vrxLostLines makes them: the failure, once; then, at most once a minute while it
// lasts, the count of the lines dropped so far; and the count in all once writes have worked
// for a second (or when the input ends). A failure that dropped no line (a start that failed
// before the first line came) ends with no report. A disk that fills up again before that last report,
// or within a minute of it, is the same failure: its lines join the count, which comes a
// minute after the report before it at the soonest.
//
// Times are monotonic milliseconds from the caller. The rotator's one thread owns the object.
#include <cstdint>

#include "vrxLostLines.h"

class whException;

class vrxDroppedLines {
public:
    static constexpr std::int64_t kRetryMs = 1000;
    static constexpr std::int64_t kReportMs = vrxLostLines::kReportMs;

    vrxDroppedLines();

    // Whether a write may be tried at `nowMs`: always while writing works, and at most once a
    // second after a failure.
    bool MayTry(std::int64_t nowMs) const { return !m_failing || nowMs - m_lastTryMs >= kRetryMs; }
    // A write tried at `nowMs` failed with `e`, and `lines` lines were not written.
    void Failed(const whException& e, std::uint64_t lines, std::int64_t nowMs);
    // `lines` lines were dropped without a try, because the last one failed too recently.
    void Skipped(std::uint64_t lines, std::int64_t nowMs) { m_lost.Lost(lines, nowMs); }
    // A write at `nowMs` worked.
    void Succeeded(std::int64_t nowMs);
    // The input ended: what has not been reported yet is reported now.
    void Finish() { m_lost.Finish(); }

    // Whether the last write failed.
    bool IsFailing() const { return m_failing; }

private:
    vrxLostLines m_lost;
    bool m_failing = false;
    std::int64_t m_lastTryMs = 0;
};
