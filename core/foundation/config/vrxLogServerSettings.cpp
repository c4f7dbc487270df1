/*
 * Loads the "logserver" section into static fields and serves it through getters that load on
 * first use; the shared loader then runs LogSettings to write a report of the values in force.
 * Load reads each key with a compiled default and passes it to an Apply step, which checks its
 * rule, warns through the loader and stores the value in force. Hit-count and header-list keys are
 * read only when the file turns their switch on. A host may force the write buffer size, hit-count
 * tracking and split logs through the Set methods; HostOverride records keep a forced value across
 * a load and let the report show it beside the file's.
 */
#include "vrxLogServerSettings.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <type_traits>

#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxExceptionController.h"
#include "vrxMessageDef.h"
#include "vrxSettingsLoader.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {
// Passed as the section of every key that Load reads.
const char* const kSection = "logserver";

// Compiled defaults.
const char* const kDefaultLoggingFileName = "/krv.gif";
const char* const kDefaultNoScriptFileName = "/njs.gif";
const char* const kDefaultContentFileName = "/qz_krv.gif";
const char* const kDefaultP3P = "INVALID";
const char* const kDefaultHitCountLogFileDir = "%qz_root%/log/";
const char* const kDefaultHitCountLogFileExt = ".hclf";
const char* const kDefaultHeaderParamsList = "Accept,Host";
const char* const kDefaultP3PFrom = "global";
const char* const kLocalHost = "localhost";
constexpr std::int32_t kDefaultMaxHandleCount = 2000;
constexpr std::int32_t kDefaultWriteBufferSize = 65536;
// Smallest nonzero write buffer that is accepted; 0 itself passes through unchanged.
constexpr std::int32_t kMinWriteBufferSize = 2048;
constexpr std::int32_t kDefaultHeartBeatRate = 60;
constexpr std::int32_t kDefaultBufferFlushRate = 60;
constexpr std::int32_t kDefaultFileCheckRate = 900;
constexpr std::int32_t kDefaultHitCountFlushRate = 20;
// In units of kHitCountSizeUnit, so the default limit is 1,024,000 bytes.
constexpr std::int32_t kDefaultHitCountMaxSize = 1;
constexpr std::int64_t kHitCountSizeUnit = 1024000;  // 1000 x 1024 bytes
constexpr std::int32_t kDefaultHitCountFlushesPerRotation = 3;
// Upper bound of hitcountflushesperrotation; any value from 0 up to this is kept.
constexpr std::int32_t kMaxHitCountFlushesPerRotation = 60;
constexpr std::int32_t kDefaultKrvIdBackToVersion = 1;
constexpr std::int32_t kMaxKrvIdBackToVersion = 3;

// The class lock and the loaded mark of the section; the thread that loads it writes the
// report right after its warnings.
vrxSettingsLoader s_loader(&vrxLogServerSettings::Load, &vrxLogServerSettings::LogSettings);

// A value that a host forces before start-up (the Set... overrides). Forced before the
// section loads, it is kept by the load over the file's, so that the report shows the value
// in force; `configured` keeps the file's for the report, recorded by the load alone, so that
// a host that forces again (a start-up tried again after a failed one) never passes its own
// value off as the file's. Written before start-up, while one thread runs; atomics so that a
// late reader never sees a torn value.
struct HostOverride {
    // Key name, as the short line that ForceHostValue writes prints it.
    const char* key;
    // Set by a host's Set call and cleared only by ResetForTesting, so once a value is forced it
    // stays forced for every later load.
    std::atomic<bool> forced{false};
    std::atomic<std::int32_t> value{0};       // booleans as 0 and 1
    std::atomic<std::int32_t> configured{0};  // the configuration's value once loaded
};
// One record for each value a host may force; each is paired with its slot in KeepHostOverride,
// InForce and the Set methods.
HostOverride g_writeBufferSizeOverride{"writebuffersize"};
HostOverride g_trackHitCountOverride{"trackhitcount"};
HostOverride g_splitLogsOverride{"splitlogs"};

template <typename T>
std::int32_t AsNumber(T value) {
    return static_cast<std::int32_t>(value);
}

template <typename T>
std::string ValueText(std::int32_t value) {
    // For a bool slot the number prints as a word, so a report shows "true" rather than "1".
    if constexpr (std::is_same_v<T, bool>) return value != 0 ? "true" : "false";
    return std::to_string(value);
}

