#include "SystemLog.h"

#include <syslog.h>

#include <utility>

#include "ThreadSafety.h"

namespace platform {
namespace {

Mutex g_sinkLock;
SystemLogSink g_sink KRV_GUARDED_BY(g_sinkLock);  // empty: the real syslog
bool g_opened KRV_GUARDED_BY(g_sinkLock) = false;

int ToSyslogPriority(SystemLogPriority priority) {
    switch (priority) {
        case SystemLogPriority::Warning: return LOG_WARNING;
        case SystemLogPriority::Information: return LOG_INFO;
        case SystemLogPriority::Error:
        default: return LOG_ERR;
    }
}

}  // namespace

void SystemLogWrite(SystemLogPriority priority, const std::string& text) {
    SystemLogSink sink;
    {
        MutexLock guard(g_sinkLock);
        if (!g_sink) {
            if (!g_opened) {
                // The ident must outlive every later syslog call: a literal does.
                openlog("KRV", LOG_PID, LOG_USER);
                g_opened = true;
            }
            syslog(ToSyslogPriority(priority), "%s", text.c_str());
            return;
        }
        sink = g_sink;
    }
    // A test sink runs outside the lock, so it may itself inspect or replace the sink.
    sink(priority, text);
}

SystemLogSink SetSystemLogSink(SystemLogSink sink) {
    MutexLock guard(g_sinkLock);
    return std::exchange(g_sink, std::move(sink));
}

}  // namespace platform
