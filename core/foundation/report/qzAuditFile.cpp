/*
 * Implements the audit-file writer, with every public member holding the class-wide re-entrant
 * lock, so calls from several threads run one at a time and members can call each other under it.
 * Open resolves a bare name against the shared default directory and can first trim the file to
 * its tail while holding a flock-based qzAuditFileLock. It then opens a regular-file stream with
 * retries, or reopens a caller's stream with freopen. Write and Printf filter by level and pass
 * through WriteEntry, which prefixes GetTimestamp's text and flushes after every entry. TrimToTail
 * copies the tail, from the first line break after the cut, to a fresh ".tmp" file and renames it
 * over the original.
 */
#include "qzAuditFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "Clock.h"
#include "PlainFile.h"
#include "ThreadSafety.h"
#include "vrxFileSystem.h"
#include "vrxTimeFuncs.h"

namespace {

// Shared by all instances and read or written only under ClassLock; it stays empty until
// SetDefaultDirectory runs or the first Open sets it to "./".
std::string g_defaultDirectory KRV_GUARDED_BY(qzAuditFile::ClassLock());
// Atomic so SetRetryDelayMs can change it without the class lock; Open reads it between attempts.
std::atomic<unsigned> g_retryDelayMs{1000};

constexpr std::size_t kStreamBuffer = 16384;  // one entry leaves in one write(2)
constexpr std::size_t kPrintfBuffer = 8192;
// The first block read at the cut is also where a line break is searched for, so a line longer
// than this at the cut makes the trim fail.
constexpr std::size_t kTrimBlock = 16384;

bool HasSeparator(const char* name) {
    return std::strchr(name, '/') != nullptr;
}

// JoinPath("log", "a") gives "log/a", JoinPath("./", "a") gives "./a", and an empty dir leaves the
// name bare.
std::string JoinPath(const std::string& dir, const char* name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string FormatV(const char* format, va_list args) {
    char buffer[kPrintfBuffer];
    // vsnprintf stops within the buffer, so formatted text longer than 8191 bytes is cut off.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

// Loops because write may take fewer bytes than asked; EINTR is retried, and any other error gives
// false.
bool WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Fills size bytes unless end of file comes first, so a short count means end of file; -1 on an
// error other than EINTR.
ssize_t ReadBlock(int fd, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// A name refused for what stands there (a FIFO, a socket, a device or a folder), not for a
// passing cause.
bool IsRefusedKind(int error) {
    return error == platform::kErrorNotRegularFile || error == EISDIR;
}

}  // namespace

platform::ReentrantMutex& qzAuditFile::ClassLock() {
    static platform::ReentrantMutex lock;
    return lock;
}

void qzAuditFile::SetRetryDelayMs(unsigned ms) {
    g_retryDelayMs.store(ms, std::memory_order_relaxed);
}

qzAuditFile::qzAuditFile() = default;

// The stream is not copied, so the copy starts closed and two objects never fclose one FILE.
qzAuditFile::qzAuditFile(const qzAuditFile& other) {
    platform::MutexLock guard(ClassLock());
    fileName_ = other.fileName_;
    level_ = other.level_;
    std::memcpy(timestamp_, other.timestamp_, sizeof timestamp_);
}

qzAuditFile& qzAuditFile::operator=(const qzAuditFile& other) {
    if (this == &other) return *this;
    platform::MutexLock guard(ClassLock());
    Close();  // a stream is never shared: the copy holds none
    fileName_ = other.fileName_;
    level_ = other.level_;
    std::memcpy(timestamp_, other.timestamp_, sizeof timestamp_);
    return *this;
}

qzAuditFile::~qzAuditFile() {
    // Any exception from Close is swallowed so the destructor does not throw.
    try {
        Close();
    } catch (...) {
    }
}

void qzAuditFile::SetDefaultDirectory(const char* path) {
    platform::MutexLock guard(ClassLock());
    // A null or empty path becomes ".", which absolute turns into the working directory.
    std::string dir = path != nullptr ? path : "";
    if (dir.empty()) dir = ".";
    std::error_code ec;
    // Lexical only: the directory need not exist yet.
    std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(dir), ec);
    // When absolute fails, the path is kept as given and still normalized below.
    if (ec) full = std::filesystem::path(dir);
    std::string text = full.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    g_defaultDirectory = text;
}

std::string qzAuditFile::GetDefaultDirectory() {
    platform::MutexLock guard(ClassLock());
    return g_defaultDirectory;
}

int qzAuditFile::Open(const char* name, const char* mode, std::FILE* stream, std::int32_t maxKB, std::int32_t trimKB,
                      bool trimFlag) {
    platform::MutexLock guard(ClassLock());
    Close();
    // A null name or mode leaves the object closed, since Close already ran, and returns 0 without
    // a report.
    if (name == nullptr || mode == nullptr) return 0;
    if (g_defaultDirectory.empty()) g_defaultDirectory = "./";
    // A name with any '/' is used as given, relative or absolute.
    const std::string path = HasSeparator(name) ? std::string(name) : JoinPath(g_defaultDirectory, name);

    if (stream == nullptr) {
        // Neither trimmed nor locked where the process may open no file (see PlainFile.h).
        if (!platform::FolderIsSafe(path.c_str())) {
            ReportError(errno);
            return 0;
        }
        // With maxKB 1024 and trimKB 512, a file over 1 MiB keeps about its last 512 KiB; maxKB 0
        // turns trimming off.
        if (trimFlag && maxKB != 0 && maxKB >= trimKB) {
            // Another process waiting here finds the file trimmed already and leaves it.
            qzAuditFileLock lock(path);
            TrimToTail(path.c_str(), maxKB, trimKB);
        }
        int lastError = 0;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) platform::SleepMs(g_retryDelayMs.load(std::memory_order_relaxed));
            stream_ = platform::OpenRegularStream(path.c_str(), mode);
            if (stream_ != nullptr) break;
            // errno is saved at once, before SleepMs or later calls can change it.
            lastError = errno;
            // What stands at the name stays there however long this waits, and a wait here is
            // one of every start of a host's process.
            if (IsRefusedKind(lastError)) break;
        }
        if (stream_ == nullptr) {
            ReportError(lastError);
            return 0;
        }
    } else {
        // freopen reuses the caller's stream for path; the original stream is closed whether or
        // not the open succeeds.
        stream_ = std::freopen(path.c_str(), mode, stream);
        if (stream_ == nullptr) {
            ReportError(errno);
            return 0;
        }
    }
    // stderr keeps its own buffering; other streams get a 16 KiB full buffer.
    if (stream_ != stderr) std::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
    fileName_ = path;
    return 1;
}