// The load's step for each value a host may force: the file's value is noted, and a host's
// forced one stays in force.
template <typename T>
void KeepHostOverride(HostOverride& override, std::atomic<T>& slot) {
    // configured is taken from the slot after the Apply step has run, so it is the checked value:
    // a file's 1000 for writebuffersize is recorded as 65536.
    override.configured.store(AsNumber(slot.load()));
    // Example: the file gives 4096 and the host forced 8192 earlier; the slot ends at 8192 and
    // configured at 4096.
    if (override.forced.load()) slot.store(static_cast<T>(override.value.load()));
}

// A report line's value: the one in force, and the configuration's beside a host's that
// differs from it.
template <typename T>
std::string InForce(const HostOverride& override, const std::atomic<T>& slot) {
    // With the file at 4096 and the host at 8192, this gives "8192 (forced by this host; the
    // configuration gives 4096)". A host that forced the file's own value gets just "4096".
    std::string text = ValueText<T>(AsNumber(slot.load(std::memory_order_relaxed)));
    if (override.forced.load() && override.configured.load() != override.value.load()) {
        text += " (forced by this host; the configuration gives " + ValueText<T>(override.configured.load()) + ")";
    }
    return text;
}

template <typename T>
void ForceHostValue(HostOverride& override, std::atomic<T>& slot, T value) {
    bool changedAfterReport = false;
    {
        // Under the class lock, so that a load that runs meanwhile either keeps the value or
        // has finished before it is stored.
        platform::MutexLock guard(s_loader.ClassLock());
        // value is stored before forced, so a reader that sees forced also finds the new value.
        override.value.store(AsNumber(value));
        override.forced.store(true);
        if (!s_loader.IsLoaded()) return;  // the load keeps it, and its report shows it
        // The same value forced again changes nothing and says nothing.
        changedAfterReport = slot.exchange(value) != value;
    }
    // Loaded and reported already: a short report says what is now in force.
    if (changedAfterReport) {
        // The line is written after the lock is released, so logging never runs under the class
        // lock; it starts with a line break, like each line of the full report.
        const std::string line = std::string("\n") + override.key + "=" + InForce(override, slot);
        vrxDebugLog::LogMessageRaw(MESS_LOG_SERVER_SETTINGS, line.c_str());
    }
}

std::string ToText(std::int32_t value) {
    return std::to_string(value);
}

// Directory texts get one trailing separator so that file names can be appended.
std::string AsDirectory(std::string path) {
    // Backslashes turn into forward slashes before the end check, so "logs\hc" becomes "logs/hc/";
    // an empty text stays empty.
    for (char& ch : path) {
        if (ch == '\\') ch = '/';
    }
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}
}  // namespace

std::string vrxLogServerSettings::s_loggingFileName = kDefaultLoggingFileName;
std::string vrxLogServerSettings::s_noScriptFileName = kDefaultNoScriptFileName;
std::string vrxLogServerSettings::s_contentFileName = kDefaultContentFileName;
std::string vrxLogServerSettings::s_p3p = kDefaultP3P;
// Fixed: no key of the section changes it, and ResetForTesting leaves it alone.
const std::string vrxLogServerSettings::s_trackVisitorsCookieName = "QZ_VT";
// Replaced by the machine's short name when the section loads; it is "localhost" until then, or
// when the name cannot be read.
std::string vrxLogServerSettings::s_hostName = kLocalHost;
std::string vrxLogServerSettings::s_hitCountLogFileDir = kDefaultHitCountLogFileDir;
std::string vrxLogServerSettings::s_hitCountLogFileExt = kDefaultHitCountLogFileExt;
// Empty until a load with enableheaderparams on; the "Accept,Host" default applies only then, and
// only when the list key is absent.
std::vector<std::string> vrxLogServerSettings::s_headerParamsList;

