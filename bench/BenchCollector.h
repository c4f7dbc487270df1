#pragma once
// Shared by the benchmarks that run hits through the core: the log elements the tags of the
// benchmarks send, a restart of the collector on a new configuration and an empty log
// directory, without its threads, and one hit through every stage a host runs.
#include <filesystem>
#include <string>

#include "BenchSupport.h"
#include "FixedRequestData.h"
#include "qzAuditSettings.h"
#include "vrxCookieServer.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxHitSettings.h"
#include "vrxLogElementMap.h"
#include "vrxLogFieldSettings.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogHelper.h"
#include "vrxLogRecord.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxServiceModelSettings.h"

namespace krvbench {

// The "logserver" keys of the nine log elements (no section header): the page's stem, query,
// referrer, method, status, protocol and bytes, the configuration value and the redirect mark.
inline std::string LogElements() {
    const char* const elements[][2] = {{"KRV_URI", "u"},    {"KRV_QUERY", "q"},  {"KRV_REFERRER", "r"},
                                       {"KRV_METHOD", "m"}, {"KRV_STATUS", "s"}, {"KRV_PROTOCOL", "pv"},
                                       {"KRV_BYTES", "b"},  {"KRV_CFG", "cfg"},  {"KRV_REDIRECT", "krvredirect"}};
    std::string text = "logelementcount = 9\n";
    for (int n = 0; n < 9; ++n) {
        text += "[logelementmap" + std::to_string(n) + "]\nlogelement = " + elements[n][0] +
                "\nparameter = " + elements[n][1] + "\nrequired = " + (n == 0 ? "true" : "false") + "\n";
    }
    return text;
}

// Forgets every setting and the stored header, so that the next reader loads krv.cfg again.
inline void ResetSettings() {
    vrxLogFileController::ResetHeaderForTesting();
    vrxDebugLog::ResetForTesting();
    qzAuditSettings::ResetForTesting();
    vrxLogServerSettings::ResetForTesting();
    vrxLogRotationSettings::ResetForTesting();
    vrxServiceModelSettings::ResetForTesting();
    vrxCookieSettings::ResetForTesting();
    vrxLogFieldSettings::ResetForTesting();
    vrxLogElementMap::ResetForTesting();
    vrxEnv::ResetForTesting();
}

// Shuts the collector's pool down, empties root/weblog, writes `config` as the configuration
// file, forgets every setting read so far and starts the collector as a host does, without its
// threads.
inline void RestartCollector(const std::string& root, const std::string& config) {
    try {
        vrxLogFileControllerPool::ShutDown();
    } catch (...) {
    }
    std::filesystem::remove_all(root + "/weblog");
    WriteText(root + "/cfg/krv.cfg", config);
    ResetSettings();
    vrxLogHelper::StartUp(false, false);
}

// One hit through every stage a host runs; false when it was not logged.
inline bool RunHit(krvtest::FixedRequestData& r, const char* stem, const char* query, const char* cookie) {
    r.Load(stem, query, cookie, 0);
    vrxHitSettings settings;
    vrxLogHelper::Initialize(r);
    vrxLogHelper::Initialize(r, settings, true);
    vrxCookieServer::ProcessCookie(r, settings, true);
    if (!vrxLogHelper::ParseRequest(r) || r.IsRedirectPending()) return false;
    vrxLogRecord::WriteLogRecord(r, settings);
    vrxLogHelper::PerformFixup(r);
    return true;
}

}  // namespace krvbench
