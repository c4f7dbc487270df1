/*
 * Keeps the auditlog section's values in file-local statics. A load-once loader fills them by
 * calling Load the first time any getter or the override runs. Load reads each key through vrxEnv
 * and hands it to the Apply helpers, which turn raw text and numbers into the stored form. The raw
 * size numbers are kept as read, so SetLimitBySizeMethod can rerun the size rules after it changes
 * the method.
 */
#include "qzAuditSettings.h"

#include <strings.h>

#include "ThreadSafety.h"
#include "vrxEnv.h"
#include "vrxSettingsLoader.h"

namespace {

constexpr const char* kSection = "auditlog";

constexpr std::int32_t kDefaultMaxKB = 1000;
constexpr std::int32_t kDefaultTrimKB = 10;
constexpr std::int32_t kRotateTrimKB = 2000001;  // above any valid maximum: never trims

// Written only by Load and the host override (under the class lock, before worker threads
// run); read without a lock once the loader's acquire read has seen the section loaded.
bool s_fileEnabled = true;
bool s_systemEnabled = false;
std::int32_t s_debugLevel = 1;
std::int32_t s_systemDebugLevel = 2;
bool s_limitBySize = false;
std::int32_t s_method = qzAuditSettings::kMethodRotate;
std::int32_t s_readMaxKB = kDefaultMaxKB;  // as read, so the size rules can be applied again
std::int32_t s_readTrimKB = kDefaultTrimKB;
std::int32_t s_maxKB = kDefaultMaxKB;
std::int32_t s_trimKB = kRotateTrimKB;
std::string s_fileName = "krv.audit";
std::string s_prefix = "krv";
std::string s_ext = ".audit";

// EnsureLoaded on this loader is what runs Load; ClassLock is the lock that the override and the
// test reset take.
vrxSettingsLoader s_loader(&qzAuditSettings::Load);

}  // namespace

// Every getter has this shape: load on first use, then return the static as it stands.
bool qzAuditSettings::GetFileEnabled() {
    s_loader.EnsureLoaded();
    return s_fileEnabled;
}
bool qzAuditSettings::GetSystemEnabled() {
    s_loader.EnsureLoaded();
    return s_systemEnabled;
}
std::int32_t qzAuditSettings::GetDebugLevel() {
    s_loader.EnsureLoaded();
    return s_debugLevel;
}
std::int32_t qzAuditSettings::GetSystemDebugLevel() {
    s_loader.EnsureLoaded();
    return s_systemDebugLevel;
}
bool qzAuditSettings::GetAuditLimitBySize() {
    s_loader.EnsureLoaded();
    return s_limitBySize;
}
std::int32_t qzAuditSettings::GetAuditLimitBySizeMethod() {
    s_loader.EnsureLoaded();
    return s_method;
}
std::int32_t qzAuditSettings::GetAuditMaxSize() {
    s_loader.EnsureLoaded();
    return s_maxKB;
}
std::int32_t qzAuditSettings::GetAuditTrimSize() {
    s_loader.EnsureLoaded();
    return s_trimKB;
}
const std::string& qzAuditSettings::GetAuditFileName() {
    s_loader.EnsureLoaded();
    return s_fileName;
}
const std::string& qzAuditSettings::GetAuditFileNamePrefix() {
    s_loader.EnsureLoaded();
    return s_prefix;
}
const std::string& qzAuditSettings::GetAuditFileNameExt() {
    s_loader.EnsureLoaded();
    return s_ext;
}

bool qzAuditSettings::IsLoaded() {
    return s_loader.IsLoaded();
}

void qzAuditSettings::SetLimitBySizeMethod(const char* method) {
    // Loading comes first because a load that ran after the override would set the method from the
    // file, and the forced value would be lost.
    s_loader.EnsureLoaded();
    platform::MutexLock guard(s_loader.ClassLock());
    // A null method becomes empty text, which ApplyMethod ignores, so only the size rules are
    // rerun.
    ApplyMethod(method != nullptr ? method : "");
    // The trim size depends on the method: a forced "truncate" after a "rotate" load would
    // otherwise keep the rotate trim size, and truncation would never cut the file.
    ApplySizeRules();
}

