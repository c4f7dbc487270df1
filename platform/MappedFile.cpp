/*
 * Wraps the POSIX calls that let a file be written through a shared mapping. A caller opens it
 * with OpenLocked under an exclusive lock, reads FileSize or sets the length with Reserve, maps
 * windows with MapView, flushes and unmaps them, trims with Truncate and ends with CloseLocked.
 * The only file-level state is the failure counter that FailNextMapViews arms and MapView uses up.
 */
#include "MappedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "PlainFile.h"

namespace platform {

namespace {
// Failures still to inject into MapView; atomic because any thread may map.
std::atomic<int> g_failMapViews{0};
}  // namespace

std::uint32_t PageSize() {
    long size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it cannot answer; 4096 is used then.
    return size > 0 ? static_cast<std::uint32_t>(size) : 4096u;
}

int OpenLocked(const char* path, Disposition disposition, int permission) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    int flags = O_RDWR | O_CLOEXEC;
    switch (disposition) {
        case Disposition::OpenExisting: break;
        case Disposition::OpenAlways: flags |= O_CREAT; break;
        case Disposition::TruncateExisting: flags |= O_TRUNC; break;
        case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    }
    // Only a regular file is mapped, and a FIFO at the name never blocks the open.
    const int fd = OpenRegularFile(path, flags, static_cast<unsigned>(permission));
    if (fd < 0) {
        return -1;
    }
    int rc;
    // LOCK_NB makes a file already locked by another opener fail at once rather than block; only
    // an interrupted call is retried.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close may overwrite errno, so the lock's error is kept and put back.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool FileSize(int fd, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) {
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool Reserve(int fd, std::uint64_t size) {
    // off_t is signed, so a larger size would turn negative in the casts below.
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = EFBIG;
        return false;
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        return false;
    }
    // posix_fallocate refuses a zero length, so an empty file stops after ftruncate.
    if (size == 0) {
        return true;
    }
    int rc;
    do {
        // posix_fallocate returns its error number instead of setting errno, hence the test on rc
        // and the copy into errno.
        rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    } while (rc == EINTR);
    if (rc != 0) {
        errno = rc;
        return false;
    }
    return true;
}

bool Truncate(int fd, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(INT64_MAX)) {
        errno = EFBIG;
        return false;
    }
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

long long ReadAt(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    char* out = static_cast<char*>(buffer);
    // Short reads are retried until length is reached or pread reports the end; for example, 60
    // bytes then 0 for a 100-byte request returns 60.
    while (done < length) {
        ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

void* MapView(int fd, std::uint64_t offset, std::size_t size) {
    int pending = g_failMapViews.load();
    while (pending > 0) {
        // A failed exchange reloads pending, so each armed failure is taken by one call only;
        // count 2 fails two calls with ENOMEM, and the third maps.
        if (g_failMapViews.compare_exchange_weak(pending, pending - 1)) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    // Checked after the injected failures, so a zero-size call still uses one of them up.
    if (size == 0) {
        errno = EINVAL;
        return nullptr;
    }
    // MAP_SHARED sends the stores to the file; mmap fails when offset is not page-aligned.
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
    return view == MAP_FAILED ? nullptr : view;
}

bool SyncView(void* view, std::size_t size) {
    // MS_ASYNC schedules the write-back and returns without waiting.
    return view != nullptr && ::msync(view, size, MS_ASYNC) == 0;
}

bool UnmapView(void* view, std::size_t size) {
    return view != nullptr && ::munmap(view, size) == 0;
}

void CloseLocked(int fd) {
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

void FailNextMapViews(int count) {
    // A negative count is stored as 0, which turns injection off.
    g_failMapViews.store(count < 0 ? 0 : count);
}

}  // namespace platform