std::atomic<std::int32_t> vrxLogServerSettings::s_maxHandleCount{kDefaultMaxHandleCount};
std::atomic<std::int32_t> vrxLogServerSettings::s_writeBufferSize{kDefaultWriteBufferSize};
std::atomic<std::int32_t> vrxLogServerSettings::s_heartBeatRate{kDefaultHeartBeatRate};
std::atomic<std::int32_t> vrxLogServerSettings::s_bufferFlushRate{kDefaultBufferFlushRate};
std::atomic<std::int32_t> vrxLogServerSettings::s_fileCheckRate{kDefaultFileCheckRate};
std::atomic<std::int32_t> vrxLogServerSettings::s_hitCountFlushRate{kDefaultHitCountFlushRate};
std::atomic<std::int32_t> vrxLogServerSettings::s_hitCountFlushesPerRotation{kDefaultHitCountFlushesPerRotation};
std::atomic<std::int32_t> vrxLogServerSettings::s_krvIdBackToVersion{kDefaultKrvIdBackToVersion};
std::atomic<std::int32_t> vrxLogServerSettings::s_p3pFrom{kP3PFromGlobal};
std::atomic<std::int64_t> vrxLogServerSettings::s_hitCountMaxSize{kDefaultHitCountMaxSize * kHitCountSizeUnit};
std::atomic<bool> vrxLogServerSettings::s_logInvalidHits{false};
std::atomic<bool> vrxLogServerSettings::s_logTruncatedHits{false};
std::atomic<bool> vrxLogServerSettings::s_issueP3P{false};
std::atomic<bool> vrxLogServerSettings::s_hostedModel{false};
std::atomic<bool> vrxLogServerSettings::s_useMemMappedFile{false};
std::atomic<bool> vrxLogServerSettings::s_useLazyFileClose{false};
std::atomic<bool> vrxLogServerSettings::s_trackHitCount{false};
std::atomic<bool> vrxLogServerSettings::s_hitCountLimitBySize{false};
std::atomic<bool> vrxLogServerSettings::s_hitCountRotateByFlush{false};
std::atomic<bool> vrxLogServerSettings::s_splitLogs{false};
std::atomic<bool> vrxLogServerSettings::s_replayInProgress{false};
std::atomic<bool> vrxLogServerSettings::s_cfgByHit{false};
// The one switch whose default is on; ResetForTesting sets it back to true apart from the others.
std::atomic<bool> vrxLogServerSettings::s_trackFirstTimeCookies{true};
std::atomic<bool> vrxLogServerSettings::s_enableHeaderParams{false};

// Construction only triggers the load; the object holds nothing, since every field is static.
vrxLogServerSettings::vrxLogServerSettings() {
    s_loader.EnsureLoaded();
}

vrxLogServerSettings::~vrxLogServerSettings() = default;

// Inlined into the getters below, which every hit passes: each is then a read or two.
[[gnu::always_inline]] inline void vrxLogServerSettings::EnsureLoaded() {
    s_loader.EnsureLoaded();
}

