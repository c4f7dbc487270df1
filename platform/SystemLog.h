#pragma once
// The system-log sink: records under the ident "KRV" with the text always passed as data,
// never as a format. Tests replace the sink in-process.
#include <functional>
#include <string>

namespace platform {

enum class SystemLogPriority {
    Error,
    Warning,
    Information
};

using SystemLogSink = std::function<void(SystemLogPriority priority, const std::string& text)>;

// Writes one record through the current sink (syslog unless replaced).
void SystemLogWrite(SystemLogPriority priority, const std::string& text);

// Replaces the sink; an empty function restores syslog. Gives the previous sink.
SystemLogSink SetSystemLogSink(SystemLogSink sink);

}  // namespace platform
