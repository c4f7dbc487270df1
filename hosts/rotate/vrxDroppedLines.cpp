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
    m_failing = false;
    m_lost.Succeeded(nowMs);
}
