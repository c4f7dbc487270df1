/*
 * Holds the "servicemodel" section in statics that start at the compiled defaults and are filled
 * once from vrxEnv through the file-scope vrxSettingsLoader. Each getter calls EnsureLoaded, which
 * reads the loader's flag inline; only while the section is not loaded does it build a
 * vrxServiceModelSettings out of line, whose constructor runs the loader and so Load. Load reads
 * every key with its default and hands it to an Apply step, which expands and normalises paths or
 * checks a number against its rule. A number that breaks its rule is warned about through the
 * loader and replaced by its default. ResetForTesting puts the defaults back and clears the loaded
 * mark.
 */
#include "vrxServiceModelSettings.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "vrxEnv.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxSettingsLoader.h"
#include "vrxUtility.h"

namespace {
// The section name passed to every configuration read in Load.
const char* const kSection = "servicemodel";

// Compiled defaults.
const char* const kDefaultSiteMapFullPath = "%qz_root%/cfg/calderwynsites.lst";
const char* const kDefaultSiteMapBackupDir = "%qz_root%/log";
const char* const kDefaultShortLagLogFileDir = "%qz_root%/shortlag/";
const char* const kDefaultRealtimeLogFileDir = "%qz_root%/realtime/";
const char* const kDefaultSessionCookieName = "QZ_VT_S";
const char* const kDefaultDailyCookieName = "QZ_VT_D";
const char* const kDefaultBusyExtension = "krvbusy";
// Each default passes its own check, so a fallback never fails again: 30 lies in 1..1440, 10 lies
// in 0..120, and 60 and 5 are both in kRotationRates.
constexpr std::int32_t kDefaultSiteMapReloadRate = 30;
constexpr std::int32_t kMaxSiteMapReloadRate = 1440;
// The sleep time accepts 0, unlike the reload rate, whose lowest accepted value is 1.
constexpr std::int32_t kDefaultSiteMapSleepTime = 10;
constexpr std::int32_t kMaxSiteMapSleepTime = 120;
constexpr std::int32_t kDefaultRotationRateStandardLag = 60;
constexpr std::int32_t kDefaultRotationRateShortLag = 5;
constexpr std::int32_t kDefaultRotationRateRealtime = 5;

// Rotation rates in minutes: the divisors of 60 and 1, 2, 4, 6, 8, 12 and 24 hours (3 hours is
// not among them).
constexpr std::array<std::int32_t, 18> kRotationRates = {1,  2,  3,  4,   5,   6,   10,  12,  15,
                                                         20, 30, 60, 120, 240, 360, 480, 720, 1440};

// Linear search of the 18 rates. For example, 180 (3 hours), 0 or any negative value is not found,
// so the rotation-rate Apply steps store their default instead.
bool IsRotationRate(std::int32_t minutes) {
    return std::find(kRotationRates.begin(), kRotationRates.end(), minutes) != kRotationRates.end();
}

// The class lock and the loaded mark of the section.
vrxSettingsLoader s_loader(&vrxServiceModelSettings::Load);

// Takes its argument by value, so callers can move a temporary in; only backslashes change, for
// example "a\\b" becomes "a/b".
std::string Slashes(std::string path) {
    for (char& ch : path) {
        if (ch == '\\') ch = '/';
    }
    return path;
}

// Directory texts get one trailing separator so that file names can be appended.
std::string AsDirectory(std::string path) {
    path = Slashes(std::move(path));
    // An empty text stays empty rather than becoming "/".
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

// Checks a rate against its rule; on failure warns with the key and its default and gives the default.
std::int32_t Checked(bool valid, std::int32_t value, const vrxMessageDef& warning, const char* key,
                     std::int32_t fallback) {
    // The warning gets the key and the default as text. For example, sitemapreloadrate 0 warns
    // with "sitemapreloadrate" and "30" and gives 30. A warning raised inside Load is held by the
    // loader until the load finishes.
    if (valid) return value;
    const std::string text = std::to_string(fallback);
    vrxSettingsLoader::Warn(warning, key, text.c_str());
    return fallback;
}
}  // namespace

// The path defaults are stored unexpanded. Every getter loads before it reads, so readers see the
// expanded form, and ResetForTesting restores these raw texts.
std::string vrxServiceModelSettings::s_siteMapFullPath = kDefaultSiteMapFullPath;
std::string vrxServiceModelSettings::s_siteMapBackupDir = kDefaultSiteMapBackupDir;
std::string vrxServiceModelSettings::s_shortLagLogFileDir = kDefaultShortLagLogFileDir;
std::string vrxServiceModelSettings::s_realtimeLogFileDir = kDefaultRealtimeLogFileDir;
std::string vrxServiceModelSettings::s_trackVisitorsSessionCookieName = kDefaultSessionCookieName;
std::string vrxServiceModelSettings::s_trackVisitorsDailyCookieName = kDefaultDailyCookieName;
// Load never writes this member, so only SetBusyExtension and ResetForTesting change it.
std::string vrxServiceModelSettings::s_busyExtension = kDefaultBusyExtension;

// These initial values are the same defaults Load passes to vrxEnv, so an unset key and a
// never-run Load give equal numbers.
std::atomic<std::int32_t> vrxServiceModelSettings::s_siteMapReloadRate{kDefaultSiteMapReloadRate};
std::atomic<std::int32_t> vrxServiceModelSettings::s_siteMapSleepTime{kDefaultSiteMapSleepTime};
std::atomic<std::int32_t> vrxServiceModelSettings::s_rotationRateStandardLag{kDefaultRotationRateStandardLag};
std::atomic<std::int32_t> vrxServiceModelSettings::s_rotationRateShortLag{kDefaultRotationRateShortLag};
std::atomic<std::int32_t> vrxServiceModelSettings::s_rotationRateRealtime{kDefaultRotationRateRealtime};
std::atomic<bool> vrxServiceModelSettings::s_serviceModel{false};
std::atomic<bool> vrxServiceModelSettings::s_siteMapEnabled{false};
std::atomic<bool> vrxServiceModelSettings::s_siteMapReloadSame{false};
std::atomic<bool> vrxServiceModelSettings::s_siteMapCheckStatus{true};
std::atomic<bool> vrxServiceModelSettings::s_siteMapLockModel{false};
std::atomic<bool> vrxServiceModelSettings::s_trackVisitors{true};

// The load-once guard: EnsureLoadedByGuard builds one of these when the flag is clear. Building it
// runs the loader's EnsureLoaded, which may run Load or pass on a load failure as an exception.
vrxServiceModelSettings::vrxServiceModelSettings() {
    s_loader.EnsureLoaded();
}

vrxServiceModelSettings::~vrxServiceModelSettings() = default;

// Inlined into the getters below, which every hit passes: each is then a read or two.
[[gnu::always_inline]] inline void vrxServiceModelSettings::EnsureLoaded() {
    // Passes this class itself as the guard type, so the first getter ends up in the constructor
    // above.
    s_loader.EnsureLoadedByGuard<vrxServiceModelSettings>();
}

// Runs under the loader's class lock on the first thread that loads. The order of the reads fixes
// the order of the held warnings: reload rate, sleep time, then the standard-lag, short-lag and
// realtime rotation rates. One text buffer is reused because each GetString overwrites it. If a
// read throws, values already applied stay stored, the section stays not loaded, and a later
// getter runs Load again from the top.
void vrxServiceModelSettings::Load() {
    qzConfig& config = vrxEnv::Instance();
    std::string text;

    ApplyServiceModel(config.GetBool("servicemodel", false, kSection));
    ApplySiteMapEnabled(config.GetBool("sitemapenabled", false, kSection));
    ApplySiteMapReloadSame(config.GetBool("sitemapreloadsame", false, kSection));
    ApplySiteMapCheckStatus(config.GetBool("sitemapcheckstatus", true, kSection));
    config.GetString(text, "sitemapfullpath", kDefaultSiteMapFullPath, kSection);
    ApplySiteMapFullPath(text);
    config.GetString(text, "sitemapbackupdir", kDefaultSiteMapBackupDir, kSection);
    ApplySiteMapBackupDir(text);
    ApplySiteMapReloadRate(config.GetInt("sitemapreloadrate", kDefaultSiteMapReloadRate, kSection));
    ApplySiteMapSleepTime(config.GetInt("sitemapsleeptime", kDefaultSiteMapSleepTime, kSection));
    // Read as an integer, so any non-zero value turns it on; for example, 2 gives true.
    ApplySiteMapLockModel(config.GetInt("sitemaplockmodel", 0, kSection) != 0);
    ApplyRotationRateStandardLag(config.GetInt("rotationratestandardlag", kDefaultRotationRateStandardLag, kSection));
    ApplyRotationRateShortLag(config.GetInt("rotationrateshortlag", kDefaultRotationRateShortLag, kSection));
    config.GetString(text, "shortlaglogfiledir", kDefaultShortLagLogFileDir, kSection);
    ApplyShortLagLogFileDir(text);
    ApplyRotationRateRealtime(config.GetInt("rotationraterealtime", kDefaultRotationRateRealtime, kSection));
    config.GetString(text, "realtimelogfiledir", kDefaultRealtimeLogFileDir, kSection);
    ApplyRealtimeLogFileDir(text);
    ApplyTrackVisitors(config.GetBool("trackvisitors", true, kSection));
    config.GetString(text, "trackvisitorssessioncookiename", kDefaultSessionCookieName, kSection);
    ApplyTrackVisitorsSessionCookieName(text);
    config.GetString(text, "trackvisitorsdailycookiename", kDefaultDailyCookieName, kSection);
    ApplyTrackVisitorsDailyCookieName(text);
}

// ---- apply steps ----

void vrxServiceModelSettings::ApplyServiceModel(bool value) {
    // Stores use the default sequentially consistent order; the getters read with relaxed order
    // after the loader's acquire of its loaded flag.
    s_serviceModel.store(value);
}
void vrxServiceModelSettings::ApplySiteMapEnabled(bool value) {
    s_siteMapEnabled.store(value);
}
void vrxServiceModelSettings::ApplySiteMapReloadSame(bool value) {
    s_siteMapReloadSame.store(value);
}
void vrxServiceModelSettings::ApplySiteMapCheckStatus(bool value) {
    s_siteMapCheckStatus.store(value);
}
void vrxServiceModelSettings::ApplySiteMapLockModel(bool value) {
    s_siteMapLockModel.store(value);
}
void vrxServiceModelSettings::ApplyTrackVisitors(bool value) {
    s_trackVisitors.store(value);
}

// The site list path names a file and the backup directory gets "/smap.lst" from the loader:
// both are only expanded.
void vrxServiceModelSettings::ApplySiteMapFullPath(const std::string& value) {
    // The site list path names a file, so no separator is appended to it, and the backup directory
    // likewise gets none.
    s_siteMapFullPath = Slashes(vrxUtility::ExpandRootPath(value));
}
void vrxServiceModelSettings::ApplySiteMapBackupDir(const std::string& value) {
    s_siteMapBackupDir = Slashes(vrxUtility::ExpandRootPath(value));
}
void vrxServiceModelSettings::ApplyShortLagLogFileDir(const std::string& value) {
    // For example, a value that expands to "x\\shortlag" is stored as "x/shortlag/".
    s_shortLagLogFileDir = AsDirectory(vrxUtility::ExpandRootPath(value));
}
void vrxServiceModelSettings::ApplyRealtimeLogFileDir(const std::string& value) {
    s_realtimeLogFileDir = AsDirectory(vrxUtility::ExpandRootPath(value));
}
void vrxServiceModelSettings::ApplyTrackVisitorsSessionCookieName(const std::string& value) {
    // Cookie names are stored as read, with no expansion or check; an empty value is kept.
    s_trackVisitorsSessionCookieName = value;
}
void vrxServiceModelSettings::ApplyTrackVisitorsDailyCookieName(const std::string& value) {
    s_trackVisitorsDailyCookieName = value;
}

void vrxServiceModelSettings::ApplySiteMapReloadRate(std::int32_t value) {
    // Accepts 1..1440; 0 or 1441 warns and stores 30.
    s_siteMapReloadRate.store(Checked(value >= 1 && value <= kMaxSiteMapReloadRate, value,
                                      MESS_INVALID_SITEMAP_RELOAD_RATE_SETTING, "sitemapreloadrate",
                                      kDefaultSiteMapReloadRate));
}

void vrxServiceModelSettings::ApplySiteMapSleepTime(std::int32_t value) {
    // Accepts 0..120; for example, -1 or 121 warns and stores 10.
    s_siteMapSleepTime.store(Checked(value >= 0 && value <= kMaxSiteMapSleepTime, value,
                                     MESS_INVALID_SLEEP_TIME_RATE_SETTING, "sitemapsleeptime",
                                     kDefaultSiteMapSleepTime));
}

void vrxServiceModelSettings::ApplyRotationRateStandardLag(std::int32_t value) {
    // Only the values in kRotationRates are kept; for example, 180 warns and stores 60.
    s_rotationRateStandardLag.store(Checked(IsRotationRate(value), value,
                                            MESS_INVALID_ROTATION_RATE_STANDARD_LAG_SETTING, "rotationratestandardlag",
                                            kDefaultRotationRateStandardLag));
}

void vrxServiceModelSettings::ApplyRotationRateShortLag(std::int32_t value) {
    // The fallback is 5, and 5 is in the list.
    s_rotationRateShortLag.store(Checked(IsRotationRate(value), value, MESS_INVALID_ROTATION_RATE_SHORT_LAG_SETTING,
                                         "rotationrateshortlag", kDefaultRotationRateShortLag));
}

void vrxServiceModelSettings::ApplyRotationRateRealtime(std::int32_t value) {
    s_rotationRateRealtime.store(Checked(IsRotationRate(value), value, MESS_INVALID_ROTATION_RATE_REALTIME_SETTING,
                                         "rotationraterealtime", kDefaultRotationRateRealtime));
}

// ---- host override ----

void vrxServiceModelSettings::SetBusyExtension(const std::string& extension) {
    // Takes neither the loader nor the lock. Since Load never touches this member, a later load
    // keeps the value set here.
    s_busyExtension = extension;
}

void vrxServiceModelSettings::SetSiteMapEnabled(bool value) {
    // Loading first means Load has already run when the override is stored, so Load cannot
    // overwrite it later (until ResetForTesting). If the load throws, nothing is stored and the
    // exception passes on.
    EnsureLoaded();
    s_siteMapEnabled.store(value);
}

// Writes the strings without the class lock and also restores the busy extension, which a reload
// would not put back.
void vrxServiceModelSettings::ResetForTesting() {
    s_siteMapFullPath = kDefaultSiteMapFullPath;
    s_siteMapBackupDir = kDefaultSiteMapBackupDir;
    s_shortLagLogFileDir = kDefaultShortLagLogFileDir;
    s_realtimeLogFileDir = kDefaultRealtimeLogFileDir;
    s_trackVisitorsSessionCookieName = kDefaultSessionCookieName;
    s_trackVisitorsDailyCookieName = kDefaultDailyCookieName;
    s_busyExtension = kDefaultBusyExtension;
    s_siteMapReloadRate.store(kDefaultSiteMapReloadRate);
    s_siteMapSleepTime.store(kDefaultSiteMapSleepTime);
    s_rotationRateStandardLag.store(kDefaultRotationRateStandardLag);
    s_rotationRateShortLag.store(kDefaultRotationRateShortLag);
    s_rotationRateRealtime.store(kDefaultRotationRateRealtime);
    // The four switches that default to false are cleared together; the two that default to true
    // follow.
    for (std::atomic<bool>* value : {&s_serviceModel, &s_siteMapEnabled, &s_siteMapReloadSame, &s_siteMapLockModel}) {
        value->store(false);
    }
    s_siteMapCheckStatus.store(true);
    s_trackVisitors.store(true);
    // Done after the values are restored, so the next getter runs Load on the defaults.
    s_loader.ResetForTesting();
}

// ---- getters ----

#define KRV_GET(Type, Name, member)             \
    Type vrxServiceModelSettings::Get##Name() { \
        EnsureLoaded();                         \
        return member;                          \
    }
