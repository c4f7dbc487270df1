// vrxLogHelper's start-up and shut-down, the site list that a light start could not load and
// its requests load again, and the renaming of busy files that an earlier run left.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "Clock.h"
#include "ResourceLimit.h"
#include "tsSiteOverview.h"
#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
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
#include "vrxMessageEntry.h"
#include "vrxRepeatReport.h"
#include "vrxRetryPacer.h"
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

// A light start's process whose site list did not load: its requests load it again, one of
// them at most once a second (a light start runs no site-map heartbeat that could).
std::atomic<bool> g_siteListMissing{false};
vrxRetryPacer g_siteListRetry;

// What the start-up reads now, for a host that waits for it (ReportStartUpHeldUp).
enum class StartUpRead {
    kNothing,
    kConfiguration,
    kSiteList,
    kBackup
};
struct StartUpReading {
    StartUpRead what = StartUpRead::kNothing;
    std::string path;
};
vrxCriticalSection g_readingLock{0};
StartUpReading g_reading KRV_GUARDED_BY(g_readingLock);

void NoteReading(StartUpRead what, const std::string& path) {
    vrxLockGuard guard(g_readingLock);
    g_reading.what = what;
    g_reading.path = path;
}

// Names a file as the start-up's read for as long as the scope lasts (a request's attempt at a
// missing list names it too: no start-up runs then, and nobody asks).
class ReadingScope {
public:
    ReadingScope(StartUpRead what, const std::string& path) { NoteReading(what, path); }
    ~ReadingScope() { NoteReading(StartUpRead::kNothing, std::string()); }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;
};

