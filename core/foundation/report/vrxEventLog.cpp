#include "vrxEventLog.h"

#include <algorithm>
#include <string>

#include "Registry.h"
#include "SystemLog.h"
#include "ThreadSafety.h"
#include "qzAuditSettings.h"
#include "vrxEnv.h"
#include "vrxMessageEntry.h"

std::atomic<bool> vrxEventLog::registered_{false};

namespace {

constexpr const char* kSourceName = "KRV";
constexpr const char* kLogName = "Application";
constexpr const char* kEventlogKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog";
constexpr std::size_t kPathLimit = 260;
constexpr std::size_t kEventText = 8191;
constexpr std::uint32_t kCategoryCount = 10;  // the message categories, "Cookie" to "Service Model"

platform::Mutex g_registerLock;  // the one-time registration; registered_ is set under it

platform::SystemLogPriority PriorityOf(int level) {
    switch (level) {
        case 1: return platform::SystemLogPriority::Warning;
        case 2: return platform::SystemLogPriority::Information;
        default: return platform::SystemLogPriority::Error;
    }
}

}  // namespace

void vrxEventLog::Register() {
    if (!qzAuditSettings::GetSystemEnabled()) return;

    std::string messageFile;
    try {
        std::string path = vrxEnv::GetRoot();
        if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
        path += "bin/vrxeventmsg.dll";
        if (path.size() < kPathLimit) messageFile = path;
    } catch (...) {
        // Without a root the file path stays empty; the entries still describe the source.
    }

    const std::string logKey = std::string(kEventlogKey) + "\\" + kLogName;
    const std::string sourceKey = logKey + "\\" + kSourceName;
    if (platform::Registry::CreateKey(sourceKey)) {
        platform::Registry::WriteValue(sourceKey, "EventMessageFile",
                                       platform::RegistryValue::MakeExpandString(messageFile));
        platform::Registry::WriteValue(sourceKey, "CategoryMessageFile",
                                       platform::RegistryValue::MakeExpandString(messageFile));
        platform::Registry::WriteValue(sourceKey, "CategoryCount", platform::RegistryValue::MakeNumber(kCategoryCount));
        platform::Registry::WriteValue(sourceKey, "TypesSupported", platform::RegistryValue::MakeNumber(7));
    }

    platform::RegistryValue sources;
    if (platform::Registry::ReadValue(logKey, "Sources", sources) &&
        sources.type == platform::RegistryValue::Type::MultiString) {
        if (std::find(sources.list.begin(), sources.list.end(), kSourceName) == sources.list.end()) {
            sources.list.emplace_back(kSourceName);
            platform::Registry::WriteValue(logKey, "Sources", platform::RegistryValue::MakeMultiString(sources.list));
        }
    }
}

bool vrxEventLog::Report(const vrxMessageDef& entry, const char* a1, const char* a2, const char* a3, const char* a4,
                         const char* a5) {
    const char* args[5] = {a1, a2, a3, a4, a5};
    return ReportPrepared(entry, args, true);
}

bool vrxEventLog::ReportPrepared(const vrxMessageDef& entry, const char* const args[5], bool escape) {
    try {
        if (!registered_.load(std::memory_order_acquire)) {
            platform::MutexLock guard(g_registerLock);
            if (!registered_.load(std::memory_order_acquire)) {
                // One attempt per process, successful or not; a failure never stops reporting.
                try {
                    Register();
                } catch (...) {
                }
                registered_.store(true, std::memory_order_release);
            }
        }

        const int level = entry.GetLevel();
        if (level > qzAuditSettings::GetSystemDebugLevel() && level != vrxMessageDef::kAlways) return false;

        // Appended piece by piece: GCC 12 at -O3 takes the chained operator+ for an overlapping
        // copy (-Wrestrict), which -Werror turns into a failed build.
        std::string text = "[";
        text += std::to_string(entry.GetId());
        text += ' ';
        text += entry.GetCategory().GetName();
        text += "] ";
        text += vrxMessageEntry::Format(entry, args, escape, kEventText, true);
        platform::SystemLogWrite(PriorityOf(level), text);
        return true;
    } catch (...) {
        // The caller is the debug log: nothing here may throw back into it.
        return false;
    }
}