void qzAuditFile::Close() {
    platform::MutexLock guard(ClassLock());
    if (stream_ == nullptr) return;
    std::fflush(stream_);
    // stderr is flushed but not closed; stream_ is cleared in both cases.
    if (stream_ != stderr) std::fclose(stream_);
    stream_ = nullptr;
}

bool qzAuditFile::IsOpen() const {
    platform::MutexLock guard(ClassLock());
    // A stream on stderr counts as not open here, though Write still writes to it.
    return stream_ != nullptr && stream_ != stderr;
}

// Called under the lock only after stream_ was checked; stamp, text and line end are joined so the
// entry goes to one fwrite.
void qzAuditFile::WriteEntry(const char* text, std::size_t length, bool addLineEnd) {
    std::string entry = GetTimestamp();
    entry.append(text, length);
    if (addLineEnd) entry.push_back('\n');
    std::fwrite(entry.data(), 1, entry.size(), stream_);
    std::fflush(stream_);
}

void qzAuditFile::Write(const char* text, int level) {
    platform::MutexLock guard(ClassLock());
    // level_ 0 turns writing off; otherwise level_ 2 takes levels 1 and 2 but not 3.
    if (stream_ == nullptr || level_ == 0 || level > level_ || text == nullptr) return;
    const std::size_t length = std::strlen(text);
    // An empty text still gives a time-stamped empty line.
    WriteEntry(text, length, length == 0 || text[length - 1] != '\n');
}

void qzAuditFile::Printf(int level, const char* format, ...) {
    platform::MutexLock guard(ClassLock());
    if (stream_ == nullptr || level_ == 0 || level > level_ || format == nullptr) return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatV(format, args);
    va_end(args);
    WriteEntry(text.data(), text.size(), true);
}

// Skips the level comparison, so only a threshold of 0 silences it.
void qzAuditFile::Printf(const char* format, ...) {
    platform::MutexLock guard(ClassLock());
    if (stream_ == nullptr || level_ == 0 || format == nullptr) return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatV(format, args);
    va_end(args);
    WriteEntry(text.data(), text.size(), true);
}

void qzAuditFile::ReportError(int errorNumber) {
    platform::MutexLock guard(ClassLock());
    std::fprintf(stderr, "qzAuditFile error: %s\n", vrxFileSystem::ErrorText(errorNumber).c_str());
    // Clears the error and end-of-file indicators of the held stream.
    if (stream_ != nullptr) std::clearerr(stream_);
}

const char* qzAuditFile::GetTimestamp() {
    platform::MutexLock guard(ClassLock());
    struct tm broken {};
    // When local time cannot be converted, the entry gets an empty time stamp.
    timestamp_[0] = '\0';
    if (LocalTimeSafe(std::time(nullptr), &broken) != nullptr) {
        // Month names in the C locale, whatever locale the host process has set.
        vrxTimeFuncs::FormatTime(timestamp_, sizeof timestamp_, "%b-%d-%Y %H:%M:%S: ", broken);
    }
    return timestamp_;
}