// What a file looked like to a failed attempt: a list that is still the same (device, inode,
// size, modification and change times; a chmod changes the last) fails the same way, and
// reading 50,000 sites again for nothing would cost the request a second.
struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileStamp Of(const std::string& path) {
        FileStamp stamp;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return stamp;
        stamp.present = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified = st.st_mtim;
        stamp.changed = st.st_ctim;
        return stamp;
    }
    bool operator==(const FileStamp& other) const {
        return present == other.present && device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// The list and the newest backup that an attempt falls back to.
struct ListStamps {
    FileStamp list;
    FileStamp backup;

    static ListStamps Now() {
        ListStamps stamps;
        const std::string& list = vrxServiceModelSettings::GetSiteMapFullPath();
        {
            const ReadingScope reading(StartUpRead::kSiteList, list);
            stamps.list = FileStamp::Of(list);
        }
        const std::string backup = tsSiteOverview::MakeBackupName(vrxServiceModelSettings::GetSiteMapBackupDir());
        const ReadingScope reading(StartUpRead::kBackup, backup);
        stamps.backup = FileStamp::Of(backup);
        return stamps;
    }
    bool operator==(const ListStamps& other) const { return list == other.list && backup == other.backup; }
};

// What the load of the list and that of its newest backup gave.
struct SiteListResult {
    std::int32_t list = 0;
    std::string listWhy;
    std::int32_t backup = 0;
    std::string backupWhy;
};

// Held by the one attempt that runs (the start-up's or a request's), so that a request that
// claims the next second while a slow attempt still reads goes on instead of waiting for the
// loader; guards what the last failed attempt found.
vrxCriticalSection g_siteListAttemptLock{0};
// The files as the last failed attempt found them, and the list's code, when reading them again
// would fail the same way; none after a failure that may pass with the same files (a backup
// folder that could not be made, a file that could not be opened).
struct FailedAttempt {
    ListStamps stamps;
    SiteListResult result;
};
std::optional<FailedAttempt> g_failed KRV_GUARDED_BY(g_siteListAttemptLock);
// The host's own log (httpd's error log), set before the start-up; may be null.
std::atomic<vrxLogHelper::HostReport> g_hostReport{nullptr};

// Says the failed list once, then at most once a minute with the attempts' count. Never
// destroyed: a request may still report while the process ends.
vrxRepeatReport& SiteListReport() {
    static auto* report = new vrxRepeatReport;
    return *report;
}

// What a load's result code means, for the operator; why, when the load gave one, says more
// (which file could not be opened and the system's reason, or the text of an error).
std::string SiteListFailureText(std::int32_t code, const std::string& why) {
    std::string text = "code " + std::to_string(code);
    const char* meaning = tsSiteListCheckText(code);
    switch (code) {
        case -1: meaning = "the list does not exist"; break;
        case 1: meaning = "the backup directory cannot be made, or the load failed"; break;
        case kSiteListOpenFailed: meaning = "the list cannot be opened"; break;
        case kSiteListSeekFailed: meaning = "the list cannot be read"; break;
        case kSiteListNoFields: meaning = "a data line comes before the Fields line"; break;
        case kSiteListBadValue: meaning = "a value cannot be read"; break;
        default: break;
    }
    if (!why.empty()) meaning = why.c_str();
    if (meaning != nullptr && *meaning != '\0') text += std::string(": ") + meaning;
    return text;
}

// A message-table entry, as one line, to the host's own log.
void ReportToHost(const vrxMessageDef& entry, const char* a1, const char* a2 = nullptr, const char* a3 = nullptr) {
    if (const vrxLogHelper::HostReport host = g_hostReport.load(std::memory_order_acquire)) {
        const char* const args[5] = {a1, a2, a3, nullptr, nullptr};
        host(entry.GetLevel(), vrxMessageEntry::Format(entry, args, true, 4000).c_str());
    }
}

// A message-table entry to the audit file and, as one line, to the host's own log.
void ReportSiteList(const vrxMessageDef& entry, const char* a1, const char* a2 = nullptr, const char* a3 = nullptr) {
    vrxDebugLog::LogMessage(entry, a1, a2, a3);
    ReportToHost(entry, a1, a2, a3);
}

// The list, or else its newest backup: 0, or the code of the last load tried; *result gets
// each load's code and reason. The start-up's load says every step (reportSteps), as it always has.
std::int32_t LoadSiteList(bool reportSteps, SiteListResult* result) {
    const std::string& list = vrxServiceModelSettings::GetSiteMapFullPath();
    const std::string& backupDir = vrxServiceModelSettings::GetSiteMapBackupDir();
    tsSiteOverview::Init(list, backupDir, vrxServiceModelSettings::GetSiteMapCheckStatus(),
                         vrxServiceModelSettings::GetSiteMapReloadSame(),
                         vrxServiceModelSettings::GetSiteMapSleepTime(),
                         vrxServiceModelSettings::GetSiteMapLockModel());
    const std::uint32_t started = platform::TickCount();
    *result = SiteListResult{};
    {
        const ReadingScope reading(StartUpRead::kSiteList, list);
        result->list = tsSiteOverview::Load(true, nullptr, reportSteps, &result->listWhy);
    }
    LogPrintf(3, "SiteMapLoad(1) time (sec): %4.4f\n", (platform::TickCount() - started) * 0.001);
    if (result->list == 0) return 0;

    if (reportSteps) vrxDebugLog::LogMessage(MESS_SITEMAP_USING_BACKUP, list.c_str(), backupDir.c_str());
    {
        const ReadingScope reading(StartUpRead::kBackup, tsSiteOverview::MakeBackupName(backupDir));
        result->backup = tsSiteOverview::LoadBackup(&result->backupWhy);
    }
    if (result->backup == 0) return 0;
    if (reportSteps) vrxDebugLog::LogMessage(MESS_SITEMAP_LOAD_FAILURE);
    return result->backup;
}

// Whether reading the same files again would give the same failure: a list that is missing or
// whose content fails its checks. A backup folder that cannot be made, a copy that cannot be
// opened and a caught failure may pass on the next attempt with the same files.
bool FailsTheSameWithTheSameFiles(std::int32_t listResult) {
    return listResult == -1 || (listResult >= kSiteListEmptyFile && listResult <= kSiteListBadValue);
}

// A light start's process that has no list says so once, then at most once a minute with the
// count of its attempts.
void ReportSiteListMissing(const SiteListResult& result) {
    const std::uint64_t count = SiteListReport().Note("site list");
    if (count == 0) return;
    std::string reason = SiteListFailureText(result.list, result.listWhy);
    if (count > 1) reason += "; " + std::to_string(count) + " failed attempts since the last report";
    const std::string backupReason = SiteListFailureText(result.backup, result.backupWhy);
    ReportSiteList(MESS_SITEMAP_NOT_LOADED, vrxServiceModelSettings::GetSiteMapFullPath().c_str(), reason.c_str(),
                   backupReason.c_str());
}

// One load of the list (or its backup) from the files as `stamps` found them, taken before the
// load, so that a file that changes while it is read is read again next time. A failure keeps
// what it found when the same files would fail again, and the missing list is said (paced).
bool AttemptSiteList(const ListStamps& stamps, bool reportSteps) KRV_REQUIRES(g_siteListAttemptLock) {
    SiteListResult result;
    if (LoadSiteList(reportSteps, &result) == 0) {
        g_failed.reset();
        return true;
    }
    if (FailsTheSameWithTheSameFiles(result.list)) {
        g_failed = FailedAttempt{stamps, result};
    } else {
        g_failed.reset();
    }
    ReportSiteListMissing(result);
    return false;
}

// One attempt of a request: the list is read again only when it (or its backup) changed since
// the last failed attempt; otherwise a stat of each says that nothing did.
[[gnu::cold, gnu::noinline]] void RetrySiteList() KRV_REQUIRES(g_siteListAttemptLock) {
    const ListStamps stamps = ListStamps::Now();
    if (g_failed && g_failed->stamps == stamps) {
        ReportSiteListMissing(g_failed->result);
        return;
    }
    if (!AttemptSiteList(stamps, false)) return;
    g_siteListMissing.store(false, std::memory_order_release);
    SiteListReport().Forget();
    ReportSiteList(MESS_SITEMAP_LOADED, vrxServiceModelSettings::GetSiteMapFullPath().c_str());
}

// The directory with exactly one separator before a file name.
std::string InDirectory(const char* directory, const std::string& name) {
    std::string path = directory != nullptr ? directory : "";
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    return path + name;
}

}  // namespace