void vrxLogServerSettings::Load() {
    qzConfig& config = vrxEnv::Instance();
    std::string text;

    config.GetString(text, "loggingfilename", kDefaultLoggingFileName, kSection);
    ApplyLoggingFileName(text);
    config.GetString(text, "noscriptfilename", kDefaultNoScriptFileName, kSection);
    ApplyNoScriptFileName(text);
    config.GetString(text, "contentfilename", kDefaultContentFileName, kSection);
    ApplyContentFileName(text);
    ApplyLogInvalidHits(config.GetBool("loginvalidhits", false, kSection));
    ApplyLogTruncatedHits(config.GetBool("logtruncatedhits", false, kSection));
    // issuep3p and the p3p text are read independently; the text is stored even while issuing is
    // off.
    ApplyIssueP3P(config.GetBool("issuep3p", false, kSection));
    config.GetString(text, "p3p", kDefaultP3P, kSection);
    ApplyP3P(text);
    ApplyHostedModel(config.GetBool("hostedmodel", false, kSection));
    ApplyUseMemMappedFile(config.GetBool("usememmappedfile", false, kSection));
    ApplyUseLazyFileClose(config.GetBool("uselazyfileclose", false, kSection));
    ApplyMaxHandleCount(config.GetInt("maxhandlecount", kDefaultMaxHandleCount, kSection));
    ApplyWriteBufferSize(config.GetInt("writebuffersize", kDefaultWriteBufferSize, kSection));
    ApplyHeartBeatRate(config.GetInt("heartbeatrate", kDefaultHeartBeatRate, kSection));
    ApplyBufferFlushRate(config.GetInt("bufferflushrate", kDefaultBufferFlushRate, kSection));
    ApplyFileCheckRate(config.GetInt("filecheckrate", kDefaultFileCheckRate, kSection));

    // Whether the hit-count keys are read depends on the file's own value here, not on a value a
    // host forces later in this load. When it is off, those keys keep their current values.
    const bool trackHitCount = config.GetBool("trackhitcount", false, kSection);
    ApplyTrackHitCount(trackHitCount);
    if (trackHitCount) {
        ApplyHitCountFlushRate(config.GetInt("hitcountflushrate", kDefaultHitCountFlushRate, kSection));
        config.GetString(text, "hitcountlogfiledir", kDefaultHitCountLogFileDir, kSection);
        ApplyHitCountLogFileDir(text);
        config.GetString(text, "hitcountlogfileext", kDefaultHitCountLogFileExt, kSection);
        ApplyHitCountLogFileExt(text);
        const bool limitBySize = config.GetBool("hitcountlimitbysize", false, kSection);
        ApplyHitCountLimitBySize(limitBySize);
        // hitcountmaxsize is read only with the size limit on; otherwise the byte limit stays at
        // its current value, 1,024,000 at start.
        if (limitBySize) {
            ApplyHitCountMaxSize(config.GetInt("hitcountmaxsize", kDefaultHitCountMaxSize, kSection));
        }
        const bool rotateByFlush = config.GetBool("hitcountrotatebyflush", false, kSection);
        ApplyHitCountRotateByFlush(rotateByFlush);
        if (rotateByFlush) {
            ApplyHitCountFlushesPerRotation(
                config.GetInt("hitcountflushesperrotation", kDefaultHitCountFlushesPerRotation, kSection));
        }
    }

    ApplySplitLogs(config.GetBool("splitlogs", false, kSection));
    ApplyReplayInProgress(config.GetBool("replayinprogress", false, kSection));
    config.GetString(text, "p3pfrom", kDefaultP3PFrom, kSection);
    ApplyP3PFrom(text);
    ApplyCfgByHit(config.GetBool("cfgbyhit", false, kSection));
    // Takes no key: the name comes from the system on every load.
    ApplyHostName();
    ApplyKRVIdBackToVersion(config.GetInt("krvidbacktoversion", kDefaultKrvIdBackToVersion, kSection));
    ApplyTrackFirstTimeCookies(config.GetBool("trackfirsttimecookies", true, kSection));
    const bool enableHeaderParams = config.GetBool("enableheaderparams", false, kSection);
    ApplyEnableHeaderParams(enableHeaderParams);
    // With the switch off the list is not rebuilt, so it stays as it was, which is empty at start.
    if (enableHeaderParams) {
        config.GetString(text, "headerparamslist", kDefaultHeaderParamsList, kSection);
        ApplyHeaderParamsList(text);
    }

    // Runs after every Apply step, so a forced value replaces the checked file value just stored,
    // and each record's configured value comes from this load.
    KeepHostOverride(g_writeBufferSizeOverride, s_writeBufferSize);
    KeepHostOverride(g_trackHitCountOverride, s_trackHitCount);
    KeepHostOverride(g_splitLogsOverride, s_splitLogs);
}

void vrxLogServerSettings::LogSettings() {
    auto flag = [](const std::atomic<bool>& value) { return value.load(std::memory_order_relaxed) ? "true" : "false"; };
    auto number = [](const std::atomic<std::int32_t>& value) { return ToText(value.load(std::memory_order_relaxed)); };
    // Values are escaped one by one; only the report's own line breaks stay line breaks.
    auto text = [](const std::string& value) { return EscapeControlCharacters(value.c_str()); };

    // Built as one string and written with a single log call, so the report's lines stay together.
    std::string report;
    report += "\nloginvalidhits=";
    report += flag(s_logInvalidHits);
    report += "\nloggingfilename=" + text(s_loggingFileName);
    report += "\nnoscriptfilename=" + text(s_noScriptFileName);
    report += "\ncontentfilename=" + text(s_contentFileName);
    report += "\nissuep3p=";
    report += flag(s_issueP3P);
    report += "\np3p=" + text(s_p3p);
    report += "\nhostedmodel=";
    report += flag(s_hostedModel);
    report += "\nmaxhandlecount=" + number(s_maxHandleCount);
    // The two values a host may force show the one in force and, when they differ, the file's
    // value beside it.
    report += "\nwritebuffersize=" + InForce(g_writeBufferSizeOverride, s_writeBufferSize);
    report += "\nheartbeatrate=" + number(s_heartBeatRate);
    report += "\nbufferflushrate=" + number(s_bufferFlushRate);
    report += "\nfilecheckrate=" + number(s_fileCheckRate);
    report += "\nsplitlogs=" + InForce(g_splitLogsOverride, s_splitLogs);
    // Not among the report's own entries: said where a host decides it, since the file's value
    // then does not hold.
    if (g_trackHitCountOverride.forced.load()) {
        report += "\ntrackhitcount=" + InForce(g_trackHitCountOverride, s_trackHitCount);
    }
    vrxDebugLog::LogMessageRaw(MESS_LOG_SERVER_SETTINGS, report.c_str());
}

