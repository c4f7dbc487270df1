#include "vrxDroppedLines.h"

#include "vrxMessageDef.h"

vrxDroppedLines::vrxDroppedLines()
    : m_lost(MESS_VRXROTATE_LINES_DROPPED, MESS_VRXROTATE_WRITE_RESUMED, "vrx_rotate", "Run()") {}

void vrxDroppedLines::Failed(const whException& e, std::uint64_t lines, std::int64_t nowMs) {
    m_failing = true;
    m_lastTryMs = nowMs;
    m_lost.Failed(e, lines, nowMs);
}

void vrxDroppedLines::Succeeded(std::int64_t nowMs) {
    // Only a start that failed before any line was read drops nothing; its end would read as
    // a resume after no failure (the start's failure may have gone to standard error, before
    // the audit file was known).
    if (m_failing && m_lost.LostSoFar() == 0) {
        m_lost.EndUnreported();
    } else {
        m_lost.Succeeded(nowMs);
    }
    m_failing = false;
}
