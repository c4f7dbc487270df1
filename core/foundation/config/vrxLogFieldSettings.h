#pragma once
// Settings of the "logfields" section: which fields the log header names and each log line carries.
// All-static; the section loads once, on the first getter, under the class lock.
#include <atomic>

class vrxLogFieldSettings {
public:
    // Load-once guard: takes the class lock and loads the section when nobody has yet.
    vrxLogFieldSettings();
    virtual ~vrxLogFieldSettings();

    static bool GetLogDate();
    static bool GetLogTime();
    static bool GetLogClientIp();
    static bool GetLogUserName();
    static bool GetLogServerIp();
    static bool GetLogMethod();
    static bool GetLogUriStem();
    static bool GetLogUriQuery();
    static bool GetLogHttpStatus();
    static bool GetLogBytesSent();
    static bool GetLogProtocolVersion();
    static bool GetLogUserAgent();
    static bool GetLogCookie();
    static bool GetLogReferer();
    static bool GetLogKrvId();

    // Plain stores used by the loader.
    static void SetLogDate(bool value);
    static void SetLogTime(bool value);
    static void SetLogClientIp(bool value);
    static void SetLogUserName(bool value);
    static void SetLogServerIp(bool value);
    static void SetLogMethod(bool value);
    static void SetLogUriStem(bool value);
    static void SetLogUriQuery(bool value);
    static void SetLogHttpStatus(bool value);
    static void SetLogBytesSent(bool value);
    static void SetLogProtocolVersion(bool value);
    static void SetLogUserAgent(bool value);
    static void SetLogCookie(bool value);
    static void SetLogReferer(bool value);
    static void SetLogKrvId(bool value);

    // Reads the fifteen switches from the configuration; exceptions of the configuration pass through.
    static void Load();

    // Restores the compiled defaults and marks the section not loaded, so that a test can load
    // it again in the same process. Not for use while other threads read settings.
    static void ResetForTesting();

private:
    // Defined, inline, where the getters are.
    static inline void EnsureLoaded();

    // Each switch is atomic: written once by the loader, read by worker threads without a lock.
    static std::atomic<bool> s_logDate;
    static std::atomic<bool> s_logTime;
    static std::atomic<bool> s_logClientIp;
    static std::atomic<bool> s_logUserName;
    static std::atomic<bool> s_logServerIp;
    static std::atomic<bool> s_logMethod;
    static std::atomic<bool> s_logUriStem;
    static std::atomic<bool> s_logUriQuery;
    static std::atomic<bool> s_logHttpStatus;
    static std::atomic<bool> s_logBytesSent;
    static std::atomic<bool> s_logProtocolVersion;
    static std::atomic<bool> s_logUserAgent;
    static std::atomic<bool> s_logCookie;
    static std::atomic<bool> s_logReferer;
    static std::atomic<bool> s_logKrvId;
};