// ---- apply steps: each checks its key's rule and stores the value in force ----

void vrxLogServerSettings::ApplyLoggingFileName(const std::string& value) {
    // Texts are stored as read, with no check; an empty name is kept.
    s_loggingFileName = value;
}
void vrxLogServerSettings::ApplyNoScriptFileName(const std::string& value) {
    s_noScriptFileName = value;
}
void vrxLogServerSettings::ApplyContentFileName(const std::string& value) {
    s_contentFileName = value;
}
void vrxLogServerSettings::ApplyP3P(const std::string& value) {
    s_p3p = value;
}

void vrxLogServerSettings::ApplyLogInvalidHits(bool value) {
    s_logInvalidHits.store(value);
}
void vrxLogServerSettings::ApplyLogTruncatedHits(bool value) {
    s_logTruncatedHits.store(value);
}
void vrxLogServerSettings::ApplyIssueP3P(bool value) {
    s_issueP3P.store(value);
}
void vrxLogServerSettings::ApplyHostedModel(bool value) {
    s_hostedModel.store(value);
}
void vrxLogServerSettings::ApplyUseMemMappedFile(bool value) {
    s_useMemMappedFile.store(value);
}
void vrxLogServerSettings::ApplyUseLazyFileClose(bool value) {
    s_useLazyFileClose.store(value);
}
void vrxLogServerSettings::ApplyTrackHitCount(bool value) {
    s_trackHitCount.store(value);
}
void vrxLogServerSettings::ApplyHitCountLimitBySize(bool value) {
    s_hitCountLimitBySize.store(value);
}
void vrxLogServerSettings::ApplyHitCountRotateByFlush(bool value) {
    s_hitCountRotateByFlush.store(value);
}
void vrxLogServerSettings::ApplySplitLogs(bool value) {
    s_splitLogs.store(value);
}
void vrxLogServerSettings::ApplyReplayInProgress(bool value) {
    s_replayInProgress.store(value);
}
void vrxLogServerSettings::ApplyCfgByHit(bool value) {
    s_cfgByHit.store(value);
}
void vrxLogServerSettings::ApplyTrackFirstTimeCookies(bool value) {
    s_trackFirstTimeCookies.store(value);
}
void vrxLogServerSettings::ApplyEnableHeaderParams(bool value) {
    s_enableHeaderParams.store(value);
}

void vrxLogServerSettings::ApplyMaxHandleCount(std::int32_t value) {
    const std::string fallback = ToText(kDefaultMaxHandleCount);
    // Example: 5000 warns as too big, and 0 or -3 warns as too small; both become 2000, while 1 to
    // 2000 is kept.
    if (value > kDefaultMaxHandleCount) {
        vrxSettingsLoader::Warn(MESS_MAX_HANDLE_COUNT_TOO_BIG, "maxhandlecount", fallback.c_str());
        value = kDefaultMaxHandleCount;
    } else if (value < 1) {
        vrxSettingsLoader::Warn(MESS_MAX_HANDLE_COUNT_TOO_SMALL, "maxhandlecount", fallback.c_str());
        value = kDefaultMaxHandleCount;
    }
    s_maxHandleCount.store(value);
}

void vrxLogServerSettings::ApplyWriteBufferSize(std::int32_t value) {
    // 0 is kept as 0. Values from 1 to 2047 and any negative, say 1000 or -1, warn and become
    // 65536, not the 2048 minimum.
    if (value != 0 && value < kMinWriteBufferSize) {
        const std::string minimum = ToText(kMinWriteBufferSize);
        const std::string fallback = ToText(kDefaultWriteBufferSize);
        vrxSettingsLoader::Warn(MESS_WRITE_BUFFER_SETTING, "writebuffersize", minimum.c_str(), fallback.c_str());
        value = kDefaultWriteBufferSize;
    }
    s_writeBufferSize.store(value);
}

void vrxLogServerSettings::ApplyHeartBeatRate(std::int32_t value) {
    // Zero or a negative value warns and becomes 60; there is no upper bound.
    if (value < 1) {
        const std::string fallback = ToText(kDefaultHeartBeatRate);
        vrxSettingsLoader::Warn(MESS_INVALID_HEART_BEAT_SETTING, "heartbeatrate", fallback.c_str());
        value = kDefaultHeartBeatRate;
    }
    s_heartBeatRate.store(value);
}

