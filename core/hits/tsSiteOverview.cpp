#include "tsSiteOverview.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>

#include "Clock.h"
#include "PlainFile.h"
#include "tsSiteParamMapController.h"
#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxFileSystem.h"
#include "vrxMessageDef.h"
#include "vrxStreamFile.h"
#include "vrxTimeFuncs.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

constexpr const char* kWorkingName = "smap.lst";
// A load's own copy: the working copy's name, this tag, and characters that mkostemp makes
// unique in place of the template's.
constexpr std::string_view kOwnCopyTag = ".copy.";
constexpr std::string_view kOwnCopyUnique = "XXXXXX";
constexpr const char* kInitialMode = "InitialLoad";
// A load's own copy that has not been renamed into place this long after it was written was
// left by a process that ended in between. A load reads its copy right after writing it, and
// from a descriptor it holds: even a copy removed under a load of unusual length is read to
// its end, and only its renaming into place is missed.
constexpr time_t kStaleCopySeconds = 10 * 60;

struct LoaderState {
    // Serialises Init, Load and LoadBackup, and guards the settings below.
    vrxCriticalSection lock{0};
    std::string listPath KRV_GUARDED_BY(lock);
    std::string backupDir KRV_GUARDED_BY(lock);
    bool checkStatus KRV_GUARDED_BY(lock) = true;
    bool reloadSame KRV_GUARDED_BY(lock) = false;
    std::int32_t pauseMs KRV_GUARDED_BY(lock) = 10;
    bool lockFree KRV_GUARDED_BY(lock) = false;
};

// Lives until the process ends, like the site map it loads.
LoaderState& State() {
    static LoaderState* state = new LoaderState;
    return *state;
}

std::string Escaped(const std::string& text) {
    return EscapeControlCharacters(text.c_str());
}

// How the steps of one load say their failures: the backup load says none of them.
struct LoadSteps {
    const char* mode;
    const std::string& listPath;
    bool report;

    void Fail(const char* step, std::int32_t code) const {
        if (!report) return;
        LogPrintf(1, "Error: tsSiteOverview::Load %s %s Failed:  %s: %d\n", mode, step, Escaped(listPath).c_str(),
                  static_cast<int>(code));
    }
    // A step of the load's own that failed on `path` (a folder, the list).
    void Failed(const char* step, const std::string& path) const {
        if (!report) return;
        LogPrintf(1, "Error: tsSiteOverview::Load %s %s Failed: %s\n", mode, step, Escaped(path).c_str());
    }
    void CheckFailed(std::int32_t code) const {
        if (!report) return;
        LogPrintf(1, "Error: tsSiteOverview::Load %s reader.CheckFile Failed: %s: %s\n", mode,
                  Escaped(listPath).c_str(), tsSiteListCheckText(code));
    }
};

// The common part of Load and LoadBackup, from an opened reader to a filled inactive map and a
// closed reader: 0, or the failing step's code. *skipped is set when the list is the active one
// already (nothing was read).
std::int32_t ReadAndCheck(tsSiteListReader& reader, const LoaderState& st, const LoadSteps& steps, std::int32_t pauseMs,
                          tsStopTest stopTest, bool* skipped) KRV_REQUIRES(st.lock) {
    *skipped = false;
    std::int32_t rc;
    if (st.checkStatus) {
        rc = reader.ScanFile(pauseMs, stopTest);
        if (rc == kSiteListStopped) return rc;
        if (rc != kSiteListOk) {
            if (steps.report)
                LogPrintf(1, "Error: tsSiteOverview::Load %s reader.ScanFile Failed: %s\n", steps.mode,
                          Escaped(steps.listPath).c_str());
            return rc;
        }
        rc = reader.CheckFile(true);
        if (rc != kSiteListOk) {
            steps.CheckFailed(rc);
            return rc;
        }
        if (!st.reloadSame && tsSiteParamMapController::IsSameCheckSum(reader.GetCheckSum())) {
            if (steps.report)
                LogPrintf(
                    1,
                    "Info: tsSiteOverview::Load %s IsSameCheckSum: File is the same checksum as the current one %s\n",
                    steps.mode, Escaped(steps.listPath).c_str());
            *skipped = true;
            return kSiteListOk;
        }
        rc = reader.Reset();
        if (rc != kSiteListOk) {
            steps.Fail("Reset", rc);
            return rc;
        }
    }
    rc = tsSiteParamMapController::Read(reader, true, pauseMs, stopTest);
    if (rc == kSiteListStopped) return rc;
    if (rc != kSiteListOk) {
        steps.Fail("Read", rc);
        return rc;
    }
    rc = reader.CheckFile(true);
    if (rc != kSiteListOk) {
        steps.CheckFailed(rc);
        return rc;
    }
    rc = reader.Close();
    if (rc != kSiteListOk) {
        steps.Fail("Close", rc);
        return rc;
    }
    return kSiteListOk;
}

