#include "PlainFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {
// Bytes still let through before the injected failure; -1 when none is armed. Atomic because
// any thread may write; the tests arm it while no other thread writes.
std::atomic<long long> g_writeBudget{-1};
std::atomic<int> g_writeError{0};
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

}  // namespace

int OpenRegularFile(const char* path, int flags, unsigned mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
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

void FailWritesAfter(long long bytes, int error) {
    g_writeError.store(error);
    g_writeBudget.store(bytes < 0 ? -1 : bytes);
}

}  // namespace platform
