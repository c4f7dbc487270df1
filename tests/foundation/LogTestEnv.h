#pragma once
// A fresh installation root for the debug-log suites: root/cfg/krv.cfg written from the
// given text, root/log created, the process-wide log state forgotten, the system log
// captured in memory and the registry store kept inside the root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Registry.h"
#include "SystemLog.h"
#include "TempDir.h"
#include "qzAuditFile.h"
#include "qzAuditSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxEventLog.h"
#include "vrxExceptionController.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"

namespace logtest {

struct SyslogRecord {
    platform::SystemLogPriority priority;
    std::string text;
};

class CapturedSyslog {
public:
    CapturedSyslog() {
        platform::SetSystemLogSink([this](platform::SystemLogPriority p, const std::string& t) {
            std::lock_guard<std::mutex> guard(lock_);
            records_.push_back({p, t});
        });
    }
    ~CapturedSyslog() { platform::SetSystemLogSink({}); }
    std::vector<SyslogRecord> Records() {
        std::lock_guard<std::mutex> guard(lock_);
        return records_;
    }

private:
    std::mutex lock_;
    std::vector<SyslogRecord> records_;  // guarded by lock_
};

inline void ForgetLogState() {
    vrxDebugLog::ResetForTesting();
    vrxEventLog::ResetForTesting();
    vrxExceptionController::ResetForTesting();
    qzAuditSettings::ResetForTesting();
    vrxLogServerSettings::ResetForTesting();
    vrxLogRotationSettings::ResetForTesting();
    vrxEnv::ResetForTesting();
}

class LogRoot {
public:
    // config: the text of krv.cfg, or null for no configuration file at all.
    explicit LogRoot(const char* config, bool makeLogDir = true) {
        ::unsetenv("QZ_DEBUG_LEVEL");
        ::unsetenv("QZ_CFGFILE");
        ::setenv("QZ_ROOT", dir_.Path().c_str(), 1);
        platform::Registry::SetStorePath(dir_ / "registry");
        if (config != nullptr) krvtest::WriteFile(dir_ / "cfg/krv.cfg", config);
        if (makeLogDir) krvtest::WriteFile(dir_ / "log/.keep", "");
        qzAuditFile::SetRetryDelayMs(0);
        ForgetLogState();
    }
    ~LogRoot() {
        ForgetLogState();
        ::unsetenv("QZ_ROOT");
    }
    LogRoot(const LogRoot&) = delete;
    LogRoot& operator=(const LogRoot&) = delete;

    const std::string& Path() const { return dir_.Path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    std::string AuditPath() const { return dir_ / "log/krv.audit"; }
    std::string Audit() const { return krvtest::ReadFile(AuditPath()); }

private:
    krvtest::TempDir dir_;
};

// Occurrences of needle in text.
inline int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::string::size_type at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// True when text holds an audit time stamp ("Dec-14-2026 15:42:09: ", 22 characters) at 'at'.
inline bool IsStamp(const std::string& text, std::string::size_type at) {
    static const char shape[] = "Aaa-##-#### ##:##:##: ";
    if (at == std::string::npos || text.size() < at + 22) return false;
    for (std::size_t i = 0; i < 22; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        switch (shape[i]) {
            case 'A':
                if (c < 'A' || c > 'Z') return false;
                break;
            case 'a':
                if (c < 'a' || c > 'z') return false;
                break;
            case '#':
                if (c < '0' || c > '9') return false;
                break;
            default:
                if (c != static_cast<unsigned char>(shape[i])) return false;
        }
    }
    return true;
}
constexpr std::size_t kStampLength = 22;

}  // namespace logtest
