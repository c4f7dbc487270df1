/*
 * Holds the process-wide cookie settings in static fields that start at compiled defaults, and
 * fills them once from the "cookieserver" section of the configuration that vrxEnv::Instance
 * gives. Every getter and the constructor first go through the shared settings loader, which runs
 * Load and then LogSettings. Load reads each key with its compiled default, checks the expiry and
 * version against allowed values, warns through the loader and falls back to a default where a
 * value is refused. Text values are plain strings; numbers and switches are atomics.
 */
#include "vrxCookieSettings.h"

#include <strings.h>

#include <cstdio>

#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxExceptionController.h"
#include "vrxMessageDef.h"
#include "vrxSettingsLoader.h"
#include "vrxTimeFuncs.h"
#include "whException.h"

namespace {
// Passed to every lookup; the configuration matches section names without regard to the case of
// A-Z.
const char* const kSection = "cookieserver";

// Compiled defaults. The built-in magic code is only ever compared with, never written out.
const char* const kDefaultCookieName = "CALDERWYN_ID";
const char* const kDefaultPath = "/";
const char* const kDefaultDomain = "";
const char* const kDefaultExpirationType = "seconds";
const char* const kDefaultExpirationDate = "01-01-2010";
const char* const kBuiltInMagicCode = "Q7KX2M9RVD4T";
const char* const kDefaultOptOutCookieName = "QZLOPTOUT";
constexpr std::int32_t kDefaultExpirationSeconds = 315360000;  // ten years of 365 days
constexpr std::int32_t kOneHour = 3600;
constexpr std::int32_t kDefaultCookieVersion = 1;

// The class lock and the loaded mark of the section; the thread that loads it writes the
// report right after its warnings.
vrxSettingsLoader s_loader(&vrxCookieSettings::Load, &vrxCookieSettings::LogSettings);

// Gives a switch's report text; the relaxed load matches how the getters read the switches.
const char* Flag(const std::atomic<bool>& value) {
    return value.load(std::memory_order_relaxed) ? "true" : "false";
}
}  // namespace

// These initial values must match ResetForTesting, which restores the same defaults; change both
// together.
std::string vrxCookieSettings::s_cookieName = kDefaultCookieName;
std::string vrxCookieSettings::s_path = kDefaultPath;
std::string vrxCookieSettings::s_domain = kDefaultDomain;
std::string vrxCookieSettings::s_expirationDate = kDefaultExpirationDate;
std::string vrxCookieSettings::s_expiresAttribute;
std::string vrxCookieSettings::s_magicCode = kBuiltInMagicCode;
std::string vrxCookieSettings::s_optOutCookieName = kDefaultOptOutCookieName;
std::atomic<std::int32_t> vrxCookieSettings::s_expirationSeconds{kDefaultExpirationSeconds};
std::atomic<std::int32_t> vrxCookieSettings::s_expirationType{ExpirationSeconds};
std::atomic<std::int32_t> vrxCookieSettings::s_cookieVersion{kDefaultCookieVersion};
std::atomic<bool> vrxCookieSettings::s_enabled{true};
std::atomic<bool> vrxCookieSettings::s_validateCookie{true};
std::atomic<bool> vrxCookieSettings::s_validateOldCookie{false};
std::atomic<bool> vrxCookieSettings::s_reissueBadCookie{true};
std::atomic<bool> vrxCookieSettings::s_secure{false};
std::atomic<bool> vrxCookieSettings::s_includePath{true};
std::atomic<bool> vrxCookieSettings::s_useOptOutCookie{true};

// Constructing an object only triggers the load-once guard; the object holds no state of its own.
vrxCookieSettings::vrxCookieSettings() {
    s_loader.EnsureLoaded();
}

vrxCookieSettings::~vrxCookieSettings() = default;

// Inlined into the getters below, which every hit passes: each is then a read or two.
[[gnu::always_inline]] inline void vrxCookieSettings::EnsureLoaded() {
    s_loader.EnsureLoaded();
}