// Removes the loads' own copies in the backup directory that are older than kStaleCopySeconds:
// each process that ended between its copy and its rename left one.
void RemoveStaleCopies(const std::string& backupDir) {
    DIR* dir = ::opendir(backupDir.c_str());
    if (dir == nullptr) return;
    const std::string prefix = std::string(kWorkingName) + std::string(kOwnCopyTag);
    const std::size_t nameLength = prefix.size() + kOwnCopyUnique.size();
    const time_t oldest = std::time(nullptr) - kStaleCopySeconds;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != nameLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtime < oldest) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Renames a load's own copy (from CopyCurrent) to the working copy, in one step; a path that
// is the working copy already changes nothing. A copy that cannot be renamed is removed.
void PlaceWorkingCopy(const std::string& ownCopy, const std::string& backupDir) {
    const std::string working = tsSiteOverview::MakeWorkingName(backupDir);
    if (ownCopy.empty() || ownCopy == working) return;
    if (std::rename(ownCopy.c_str(), working.c_str()) != 0) ::unlink(ownCopy.c_str());
}

// Why a copy could not read the list, which the copy does not keep: the list is opened again
// as the copy opens it (a regular file only, without waiting on what stands at its name), for
// the system's reason. 0 when it opens.
int ListOpenError(const std::string& listPath) {
    const int fd = platform::OpenRegularFile(listPath.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return errno != 0 ? errno : EIO;
    ::close(fd);
    return 0;
}

// What a reader's failed Open says to the operator: the file and the system's reason.
std::string CannotBeOpened(const std::string& what, int error) {
    return what + " cannot be opened: " + vrxFileSystem::ErrorText(error);
}

// The sites in force come from the working copy that an earlier load left, since the list
// itself could not be copied: said at every level, or an unreadable list would go unseen while
// ever older sites are served.
void ReportWorkingCopyInUse(const std::string& listPath, int listOpenError, const std::string& workingPath,
                            std::int64_t made) {
    char when[64] = "at an unknown time";
    struct tm broken {};
    if (made >= 0 && LocalTimeSafe(static_cast<time_t>(made), &broken) != nullptr) {
        // As the audit file stamps its entries.
        vrxTimeFuncs::FormatTime(when, sizeof when, "%b-%d-%Y %H:%M:%S", broken);
    }
    const std::string list = vrxFileSystem::PathWithReason(listPath.c_str(), listOpenError);
    vrxDebugLog::LogMessage(MESS_SITEMAP_FROM_WORKING_COPY, list.c_str(), workingPath.c_str(), when);
}

// where: "Load <mode>" or "LoadBackup".
void ReportException(const std::string& where, const std::string& listPath, const whException& e) {
    LogPrintf(1, "Error: tsSiteOverview::%s Failed:  %s: %d: %s\n", where.c_str(), Escaped(listPath).c_str(),
              static_cast<int>(e.GetMessageNumber()), Escaped(e.GetMessage()).c_str());
}

}  // namespace

void tsSiteOverview::Init(const std::string& listPath, const std::string& backupDir, bool checkStatus, bool reloadSame,
                          std::int32_t pauseMs, bool lockFree) {
    LoaderState& st = State();
    vrxLockGuard guard(st.lock);
    st.listPath = listPath;
    st.backupDir = backupDir;
    st.checkStatus = checkStatus;
    st.reloadSame = reloadSame;
    st.pauseMs = pauseMs;
    st.lockFree = lockFree;
}

std::string tsSiteOverview::MakeWorkingName(const std::string& backupDir) {
    std::string path = backupDir;
    if (path.empty() || !vrxUtility::IsPathSeparator(path.back())) path += '/';
    return path + kWorkingName;
}