void vrxLogServerSettings::ApplyBufferFlushRate(std::int32_t value) {
    // Same rule as the heartbeat: anything below 1 warns and becomes 60.
    if (value < 1) {
        const std::string fallback = ToText(kDefaultBufferFlushRate);
        vrxSettingsLoader::Warn(MESS_INVALID_FLUSH_RATE_SETTING, "bufferflushrate", fallback.c_str());
        value = kDefaultBufferFlushRate;
    }
    s_bufferFlushRate.store(value);
}

void vrxLogServerSettings::ApplyFileCheckRate(std::int32_t value) {
    // Anything below 1 warns and becomes 900; there is no upper bound.
    if (value < 1) {
        const std::string fallback = ToText(kDefaultFileCheckRate);
        vrxSettingsLoader::Warn(MESS_INVALID_FILE_CHECK_SETTING, "filecheckrate", fallback.c_str());
        value = kDefaultFileCheckRate;
    }
    s_fileCheckRate.store(value);
}

void vrxLogServerSettings::ApplyHitCountFlushRate(std::int32_t value) {
    // Flushes are aligned within the hour, so only these divisors of 60 are allowed.
    switch (value) {
        case 2:
        case 3:
        case 5:
        case 6:
        case 10:
        case 12:
        case 20:
        case 30: break;
        default: {
            const std::string fallback = ToText(kDefaultHitCountFlushRate);
            vrxSettingsLoader::Warn(MESS_INVALID_HIT_COUNT_FLUSH_SETTING, "hitcountflushrate", fallback.c_str());
            value = kDefaultHitCountFlushRate;
        }
    }
    s_hitCountFlushRate.store(value);
}

void vrxLogServerSettings::ApplyHitCountMaxSize(std::int32_t value) {
    // 0 is accepted and gives a limit of 0 bytes; -1 warns and becomes one unit, and 5 gives
    // 5,120,000 bytes.
    if (value < 0) {
        const std::string fallback = ToText(kDefaultHitCountMaxSize);
        vrxSettingsLoader::Warn(MESS_HIT_COUNT_ROTATION_MAX_UNDER_ZERO, "hitcountmaxsize", fallback.c_str());
        value = kDefaultHitCountMaxSize;
    }
    // 64-bit product: large configured sizes keep their value.
    s_hitCountMaxSize.store(static_cast<std::int64_t>(value) * kHitCountSizeUnit);
}

void vrxLogServerSettings::ApplyHitCountFlushesPerRotation(std::int32_t value) {
    // Values from 0 to 60 are kept; 61 or -1 warns and becomes 3.
    if (value < 0 || value > kMaxHitCountFlushesPerRotation) {
        const std::string fallback = ToText(kDefaultHitCountFlushesPerRotation);
        vrxSettingsLoader::Warn(MESS_HIT_COUNT_FLUSHES_PER_ROTATION_SETTING, "hitcountflushesperrotation",
                                fallback.c_str());
        value = kDefaultHitCountFlushesPerRotation;
    }
    s_hitCountFlushesPerRotation.store(value);
}

void vrxLogServerSettings::ApplyKRVIdBackToVersion(std::int32_t value) {
    // Only 1, 2 and 3 are kept; 0 or 4 warns and becomes 1.
    if (value < 1 || value > kMaxKrvIdBackToVersion) {
        const std::string fallback = ToText(kDefaultKrvIdBackToVersion);
        vrxSettingsLoader::Warn(MESS_INVALID_KVRID_BACK_TO_VERSION_SETTING, "krvidbacktoversion", fallback.c_str());
        value = kDefaultKrvIdBackToVersion;
    }
    s_krvIdBackToVersion.store(value);
}

void vrxLogServerSettings::ApplyP3PFrom(const std::string& value) {
    std::int32_t origin = 0;
    // Matched without regard to case, so "HitOrGlobal" works; an empty or unknown text warns and
    // picks the global origin.
    if (strcasecmp(value.c_str(), "global") == 0) {
        origin = kP3PFromGlobal;
    } else if (strcasecmp(value.c_str(), "hit") == 0) {
        origin = kP3PFromHit;
    } else if (strcasecmp(value.c_str(), "hitorglobal") == 0) {
        origin = kP3PFromHitOrGlobal;
    } else {
        vrxSettingsLoader::Warn(MESS_INVALID_P3P_ORIGIN, kDefaultP3PFrom);
        origin = kP3PFromGlobal;
    }
    s_p3pFrom.store(origin);
}

