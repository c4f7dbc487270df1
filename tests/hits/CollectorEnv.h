#pragma once
// A fresh installation root for the collector suites: root/cfg/krv.cfg written from the given
// configuration text (after the root's own directories: standard-lag logs in root/weblog/,
// realtime logs in root/realtime/, short-lag logs in root/shortlag/, hit counts in root/hc/),
// and every process-wide state of the core forgotten before and after, so that several
// configurations run in one process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "qzAuditSettings.h"
#include "tsSiteOverview.h"
#include "tsSiteParamMapController.h"
#include "vrxCookiePool.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxExceptionController.h"
#include "vrxHeartBeat.h"
#include "vrxHitCountControllerPool.h"
#include "vrxHitCountHeartBeat.h"
#include "vrxLogElementMap.h"
#include "vrxLogFieldSettings.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogHelper.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxParseMapPool.h"
#include "vrxRequestPool.h"
#include "vrxServiceModelSettings.h"
#include "vrxSiteMapHeartBeat.h"

namespace collectortest {

inline void ForgetState() {
    vrxHeartBeat::Stop();
    vrxHitCountHeartBeat::Stop();
    vrxSiteMapHeartBeat::Stop();
    vrxSiteMapHeartBeat::ResetForTesting();
    tsSiteOverview::ResetForTesting();
    tsSiteParamMapController::ResetForTesting();
    vrxLogHelper::ResetSiteListRetryForTesting();
    try {
        vrxLogFileControllerPool::ShutDown();
    } catch (...) {
    }
    vrxHitCountControllerPool::ShutDown();
    vrxHitCountControllerPool::ResetForTesting();
    vrxLogFileController::ResetHeaderForTesting();
    vrxDebugLog::ResetForTesting();
    vrxExceptionController::ResetForTesting();
    qzAuditSettings::ResetForTesting();
    vrxLogServerSettings::ResetForTesting();
    vrxLogRotationSettings::ResetForTesting();
    vrxServiceModelSettings::ResetForTesting();
    vrxCookieSettings::ResetForTesting();
    vrxLogFieldSettings::ResetForTesting();
    // The thread's objects copy their settings when they are made.
    vrxRequestPool::ReleaseThreadRequest();
    vrxCookiePool::ReleaseThreadCookie();
    vrxParseMapPool::ReleaseThreadParseMap();
    vrxLogElementMap::ResetForTesting();
    vrxEnv::ResetForTesting();
}

class CollectorRoot {
public:
    // config: the file's further text; "@" in it stands for the root directory.
    explicit CollectorRoot(const std::string& config) {
        ::setenv("QZ_DEBUG_LEVEL", "4", 1);
        ::unsetenv("QZ_CFGFILE");
        ::setenv("QZ_ROOT", dir_.Path().c_str(), 1);
        ForgetState();
        krvtest::WriteFile(dir_ / "log/.keep", "");
        std::string text = config;
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + Root().size())) {
            text.replace(at, 1, Root());
        }
        krvtest::WriteFile(dir_ / "cfg/krv.cfg",
                           "[auditlog]\ntype = krv\ndebuglevel = 4\n"
                           "[logrotation]\nlogfiledir = " +
                               Root() +
                               "/weblog/\n"
                               "[servicemodel]\nrealtimelogfiledir = " +
                               Root() +
                               "/realtime/\n"
                               "shortlaglogfiledir = " +
                               Root() +
                               "/shortlag/\n"
                               "[logserver]\nhitcountlogfiledir = " +
                               Root() + "/hc/\n" + text + "\n");
    }
    ~CollectorRoot() {
        ForgetState();
        ::unsetenv("QZ_ROOT");
        ::unsetenv("QZ_DEBUG_LEVEL");
    }
    CollectorRoot(const CollectorRoot&) = delete;
    CollectorRoot& operator=(const CollectorRoot&) = delete;

    const std::string& Root() const { return dir_.Path(); }
    std::string Path(const std::string& name) const { return dir_ / name; }
    std::vector<std::string> Files(const std::string& directory) const { return krvtest::ListDir(dir_ / directory); }
    std::string Read(const std::string& name) const { return krvtest::ReadFile(dir_ / name); }
    std::string Audit() const { return krvtest::ReadFile(dir_ / "log/krv.audit"); }

private:
    krvtest::TempDir dir_;
};

// Occurrences of a text in another.
inline std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace collectortest