std::string tsSiteOverview::MakeBackupName(const std::string& backupDir) {
    return MakeWorkingName(backupDir) + ".bak.1";
}

std::int32_t tsSiteOverview::CheckDirectory(const std::string& directory) {
    if (vrxFileSystem::FileExists(directory.c_str())) return 0;
    return vrxFileSystem::MakeDirectoryPath(directory.c_str()) == 0 ? 0 : 1;
}

std::int32_t tsSiteOverview::CopyCurrent(const std::string& listPath, const std::string& backupDir,
                                         std::string& workingPath, bool* copyFailed, int* listOpenError) {
    workingPath.clear();
    if (copyFailed != nullptr) *copyFailed = false;
    if (listOpenError != nullptr) *listOpenError = 0;
    if (CheckDirectory(backupDir) != 0) return 1;
    if (!vrxFileSystem::FileExists(listPath.c_str())) return -1;
    const std::string working = MakeWorkingName(backupDir);
    RemoveStaleCopies(backupDir);
    // Copied under a name no other process uses: another one's copy never truncates or
    // overwrites the bytes this load reads.
    std::string own = working + std::string(kOwnCopyTag) + std::string(kOwnCopyUnique);
    const int fd = ::mkostemp(own.data(), O_CLOEXEC);
    bool copied = false;
    if (fd >= 0) {
        ::close(fd);
        copied = vrxStreamFile::CopyFile(listPath.c_str(), own.c_str(), true, false) == 0;
        if (!copied) ::unlink(own.c_str());
    }
    if (copied) {
        workingPath = own;
        return 0;
    }
    // A failed copy leaves whatever working copy is on disk to be read; the caller says so.
    if (copyFailed != nullptr) *copyFailed = true;
    if (listOpenError != nullptr) *listOpenError = ListOpenError(listPath);
    workingPath = working;
    return 0;
}

std::int32_t tsSiteOverview::RotateBackups(const std::string& backupDir) {
    const std::string w = MakeWorkingName(backupDir);
    vrxFileSystem::DeleteFile((w + ".bak.3").c_str());
    vrxFileSystem::RenameFile((w + ".bak.2").c_str(), (w + ".bak.3").c_str());
    vrxFileSystem::RenameFile((w + ".bak.1").c_str(), (w + ".bak.2").c_str());
    vrxFileSystem::RenameFile(w.c_str(), (w + ".bak.1").c_str());
    return 0;
}

