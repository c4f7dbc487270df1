#pragma once
// The site-list loader: copies the configured list to a copy of the load's own in the backup
// directory, checks it, reads it into the inactive site map and swaps it in; the copy then
// takes the name of the working copy "smap.lst" by one rename. Periodic loads keep the last
// three accepted copies as "smap.lst.bak.1" to ".bak.3". The collector's start-up loads once
// (falling back to the newest backup); the site-map heartbeat reloads periodically. All static.
//
// Files: many processes (httpd's children) load the same list into the same folder at once.
// Each reads only the copy it made itself, and a rename is atomic, so every process reads a
// whole list and "smap.lst" is always a whole copy, never one being written. A process that
// ends between its copy and the rename leaves its copy behind; the next load to make one
// removes those older than ten minutes.
//
// Locks: the loader lock guards the settings below and serialises Init, Load and LoadBackup;
// inside a load the site map takes its load lock and then one map's lock. Lookups never wait
// for the loader lock.
#include <cstdint>
#include <string>

#include "tsSiteListReader.h"

class tsSiteOverview {
public:
    // Stores the settings ("sitemapfullpath", "sitemapbackupdir", "sitemapcheckstatus",
    // "sitemapreloadsame", "sitemapsleeptime", "sitemaplockmodel" non-zero).
    static void Init(const std::string& listPath, const std::string& backupDir, bool checkStatus, bool reloadSame,
                     std::int32_t pauseMs, bool lockFree);
    // 0 when the list was loaded or is already active, else an error code: the reader's
    // codes, 1 or -1 from CheckDirectory and CopyCurrent, a caught whException's number, or 1.
    // Every failure is reported (trace level 1) unless reportSteps is false (a caller that
    // says the failure itself, paced). The initial load runs without pauses. A list that
    // cannot be opened gives 4500 also when an older working copy was read in its place and
    // failed. why (when given) gets what the code alone does not say: which file could not be
    // opened and the system's reason, or a caught whException's text; else it is emptied.
    static std::int32_t Load(bool initial, tsStopTest stopTest, bool reportSteps = true, std::string* why = nullptr);
    // Loads the newest backup without copying or rotating: 0 or an error code; why as for Load.
    static std::int32_t LoadBackup(std::string* why = nullptr);

    // Creates a missing directory with every missing level: 0, or 1 when that failed.
    static std::int32_t CheckDirectory(const std::string& directory);
    // Copies the list to a new file of this load's own beside the working copy (first removing
    // such copies that are more than ten minutes old) and sets workingPath to it: 0; 1 when
    // the backup directory cannot be made; -1 when the list does
    // not exist. A copy that fails otherwise leaves the working copy on disk to be read (its
    // path in workingPath) and sets copyFailed, and listOpenError to the system's error when
    // the list itself cannot be opened (else 0). The caller gives its own copy the working
    // copy's name once it has read it (the load does so).
    static std::int32_t CopyCurrent(const std::string& listPath, const std::string& backupDir, std::string& workingPath,
                                    bool* copyFailed = nullptr, int* listOpenError = nullptr);
    // The working copy's path and the newest backup's path.
    static std::string MakeWorkingName(const std::string& backupDir);
    static std::string MakeBackupName(const std::string& backupDir);
    // ".bak.3" deleted, ".bak.2" to ".bak.3", ".bak.1" to ".bak.2", the working copy to
    // ".bak.1"; missing files are skipped. 0.
    static std::int32_t RotateBackups(const std::string& backupDir);

    // Settings back to their values before Init (tests only; no load may run).
    static void ResetForTesting();
};