std::int32_t SiteMapLoad() {
    SiteListResult result;
    const std::int32_t code = LoadSiteList(true, &result);
    // The start fails with a fixed text: why is said here, at every level.
    if (code != 0) {
        LogPrintf(0,
                  "The site list %s cannot be loaded (%s), nor its newest backup (%s): the collector does not start.\n",
                  EscapeControlCharacters(vrxServiceModelSettings::GetSiteMapFullPath().c_str()).c_str(),
                  SiteListFailureText(result.list, result.listWhy).c_str(),
                  SiteListFailureText(result.backup, result.backupWhy).c_str());
    }
    return code;
}

void vrxLogHelper::SetHostReport(HostReport report) {
    g_hostReport.store(report, std::memory_order_release);
}

void vrxLogHelper::RetrySiteListIfDue() {
    if (!g_siteListMissing.load(std::memory_order_acquire)) return;
    if (!g_siteListRetry.TryClaim(platform::MonotonicMs())) return;
    if (g_siteListAttemptLock.TryLock() != 0) return;  // the last attempt still reads: no wait
    try {
        RetrySiteList();
    } catch (...) {
        g_siteListAttemptLock.Unlock();
        throw;
    }
    g_siteListAttemptLock.Unlock();
}

bool vrxLogHelper::IsSiteListMissing() {
    return g_siteListMissing.load(std::memory_order_acquire);
}

void vrxLogHelper::NoteReadingConfiguration(bool reading) {
    if (!reading) {
        NoteReading(StartUpRead::kNothing, std::string());
        return;
    }
    // The path as the load will find it; a root that is set nowhere fails the load itself.
    std::string path;
    try {
        path = vrxEnv::GetConfigFilePath();
    } catch (const whException&) {
    }
    NoteReading(StartUpRead::kConfiguration, path);
}

void vrxLogHelper::ReportStartUpHeldUp() {
    StartUpReading reading;
    {
        vrxLockGuard guard(g_readingLock);
        reading = g_reading;
    }
    std::string where;
    switch (reading.what) {
        case StartUpRead::kConfiguration: where = "reading the configuration file"; break;
        case StartUpRead::kSiteList: where = "reading the site list"; break;
        case StartUpRead::kBackup: where = "reading the newest backup of the site list"; break;
        case StartUpRead::kNothing: where = "at a step other than reading its files"; break;
    }
    if (reading.what != StartUpRead::kNothing && !reading.path.empty()) where += " " + reading.path;
    const std::string pid = std::to_string(::getpid());
    // The host's log first: it waits for nothing of the start-up's.
    ReportToHost(MESS_START_UP_HELD_UP, pid.c_str(), where.c_str());
    if (reading.what != StartUpRead::kConfiguration) {
        vrxDebugLog::LogMessage(MESS_START_UP_HELD_UP, pid.c_str(), where.c_str());
    }
}

void vrxLogHelper::ResetSiteListRetryForTesting() {
    g_siteListMissing.store(false);
    g_siteListRetry.Reset();
    {
        vrxLockGuard guard(g_siteListAttemptLock);
        g_failed.reset();
    }
    SiteListReport().Forget();
    g_hostReport.store(nullptr);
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
        if (!vrxServiceModelSettings::HostedSiteMap()) return;
        vrxLockGuard guard(g_siteListAttemptLock);
        if (!AttemptSiteList(ListStamps::Now(), true)) {
            // The process serves on without its list, said once in the audit file and the
            // host's log; its requests load it again.
            g_siteListRetry.Defer(platform::MonotonicMs());
            g_siteListMissing.store(true, std::memory_order_release);
        }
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
