#include "PlainFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

namespace {
// Bytes still let through before the injected failure; -1 when none is armed. Atomic because
// any thread may write; the tests arm it while no other thread writes.
std::atomic<long long> g_writeBudget{-1};
std::atomic<int> g_writeError{0};
// See SetRefuseUnsafeFolders; set before other threads run, read by any.
std::atomic<bool> g_refuseUnsafeFolders{false};
}  // namespace

long long WriteSome(int fd, const void* data, std::size_t length) {
    const long long budget = g_writeBudget.load();
    if (budget < 0) {
        return ::write(fd, data, length);
    }
    if (budget == 0) {
        g_writeBudget.store(-1);
        errno = g_writeError.load();
        return -1;
    }
    if (length > static_cast<std::size_t>(budget)) {
        length = static_cast<std::size_t>(budget);
    }
    const ssize_t n = ::write(fd, data, length);
    if (n > 0) {
        g_writeBudget.store(budget - n);
    }
    return n;
}

namespace {

// The refusal of a name that leads to something other than a regular file.
int RefuseKind(mode_t kind) {
    errno = S_ISDIR(kind) ? EISDIR : kErrorNotRegularFile;
    return -1;
}

// The descriptor of an open that did not wait, when it is a regular file: blocking again.
int Checked(int fd) {
    struct stat opened {};
    const bool looked = ::fstat(fd, &opened) == 0;
    const int status = looked ? ::fcntl(fd, F_GETFL) : -1;
    if (!looked || !S_ISREG(opened.st_mode) || status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        if (looked && !S_ISREG(opened.st_mode)) return RefuseKind(opened.st_mode);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

void SetRefuseUnsafeFolders(bool refuse) {
    g_refuseUnsafeFolders.store(refuse);
}

bool RefusesUnsafeFolders() {
    return g_refuseUnsafeFolders.load();
}

namespace {

// The folder of `path` opened without following a link at its own name, and looked at; -1 with
// errno set when it cannot be, or may not be, opened in. `name` becomes the path's last part.
int OpenSafeFolder(const char* path, const char*& name) {
    const char* const slash = std::strrchr(path, '/');
    const std::string folder = slash == nullptr ? std::string(".")
                               : slash == path  ? std::string("/")
                                                : std::string(path, static_cast<std::size_t>(slash - path));
    name = slash == nullptr ? path : slash + 1;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

}  // namespace

bool FolderIsSafe(const char* path) {
    if (!g_refuseUnsafeFolders.load()) return true;
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    const char* name = nullptr;
    const int folder = OpenSafeFolder(path, name);
    if (folder < 0) return false;
    ::close(folder);
    return true;
}

int OpenRegularFile(const char* path, int flags, unsigned mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (g_refuseUnsafeFolders.load()) {
        // The name is looked up in the folder that was looked at, so that the folder cannot be
        // swapped for another in between.
        const char* name = nullptr;
        const int folder = OpenSafeFolder(path, name);
        if (folder < 0) return -1;
        struct stat named {};
        if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(named.st_mode)) {
            ::close(folder);
            if (S_ISLNK(named.st_mode)) {
                errno = ELOOP;
                return -1;
            }
            return RefuseKind(named.st_mode);
        }
        int fd;
        do {
            fd = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
        } while (fd < 0 && errno == EINTR);
        const int error = errno;
        ::close(folder);
        if (fd < 0) {
            errno = error == ENXIO ? kErrorNotRegularFile : error;
            return -1;
        }
        return Checked(fd);
    }
    // Looked at first, so that a device is not even opened (an open alone may act on one); the
    // descriptor is looked at again below, since the name may change in between.
    struct stat named {};
    if (::stat(path, &named) == 0 && !S_ISREG(named.st_mode)) return RefuseKind(named.st_mode);
    int fd;
    do {
        fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO without a reader, or a socket, put at the name since the look.
        if (errno == ENXIO) errno = kErrorNotRegularFile;
        return -1;
    }
    return Checked(fd);
}

std::FILE* OpenRegularStream(const char* path, const char* mode) {
    const bool both = std::strchr(mode, '+') != nullptr;
    int flags = O_CLOEXEC | (both ? O_RDWR : O_WRONLY);
    switch (mode[0]) {
        case 'a': flags |= O_CREAT | O_APPEND; break;
        case 'w': flags |= O_CREAT | O_TRUNC; break;
        case 'r': flags = O_CLOEXEC | (both ? O_RDWR : O_RDONLY); break;
        default: errno = EINVAL; return nullptr;
    }
    const int fd = OpenRegularFile(path, flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return stream;
}

void FailWritesAfter(long long bytes, int error) {
    g_writeError.store(error);
    g_writeBudget.store(bytes < 0 ? -1 : bytes);
}

}  // namespace platform