std::int32_t tsSiteOverview::Load(bool initial, tsStopTest stopTest, bool reportSteps, std::string* why) {
    LoaderState& st = State();
    const char* mode = initial ? kInitialMode : "";
    std::string unused;
    std::string& reason = why != nullptr ? *why : unused;
    reason.clear();
    try {
        vrxLockGuard guard(st.lock);
        try {
            LogPrintf(2, "Info: tsSiteOverview::Load %s Started: %s\n", mode, Escaped(st.listPath).c_str());
            const std::int32_t pauseMs = initial ? 0 : st.pauseMs;
            const LoadSteps steps{mode, st.listPath, reportSteps};
            std::int32_t rc = CheckDirectory(st.backupDir);
            if (rc != 0) {
                steps.Failed("CheckDirectory", st.backupDir);
                return rc;
            }
            std::string workingPath;
            bool copyFailed = false;
            int listOpenError = 0;
            rc = CopyCurrent(st.listPath, st.backupDir, workingPath, &copyFailed, &listOpenError);
            // A copy that failed goes on with the working copy on disk, but is said at every load
            // while it fails: otherwise an unreadable list would silently keep an old copy in force.
            if (rc != 0 || copyFailed) steps.Failed("CopyCurrent", st.listPath);
            if (rc != 0) return rc;
            // The copy this load made becomes the working copy whatever the load finds in it,
            // and before a periodic load turns the working copy into the newest backup.
            struct Placement {
                const std::string& own;
                const std::string& backupDir;
                bool placed = false;
                void Place() {
                    if (!placed) PlaceWorkingCopy(own, backupDir);
                    placed = true;
                }
                ~Placement() { Place(); }
            } placement{workingPath, st.backupDir};
            // A list that cannot be opened is the failure to say, whatever the working copy that an
            // earlier load left (a list that failed its checks, or none) gives in its place.
            const auto listNotOpened = [&] {
                reason = CannotBeOpened("the list", listOpenError);
                return kSiteListOpenFailed;
            };
            tsSiteListReader reader(workingPath);
            rc = reader.Open();
            if (rc != 0) {
                steps.Failed("reader.Open", st.listPath);
                if (listOpenError != 0) return listNotOpened();
                reason = CannotBeOpened("its working copy " + Escaped(workingPath), reader.GetOpenError());
                return rc;
            }
            // Taken while the copy is open: another load may place a copy under its name meanwhile.
            const std::int64_t copyMade = copyFailed ? reader.GetModifiedTime() : -1;
            bool skipped = false;
            rc = ReadAndCheck(reader, st, steps, pauseMs, stopTest, &skipped);
            placement.Place();
            if (rc != kSiteListOk && rc != kSiteListStopped && listOpenError != 0) return listNotOpened();
            if (rc == kSiteListOk && copyFailed)
                ReportWorkingCopyInUse(st.listPath, listOpenError, workingPath, copyMade);
            if (rc != kSiteListOk || skipped) return rc;
            if (!initial) RotateBackups(st.backupDir);

            const std::uint32_t start = platform::TickCount();
            const std::string before = "Info: tsSiteParamMapController::Swap trying to switch from '" +
                                       tsSiteParamMapController::GetActiveCheckSum() + "' to '" +
                                       tsSiteParamMapController::GetInactiveCheckSum() + "'\n";
            LogPrintf(2, "%s", before.c_str());
            if (tsSiteParamMapController::Swap(st.lockFree)) {
                const std::string after = "Info: tsSiteParamMapController::Swap switching from '" +
                                          tsSiteParamMapController::GetInactiveCheckSum() + "' to '" +
                                          tsSiteParamMapController::GetActiveCheckSum() + "'\n";
                LogPrintf(1, "%s", after.c_str());
                LogPrintf(2, "tsSiteParamMapController::Swap time (sec): %4.4f\n",
                          static_cast<double>(platform::TickCount() - start) * 0.001);
            }
            return kSiteListOk;
        } catch (const whException& e) {
            ReportException(std::string("Load ") + mode, st.listPath, e);
            reason = Escaped(e.GetMessage());
            return e.GetMessageNumber();
        }
    } catch (const whException& e) {
        ReportException(std::string("Load ") + mode, std::string(), e);
        reason = Escaped(e.GetMessage());
        return e.GetMessageNumber();
    } catch (...) {
        LogPrintf(1, "Error: tsSiteOverview::Load %s , Unknown error.\n", mode);
        return 1;
    }
}

std::int32_t tsSiteOverview::LoadBackup(std::string* why) {
    LoaderState& st = State();
    std::string unused;
    std::string& reason = why != nullptr ? *why : unused;
    reason.clear();
    try {
        vrxLockGuard guard(st.lock);
        const std::string backup = MakeBackupName(st.backupDir);
        try {
            tsSiteListReader reader(backup);
            std::int32_t rc = reader.Open();
            if (rc != 0) {
                reason = CannotBeOpened(Escaped(backup), reader.GetOpenError());
                return rc;
            }
            const LoadSteps steps{kInitialMode, backup, false};
            bool skipped = false;
            rc = ReadAndCheck(reader, st, steps, 0, nullptr, &skipped);
            if (rc != kSiteListOk || skipped) return rc;
            tsSiteParamMapController::Swap(st.lockFree);
            return kSiteListOk;
        } catch (const whException& e) {
            ReportException("LoadBackup", backup, e);
            reason = Escaped(e.GetMessage());
            return e.GetMessageNumber();
        }
    } catch (const whException& e) {
        ReportException("LoadBackup", std::string(), e);
        reason = Escaped(e.GetMessage());
        return e.GetMessageNumber();
    } catch (...) {
        return 1;
    }
}

void tsSiteOverview::ResetForTesting() {
    LoaderState& st = State();
    vrxLockGuard guard(st.lock);
    st.listPath.clear();
    st.backupDir.clear();
    st.checkStatus = true;
    st.reloadSame = false;
    st.pauseMs = 10;
    st.lockFree = false;
}
