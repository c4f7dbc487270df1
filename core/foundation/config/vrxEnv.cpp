#include "vrxEnv.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Registry.h"
#include "vrxCriticalSection.h"
#include "vrxExceptionController.h"
#include "vrxFileSystem.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

const vrxMessageText kLoadFailed{1011, "Failed to load the required configuration file: %s"};
const vrxMessageText kNotSet{1012, "The environment variable (%s) is not set."};
constexpr const char* kSourceFile = "./src/vrxenv";
constexpr std::size_t kSettingSize = 4096;

// One lock per process-wide value, made on first use (before any thread can race for it,
// since the first use is itself under the C++ static-initialisation guard).
vrxCriticalSection& InstanceLock() {
    static vrxCriticalSection lock(0);
    return lock;
}
vrxCriticalSection& RootLock() {
    static vrxCriticalSection lock(0);
    return lock;
}
vrxCriticalSection& FileNameLock() {
    static vrxCriticalSection lock(0);
    return lock;
}
vrxCriticalSection& DebugLevelLock() {
    static vrxCriticalSection lock(0);
    return lock;
}

vrxEnv* g_instance KRV_GUARDED_BY(InstanceLock()) = nullptr;
std::string g_root KRV_GUARDED_BY(RootLock());  // never changes once known
bool g_rootKnown KRV_GUARDED_BY(RootLock()) = false;
std::string g_fileName KRV_GUARDED_BY(FileNameLock());  // never changes once known
bool g_fileNameKnown KRV_GUARDED_BY(FileNameLock()) = false;
std::string g_debugLevel KRV_GUARDED_BY(DebugLevelLock());  // never changes once known
bool g_debugLevelKnown KRV_GUARDED_BY(DebugLevelLock()) = false;

// Set while this thread reports a failure of Instance: the report may come back here (the
// debug log reads its settings through Instance), and must then not report again.
thread_local bool t_reporting = false;

}  // namespace

vrxEnv::vrxEnv() = default;

vrxEnv& vrxEnv::Instance() {
    vrxLockGuard guard(&InstanceLock());
    try {
        if (g_instance == nullptr) g_instance = new vrxEnv();
        if (!g_instance->loaded_) {
            const std::string path = GetConfigFilePath();
            g_instance->Load(path.c_str());
        }
    } catch (const whException& e) {
        if (!t_reporting) {
            t_reporting = true;
            vrxExceptionController::ProcessException(e, vrxMethodContext("vrxEnv", "Instance()"));
            t_reporting = false;
        }
        throw;
    }
    return *g_instance;
}

void vrxEnv::Load(const char* path) {
    if (loaded_) {
        qzConfig::Close(false);
        loaded_ = false;
    }
    if (qzConfig::Load(path, kRead) == 1) {
        loaded_ = true;
        return;
    }
    // The system's reason goes with the path: a missing file, a folder closed to this
    // process's user and a folder in the file's place each want another mend.
    std::string named = path != nullptr ? path : "";
    const std::string reason = vrxFileSystem::WhyUnreadable(named.c_str());
    if (!reason.empty()) named += " (" + reason + ")";
    throw whException("vrxEnv", "Load()", kSourceFile, __LINE__, vrxFormattedMessage(kLoadFailed, named.c_str()));
}

bool vrxEnv::IsLoaded() const {
    return loaded_;
}

const char* vrxEnv::GetRoot() {
    vrxLockGuard guard(&RootLock());
    if (!g_rootKnown) {
        char buffer[kSettingSize];
        if (!GetSetting("QZ_ROOT", buffer, sizeof buffer))
            throw whException("vrxEnv", "GetRoot()", kSourceFile, __LINE__, vrxFormattedMessage(kNotSet, "QZ_ROOT"));
        g_root = buffer;
        // A "\\" is a separator in every path built from the root (the expanded log paths
        // turn it into "/"); normalised once here, so that all of them name the same root.
        for (char& c : g_root)
            if (c == '\\') c = '/';
        g_rootKnown = true;
    }
    return g_root.c_str();
}

const char* vrxEnv::GetConfigFileName() {
    vrxLockGuard guard(&FileNameLock());
    if (!g_fileNameKnown) {
        char buffer[kSettingSize];
        g_fileName = GetSetting("QZ_CFGFILE", buffer, sizeof buffer) ? buffer : "krv.cfg";
        g_fileNameKnown = true;
    }
    return g_fileName.c_str();
}

std::string vrxEnv::GetConfigFilePath() {
    std::string path = GetRoot();
    if (!vrxUtility::EndsWithSeparator(path.c_str())) path.push_back('/');
    path += "cfg/";
    path += GetConfigFileName();
    return path;
}

const char* vrxEnv::GetDebugLevelText() {
    vrxLockGuard guard(&DebugLevelLock());
    if (!g_debugLevelKnown) {
        char buffer[kSettingSize];
        g_debugLevel = GetSetting("QZ_DEBUG_LEVEL", buffer, sizeof buffer) ? buffer : "";
        g_debugLevelKnown = true;
    }
    return g_debugLevel.c_str();
}

bool vrxEnv::LocksEnabled() {
    return false;
}

bool vrxEnv::GetSetting(const char* name, char* buffer, std::size_t size) {
    if (name == nullptr || buffer == nullptr || size == 0) return false;
    if (const char* value = std::getenv(name)) {
        // An overlong variable is cut, always terminated.
        std::size_t n = std::strlen(value);
        if (n > size - 1) n = size - 1;
        std::memcpy(buffer, value, n);
        buffer[n] = '\0';
        return true;
    }
    std::string value;
    if (!platform::Registry::ReadString(platform::Registry::kProductKey, name, value)) return false;
    if (value.size() + 1 > size) return false;  // a value that does not fit counts as absent
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    return true;
}

void vrxEnv::ResetForTesting() {
    vrxLockGuard guard(&InstanceLock());
    delete g_instance;
    g_instance = nullptr;
    {
        vrxLockGuard g(&RootLock());
        g_root.clear();
        g_rootKnown = false;
    }
    {
        vrxLockGuard g(&FileNameLock());
        g_fileName.clear();
        g_fileNameKnown = false;
    }
    {
        vrxLockGuard g(&DebugLevelLock());
        g_debugLevel.clear();
        g_debugLevelKnown = false;
    }
}
