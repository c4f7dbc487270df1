#pragma once
// The process-wide configuration: finds the installation root and the configuration file
// through the environment (or the registry store when a variable is unset) and loads the
// file once, on first use.
#include <cstddef>
#include <string>

#include "qzConfig.h"

class vrxEnv : public qzConfig {
public:
    // The one configuration object, created and loaded on first use. Throws whException
    // (1011 configuration file missing or unreadable, 1012 "QZ_ROOT" set nowhere). A failed
    // load leaves the object not loaded, and a later call tries again. Only the process's first
    // load (its start-up) makes the file's three attempts with their waits; after a failure
    // the load is tried at most once a second in the process, once, without waiting, by the
    // one caller that claims the attempt, and every other call meanwhile throws the last
    // failure at once. A failure to read the file is also said on standard error with the
    // system's reason and the user the process runs as: once, then at most once a minute
    // while it lasts.
    static vrxEnv& Instance();
    // Throws the last failure when the configuration is not loaded and its next attempt is
    // not due yet; takes no lock that an attempt holds. The settings classes call it before
    // they take their own lock.
    static void ThrowIfRetryNotDue();

    // What the process does while the file cannot be read, said on standard error beside the
    // failure, without a full stop: a host that serves no requests says its own (a static
    // text, set before the first load). The default is the request hosts'.
    static void SetWhileUnreadable(const char* text);

    // Loads the configuration file at path read-only; throws 1011 on failure.
    using qzConfig::Load;
    void Load(const char* path);
    bool IsLoaded() const;

    // Installation root as read ("QZ_ROOT"); throws 1012 when it is set nowhere.
    static const char* GetRoot();
    // "QZ_CFGFILE", or "krv.cfg".
    static const char* GetConfigFileName();
    // root + separator + "cfg/" + configuration-file name.
    static std::string GetConfigFilePath();
    // "QZ_DEBUG_LEVEL", or the empty text.
    static const char* GetDebugLevelText();
    // Always false: the rotation getters read without locking.
    static bool LocksEnabled();
    // Fills buffer with the named setting from the environment (a variable set to an empty
    // text counts) or, when the variable is unset, from the registry store. Gives false when
    // present in neither.
    static bool GetSetting(const char* name, char* buffer, std::size_t size);

    // Makes the next attempt due at once, as it is a second after a failure (tests only).
    static void MakeRetryDueForTesting();
    // Forgets the singleton, the cached root, file name and debug level and the failures, so
    // that a test can start over in the same process (its next load is a start-up's again).
    // Not for use while other threads read settings.
    static void ResetForTesting();

private:
    vrxEnv();
    bool loaded_ = false;  // guarded by the instance lock
};