void vrxLogServerSettings::ApplyHitCountLogFileDir(const std::string& value) {
    // Expanded first, then passed through AsDirectory, so the final path gets the forward slashes
    // and one trailing separator.
    s_hitCountLogFileDir = AsDirectory(vrxUtility::ExpandRootPath(value));
}

void vrxLogServerSettings::ApplyHitCountLogFileExt(const std::string& value) {
    // Only one leading dot is removed: ".hclf" is stored as "hclf", and "..x" as ".x".
    s_hitCountLogFileExt = (!value.empty() && value.front() == '.') ? value.substr(1) : value;
}

void vrxLogServerSettings::ApplyHeaderParamsList(const std::string& value) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // start runs up to size inclusive, so the piece after the last comma is still read; a trailing
    // comma then yields one empty piece, which is dropped.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        // "Accept, Host" names the header "Host": blanks around a name are no part of it.
        std::size_t begin = start;
        std::size_t end = comma;
        while (begin < end && (value[begin] == ' ' || value[begin] == '\t')) ++begin;
        while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t')) --end;
        // Trace: " Host ,,X-Id\t" gives "Host" and "X-Id". Empty and blank-only pieces are
        // skipped, duplicates are kept, and only spaces and tabs are trimmed.
        if (end > begin) names.push_back(value.substr(begin, end - begin));
        // After the last piece, comma equals size, so start moves past it and the loop ends.
        start = comma + 1;
    }
    // The new list replaces the old one whole, so a reload never keeps names from before.
    s_headerParamsList = std::move(names);
}

void vrxLogServerSettings::ApplyHostName() {
    // The buffer starts zeroed, and gethostname is given one byte less than its size, so the last
    // byte is left for the terminator.
    char buffer[260] = {};
    if (gethostname(buffer, sizeof(buffer) - 1) != 0) {
        vrxSettingsLoader::Warn(MESS_HIT_COUNT_HOST_NAME, kLocalHost);
        s_hostName = kLocalHost;
        return;
    }
    buffer[sizeof(buffer) - 1] = '\0';  // a cut name need not be terminated
    // Only the part before the first dot is kept, and it is lowercased: "Node7.Lan" becomes
    // "node7".
    char* dot = std::strchr(buffer, '.');
    if (dot != nullptr) *dot = '\0';
    for (char* p = buffer; *p != '\0'; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    s_hostName = buffer;
}

// ---- host overrides ----

void vrxLogServerSettings::SetWriteBufferSize(std::int32_t size) {
    // Called after the load, it swaps the value in at once and logs one short line when the value
    // changed.
    ForceHostValue(g_writeBufferSizeOverride, s_writeBufferSize, size);
}

void vrxLogServerSettings::SetTrackHitCount(bool value) {
    ForceHostValue(g_trackHitCountOverride, s_trackHitCount, value);
}

void vrxLogServerSettings::SetSplitLogs(bool value) {
    ForceHostValue(g_splitLogsOverride, s_splitLogs, value);
}

void vrxLogServerSettings::ResetForTesting() {
    s_loggingFileName = kDefaultLoggingFileName;
    s_noScriptFileName = kDefaultNoScriptFileName;
    s_contentFileName = kDefaultContentFileName;
    s_p3p = kDefaultP3P;
    s_hostName = kLocalHost;
    s_hitCountLogFileDir = kDefaultHitCountLogFileDir;
    s_hitCountLogFileExt = kDefaultHitCountLogFileExt;
    s_headerParamsList.clear();
    s_maxHandleCount.store(kDefaultMaxHandleCount);
    s_writeBufferSize.store(kDefaultWriteBufferSize);
    s_heartBeatRate.store(kDefaultHeartBeatRate);
    s_bufferFlushRate.store(kDefaultBufferFlushRate);
    s_fileCheckRate.store(kDefaultFileCheckRate);
    s_hitCountFlushRate.store(kDefaultHitCountFlushRate);
    s_hitCountFlushesPerRotation.store(kDefaultHitCountFlushesPerRotation);
    s_krvIdBackToVersion.store(kDefaultKrvIdBackToVersion);
    s_p3pFrom.store(kP3PFromGlobal);
    s_hitCountMaxSize.store(kDefaultHitCountMaxSize * kHitCountSizeUnit);
    // Every switch except trackfirsttimecookies starts false, so these are reset together in one
    // loop.
    for (std::atomic<bool>* value :
         {&s_logInvalidHits, &s_logTruncatedHits, &s_issueP3P, &s_hostedModel, &s_useMemMappedFile, &s_useLazyFileClose,
          &s_trackHitCount, &s_hitCountLimitBySize, &s_hitCountRotateByFlush, &s_splitLogs, &s_replayInProgress,
          &s_cfgByHit, &s_enableHeaderParams}) {
        value->store(false);
    }
    s_trackFirstTimeCookies.store(true);
    // Only forced is cleared; value and configured are left, since every reader checks forced
    // first.
    for (HostOverride* override : {&g_writeBufferSizeOverride, &g_trackHitCountOverride, &g_splitLogsOverride}) {
        override->forced.store(false);
    }
    // Cleared last, so a following load starts from the restored defaults and with no forced
    // value.
    s_loader.ResetForTesting();
}

// ---- getters: the section is loaded first, then the value is a plain read ----

#define KRV_GET(Type, Name, member)          \
    Type vrxLogServerSettings::Get##Name() { \
        EnsureLoaded();                      \
        return member;                       \
    }
