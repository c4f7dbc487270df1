#include "vrxFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "PlainFile.h"
#include "vrxDebugLog.h"
#include "vrxFilePath.h"
#include "vrxMessageDef.h"

namespace {

constexpr std::size_t kMaxDirectoryPath = 511;

std::string Slashes(const char* text) {
    std::string s = text != nullptr ? text : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool StatIsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates one level; a folder that exists already (made meanwhile by another thread or
// process) counts as made, a file in its place does not. A failure leaves errno telling why.
bool MakeLevel(const std::string& level, unsigned int permissions) {
    if (StatIsDirectory(level)) return true;
    if (::mkdir(level.c_str(), static_cast<mode_t>(permissions)) == 0) return true;
    if (errno != EEXIST) return false;
    if (StatIsDirectory(level)) return true;  // made meanwhile
    errno = ENOTDIR;                          // a file holds the level's name
    return false;
}

bool Matches(const std::string& pattern, const char* name) {
    return ::fnmatch(pattern.c_str(), name, 0) == 0;
}

}  // namespace

int vrxFileSystem::MakeDirectoryPath(const char* path, unsigned int permissions) {
    if (path == nullptr || *path == '\0') return 0;
    // Only a folder counts as made: a file at the path is refused below with ENOTDIR.
    if (IsDirectory(path)) return 0;
    if (std::strlen(path) > kMaxDirectoryPath) {
        errno = ENAMETOOLONG;
        return 1;
    }
    const std::string p = Slashes(path);
    std::string level;
    std::size_t pos = 0;
    if (p[0] == '/') {
        level.push_back('/');
        pos = 1;
    }
    while (pos < p.size()) {
        std::size_t next = p.find('/', pos);
        if (next == std::string::npos) next = p.size();
        if (next > pos) {  // doubled separators add no level
            if (!level.empty() && level.back() != '/') level.push_back('/');
            level.append(p, pos, next - pos);
            if (!MakeLevel(level, permissions)) return 1;
        }
        pos = next + 1;
    }
    return 0;
}

int vrxFileSystem::DeleteFile(const char* path) {
    if (path == nullptr) return 0;
    vrxFileInfo info(path);
    if (info.GetPath()[0] != '\0' && info.IsReadOnly())
        ::chmod(path, static_cast<mode_t>((info.GetMode() | 0x80u) & 07777u));
    ::unlink(path);
    return 0;
}

int vrxFileSystem::FindFiles(const char* directory, const char* pattern, vrxFileInfoList* list, bool fullPath) {
    if (list == nullptr) return 1;
    vrxPathParts parts(0);
    parts.SetDirectory(directory != nullptr ? directory : "");
    const std::string dirPath = parts.GetDirectoryPath();
    if (dirPath.empty() || ::access(dirPath.c_str(), F_OK) != 0) return 1;

    parts.SetFileName(pattern != nullptr ? pattern : "");
    std::string name = parts.Name().empty() ? "*" : parts.Name();
    std::string extension = parts.Extension().empty() ? "*" : parts.Extension();
    const std::string withExtension = name + "." + extension;
    // "name.*" also matches a name without any extension, so that "*" and "*.*" list
    // every file.
    const bool anyExtension = extension == "*";

    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) return 1;
    const int dfd = ::dirfd(dir);
    while (struct dirent* entry = ::readdir(dir)) {
        const char* entryName = entry->d_name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
        if (!Matches(withExtension, entryName) && !(anyExtension && Matches(name, entryName))) continue;
        struct stat st {};
        if (::fstatat(dfd, entryName, &st, 0) != 0) continue;  // vanished or dangling
        if (S_ISDIR(st.st_mode)) continue;
        std::string path = entryName;
        if (fullPath) path = dirPath + entryName;
        vrxFileInfo info;
        // 64-bit sizes: a busy file of a multiple of 4 GiB must not look empty.
        // An entry whose path the record cannot hold is left out rather than cut.
        if (!info.SetFromEntry(path.c_str(), static_cast<std::uint64_t>(st.st_size), st.st_mtime,
                               static_cast<std::uint32_t>(st.st_mode)))
            continue;
        list->push_back(info);
    }
    ::closedir(dir);
    return 0;
}

bool vrxFileSystem::FileExists(const char* path, int mode) {
    if (path == nullptr) return false;
    return ::access(path, mode & 06) == 0;
}

int vrxFileSystem::RenameFile(const char* oldPath, const char* newPath) {
    if (oldPath == nullptr || newPath == nullptr) return -1;
    // The target must not be replaced: callers rely on a refused rename when the name is taken.
    if (::renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace rename: link refuses an existing target too.
    if (::link(oldPath, newPath) != 0) return -1;
    if (::unlink(oldPath) != 0) {
        const int saved = errno;
        ::unlink(newPath);
        errno = saved;
        return -1;
    }
    return 0;
}

bool vrxFileSystem::MoveBusyFile(const char* busyPath, const char* finalPath) {
    if (busyPath == nullptr || finalPath == nullptr) return false;
    vrxFileInfo existing;
    if (existing.Stat(finalPath) && existing.GetSize() == 0) DeleteFile(finalPath);
    vrxFileInfo busy;
    if (!busy.Stat(busyPath) || busy.GetSize() == 0) {
        DeleteFile(busyPath);
        return false;
    }
    // The no-replace rename: a file that already holds data under the final name is never
    // overwritten, even when it appears after the test above.
    if (RenameFile(busyPath, finalPath) != 0) {
        vrxDebugLog::LogMessage(MESS_LOG_FILE_RENAME_FAILURE, busyPath, finalPath);
        return false;
    }
    return true;
}

bool vrxFileSystem::IsDirectory(const char* path) {
    if (path == nullptr) return false;
    std::string p = Slashes(path);
    while (!p.empty()) {
        if (StatIsDirectory(p)) return true;
        if (p.back() != '/') return false;
        p.pop_back();
    }
    return false;
}

std::string vrxFileSystem::ErrorText(int errorNumber) {
    // A failure whose cause was not kept says so, rather than "Success".
    if (errorNumber == 0) return "unknown reason";
    if (errorNumber == platform::kErrorNotRegularFile) return "Not a regular file: a FIFO, a socket or a device";
    char buffer[256];
    // The GNU strerror_r: the text may be a static one rather than the buffer.
    return ::strerror_r(errorNumber, buffer, sizeof buffer);
}

std::string vrxFileSystem::PathWithReason(const char* path, int errorNumber) {
    std::string text = path != nullptr ? path : "";
    text += " (" + ErrorText(errorNumber) + ")";
    return text;
}
