/*
 * Holds the fifteen on/off switches of the "logfields" section as atomics that start true. The
 * first getter of any switch loads the whole section through the shared loader, which calls Load.
 * Load reads each key with a default of true and stores it through the matching setter. Setters
 * only store, so a value set before that first getter is replaced when the section loads.
 * ResetForTesting puts every switch back to true and then clears the loaded mark, so the next
 * getter loads again.
 */
#include "vrxLogFieldSettings.h"

#include <initializer_list>

#include "vrxEnv.h"
#include "vrxSettingsLoader.h"

namespace {
// Passed as the section of every key that Load reads.
const char* const kSection = "logfields";

// The class lock and the loaded mark of the section.
vrxSettingsLoader s_loader(&vrxLogFieldSettings::Load);
}  // namespace

// Compiled defaults: every field is on until the section loads, and again after ResetForTesting.
std::atomic<bool> vrxLogFieldSettings::s_logDate{true};
std::atomic<bool> vrxLogFieldSettings::s_logTime{true};
std::atomic<bool> vrxLogFieldSettings::s_logClientIp{true};
std::atomic<bool> vrxLogFieldSettings::s_logUserName{true};
std::atomic<bool> vrxLogFieldSettings::s_logServerIp{true};
std::atomic<bool> vrxLogFieldSettings::s_logMethod{true};
std::atomic<bool> vrxLogFieldSettings::s_logUriStem{true};
std::atomic<bool> vrxLogFieldSettings::s_logUriQuery{true};
std::atomic<bool> vrxLogFieldSettings::s_logHttpStatus{true};
std::atomic<bool> vrxLogFieldSettings::s_logBytesSent{true};
std::atomic<bool> vrxLogFieldSettings::s_logProtocolVersion{true};
std::atomic<bool> vrxLogFieldSettings::s_logUserAgent{true};
std::atomic<bool> vrxLogFieldSettings::s_logCookie{true};
std::atomic<bool> vrxLogFieldSettings::s_logReferer{true};
std::atomic<bool> vrxLogFieldSettings::s_logKrvId{true};

// Construction only triggers the load; the object holds no state of its own, since every switch is
// static.
vrxLogFieldSettings::vrxLogFieldSettings() {
    s_loader.EnsureLoaded();
}

vrxLogFieldSettings::~vrxLogFieldSettings() = default;

// Inlined into the getters below, which every hit passes: each is then a read or two.
[[gnu::always_inline]] inline void vrxLogFieldSettings::EnsureLoaded() {
    s_loader.EnsureLoadedByGuard<vrxLogFieldSettings>();
}

// When Instance throws (1011, 1012), no switch has been touched yet, so a failed load leaves all
// fifteen at their previous values.
void vrxLogFieldSettings::Load() {
    qzConfig& config = vrxEnv::Instance();
    // Any value but true/false/1/0 keeps the field on: a log without a field is the surprise.
    SetLogDate(config.GetBool("logdate", true, kSection));
    SetLogTime(config.GetBool("logtime", true, kSection));
    SetLogClientIp(config.GetBool("logclientip", true, kSection));
    SetLogUserName(config.GetBool("logusername", true, kSection));
    SetLogServerIp(config.GetBool("logserverip", true, kSection));
    SetLogMethod(config.GetBool("logmethod", true, kSection));
    SetLogUriStem(config.GetBool("loguristem", true, kSection));
    SetLogUriQuery(config.GetBool("loguriquery", true, kSection));
    SetLogHttpStatus(config.GetBool("loghttpstatus", true, kSection));
    SetLogBytesSent(config.GetBool("logBytessent", true, kSection));
    SetLogProtocolVersion(config.GetBool("logprotocolversion", true, kSection));
    SetLogUserAgent(config.GetBool("loguseragent", true, kSection));
    SetLogCookie(config.GetBool("logcookie", true, kSection));
    SetLogReferer(config.GetBool("logreferer", true, kSection));
    SetLogKrvId(config.GetBool("logkrvid", true, kSection));
}

void vrxLogFieldSettings::ResetForTesting() {
    for (std::atomic<bool>* value :
         {&s_logDate, &s_logTime, &s_logClientIp, &s_logUserName, &s_logServerIp, &s_logMethod, &s_logUriStem,
          &s_logUriQuery, &s_logHttpStatus, &s_logBytesSent, &s_logProtocolVersion, &s_logUserAgent, &s_logCookie,
          &s_logReferer, &s_logKrvId}) {
        value->store(true, std::memory_order_relaxed);
    }
    // The loaded mark is cleared only after the defaults are back, so a load that follows starts
    // from true for every field.
    s_loader.ResetForTesting();
}

// Each pair of accessors: the getter runs EnsureLoaded before reading, so the first getter of any
// field loads the section, while the setter stores without loading. The relaxed load orders
// nothing by itself; any ordering against the loader's stores comes from EnsureLoaded.
#define KRV_LOGFIELD_ACCESSORS(Name, member)            \
    bool vrxLogFieldSettings::Get##Name() {             \
        EnsureLoaded();                                 \
        return member.load(std::memory_order_relaxed);  \
    }                                                   \
    void vrxLogFieldSettings::Set##Name(bool value) {   \
        member.store(value, std::memory_order_relaxed); \
    }

KRV_LOGFIELD_ACCESSORS(LogDate, s_logDate)
KRV_LOGFIELD_ACCESSORS(LogTime, s_logTime)
KRV_LOGFIELD_ACCESSORS(LogClientIp, s_logClientIp)
KRV_LOGFIELD_ACCESSORS(LogUserName, s_logUserName)
KRV_LOGFIELD_ACCESSORS(LogServerIp, s_logServerIp)
KRV_LOGFIELD_ACCESSORS(LogMethod, s_logMethod)
KRV_LOGFIELD_ACCESSORS(LogUriStem, s_logUriStem)
KRV_LOGFIELD_ACCESSORS(LogUriQuery, s_logUriQuery)
KRV_LOGFIELD_ACCESSORS(LogHttpStatus, s_logHttpStatus)
KRV_LOGFIELD_ACCESSORS(LogBytesSent, s_logBytesSent)
KRV_LOGFIELD_ACCESSORS(LogProtocolVersion, s_logProtocolVersion)
KRV_LOGFIELD_ACCESSORS(LogUserAgent, s_logUserAgent)
KRV_LOGFIELD_ACCESSORS(LogCookie, s_logCookie)
KRV_LOGFIELD_ACCESSORS(LogReferer, s_logReferer)
KRV_LOGFIELD_ACCESSORS(LogKrvId, s_logKrvId)

#undef KRV_LOGFIELD_ACCESSORS