#define KRV_GET_ATOMIC(Type, Name, member)             \
    Type vrxLogServerSettings::Get##Name() {           \
        EnsureLoaded();                                \
        return member.load(std::memory_order_relaxed); \
    }

// String getters hand out references and c_str pointers into the static texts; these stay valid
// until a later load or ResetForTesting writes them.
KRV_GET(const std::string&, LoggingFileName, s_loggingFileName)
KRV_GET(const std::string&, NoScriptFileName, s_noScriptFileName)
KRV_GET(const std::string&, ContentFileName, s_contentFileName)
KRV_GET(const std::string&, P3P, s_p3p)
KRV_GET(const std::string&, TrackVisitorsCookieName, s_trackVisitorsCookieName)
KRV_GET(const char*, HostName, s_hostName.c_str())
KRV_GET(const char*, HitCountLogFileDir, s_hitCountLogFileDir.c_str())
KRV_GET(const char*, HitCountLogFileExt, s_hitCountLogFileExt.c_str())
KRV_GET(const std::vector<std::string>&, HeaderParamsList, s_headerParamsList)

KRV_GET_ATOMIC(std::int32_t, MaxHandleCount, s_maxHandleCount)
KRV_GET_ATOMIC(std::int32_t, WriteBufferSize, s_writeBufferSize)
KRV_GET_ATOMIC(std::int32_t, HeartBeatRate, s_heartBeatRate)
KRV_GET_ATOMIC(std::int32_t, BufferFlushRate, s_bufferFlushRate)
KRV_GET_ATOMIC(std::int32_t, FileCheckRate, s_fileCheckRate)
KRV_GET_ATOMIC(std::int32_t, HitCountFlushRate, s_hitCountFlushRate)
KRV_GET_ATOMIC(std::int32_t, HitCountFlushesPerRotation, s_hitCountFlushesPerRotation)
KRV_GET_ATOMIC(std::int32_t, KRVIdBackToVersion, s_krvIdBackToVersion)
KRV_GET_ATOMIC(std::int32_t, P3PFrom, s_p3pFrom)
KRV_GET_ATOMIC(std::int64_t, HitCountMaxSize, s_hitCountMaxSize)
KRV_GET_ATOMIC(bool, LogInvalidHits, s_logInvalidHits)
KRV_GET_ATOMIC(bool, LogTruncatedHits, s_logTruncatedHits)
KRV_GET_ATOMIC(bool, IssueP3P, s_issueP3P)
KRV_GET_ATOMIC(bool, HostedModel, s_hostedModel)
KRV_GET_ATOMIC(bool, UseMemMappedFile, s_useMemMappedFile)
KRV_GET_ATOMIC(bool, UseLazyFileClose, s_useLazyFileClose)
KRV_GET_ATOMIC(bool, TrackHitCount, s_trackHitCount)
KRV_GET_ATOMIC(bool, HitCountLimitBySize, s_hitCountLimitBySize)
KRV_GET_ATOMIC(bool, HitCountRotateByFlush, s_hitCountRotateByFlush)
KRV_GET_ATOMIC(bool, SplitLogs, s_splitLogs)
KRV_GET_ATOMIC(bool, ReplayInProgress, s_replayInProgress)
KRV_GET_ATOMIC(bool, CfgByHit, s_cfgByHit)
KRV_GET_ATOMIC(bool, TrackFirstTimeCookies, s_trackFirstTimeCookies)
KRV_GET_ATOMIC(bool, EnableHeaderParams, s_enableHeaderParams)

#undef KRV_GET
#undef KRV_GET_ATOMIC