// A relaxed read is enough here: the acquire load of the loaded flag in EnsureLoaded already
// orders these reads after Load's stores. The string getters above return references into the
// statics, whose text changes if the section is loaded again.
#define KRV_GET_ATOMIC(Type, Name, member)             \
    Type vrxServiceModelSettings::Get##Name() {        \
        EnsureLoaded();                                \
        return member.load(std::memory_order_relaxed); \
    }

KRV_GET(const std::string&, SiteMapFullPath, s_siteMapFullPath)
KRV_GET(const std::string&, SiteMapBackupDir, s_siteMapBackupDir)
KRV_GET(const std::string&, ShortLagLogFileDir, s_shortLagLogFileDir)
KRV_GET(const std::string&, RealtimeLogFileDir, s_realtimeLogFileDir)
KRV_GET(const std::string&, TrackVisitorsSessionCookieName, s_trackVisitorsSessionCookieName)
KRV_GET(const std::string&, TrackVisitorsDailyCookieName, s_trackVisitorsDailyCookieName)
KRV_GET(const std::string&, BusyExtension, s_busyExtension)
KRV_GET_ATOMIC(std::int32_t, SiteMapReloadRate, s_siteMapReloadRate)
KRV_GET_ATOMIC(std::int32_t, SiteMapSleepTime, s_siteMapSleepTime)
KRV_GET_ATOMIC(std::int32_t, RotationRateStandardLag, s_rotationRateStandardLag)
KRV_GET_ATOMIC(std::int32_t, RotationRateShortLag, s_rotationRateShortLag)
KRV_GET_ATOMIC(std::int32_t, RotationRateRealtime, s_rotationRateRealtime)
KRV_GET_ATOMIC(bool, ServiceModel, s_serviceModel)
KRV_GET_ATOMIC(bool, SiteMapEnabled, s_siteMapEnabled)
KRV_GET_ATOMIC(bool, SiteMapReloadSame, s_siteMapReloadSame)
KRV_GET_ATOMIC(bool, SiteMapCheckStatus, s_siteMapCheckStatus)
KRV_GET_ATOMIC(bool, SiteMapLockModel, s_siteMapLockModel)
KRV_GET_ATOMIC(bool, TrackVisitors, s_trackVisitors)

#undef KRV_GET
#undef KRV_GET_ATOMIC

[[gnu::hot]] bool vrxServiceModelSettings::HostedService() {
    // The && stops early, so when the log server's hosted model is off this call does not load
    // this section at all.
    return vrxLogServerSettings::GetHostedModel() && GetServiceModel();
}

bool vrxServiceModelSettings::HostedSiteMap() {
    // True only when the log server's hosted model, "servicemodel" and "sitemapenabled" are all
    // on.
    return HostedService() && GetSiteMapEnabled();
}