void qzAuditSettings::Load() {
    vrxEnv& env = vrxEnv::Instance();
    std::string text;

    env.GetString(text, "type", "krv", kSection);
    ApplyType(text);

    s_debugLevel = env.GetInt("debuglevel", 1, kSection);
    s_systemDebugLevel = env.GetInt("systemdebuglevel", 2, kSection);
    s_limitBySize = env.GetBool("auditlimitbysize", false, kSection);
    // The method is applied before the sizes are read because ApplySizeRules picks its limits by
    // the method.
    env.GetString(text, "auditlimitbysizemethod", "rotate", kSection);
    ApplyMethod(text);

    s_readMaxKB = env.GetInt("auditmaxsize", kDefaultMaxKB, kSection);
    s_readTrimKB = env.GetInt("audittrimsize", kDefaultTrimKB, kSection);
    ApplySizeRules();

    std::string name;
    std::string prefix;
    std::string ext;
    // An empty name makes ApplyFileNames build the name from prefix and extension, which gives
    // krv.audit with the defaults.
    env.GetString(name, "auditfilename", "", kSection);
    env.GetString(prefix, "auditfilenameprefix", "krv", kSection);
    env.GetString(ext, "auditfilenameext", ".audit", kSection);
    ApplyFileNames(name, prefix, ext);
}

// Matching ignores case; any text other than system or both, empty text included, means audit file
// only.
void qzAuditSettings::ApplyType(const std::string& type) {
    if (strcasecmp(type.c_str(), "system") == 0) {
        s_fileEnabled = false;
        s_systemEnabled = true;
    } else if (strcasecmp(type.c_str(), "both") == 0) {
        s_fileEnabled = true;
        s_systemEnabled = true;
    } else {
        s_fileEnabled = true;
        s_systemEnabled = false;
    }
}

// Unknown text leaves the method as it is, so a bad value in the file keeps rotate, the default.
void qzAuditSettings::ApplyMethod(const std::string& method) {
    if (strcasecmp(method.c_str(), "truncate") == 0) {
        s_method = kMethodTruncate;
    } else if (strcasecmp(method.c_str(), "rotate") == 0) {
        s_method = kMethodRotate;
    }
}

// With truncate, max 500 and trim 600 fall back to 1000 and 10, because the trim must be below the
// max. Max 5 and trim 3 keep trim 3 but take max 1000, because 5 is below the 10 KB floor. The
// order check uses the raw values before either is range-checked. Rotate keeps a valid max and
// sets the trim above every valid max.
void qzAuditSettings::ApplySizeRules() {
    const std::int32_t m = s_readMaxKB;
    const std::int32_t t = s_readTrimKB;
    const bool maxValid = m >= 10 && m <= 2000000;
    if (s_method == kMethodTruncate) {
        if (t >= m) {
            s_maxKB = kDefaultMaxKB;
            s_trimKB = kDefaultTrimKB;
        } else {
            s_maxKB = maxValid ? m : kDefaultMaxKB;
            s_trimKB = (t >= 1 && t <= 1000) ? t : kDefaultTrimKB;
        }
    } else {
        s_maxKB = maxValid ? m : kDefaultMaxKB;
        s_trimKB = kRotateTrimKB;
    }
}

void qzAuditSettings::ApplyFileNames(const std::string& name, const std::string& prefix, const std::string& ext) {
    const std::string::size_type dot = name.find('.');
    if (!name.empty() && dot != std::string::npos) {
        s_fileName = name;
        s_prefix = name.substr(0, dot);
        s_ext = name.substr(dot);
    } else {
        s_prefix = prefix;
        s_ext = ext;
        s_fileName = prefix + ext;
    }
}

// The values restored here match the statics' initial values, so the next load starts from the
// same state as a fresh process.
void qzAuditSettings::ResetForTesting() {
    platform::MutexLock guard(s_loader.ClassLock());
    s_fileEnabled = true;
    s_systemEnabled = false;
    s_debugLevel = 1;
    s_systemDebugLevel = 2;
    s_limitBySize = false;
    s_method = kMethodRotate;
    s_readMaxKB = kDefaultMaxKB;
    s_readTrimKB = kDefaultTrimKB;
    s_maxKB = kDefaultMaxKB;
    s_trimKB = kRotateTrimKB;
    s_fileName = "krv.audit";
    s_prefix = "krv";
    s_ext = ".audit";
    // Cleared last, so the next getter reloads on top of the defaults just restored.
    s_loader.ResetForTesting();
}
