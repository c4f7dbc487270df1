#pragma once
// Settings of the "logserver" section: tracking paths and content file, which hits are logged, the
// P3P header, the hosted model, buffering and heartbeat rates, hit counting, header parameters and
// accepted KRV ID versions; plus the local host name and the visitor-tracking cookie name.
// All-static; the section loads once, on the first getter or host override, under the class lock,
// and then reports its main values in one information message.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class vrxLogServerSettings {
public:
    // Load-once guard: under the class lock, loads the section, marks it loaded and writes the report.
    vrxLogServerSettings();
    virtual ~vrxLogServerSettings();

    static const std::string& GetLoggingFileName();
    static const std::string& GetNoScriptFileName();
    static const std::string& GetContentFileName();
    static const std::string& GetP3P();
    static const std::string& GetTrackVisitorsCookieName();  // always "QZ_VT"

    static const char* GetHostName();
    static const char* GetHitCountLogFileDir();
    static const char* GetHitCountLogFileExt();

    static const std::vector<std::string>& GetHeaderParamsList();

    static std::int32_t GetMaxHandleCount();
    static std::int32_t GetWriteBufferSize();
    static std::int32_t GetHeartBeatRate();
    static std::int32_t GetBufferFlushRate();
    static std::int32_t GetFileCheckRate();
    static std::int32_t GetHitCountFlushRate();
    static std::int32_t GetHitCountFlushesPerRotation();
    static std::int32_t GetKRVIdBackToVersion();
    // Where the P3P header comes from ("p3pfrom"), as bits: named here for the settings and the
    // stages that read them alike.
    static constexpr std::int32_t kP3PFromGlobal = 1;  // the "p3p" setting
    static constexpr std::int32_t kP3PFromHit = 2;     // the hit's own policy (KRV_P3P)
    static constexpr std::int32_t kP3PFromHitOrGlobal = kP3PFromGlobal | kP3PFromHit;
    static std::int32_t GetP3PFrom();  // kP3PFrom... bits

    static std::int64_t GetHitCountMaxSize();  // bytes

    static bool GetLogInvalidHits();
    static bool GetLogTruncatedHits();
    static bool GetIssueP3P();
    // Every hit asks, through the service model's HostedService: kept among the hit's code.
    [[gnu::hot]] static bool GetHostedModel();
    static bool GetUseMemMappedFile();
    static bool GetUseLazyFileClose();
    static bool GetTrackHitCount();
    static bool GetHitCountLimitBySize();
    static bool GetHitCountRotateByFlush();
    static bool GetSplitLogs();
    static bool GetReplayInProgress();
    static bool GetCfgByHit();
    static bool GetTrackFirstTimeCookies();
    static bool GetEnableHeaderParams();

    // Host overrides, called before start-up, stored without checks. A value forced before the
    // section loads is kept by the load over the file's, and the settings report shows it
    // (with the configuration's beside it when they differ); forced later, it takes over at
    // once and a report line says so.
    static void SetWriteBufferSize(std::int32_t size);
    static void SetTrackHitCount(bool value);
    static void SetSplitLogs(bool value);

    // Reads every key of the section; only the load-once guard calls it.
    static void Load();
    // Writes the information report of the loaded values.
    static void LogSettings();

    // Restores the compiled defaults and marks the section not loaded, so that a test can load
    // it again in the same process. Not for use while other threads read settings.
    static void ResetForTesting();

private:
    // Defined, inline, where the getters are.
    static inline void EnsureLoaded();

    static void ApplyLoggingFileName(const std::string& value);
    static void ApplyNoScriptFileName(const std::string& value);
    static void ApplyContentFileName(const std::string& value);
    static void ApplyP3P(const std::string& value);
    static void ApplyLogInvalidHits(bool value);
    static void ApplyLogTruncatedHits(bool value);
    static void ApplyIssueP3P(bool value);
    static void ApplyHostedModel(bool value);
    static void ApplyUseMemMappedFile(bool value);
    static void ApplyUseLazyFileClose(bool value);
    static void ApplyTrackHitCount(bool value);
    static void ApplyHitCountLimitBySize(bool value);
    static void ApplyHitCountRotateByFlush(bool value);
    static void ApplySplitLogs(bool value);
    static void ApplyReplayInProgress(bool value);
    static void ApplyCfgByHit(bool value);
    static void ApplyTrackFirstTimeCookies(bool value);
    static void ApplyEnableHeaderParams(bool value);
    static void ApplyMaxHandleCount(std::int32_t value);
    static void ApplyWriteBufferSize(std::int32_t value);
    static void ApplyHeartBeatRate(std::int32_t value);
    static void ApplyBufferFlushRate(std::int32_t value);
    static void ApplyFileCheckRate(std::int32_t value);
    static void ApplyHitCountFlushRate(std::int32_t value);
    static void ApplyHitCountMaxSize(std::int32_t value);
    static void ApplyHitCountFlushesPerRotation(std::int32_t value);
    static void ApplyKRVIdBackToVersion(std::int32_t value);
    static void ApplyP3PFrom(const std::string& value);
    static void ApplyHitCountLogFileDir(const std::string& value);
    static void ApplyHitCountLogFileExt(const std::string& value);
    static void ApplyHeaderParamsList(const std::string& value);
    static void ApplyHostName();

    // Texts and the header list are written only while loading (under the class lock, before the
    // loaded mark is released); afterwards they are only read.
    static std::string s_loggingFileName;
    static std::string s_noScriptFileName;
    static std::string s_contentFileName;
    static std::string s_p3p;
    static const std::string s_trackVisitorsCookieName;
    static std::string s_hostName;
    static std::string s_hitCountLogFileDir;
    static std::string s_hitCountLogFileExt;
    static std::vector<std::string> s_headerParamsList;

    // Numbers and switches are atomic: the host overrides may store them after the load.
    static std::atomic<std::int32_t> s_maxHandleCount;
    static std::atomic<std::int32_t> s_writeBufferSize;
    static std::atomic<std::int32_t> s_heartBeatRate;
    static std::atomic<std::int32_t> s_bufferFlushRate;
    static std::atomic<std::int32_t> s_fileCheckRate;
    static std::atomic<std::int32_t> s_hitCountFlushRate;
    static std::atomic<std::int32_t> s_hitCountFlushesPerRotation;
    static std::atomic<std::int32_t> s_krvIdBackToVersion;
    static std::atomic<std::int32_t> s_p3pFrom;
    static std::atomic<std::int64_t> s_hitCountMaxSize;
    static std::atomic<bool> s_logInvalidHits;
    static std::atomic<bool> s_logTruncatedHits;
    static std::atomic<bool> s_issueP3P;
    static std::atomic<bool> s_hostedModel;
    static std::atomic<bool> s_useMemMappedFile;
    static std::atomic<bool> s_useLazyFileClose;
    static std::atomic<bool> s_trackHitCount;
    static std::atomic<bool> s_hitCountLimitBySize;
    static std::atomic<bool> s_hitCountRotateByFlush;
    static std::atomic<bool> s_splitLogs;
    static std::atomic<bool> s_replayInProgress;
    static std::atomic<bool> s_cfgByHit;
    static std::atomic<bool> s_trackFirstTimeCookies;
    static std::atomic<bool> s_enableHeaderParams;
};
