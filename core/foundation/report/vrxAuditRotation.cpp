#include "vrxAuditRotation.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ThreadSafety.h"
#include "qzAuditFile.h"
#include "qzAuditSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageEntry.h"
#include "vrxTimeFuncs.h"

void MakeTimestampedAuditFileName(const char* directory, const char* prefix, const char* extension, const std::tm& time,
                                  const char* host, std::string& out) {
    const char* parts[4] = {directory, prefix, host, extension};
    for (const char*& p : parts) {
        if (p == nullptr) p = "";
    }
    const int needed =
        std::snprintf(nullptr, 0, "%s%s-%04d-%02d-%02d-%02d-0%02d%02d-%s%s", parts[0], parts[1], time.tm_year + 1900,
                      time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, parts[2], parts[3]);
    if (needed < 0) {
        out.clear();
        return;
    }
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%s%s-%04d-%02d-%02d-%02d-0%02d%02d-%s%s", parts[0], parts[1],
                  time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec, parts[2],
                  parts[3]);
    text.resize(static_cast<std::size_t>(needed));
    out = std::move(text);
}

void MakeTimestampedAuditFileName(const char* directory, const char* prefix, const char* extension, const std::tm& time,
                                  std::string& out) {
    MakeTimestampedAuditFileName(directory, prefix, extension, time, vrxLogServerSettings::GetHostName(), out);
}

namespace {

// Moves without ever replacing an existing file; false with errno EEXIST when target exists.
bool MoveNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // File systems without the no-replace move: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    // No hard links either: check, then move (a race here is the best this file system allows).
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::string WithCounter(const std::string& target, int counter) {
    const std::string::size_type slash = target.rfind('/');
    const std::string::size_type dot = target.rfind('.');
    const std::string suffix = "-" + std::to_string(counter);
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return target + suffix;
    return target.substr(0, dot) + suffix + target.substr(dot);
}

}  // namespace

std::string MoveToFreeName(const std::string& from, const std::string& target) {
    // Two rotations within one second give one time-stamped name: the later one counts on.
    for (int counter = 0; counter < 1000; ++counter) {
        const std::string name = counter == 0 ? target : WithCounter(target, counter);
        if (MoveNoReplace(from, name)) return name;
        if (errno != EEXIST) return std::string();
    }
    errno = EEXIST;
    return std::string();
}

bool vrxDebugLog::RotateAuditFile() {
    platform::MutexLock guard(qzAuditFile::ClassLock());
    std::string dir = vrxEnv::GetRoot();
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
    dir += "log";
    qzAuditFile::SetDefaultDirectory(dir.c_str());
    directory_ = qzAuditFile::GetDefaultDirectory();

    // The file that was actually opened: a configured name holding a path stands as it is,
    // and the moved file stays beside it.
    std::string current = file_.GetFileName();
    if (current.empty()) {
        current = directory_;
        if (current.empty() || current.back() != '/') current += '/';
        current += qzAuditSettings::GetAuditFileName();
    }
    const std::string::size_type slash = current.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : current.substr(0, slash + 1);
    const std::string base = current.substr(folder.size());
    std::string prefix = qzAuditSettings::GetAuditFileNamePrefix();
    std::string extension = qzAuditSettings::GetAuditFileNameExt();
    if (base != prefix + extension) {
        const std::string::size_type dot = base.find('.');
        prefix = base.substr(0, dot);
        extension = dot == std::string::npos ? std::string() : base.substr(dot);
    }

    // Read when the log started; read here only when that could not be done, inside the
    // report that rotates, where the settings' own reports go to standard error.
    if (!rotationSettingsRead_) {
        gmtRotation_ = vrxLogRotationSettings::GetGmtRotation();
        hostName_ = vrxLogServerSettings::GetHostName();
        rotationSettingsRead_ = true;
    }
    const std::time_t now = std::time(nullptr);
    struct tm broken {};
    if (gmtRotation_) {
        GmTimeSafe(now, &broken);
    } else {
        LocalTimeSafe(now, &broken);
    }
    std::string target;
    MakeTimestampedAuditFileName(folder.c_str(), prefix.c_str(), extension.c_str(), broken, hostName_.c_str(), target);

    if (::access(current.c_str(), F_OK) != 0) return false;
    if (!MoveToFreeName(current, target).empty()) return true;
    vrxDebugLog::LogMessage(MESS_AUDIT_FILE_RENAME_FAILURE, current.c_str(), target.c_str());
    return false;
}
