// The settings loaders on any configuration file: every settings class and the log-element map
// made to read the file afresh, then every getter asked. What a loader refuses must be refused
// with the collector's own exception, and what the getters promise must hold whatever the file.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "qzAuditSettings.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxLogElementMap.h"
#include "vrxLogFieldSettings.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxServiceModelSettings.h"
#include "whException.h"

namespace {

std::string g_config;
// Each getter's result is folded into this volatile sum, so no call can be dropped as unused; the
// sum itself is never read.
volatile std::size_t g_sink = 0;

// One overload per getter return type: a bool adds 0 or 1, signed integers are converted to
// size_t, and strings and lists add their size.
void Use(bool v) {
    g_sink = g_sink + v;
}
void Use(std::int32_t v) {
    g_sink = g_sink + static_cast<std::size_t>(v);
}
void Use(std::int64_t v) {
    g_sink = g_sink + static_cast<std::size_t>(v);
}
// A null pointer adds nothing, so a getter that returns null is still asked without being read
// through.
void Use(const char* v) {
    g_sink = g_sink + (v != nullptr ? std::string(v).size() : 0);
}
void Use(const std::string& v) {
    g_sink = g_sink + v.size();
}
void Use(const std::vector<std::string>& v) {
    g_sink = g_sink + v.size();
}

// All the getters run inside one try in the caller, so the first one that throws skips every
// getter after it for that input.
void AskEveryGetter() {
    Use(vrxLogServerSettings::GetLoggingFileName());
    Use(vrxLogServerSettings::GetNoScriptFileName());
    Use(vrxLogServerSettings::GetContentFileName());
    Use(vrxLogServerSettings::GetTrackVisitorsCookieName());
    Use(vrxLogServerSettings::GetHostName());
    Use(vrxLogServerSettings::GetHitCountLogFileDir());
    Use(vrxLogServerSettings::GetHitCountLogFileExt());
    Use(vrxLogServerSettings::GetHeaderParamsList());
    Use(vrxLogServerSettings::GetMaxHandleCount());
    Use(vrxLogServerSettings::GetWriteBufferSize());
    Use(vrxLogServerSettings::GetHeartBeatRate());
    Use(vrxLogServerSettings::GetBufferFlushRate());
    Use(vrxLogServerSettings::GetFileCheckRate());
    Use(vrxLogServerSettings::GetHitCountFlushRate());
    Use(vrxLogServerSettings::GetHitCountFlushesPerRotation());
    Use(vrxLogServerSettings::GetKRVIdBackToVersion());
    Use(vrxLogServerSettings::GetHitCountMaxSize());
    Use(vrxLogServerSettings::GetLogInvalidHits());
    Use(vrxLogServerSettings::GetLogTruncatedHits());
    Use(vrxLogServerSettings::GetHostedModel());
    Use(vrxLogServerSettings::GetUseMemMappedFile());
    Use(vrxLogServerSettings::GetUseLazyFileClose());
    Use(vrxLogServerSettings::GetTrackHitCount());
    Use(vrxLogServerSettings::GetHitCountLimitBySize());
    Use(vrxLogServerSettings::GetHitCountRotateByFlush());
    Use(vrxLogServerSettings::GetSplitLogs());
    Use(vrxLogServerSettings::GetReplayInProgress());
    Use(vrxLogServerSettings::GetCfgByHit());
    Use(vrxLogServerSettings::GetTrackFirstTimeCookies());
    Use(vrxLogServerSettings::GetEnableHeaderParams());
    Use(vrxLogRotationSettings::GetLogFilePrefix());
    Use(vrxLogRotationSettings::GetLogFileDir());
    Use(vrxLogRotationSettings::GetMaxLogFileSize());
    Use(vrxLogRotationSettings::GetRotationPeriod());
    Use(vrxLogRotationSettings::GetRotationPeriodDays());
    Use(vrxLogRotationSettings::GetWeekStart());
    Use(vrxLogRotationSettings::GetHoursInterval());
    Use(vrxLogRotationSettings::GetMinutesInterval());
    Use(vrxLogRotationSettings::GetLimitBySize());
    Use(vrxLogRotationSettings::GetGmtRotation());
    Use(vrxLogRotationSettings::GetUseNumericMonth());
    Use(vrxServiceModelSettings::GetSiteMapFullPath());
    Use(vrxServiceModelSettings::GetSiteMapBackupDir());
    Use(vrxServiceModelSettings::GetShortLagLogFileDir());
    Use(vrxServiceModelSettings::GetRealtimeLogFileDir());
    Use(vrxServiceModelSettings::GetTrackVisitorsSessionCookieName());
    Use(vrxServiceModelSettings::GetTrackVisitorsDailyCookieName());
    Use(vrxServiceModelSettings::GetBusyExtension());
    Use(vrxServiceModelSettings::GetSiteMapReloadRate());
    Use(vrxServiceModelSettings::GetSiteMapSleepTime());
    Use(vrxServiceModelSettings::GetRotationRateStandardLag());
    Use(vrxServiceModelSettings::GetRotationRateShortLag());
    Use(vrxServiceModelSettings::GetRotationRateRealtime());
    Use(vrxServiceModelSettings::GetServiceModel());
    Use(vrxServiceModelSettings::GetSiteMapEnabled());
    Use(vrxServiceModelSettings::GetSiteMapReloadSame());
    Use(vrxServiceModelSettings::GetSiteMapCheckStatus());
    Use(vrxServiceModelSettings::GetSiteMapLockModel());
    Use(vrxServiceModelSettings::GetTrackVisitors());
    Use(vrxCookieSettings::GetCookieName());
    Use(vrxCookieSettings::GetPath());
    Use(vrxCookieSettings::GetDomain());
    Use(vrxCookieSettings::GetExpirationDate());
    Use(vrxCookieSettings::GetExpiresAttribute());
    Use(vrxCookieSettings::GetMagicCode());
    Use(vrxCookieSettings::GetOptOutCookieName());
    Use(vrxCookieSettings::GetExpirationSeconds());
    Use(vrxCookieSettings::GetExpirationType());
    Use(vrxCookieSettings::GetCookieVersion());
    Use(vrxCookieSettings::GetEnabled());
    Use(vrxCookieSettings::GetValidateCookie());
    Use(vrxCookieSettings::GetValidateOldCookie());
    Use(vrxCookieSettings::GetReissueBadCookie());
    Use(vrxCookieSettings::GetSecure());
    Use(vrxCookieSettings::GetIncludePath());
    Use(vrxCookieSettings::GetUseOptOutCookie());
    Use(vrxLogFieldSettings::GetLogDate());
    Use(vrxLogFieldSettings::GetLogTime());
    Use(vrxLogFieldSettings::GetLogClientIp());
    Use(vrxLogFieldSettings::GetLogUserName());
    Use(vrxLogFieldSettings::GetLogServerIp());
    Use(vrxLogFieldSettings::GetLogMethod());
    Use(vrxLogFieldSettings::GetLogUriStem());
    Use(vrxLogFieldSettings::GetLogUriQuery());
    Use(vrxLogFieldSettings::GetLogHttpStatus());
    Use(vrxLogFieldSettings::GetLogBytesSent());
    Use(vrxLogFieldSettings::GetLogProtocolVersion());
    Use(vrxLogFieldSettings::GetLogUserAgent());
    Use(vrxLogFieldSettings::GetLogCookie());
    Use(vrxLogFieldSettings::GetLogReferer());
    Use(vrxLogFieldSettings::GetLogKrvId());
    Use(qzAuditSettings::GetFileEnabled());
    Use(qzAuditSettings::GetSystemEnabled());
    Use(qzAuditSettings::GetDebugLevel());
    Use(qzAuditSettings::GetSystemDebugLevel());
    Use(qzAuditSettings::GetAuditLimitBySize());
    Use(qzAuditSettings::GetAuditLimitBySizeMethod());
    Use(qzAuditSettings::GetAuditMaxSize());
    Use(qzAuditSettings::GetAuditTrimSize());
    Use(qzAuditSettings::GetAuditFileName());
    Use(qzAuditSettings::GetAuditFileNamePrefix());
    Use(qzAuditSettings::GetAuditFileNameExt());
    Use(qzAuditSettings::IsLoaded());
}

// The audit file's name would let the file create files anywhere: those lines are left out,
// so that the audit file stays in the root.
std::string WithoutAuditFileNames(const std::string& text) {
    // The text is split at each CR or LF, and each kept line gets a single LF; a CR LF pair
    // therefore leaves an extra empty line, e.g. "a\r\nb" becomes "a\n\nb\n".
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // The match ignores case and may fall anywhere in the line, so lines naming the prefix and
        // extension settings, or only mentioning the word in a value or comment, are dropped too.
        if (krvfuzz::Lower(line).find("auditfilename") == std::string::npos) out += line + "\n";
        // Skipping one byte past the break makes the next line start after it; a last line with no
        // break ends the loop at the text's end.
        at = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The root starts with no configuration; each input then writes its own file to this path.
    g_config = krvfuzz::MakeRoot("") / "cfg/krv.cfg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    // The raw bytes are used as they are, NULs included.
    const std::string text(reinterpret_cast<const char*>(data), size);
    krvtest::WriteFile(g_config, WithoutAuditFileNames(text));
    // Every cache is reset after the new file is written and before any getter runs, so the
    // getters below meet this input's file.
    vrxLogElementMap::ResetForTesting();
    vrxCookieSettings::ResetForTesting();
    vrxServiceModelSettings::ResetForTesting();
    vrxLogServerSettings::ResetForTesting();
    vrxLogRotationSettings::ResetForTesting();
    vrxLogFieldSettings::ResetForTesting();
    vrxDebugLog::ResetForTesting();
    qzAuditSettings::ResetForTesting();
    vrxEnv::ResetForTesting();

    // Only the collector's exception is caught; any other exception leaves the fuzzer uncaught and
    // ends the run as a failure.
    try {
        AskEveryGetter();
    } catch (const whException&) {
        // A refused file is reported and refused; that is what the host sees.
    }
    try {
        // The element map has its own try, so it is still read and asked when a settings getter
        // has thrown.
        vrxLogElementMap::Initialize();
        const std::vector<std::string>& names = vrxLogElementMap::GetParamNames();
        // Each name is asked back by its position, cast to the int32 index the getter takes.
        for (std::size_t i = 0; i < names.size(); ++i)
            Use(vrxLogElementMap::GetParamName(static_cast<std::int32_t>(i)));
        Use(vrxLogElementMap::GetRequiredParamNames());
    } catch (const whException&) {
    }

    // A throw inside this block skips the checks that follow it for that input.
    try {
        const std::string& dir = vrxLogRotationSettings::GetLogFileDir();
        // The log directory, when set, must end with a slash.
        FUZZ_CHECK(dir.empty() || dir.back() == '/', "log directory ends with a separator: " + krvfuzz::Shown(dir));
        const std::int32_t period = vrxLogRotationSettings::GetRotationPeriod();
        // The period must lie from 0 to 8 and the week start from 0 to 6, whatever the file holds.
        FUZZ_CHECK(period >= 0 && period <= 8, "rotation period " + std::to_string(period));
        const std::int32_t week = vrxLogRotationSettings::GetWeekStart();
        FUZZ_CHECK(week >= 0 && week <= 6, "week start " + std::to_string(week));
        // With the size limit off, the maximum size must read as 0.
        if (!vrxLogRotationSettings::GetLimitBySize())
            FUZZ_CHECK(vrxLogRotationSettings::GetMaxLogFileSize() == 0, "no size limit");
        // The visitor cookie name is fixed: no file may change it.
        FUZZ_CHECK(vrxLogServerSettings::GetTrackVisitorsCookieName() == "QZ_VT", "visitor cookie name");
        const std::int32_t method = qzAuditSettings::GetAuditLimitBySizeMethod();
        FUZZ_CHECK(method == 1 || method == 2, "audit method " + std::to_string(method));
        const std::string& expires = vrxCookieSettings::GetExpiresAttribute();
        // compare on a string shorter than eight characters returns nonzero, so a short non-empty
        // attribute fails the check.
        FUZZ_CHECK(expires.empty() || expires.compare(0, 8, "expires=") == 0, "expires " + krvfuzz::Shown(expires));
        // The cookie name, path, domain and expires attribute must each hold neither CR nor LF.
        for (const std::string& s : {vrxCookieSettings::GetCookieName(), vrxCookieSettings::GetPath(),
                                     vrxCookieSettings::GetDomain(), expires}) {
            FUZZ_CHECK(s.find_first_of("\r\n") == std::string::npos,
                       "cookie attribute on one line: " + krvfuzz::Shown(s));
        }
    } catch (const whException&) {
    }
    return 0;
}
