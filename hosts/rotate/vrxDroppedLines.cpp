#include "vrxDroppedLines.h"

#include <string>

#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxMessageDef.h"
#include "whException.h"

void vrxDroppedLines::Failed(const whException& e, std::uint64_t lines, std::int64_t nowMs) {
    m_failing = true;
    m_resumePending = false;
    m_lastTryMs = nowMs;
    if (!m_reporting) {
        m_reporting = true;
        m_lastReportMs = nowMs;
        m_dropped = 0;
        m_reported = 0;
        vrxExceptionController::ProcessException(e, vrxMethodContext("vrx_rotate", "Run()"));
    }
    Count(lines, nowMs);
}

void vrxDroppedLines::Skipped(std::uint64_t lines, std::int64_t nowMs) {
    Count(lines, nowMs);
}

void vrxDroppedLines::Count(std::uint64_t lines, std::int64_t nowMs) {
    m_dropped += lines;
    if (nowMs - m_lastReportMs >= kReportMs && m_dropped > m_reported) {
        m_lastReportMs = nowMs;
        m_reported = m_dropped;
        vrxDebugLog::LogMessage(MESS_VRXROTATE_LINES_DROPPED, std::to_string(m_dropped).c_str());
    }
}

void vrxDroppedLines::Succeeded(std::int64_t nowMs) {
    if (!m_reporting) return;
    m_failing = false;
    m_resumePending = true;
    if (nowMs - m_lastReportMs >= kReportMs) ReportResumed();
}

void vrxDroppedLines::ReportResumed() {
    vrxDebugLog::LogMessage(MESS_VRXROTATE_WRITE_RESUMED, std::to_string(m_dropped).c_str());
    m_reporting = false;
    m_resumePending = false;
    m_dropped = 0;
    m_reported = 0;
}

void vrxDroppedLines::Finish() {
    if (m_resumePending) {
        ReportResumed();
    } else if (m_reporting && m_dropped > m_reported) {
        m_reported = m_dropped;
        vrxDebugLog::LogMessage(MESS_VRXROTATE_LINES_DROPPED, std::to_string(m_dropped).c_str());
    }
}
