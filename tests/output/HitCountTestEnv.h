#pragma once
// A fresh installation root for the hit-count suites: root/cfg/krv.cfg with hit counting on,
// the hit-count files in root/hc/, the settings and the log state forgotten, and the
// hit-count pool built. The destructor stops the heartbeat, shuts the pool down and forgets
// everything again, so several cases can run in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "TempDir.h"
#include "qzAuditSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxExceptionController.h"
#include "vrxHitCountController.h"
#include "vrxHitCountControllerPool.h"
#include "vrxHitCountHeartBeat.h"
#include "vrxLogServerSettings.h"

namespace hctest {

inline void ForgetState() {
    vrxHitCountHeartBeat::Stop();
    vrxHitCountHeartBeat::SetClockForTesting(nullptr);
    vrxHitCountHeartBeat::SetWaitHookForTesting(nullptr);
    vrxHitCountControllerPool::ShutDown();
    vrxHitCountControllerPool::ResetForTesting();
    vrxDebugLog::ResetForTesting();
    vrxExceptionController::ResetForTesting();
    qzAuditSettings::ResetForTesting();
    vrxLogServerSettings::ResetForTesting();
    vrxEnv::ResetForTesting();
}

class HitCountRoot {
public:
    // logserver: further "key = value" lines of the section; build: construct the pool.
    explicit HitCountRoot(const std::string& logserver = "", bool build = true) {
        ::setenv("QZ_DEBUG_LEVEL", "2", 1);
        ::unsetenv("QZ_CFGFILE");
        ::setenv("QZ_ROOT", dir_.Path().c_str(), 1);
        ForgetState();
        krvtest::WriteFile(dir_ / "log/.keep", "");
        krvtest::WriteFile(dir_ / "cfg/krv.cfg",
                           "[auditlog]\ntype = krv\ndebuglevel = 2\n[logserver]\n"
                           "trackhitcount = true\nhitcountlogfiledir = " +
                               Dir() + "\n" + logserver + "\n");
        if (build) vrxHitCountControllerPool pool(0);
    }
    ~HitCountRoot() {
        ForgetState();
        ::unsetenv("QZ_ROOT");
        ::unsetenv("QZ_DEBUG_LEVEL");
    }
    HitCountRoot(const HitCountRoot&) = delete;
    HitCountRoot& operator=(const HitCountRoot&) = delete;

    const std::string& Root() const { return dir_.Path(); }
    // The hit-count directory, with its separator.
    std::string Dir() const { return dir_.Path() + "/hc/"; }
    std::vector<std::string> Files() const { return krvtest::ListDir(Dir()); }
    std::string Read(const std::string& name) const { return krvtest::ReadFile(Dir() + name); }
    std::string Audit() const { return krvtest::ReadFile(dir_ / "log/krv.audit"); }

private:
    krvtest::TempDir dir_;
};

inline std::string Host() {
    return vrxLogServerSettings::GetHostName();
}

// Occurrences of a text in another.
inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The record lines of a hit-count file, split into their fields (header lines skipped).
inline std::vector<std::vector<std::string>> Records(const std::string& content) {
    std::vector<std::vector<std::string>> records;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) end = content.size();
        const std::string line = content.substr(start, end - start);
        start = end + 2;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = line.find(',', from);
            fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        records.push_back(fields);
    }
    return records;
}

// A clock the heartbeat tests move by hand.
inline std::atomic<time_t> g_now{0};

inline time_t FakeClock() {
    return g_now.load();
}

// Each wait passes on the fake clock at once and takes a millisecond of real time.
inline std::uint32_t FastWait(std::uint32_t requestedMs) {
    g_now.fetch_add(static_cast<time_t>(requestedMs / 1000));
    return 1;
}

}  // namespace hctest