std::uint64_t qzAuditFile::GetSize() {
    platform::MutexLock guard(ClassLock());
    if (stream_ == nullptr) return 0;
    // Flushed first so st_size counts entries still in the stream's buffer.
    std::fflush(stream_);
    struct stat st {};
    if (::fstat(fileno(stream_), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool qzAuditFile::IsReplaced() const {
    platform::MutexLock guard(ClassLock());
    if (stream_ == nullptr || stream_ == stderr || fileName_.empty()) return false;
    struct stat open {};
    struct stat named {};
    if (::fstat(fileno(stream_), &open) != 0) return false;
    // A missing path is left alone: there is no file there to follow yet.
    if (::stat(fileName_.c_str(), &named) != 0) return false;
    // A different device or inode means the path now names another file, for instance one renamed
    // in by TrimToTail.
    return open.st_dev != named.st_dev || open.st_ino != named.st_ino;
}

qzAuditFileLock::qzAuditFileLock(const std::string& path) {
    // Bounded: each retry means another process replaced the file while this one waited.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Only a regular file is locked: a FIFO put at the name would hold the open for good.
        fd_ = platform::OpenRegularFile(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        // When there is no file or it is not a regular file, fd_ stays negative and nothing is
        // locked.
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat locked {};
        struct stat named {};
        // The lock is kept when the locked file is still the one at path, and also when either
        // stat fails.
        if (::fstat(fd_, &locked) != 0 || ::stat(path.c_str(), &named) != 0 ||
            (locked.st_dev == named.st_dev && locked.st_ino == named.st_ino)) {
            return;
        }
        ::close(fd_);
        // A lock on a replaced file guards nothing, so the next round locks the new file; after
        // three rounds nothing is held.
        fd_ = -1;
    }
}

qzAuditFileLock::~qzAuditFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

void qzAuditFile::Attach(std::FILE* stream) {
    platform::MutexLock guard(ClassLock());
    // The new stream is held as given, without the buffer setup Open applies, and a later Close
    // fcloses it unless it is stderr.
    Close();
    stream_ = stream;
}

bool TrimToTail(const char* path, std::int32_t maxKB, std::int32_t trimKB) {
    if (path == nullptr || maxKB < trimKB) return false;
    // Skipped for anything but a regular file, which the open of the file itself then refuses.
    const int in = platform::OpenRegularFile(path, O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return false;
    struct stat st {};
    // Negative sizes count as 0; the product is computed in 64 bits.
    const std::uint64_t maxBytes = static_cast<std::uint64_t>(maxKB < 0 ? 0 : maxKB) * 1024u;
    const std::uint64_t trimBytes = static_cast<std::uint64_t>(trimKB < 0 ? 0 : trimKB) * 1024u;
    if (::fstat(in, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= maxBytes) {
        ::close(in);
        return false;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // For a 3 MiB file and trimKB 512, start is 2.5 MiB; a trim size at or above the file size
    // starts at 0.
    const std::uint64_t start = trimBytes < size ? size - trimBytes : 0;

    // The work file is made afresh: whatever sits at its name (a stale copy, or a link
    // planted there) is removed, never followed.
    const std::string work = std::string(path) + ".tmp";
    ::unlink(work.c_str());
    // O_EXCL with O_NOFOLLOW fails rather than reuse anything recreated at the name after the
    // unlink; the original's permission bits are copied.
    const int out = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }

    bool ok = ::lseek(in, static_cast<off_t>(start), SEEK_SET) >= 0;
    std::vector<char> block(kTrimBlock);
    if (ok) {
        const ssize_t n = ReadBlock(in, block.data(), block.size());
        ok = n > 0;
        std::size_t from = 0;
        if (ok) {
            const char* data = block.data();
            const void* lf = std::memchr(data, '\n', static_cast<std::size_t>(n));
            // CR is searched for only when the block holds no LF, so CR LF line ends are cut at
            // the LF.
            const void* cr = lf == nullptr ? std::memchr(data, '\r', static_cast<std::size_t>(n)) : nullptr;
            const char* brk = static_cast<const char*>(lf != nullptr ? lf : cr);
            // With no line break in the first block the trim fails and the file stays whole.
            ok = brk != nullptr;
            if (ok) {
                from = static_cast<std::size_t>(brk - data);
                while (from < static_cast<std::size_t>(n) && (data[from] == '\n' || data[from] == '\r')) ++from;
                ok = WriteAll(out, data + from, static_cast<std::size_t>(n) - from);
            }
        }
        while (ok) {
            const ssize_t m = ReadBlock(in, block.data(), block.size());
            // A read error fails the trim, while end of file only ends the loop.
            if (m < 0) ok = false;
            if (m <= 0) break;
            ok = WriteAll(out, block.data(), static_cast<std::size_t>(m));
        }
    }
    ::close(in);
    // A failed close of the work file also fails the trim, and the work file is then removed.
    if (::close(out) != 0) ok = false;
    // Renamed over the audit file in one step, so there is always an audit file.
    if (ok && ::rename(work.c_str(), path) == 0) return true;
    ::unlink(work.c_str());
    return false;
}
