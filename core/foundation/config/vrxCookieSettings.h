#pragma once
// Settings of the "cookieserver" section: whether a visitor cookie is issued, its name, path, domain,
// expiry and version, the key of its check value (the magic code), validation and reissue of bad
// cookies, the secure flag and the opt-out cookie. All-static; loads once on the first getter and then
// reports its values once (never the magic code).
#include <atomic>
#include <cstdint>
#include <string>

class vrxCookieSettings {
public:
    // Expiration types, as GetExpirationType gives them.
    static constexpr std::int32_t ExpirationDate = 0;
    static constexpr std::int32_t ExpirationSeconds = 1;
    static constexpr std::int32_t ExpirationNone = 2;

    // Load-once guard: under the class lock, loads the section, marks it loaded and writes the report.
    vrxCookieSettings();
    virtual ~vrxCookieSettings();

    static const std::string& GetCookieName();
    static const std::string& GetPath();
    static const std::string& GetDomain();
    static const std::string& GetExpirationDate();
    static const std::string& GetExpiresAttribute();  // "expires=Fri, 01-Jan-2010 23:59:59 GMT" or empty
    static const std::string& GetMagicCode();
    static const std::string& GetOptOutCookieName();

    static std::int32_t GetExpirationSeconds();
    static std::int32_t GetExpirationType();
    static std::int32_t GetCookieVersion();

    static bool GetEnabled();
    static bool GetValidateCookie();
    static bool GetValidateOldCookie();
    static bool GetReissueBadCookie();
    static bool GetSecure();
    static bool GetIncludePath();
    static bool GetUseOptOutCookie();

    // Plain stores without checks; they do not load the section. The text setters are for the loader
    // and the start-up thread only; the numbers and switches are atomic and may be set at any time
    // (the Apache request record switches "secure" off from worker threads).
    static void SetCookieName(const std::string& value);
    static void SetPath(const std::string& value);
    static void SetDomain(const std::string& value);
    static void SetMagicCode(const std::string& value);
    static void SetOptOutCookieName(const std::string& value);
    static void SetExpirationDate(const std::string& value);  // also rebuilds the expires attribute
    static void SetExpiresAttribute(const std::string& value);
    static void SetExpirationSeconds(std::int32_t value);
    static void SetExpirationType(std::int32_t value);
    static void SetCookieVersion(std::int32_t value);
    static void SetEnabled(bool value);
    static void SetValidateCookie(bool value);
    static void SetValidateOldCookie(bool value);
    static void SetReissueBadCookie(bool value);
    static void SetSecure(bool value);
    static void SetIncludePath(bool value);
    static void SetUseOptOutCookie(bool value);

    // Reads every key of the section; only the load-once guard calls it.
    static void Load();
    // Writes the information report of the loaded values (the magic code is never in it).
    static void LogSettings();

    // The expires attribute for a month-day-year date text; empty when the text is no valid date.
    static std::string BuildExpiresAttribute(const char* date);

    // Restores the compiled defaults and marks the section not loaded, so that a test can load
    // it again in the same process. Not for use while other threads read settings.
    static void ResetForTesting();

private:
    // Defined, inline, where the getters are.
    static inline void EnsureLoaded();

    static std::string s_cookieName;
    static std::string s_path;
    static std::string s_domain;
    static std::string s_expirationDate;
    static std::string s_expiresAttribute;
    static std::string s_magicCode;
    static std::string s_optOutCookieName;

    static std::atomic<std::int32_t> s_expirationSeconds;
    static std::atomic<std::int32_t> s_expirationType;
    static std::atomic<std::int32_t> s_cookieVersion;
    static std::atomic<bool> s_enabled;
    static std::atomic<bool> s_validateCookie;
    static std::atomic<bool> s_validateOldCookie;
    static std::atomic<bool> s_reissueBadCookie;
    static std::atomic<bool> s_secure;
    static std::atomic<bool> s_includePath;
    static std::atomic<bool> s_useOptOutCookie;
};
