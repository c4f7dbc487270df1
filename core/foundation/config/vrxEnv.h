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
    // load leaves the object not loaded, so the next call tries again.
    static vrxEnv& Instance();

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

    // Forgets the singleton and the cached root, file name and debug level, so that a test
    // can start over in the same process. Not for use while other threads read settings.
    static void ResetForTesting();

private:
    vrxEnv();
    bool loaded_ = false;  // guarded by the instance lock
};
