#include "vrxEnv.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "Clock.h"
#include "Registry.h"
#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxFileSystem.h"
#include "vrxRepeatReport.h"
#include "vrxRetryPacer.h"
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

// Leaf lock of the last failure, which callers that find no attempt due throw again; held
// only to copy it, never while a load is tried.
vrxCriticalSection& FailureLock() {
    static vrxCriticalSection lock(0);
    return lock;
}

vrxEnv* g_instance KRV_GUARDED_BY(InstanceLock()) = nullptr;
// The process's first load is its start-up's: it alone may wait between its attempts.
bool g_startUpTried KRV_GUARDED_BY(InstanceLock()) = false;
// Set while the configuration is not loaded after a failed load; read without a lock.
std::atomic<bool> g_failing{false};
// When the next load may be tried (at most once a second after a failure).
vrxRetryPacer g_retry;
std::optional<whException> g_lastFailure KRV_GUARDED_BY(FailureLock());
// Says an unreadable file once, then at most once a minute with the failed attempts' count.
// Never destroyed, like the singleton.
vrxRepeatReport& UnreadableReport() {
    static auto* report = new vrxRepeatReport;
    return *report;
}
std::string g_root KRV_GUARDED_BY(RootLock());  // never changes once known
bool g_rootKnown KRV_GUARDED_BY(RootLock()) = false;
std::string g_fileName KRV_GUARDED_BY(FileNameLock());  // never changes once known
bool g_fileNameKnown KRV_GUARDED_BY(FileNameLock()) = false;
std::string g_debugLevel KRV_GUARDED_BY(DebugLevelLock());  // never changes once known
bool g_debugLevelKnown KRV_GUARDED_BY(DebugLevelLock()) = false;

// What the process does while the file cannot be read, as its host says it (a static text,
// set before the first load; atomic only so that no reader can see it torn).
std::atomic<const char*> g_whileUnreadable{"Requests are served without the collector until it loads"};

// Set while this thread reports a failure of Instance: the report may come back here (the
// debug log reads its settings through Instance), and must then not report again.
thread_local bool t_reporting = false;

// The account the process runs as, which is what needs read access to the file.
std::string ProcessUser() {
    const uid_t uid = ::geteuid();
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    std::string user;
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name != nullptr)
        user = std::string(found->pw_name) + " ";
    return user + "(uid " + std::to_string(uid) + ")";
}

// Says on standard error, beside the load's failure (1011, said once per process with the
// path and the system's reason), who cannot read the file and what the process does meanwhile:
// the log cannot exist without it. The repeats, at most once a minute, name the file and the
// reason again, since the failure itself is not said twice.
void ReportUnreadable(const std::string& path, int error) {
    const std::uint64_t count = UnreadableReport().Note("configuration file");
    if (count == 0) return;
    std::string text;
    if (count > 1) {
        text = "The configuration file " + path + " still cannot be read (" + vrxFileSystem::ErrorText(error) +
               "): " + std::to_string(count) + " failed attempts since the last report. ";
    }
    text += "The process (pid " + std::to_string(::getpid()) + ") runs as user " + ProcessUser() +
            ", who needs read access to the configuration file. " + g_whileUnreadable.load(std::memory_order_relaxed) +
            "; it is tried again at most once a second.";
    vrxDebugLog::WriteToConsole(EscapeControlCharacters(text.c_str()).c_str());
}

void RememberFailure(const whException& e) {
    vrxLockGuard guard(FailureLock());
    g_lastFailure = e;
}

[[noreturn]] void ThrowLastFailure() {
    std::optional<whException> failure;
    {
        vrxLockGuard guard(FailureLock());
        failure = g_lastFailure;
    }
    if (failure) throw *failure;
    // A failure is always remembered before it is marked; this only keeps the caller safe.
    throw whException("vrxEnv", "Instance()", kSourceFile, __LINE__,
                      vrxFormattedMessage(kLoadFailed, "(the configuration file)"));
}

}  // namespace

vrxEnv::vrxEnv() = default;

void vrxEnv::SetWhileUnreadable(const char* text) {
    g_whileUnreadable.store(text, std::memory_order_relaxed);
}

void vrxEnv::ThrowIfRetryNotDue() {
    if (!g_failing.load(std::memory_order_acquire)) return;
    if (g_retry.IsDue(platform::MonotonicMs())) return;
    ThrowLastFailure();
}

vrxEnv& vrxEnv::Instance() {
    ThrowIfRetryNotDue();
    vrxLockGuard guard(&InstanceLock());
    // Set when this call's attempt could not read the file: the path and the system's reason.
    std::optional<std::pair<std::string, int>> unreadable;
    try {
        if (g_instance == nullptr) g_instance = new vrxEnv();
        if (!g_instance->loaded_) {
            // Of the callers that found the attempt due, one tries; the others had their turn.
            if (g_failing.load(std::memory_order_acquire) && !g_retry.TryClaim(platform::MonotonicMs()))
                ThrowLastFailure();
            g_instance->SetOpenAttempts(g_startUpTried ? 1 : 3);
            g_startUpTried = true;
            std::string path;
            try {
                path = GetConfigFilePath();
                g_instance->Load(path.c_str());
            } catch (const whException& e) {
                RememberFailure(e);
                g_retry.Defer(platform::MonotonicMs());
                g_failing.store(true, std::memory_order_release);
                if (e.GetMessageNumber() == kLoadFailed.GetNumber())
                    unreadable.emplace(path, g_instance->GetLastOpenError());
                throw;
            }
            g_failing.store(false, std::memory_order_release);
            UnreadableReport().Forget();
        }
    } catch (const whException& e) {
        if (!t_reporting) {
            t_reporting = true;
            vrxExceptionController::ProcessException(e, vrxMethodContext("vrxEnv", "Instance()"));
            t_reporting = false;
        }
        if (unreadable) ReportUnreadable(unreadable->first, unreadable->second);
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
    // process's user and a folder in the file's place each want another mend. It is the
    // reason of the open that failed, the one the reports of the retries give too.
    const std::string named = vrxFileSystem::PathWithReason(path, GetLastOpenError());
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

void vrxEnv::MakeRetryDueForTesting() {
    g_retry.Reset();
}

void vrxEnv::ResetForTesting() {
    vrxLockGuard guard(&InstanceLock());
    delete g_instance;
    g_instance = nullptr;
    g_startUpTried = false;
    g_failing.store(false);
    g_retry.Reset();
    UnreadableReport().Forget();
    {
        vrxLockGuard g(FailureLock());
        g_lastFailure.reset();
    }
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
