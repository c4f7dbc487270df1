#pragma once
// A fresh installation root for the controller suites: root/cfg/krv.cfg written from the given
// sections (the log directory is root/weblog/), the settings and the log state forgotten, and
// the controller pool built with the given handle limit and header. The destructor stops the
// heartbeat, shuts the pool down and forgets everything again, so several cases can run in
// one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "qzAuditSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxExceptionController.h"
#include "vrxHeartBeat.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxLostLines.h"
#include "vrxRepeatReport.h"
#include "vrxServiceModelSettings.h"

namespace ctltest {

inline constexpr const char* kHeader = "#Software: Kervale\r\n#Fields: date time c-ip\r\n";
inline constexpr const char* kRemark = "#Remark: KRV-p\r\n";

// The header that opens every log file, with the remark line in front of it.
inline const std::string kFullHeader = std::string(kRemark) + kHeader;

// A numbered record of exactly `size` bytes, ending in CR LF.
inline std::string Record(int n, std::size_t size = 100) {
    std::string text = "line " + std::to_string(n) + " ";
    text.resize(size - 2, 'x');
    return text + "\r\n";
}

// Writes a record through the pool's lease, under `key`, as of `t`.
inline void WriteRecord(const char* key, time_t t, const std::string& record, int kind = 2) {
    vrxLogFileControllerPool::Write(key, t, record.data(), static_cast<std::uint32_t>(record.size()), t, kind);
}

inline void ForgetState() {
    vrxHeartBeat::Stop();
    vrxHeartBeat::SetClockForTesting(nullptr);
    vrxHeartBeat::SetWaitMsForTesting(0);
    try {
        vrxLogFileControllerPool::ShutDown();
    } catch (...) {
    }
    vrxLogFileController::ResetHeaderForTesting();
    vrxDebugLog::ResetForTesting();
    vrxExceptionController::ResetForTesting();
    vrxRepeatReport::ForgetAllForTesting();
    vrxLostLines::OfHits().ResetForTesting();
    qzAuditSettings::ResetForTesting();
    vrxLogServerSettings::ResetForTesting();
    vrxLogRotationSettings::ResetForTesting();
    vrxServiceModelSettings::ResetForTesting();
    vrxEnv::ResetForTesting();
}

class ControllerRoot {
public:
    // logserver, logrotation: "key = value" lines of the two sections (logfiledir is added).
    ControllerRoot(const std::string& logserver, const std::string& logrotation, int maxHandles = 2000,
                   const char* header = kHeader) {
        ::setenv("QZ_DEBUG_LEVEL", "2", 1);
        ::unsetenv("QZ_CFGFILE");
        ::setenv("QZ_ROOT", dir_.Path().c_str(), 1);
        ForgetState();
        krvtest::WriteFile(dir_ / "log/.keep", "");
        krvtest::WriteFile(dir_ / "cfg/krv.cfg", "[auditlog]\ntype = krv\ndebuglevel = 2\n[logserver]\n" + logserver +
                                                     "\n[logrotation]\nlogfiledir = " + WebLog() + "\n" + logrotation +
                                                     "\n");
        vrxLogFileControllerPool pool(maxHandles, header, "");
    }
    ~ControllerRoot() {
        ForgetState();
        ::unsetenv("QZ_ROOT");
        ::unsetenv("QZ_DEBUG_LEVEL");
    }
    ControllerRoot(const ControllerRoot&) = delete;
    ControllerRoot& operator=(const ControllerRoot&) = delete;

    const std::string& Root() const { return dir_.Path(); }
    std::string WebLog() const { return dir_.Path() + "/weblog/"; }
    std::string Audit() const { return krvtest::ReadFile(dir_ / "log/krv.audit"); }
    // Names of the log files, sorted.
    std::vector<std::string> Files() const { return krvtest::ListDir(WebLog()); }
    std::string Read(const std::string& name) const { return krvtest::ReadFile(WebLog() + name); }

private:
    krvtest::TempDir dir_;
};

// Local time value of a calendar date (the files are named in local time unless "gmtrotation").
inline time_t Local(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

// The three ways a controller writes its file, as "logserver" lines.
struct Mode {
    const char* name;
    const char* logserver;
};

inline const Mode kModes[] = {
    {"plain", "writebuffersize = 0"},
    {"buffered", "writebuffersize = 4096"},
    {"mapped", "writebuffersize = 4096\nusememmappedfile = true"},
};

inline void PrintTo(const Mode& m, std::ostream* os) {
    *os << m.name;
}

// Occurrences of a text in another.
inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace ctltest