// Each lookup passes the compiled default, so an absent key leaves the setting at its default; one
// string is reused for every text read.
void vrxCookieSettings::Load() {
    qzConfig& config = vrxEnv::Instance();
    std::string text;

    config.GetString(text, "cookiename", kDefaultCookieName, kSection);
    SetCookieName(text);
    config.GetString(text, "path", kDefaultPath, kSection);
    SetPath(text);
    config.GetString(text, "domain", kDefaultDomain, kSection);
    SetDomain(text);
    SetEnabled(config.GetBool("enabled", true, kSection));

    config.GetString(text, "expirationtype", kDefaultExpirationType, kSection);
    // The type is compared without regard to case; any other text, including an empty one, gives
    // ExpirationNone, and the seconds and date fields then keep their earlier values.
    if (strcasecmp(text.c_str(), "seconds") == 0) {
        SetExpirationType(ExpirationSeconds);
        // GetInt takes the leading decimal number and clamps it to 32 bits. For example, -5 is
        // refused and becomes 315360000, while 600 is kept but warned about, being under 3600.
        std::int32_t seconds = config.GetInt("expirationseconds", kDefaultExpirationSeconds, kSection);
        if (seconds < 0) {
            vrxSettingsLoader::Warn(MESS_COOKIE_EXP_LESS_THAN_ZERO);
            seconds = kDefaultExpirationSeconds;
        } else if (seconds < kOneHour) {
            vrxSettingsLoader::Warn(MESS_COOKIE_EXP_LESS_THAN_HOUR);  // allowed, but worth a word
        }
        SetExpirationSeconds(seconds);
    } else if (strcasecmp(text.c_str(), "date") == 0) {
        SetExpirationType(ExpirationDate);
        config.GetString(text, "expirationdate", kDefaultExpirationDate, kSection);
        // With null outputs, ParseDate only checks the text. A refused date is replaced before
        // SetExpirationDate runs, so the expires attribute is always built from a date that
        // parsed.
        if (!vrxTimeFuncs::ParseDate(text.c_str(), nullptr, nullptr, nullptr)) {
            vrxSettingsLoader::Warn(MESS_COOKIE_EXP_INVALID, kDefaultExpirationDate);
            text = kDefaultExpirationDate;
        }
        SetExpirationDate(text);
    } else {
        SetExpirationType(ExpirationNone);
    }

    std::int32_t version = config.GetInt("cookieversion", kDefaultCookieVersion, kSection);
    // Only versions 1 and 2 pass; for example, 0 or 3 is warned about and stored as 1.
    if (version != 1 && version != 2) {
        vrxSettingsLoader::Warn(MESS_COOKIE_VERSION_INVALID);
        version = kDefaultCookieVersion;
    }
    SetCookieVersion(version);

    // The built-in code is still stored when it is found; the only consequence is the warning
    // below.
    config.GetString(text, "magiccode", kBuiltInMagicCode, kSection);
    SetMagicCode(text);
    if (text == kBuiltInMagicCode) {
        // The argument stays empty: the code itself never reaches a log.
        vrxSettingsLoader::Warn(MESS_COOKIE_MAGIC_CODE, "");
    }

    // The remaining switches are stored as read, without range checks.
    SetValidateCookie(config.GetBool("validatecookie", true, kSection));
    SetValidateOldCookie(config.GetBool("validateoldcookie", false, kSection));
    SetReissueBadCookie(config.GetBool("reissuebadcookie", true, kSection));
    SetSecure(config.GetBool("secure", false, kSection));
    SetIncludePath(config.GetBool("includepath", true, kSection));
    SetUseOptOutCookie(config.GetBool("useoptoutcookie", true, kSection));
    config.GetString(text, "optoutcookiename", kDefaultOptOutCookieName, kSection);
    SetOptOutCookieName(text);
}

// Strings go through EscapeControlCharacters and switches print as true or false. The report
// covers only the keys listed here, not every setting.
void vrxCookieSettings::LogSettings() {
    // Values are escaped one by one; only the report's own line breaks stay line breaks.
    auto text = [](const std::string& value) { return EscapeControlCharacters(value.c_str()); };

    std::string report;
    report += "\ncookiename: " + text(s_cookieName);
    report += "\ncookieversion: " + std::to_string(s_cookieVersion.load());
    report += "\nsecure: ";
    report += Flag(s_secure);
    if (s_expirationType.load() == ExpirationSeconds) {
        report += "\nexpirationtype: seconds\nexpirationseconds: " + std::to_string(s_expirationSeconds.load());
    } else {
        report += "\nexpirationtype: date\nexpirationdate: " + text(s_expirationDate);
    }
    report += "\nenabled: ";
    report += Flag(s_enabled);
    report += "\npath: " + text(s_path);
    report += "\nmagiccode: ";  // never the code itself
    report += "\nvalidatecookie: ";
    report += Flag(s_validateCookie);
    report += "\nreissuebadcookie: ";
    report += Flag(s_reissueBadCookie);
    vrxDebugLog::LogMessageRaw(MESS_COOKIE_SETTINGS, report.c_str());
}

// Parses the date into month, day and year, looks up the weekday, and always uses 23:59:59 GMT as
// the time. For example, "01-01-2010" gives "expires=Fri, 01-Jan-2010 23:59:59 GMT". A null or
// unparsable date gives an empty string, and snprintf cuts anything longer than the 64-byte
// buffer.
std::string vrxCookieSettings::BuildExpiresAttribute(const char* date) {
    int month = 0;
    int day = 0;
    int year = 0;
    if (date == nullptr || !vrxTimeFuncs::ParseDate(date, &month, &day, &year)) return std::string();
    const int weekday = vrxTimeFuncs::GetDayOfWeek(month, day, year);
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "expires=%s, %.2d-%s-%.2d %.2d:%.2d:%.2d GMT",
                  vrxTimeFuncs::GetDayName(weekday), day, vrxTimeFuncs::GetMonthName(month), year, 23, 59, 59);
    return buffer;
}

// ---- setters: plain stores ----

