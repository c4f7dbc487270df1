// vrxLogHelper's start-up and shut-down, and the renaming of busy files that an earlier run left.
#include <cstdint>
#include <exception>
#include <string>

#include "Clock.h"
#include "ResourceLimit.h"
#include "tsSiteOverview.h"
#include "vrxDebugLog.h"
#include "vrxFileSystem.h"
#include "vrxHeartBeat.h"
#include "vrxHitCountControllerPool.h"
#include "vrxHitCountHeartBeat.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogHelper.h"
#include "vrxLogRecord.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxServiceModelSettings.h"
#include "vrxSiteMapHeartBeat.h"
#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxLogHelper";
constexpr const char* kSiteMapFailed = "Failed to load the SiteMap file.";

[[noreturn]] void ThrowSiteMapFailed() {
    throw whException(kClassName, "StartUp()", __FILE__, __LINE__, 1000, kSiteMapFailed);
}

void RaiseDescriptorLimit() {
    platform::DescriptorLimit limit;
    if (!platform::GetDescriptorLimit(limit) || limit.soft >= limit.hard) return;
    // An unlimited hard limit is not a number the kernel takes for the soft one; the
    // system-wide ceiling on a process's descriptors is, but reading it is not worth it here.
    if (limit.hard == platform::kNoDescriptorLimit) return;
    if (!platform::SetDescriptorSoftLimit(limit.hard)) {
        LogPrintf(2, "The descriptor limit could not be raised from %llu to %llu\n",
                  static_cast<unsigned long long>(limit.soft), static_cast<unsigned long long>(limit.hard));
    }
}

// The directory with exactly one separator before a file name.
std::string InDirectory(const char* directory, const std::string& name) {
    std::string path = directory != nullptr ? directory : "";
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    return path + name;
}

}  // namespace

std::int32_t SiteMapLoad() {
    tsSiteOverview::Init(
        vrxServiceModelSettings::GetSiteMapFullPath(), vrxServiceModelSettings::GetSiteMapBackupDir(),
        vrxServiceModelSettings::GetSiteMapCheckStatus(), vrxServiceModelSettings::GetSiteMapReloadSame(),
        vrxServiceModelSettings::GetSiteMapSleepTime(), vrxServiceModelSettings::GetSiteMapLockModel());
    const std::uint32_t started = platform::TickCount();
    std::int32_t result = tsSiteOverview::Load(true, nullptr);
    LogPrintf(3, "SiteMapLoad(1) time (sec): %4.4f\n", (platform::TickCount() - started) * 0.001);
    if (result == 0) return 0;

    vrxDebugLog::LogMessage(MESS_SITEMAP_USING_BACKUP, vrxServiceModelSettings::GetSiteMapFullPath().c_str(),
                            vrxServiceModelSettings::GetSiteMapBackupDir().c_str());
    result = tsSiteOverview::LoadBackup();
    if (result == 0) return 0;
    vrxDebugLog::LogMessage(MESS_SITEMAP_LOAD_FAILURE);
    return result;
}

