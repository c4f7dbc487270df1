#pragma once
// Settings of the "servicemodel" section: the hosted service model switch, the site map (where the
// list lies, its working copy, how and how often it is reloaded), the rotation rates and directories
// of the standard-lag, short-lag and realtime logs, the visitor-tracking cookies; plus the busy-file
// extension, which is no configuration key. All-static; loads once on the first getter.
#include <atomic>
#include <cstdint>
#include <string>

class vrxServiceModelSettings {
public:
    // Load-once guard: takes the class lock and loads the section when nobody has yet.
    vrxServiceModelSettings();
    virtual ~vrxServiceModelSettings();

    static const std::string& GetSiteMapFullPath();
    static const std::string& GetSiteMapBackupDir();
    static const std::string& GetShortLagLogFileDir();
    static const std::string& GetRealtimeLogFileDir();
    static const std::string& GetTrackVisitorsSessionCookieName();
    static const std::string& GetTrackVisitorsDailyCookieName();
    static const std::string& GetBusyExtension();

    static std::int32_t GetSiteMapReloadRate();
    static std::int32_t GetSiteMapSleepTime();
    static std::int32_t GetRotationRateStandardLag();
    static std::int32_t GetRotationRateShortLag();
    static std::int32_t GetRotationRateRealtime();

    static bool GetServiceModel();
    // The hosted service model: "hostedmodel" of the "logserver" section and "servicemodel" on.
    static bool HostedService();
    // The hosted service model with the site map ("sitemapenabled") on.
    static bool HostedSiteMap();
    static bool GetSiteMapEnabled();
    static bool GetSiteMapReloadSame();
    static bool GetSiteMapCheckStatus();
    static bool GetSiteMapLockModel();
    static bool GetTrackVisitors();

    // Host override, called before start-up: the extension that log files carry while written.
    // No key sets it, so the section is not loaded first.
    static void SetBusyExtension(const std::string& extension);
    // Host override, called before start-up by a host that never looks a site up (the piped-log
    // rotator): the section is loaded first, then "sitemapenabled" is stored unchecked, so
    // that its start-up loads no site list.
    static void SetSiteMapEnabled(bool value);

    // Reads every key of the section; only the load-once guard calls it.
    static void Load();

    // Restores the compiled defaults and marks the section not loaded, so that a test can load
    // it again in the same process. Not for use while other threads read settings.
    static void ResetForTesting();

private:
    // Defined, inline, where the getters are.
    static inline void EnsureLoaded();

    static void ApplyServiceModel(bool value);
    static void ApplySiteMapEnabled(bool value);
    static void ApplySiteMapReloadSame(bool value);
    static void ApplySiteMapCheckStatus(bool value);
    static void ApplySiteMapLockModel(bool value);
    static void ApplyTrackVisitors(bool value);
    static void ApplySiteMapFullPath(const std::string& value);
    static void ApplySiteMapBackupDir(const std::string& value);
    static void ApplyShortLagLogFileDir(const std::string& value);
    static void ApplyRealtimeLogFileDir(const std::string& value);
    static void ApplyTrackVisitorsSessionCookieName(const std::string& value);
    static void ApplyTrackVisitorsDailyCookieName(const std::string& value);
    static void ApplySiteMapReloadRate(std::int32_t value);
    static void ApplySiteMapSleepTime(std::int32_t value);
    static void ApplyRotationRateStandardLag(std::int32_t value);
    static void ApplyRotationRateShortLag(std::int32_t value);
    static void ApplyRotationRateRealtime(std::int32_t value);

    // Texts are written only while loading (under the class lock, before the loaded mark is
    // released), and the busy extension only by the host before start-up; afterwards all are read.
    static std::string s_siteMapFullPath;
    static std::string s_siteMapBackupDir;
    static std::string s_shortLagLogFileDir;
    static std::string s_realtimeLogFileDir;
    static std::string s_trackVisitorsSessionCookieName;
    static std::string s_trackVisitorsDailyCookieName;
    static std::string s_busyExtension;

    // Numbers and switches are atomic so worker threads read them without a lock.
    static std::atomic<std::int32_t> s_siteMapReloadRate;
    static std::atomic<std::int32_t> s_siteMapSleepTime;
    static std::atomic<std::int32_t> s_rotationRateStandardLag;
    static std::atomic<std::int32_t> s_rotationRateShortLag;
    static std::atomic<std::int32_t> s_rotationRateRealtime;
    static std::atomic<bool> s_serviceModel;
    static std::atomic<bool> s_siteMapEnabled;
    static std::atomic<bool> s_siteMapReloadSame;
    static std::atomic<bool> s_siteMapCheckStatus;
    static std::atomic<bool> s_siteMapLockModel;
    static std::atomic<bool> s_trackVisitors;
};