void vrxCookieSettings::SetCookieName(const std::string& value) {
    s_cookieName = value;
}
void vrxCookieSettings::SetPath(const std::string& value) {
    s_path = value;
}
void vrxCookieSettings::SetDomain(const std::string& value) {
    s_domain = value;
}
void vrxCookieSettings::SetMagicCode(const std::string& value) {
    s_magicCode = value;
}
void vrxCookieSettings::SetOptOutCookieName(const std::string& value) {
    s_optOutCookieName = value;
}
// The expires attribute is rebuilt here so it follows the date. A later SetExpiresAttribute call
// overrides it until the date is set again.
void vrxCookieSettings::SetExpirationDate(const std::string& value) {
    s_expirationDate = value;
    SetExpiresAttribute(BuildExpiresAttribute(value.c_str()));
}
void vrxCookieSettings::SetExpiresAttribute(const std::string& value) {
    s_expiresAttribute = value;
}
void vrxCookieSettings::SetExpirationSeconds(std::int32_t value) {
    s_expirationSeconds.store(value);
}
void vrxCookieSettings::SetExpirationType(std::int32_t value) {
    s_expirationType.store(value);
}
void vrxCookieSettings::SetCookieVersion(std::int32_t value) {
    s_cookieVersion.store(value);
}
void vrxCookieSettings::SetEnabled(bool value) {
    s_enabled.store(value);
}
void vrxCookieSettings::SetValidateCookie(bool value) {
    s_validateCookie.store(value);
}
void vrxCookieSettings::SetValidateOldCookie(bool value) {
    s_validateOldCookie.store(value);
}
void vrxCookieSettings::SetReissueBadCookie(bool value) {
    s_reissueBadCookie.store(value);
}
void vrxCookieSettings::SetSecure(bool value) {
    s_secure.store(value);
}
void vrxCookieSettings::SetIncludePath(bool value) {
    s_includePath.store(value);
}
void vrxCookieSettings::SetUseOptOutCookie(bool value) {
    s_useOptOutCookie.store(value);
}

// The expires attribute is cleared rather than rebuilt, so it stays empty until a date is set
// again. The loader reset comes last, so the next getter runs Load against the restored defaults.
void vrxCookieSettings::ResetForTesting() {
    s_cookieName = kDefaultCookieName;
    s_path = kDefaultPath;
    s_domain = kDefaultDomain;
    s_expirationDate = kDefaultExpirationDate;
    s_expiresAttribute.clear();
    s_magicCode = kBuiltInMagicCode;
    s_optOutCookieName = kDefaultOptOutCookieName;
    s_expirationSeconds.store(kDefaultExpirationSeconds);
    s_expirationType.store(ExpirationSeconds);
    s_cookieVersion.store(kDefaultCookieVersion);
    s_enabled.store(true);
    s_validateCookie.store(true);
    s_validateOldCookie.store(false);
    s_reissueBadCookie.store(true);
    s_secure.store(false);
    s_includePath.store(true);
    s_useOptOutCookie.store(true);
    s_loader.ResetForTesting();
}

// ---- getters ----

#define KRV_GET(Type, Name, member)       \
    Type vrxCookieSettings::Get##Name() { \
        EnsureLoaded();                   \
        return member;                    \
    }
// Each atomic getter is a single relaxed load. Two getters read one after the other are not
// ordered with respect to a concurrent setter, so a reader may see a mix of old and new values.
#define KRV_GET_ATOMIC(Type, Name, member)             \
    Type vrxCookieSettings::Get##Name() {              \
        EnsureLoaded();                                \
        return member.load(std::memory_order_relaxed); \
    }

// The text getters return references to the static strings. A reference stays valid for the whole
// process, but it shows whatever a later text setter writes.
KRV_GET(const std::string&, CookieName, s_cookieName)
KRV_GET(const std::string&, Path, s_path)
KRV_GET(const std::string&, Domain, s_domain)
KRV_GET(const std::string&, ExpirationDate, s_expirationDate)
KRV_GET(const std::string&, ExpiresAttribute, s_expiresAttribute)
KRV_GET(const std::string&, MagicCode, s_magicCode)
KRV_GET(const std::string&, OptOutCookieName, s_optOutCookieName)
KRV_GET_ATOMIC(std::int32_t, ExpirationSeconds, s_expirationSeconds)
KRV_GET_ATOMIC(std::int32_t, ExpirationType, s_expirationType)
KRV_GET_ATOMIC(std::int32_t, CookieVersion, s_cookieVersion)
KRV_GET_ATOMIC(bool, Enabled, s_enabled)
KRV_GET_ATOMIC(bool, ValidateCookie, s_validateCookie)
KRV_GET_ATOMIC(bool, ValidateOldCookie, s_validateOldCookie)
KRV_GET_ATOMIC(bool, ReissueBadCookie, s_reissueBadCookie)
KRV_GET_ATOMIC(bool, Secure, s_secure)
KRV_GET_ATOMIC(bool, IncludePath, s_includePath)
KRV_GET_ATOMIC(bool, UseOptOutCookie, s_useOptOutCookie)

#undef KRV_GET
#undef KRV_GET_ATOMIC