void vrxLogHelper::StartUp(bool startHeartBeat, bool lightStart) {
    // The first settings read loads the configuration file.
    const std::int32_t limit = vrxLogServerSettings::GetHostedModel() && vrxLogServerSettings::GetSplitLogs()
                                   ? vrxLogServerSettings::GetMaxHandleCount()
                                   : 1;
    // Thousands of sites with a file each need descriptors: the soft limit goes up to what the
    // system allows, and the pool holds its files within it.
    if (limit > 1) RaiseDescriptorLimit();
    vrxStringBuffer header;
    vrxLogRecord::BuildLogFileHeader(header);
    vrxLogFileControllerPool pool(limit, header.GetText(), "");
    // Not a loaded setting but what the pool made of one: under a heading of its own.
    LogPrintf(2, "Log file handle limit: %s\n", vrxLogFileControllerPool::DescribeHandleLimit().c_str());

    if (lightStart) {
        if (vrxServiceModelSettings::HostedSiteMap() && SiteMapLoad() != 0) ThrowSiteMapFailed();
        return;
    }

    bool logHeartBeat = false;
    bool hitCountHeartBeat = false;
    try {
        if (startHeartBeat) {
            vrxHeartBeat::Start();
            logHeartBeat = true;
        }
        if (vrxLogServerSettings::GetTrackHitCount()) {
            vrxHitCountControllerPool hitCounts;
            vrxHitCountHeartBeat::Start();
            hitCountHeartBeat = true;
            RecoverBusyHitCountFiles();
        }
        if (vrxServiceModelSettings::HostedService()) {
            if (vrxServiceModelSettings::GetSiteMapEnabled()) {
                if (SiteMapLoad() != 0) ThrowSiteMapFailed();
                vrxSiteMapHeartBeat::Start();
            }
            RecoverBusyLogFiles();
        }
    } catch (...) {
        // The host never shuts down a collector whose start failed: threads left running here
        // would outlive it.
        if (hitCountHeartBeat) vrxHitCountHeartBeat::Stop();
        if (logHeartBeat) vrxHeartBeat::Stop();
        throw;
    }
}

void vrxLogHelper::ShutDown(bool stopHeartBeat, bool lightStart) {
    if (lightStart) {
        if (vrxServiceModelSettings::HostedSiteMap()) vrxSiteMapHeartBeat::Stop();
        return;
    }
    if (stopHeartBeat) vrxHeartBeat::Stop();
    // Hit counting and the site map are stopped even when a log file fails to close; that
    // failure is thrown on last.
    std::exception_ptr failure;
    try {
        vrxLogFileControllerPool::ShutDown();
    } catch (...) {
        failure = std::current_exception();
    }
    if (vrxLogServerSettings::GetTrackHitCount()) {
        vrxHitCountHeartBeat::Stop();
        vrxHitCountControllerPool::ShutDown();
    }
    if (vrxServiceModelSettings::HostedSiteMap()) vrxSiteMapHeartBeat::Stop();
    if (failure) std::rethrow_exception(failure);
}

void vrxLogHelper::RecoverBusyLogFiles() {
    const char* busy = vrxServiceModelSettings::GetBusyExtension().c_str();
    RecoverBusyFiles(vrxLogRotationSettings::GetLogFileDir().c_str(), busy, "log");
    RecoverBusyFiles(vrxServiceModelSettings::GetRealtimeLogFileDir().c_str(), busy, "log");
}

void vrxLogHelper::RecoverBusyHitCountFiles() {
    // The pool's own directory: it falls back to the root's "log" directory when the
    // configured one cannot be made, and writes its busy files there.
    const std::string extension = vrxLogServerSettings::GetHitCountLogFileExt();
    const std::string busy = extension + "busy";
    RecoverBusyFiles(vrxHitCountControllerPool::GetDirectory().c_str(), busy.c_str(), extension.c_str());
}

void vrxLogHelper::RecoverBusyFiles(const char* directory, const char* busyExtension, const char* finalExtension) {
    if (directory == nullptr || *directory == '\0' || busyExtension == nullptr || *busyExtension == '\0' ||
        finalExtension == nullptr) {
        return;
    }
    const std::string pattern = std::string("*.") + busyExtension;
    vrxFileInfoList files;
    if (vrxFileSystem::FindFiles(directory, pattern.c_str(), &files, false) != 0) return;

    for (const vrxFileInfo& file : files) {
        const std::string name = file.GetPath();
        const std::string busyPath = InDirectory(directory, name);
        if (file.GetSize() == 0) {
            vrxFileSystem::DeleteFile(busyPath.c_str());
            continue;
        }
        const std::string::size_type dot = name.rfind('.');
        const std::string finalPath = InDirectory(directory, name.substr(0, dot + 1) + finalExtension);
        vrxFileSystem::MoveBusyFile(busyPath.c_str(), finalPath.c_str());
    }
}
