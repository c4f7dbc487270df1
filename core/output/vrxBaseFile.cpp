#include "vrxBaseFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "PlainFile.h"
#include "vrxDebugLog.h"
#include "whException.h"

namespace {

// A failed open is the caller's to report; the text is kept with the component's others.
[[maybe_unused]] const vrxMessageText kOpenFailed{1029, "Failed (error %d) to open the following file: %s"};
const vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
const vrxMessageText kWriteFailed{1030, "A write to file (%s handle: %d) failed. %s"};
[[maybe_unused]] const vrxMessageText kSeekFailed{1031, "An lseek to file (%s handle: %d) failed."};

// The C runtime's open flags as the descriptor layer knows them. Text and binary modes mean
// nothing here; descriptors are never inherited by child processes.
int TranslateOpenFlags(int flags) {
    int posix = O_CLOEXEC;
    switch (flags & 0x3) {
        case vrxBaseFile::kWriteOnly: posix |= O_WRONLY; break;
        case vrxBaseFile::kReadWrite: posix |= O_RDWR; break;
        default: posix |= O_RDONLY; break;
    }
    if (flags & vrxBaseFile::kAppend) posix |= O_APPEND;
    if (flags & vrxBaseFile::kCreate) posix |= O_CREAT;
    if (flags & vrxBaseFile::kTruncate) posix |= O_TRUNC;
    if (flags & vrxBaseFile::kExclusive) posix |= O_EXCL;
    return posix;
}

time_t TimeOrNow(time_t time) {
    return time != 0 ? time : ::time(nullptr);
}

// Set by tests only: every file system counts as one that may keep flocks as record locks.
std::atomic<bool> s_flockEmulationForTesting{false};

// Whether the file system keeps flocks as record locks, so that the shared flock just taken on
// `handle` would hold off the append locks of the other processes for as long as the file is
// open. Told by the file system's type first: a local one keeps flocks apart from record
// locks, whatever another writer's append lock shows meanwhile. Where the type may emulate
// flocks (NFS, unless mounted with local flocks; SMB and CIFS; 9p; Lustre), the emulated flock
// shows to a second open of the file as a read lock over the whole file, as this build takes
// no record read lock of its own. One look, without a wait: another writer's append lock (a
// write lock, held for one write) hides what lies behind it, and a look that cannot tell takes
// the flock for a record lock there, since a writer that waits for the other's close would
// stop the rotator, while a flock let go only leaves an older build's mapping unrefused.
bool FlockIsRecordLock(int handle, const char* name) {
    struct statfs system {};
    if (::fstatfs(handle, &system) != 0) return false;
    if (!s_flockEmulationForTesting.load(std::memory_order_relaxed) &&
        !vrxBaseFile::MayKeepFlocksAsRecordLocks(static_cast<long long>(system.f_type))) {
        return false;
    }
    const int access = ::fcntl(handle, F_GETFL) & O_ACCMODE;
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    int probe = ::open(self.c_str(), access | O_CLOEXEC);
    struct stat mine {};
    struct stat probed {};
    if (probe < 0) probe = ::open(name, access | O_CLOEXEC);
    if (probe < 0) return true;
    bool recordLock = true;
    if (::fstat(handle, &mine) == 0 && ::fstat(probe, &probed) == 0 && mine.st_dev == probed.st_dev &&
        mine.st_ino == probed.st_ino) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(probe, F_OFD_GETLK, &whole) != 0) {
            recordLock = false;  // no record locks here: no append lock is taken either
        } else {
            recordLock = whole.l_type != F_UNLCK;
        }
    }
    ::close(probe);
    return recordLock;
}

// Set once by the host before any file opens; atomic only so that no reader can see it torn.
std::atomic<bool> s_sharedAppends{false};

}  // namespace

bool vrxBaseFile::MayKeepFlocksAsRecordLocks(long long type) {
    // The kernel's own numbers for these file systems (statfs(2)); each one's flock is sent to
    // the server as a lock over the whole file, where the record locks of other clients and of
    // other open files of this one meet it.
    constexpr long long kNfs = 0x6969;
    constexpr long long kSmb = 0x517B;
    constexpr long long kCifs = 0xFF534D42;
    constexpr long long kSmb2 = 0xFE534D42;
    constexpr long long kNinePee = 0x01021997;
    constexpr long long kLustre = 0x0BD00BD0;
    const long long magic = type & 0xFFFFFFFFLL;  // f_type is signed on some architectures
    return magic == kNfs || magic == kSmb || magic == kCifs || magic == kSmb2 || magic == kNinePee || magic == kLustre;
}

void vrxBaseFile::SetFlockEmulationForTesting(bool on) {
    s_flockEmulationForTesting.store(on, std::memory_order_relaxed);
}

void vrxBaseFile::SetSharedAppends(bool on) {
    s_sharedAppends.store(on, std::memory_order_relaxed);
}

bool vrxBaseFile::SharedAppends() {
    return s_sharedAppends.load(std::memory_order_relaxed);
}

void vrxBaseFile::MarkHeader(std::uint32_t length) {
    vrxLockGuard guard(OwnLock());
    m_headerBytes = length;
}

std::uint32_t vrxBaseFile::GetFailedWriteKept() {
    vrxLockGuard guard(OwnLock());
    return m_failedWriteKept;
}

vrxBaseFile::vrxBaseFile() : m_lock(0) {
    // The constructor's own Reset; a derived Reset is not reached from here.
    vrxBaseFile::Reset();
}

vrxBaseFile::~vrxBaseFile() {
    // A derived destructor has already written and closed its own state; a descriptor that
    // is still open (a plain base object) is released here.
    if (m_open && m_handle >= 0) {
        ::close(m_handle);
    }
    m_open = false;
    m_handle = -1;
}

bool vrxBaseFile::Open(const char* name, int flags, int permission, time_t time) {
    vrxLockGuard guard(OwnLock());
    InternalOpen(name, flags, permission, time);
    return m_open;
}

void vrxBaseFile::Close() {
    vrxLockGuard guard(OwnLock());
    InternalClose();
}

void vrxBaseFile::Write(const void* data, std::uint32_t length) {
    vrxLockGuard guard(OwnLock());
    InternalWrite(data, length);
}

void vrxBaseFile::BufferWrite(const void* data, std::uint32_t length) {
    vrxLockGuard guard(OwnLock());
    InternalBufferWrite(data, length);
}

void vrxBaseFile::Flush(time_t time) {
    vrxLockGuard guard(OwnLock());
    InternalFlush(time);
    m_lastFlushTime = TimeOrNow(time);
}

bool vrxBaseFile::NeedsFlush(std::uint32_t length) {
    vrxLockGuard guard(OwnLock());
    return InternalNeedsFlush(length);
}

bool vrxBaseFile::IsOpen() {
    vrxLockGuard guard(OwnLock());
    return m_open;
}

std::string vrxBaseFile::GetFileName() {
    vrxLockGuard guard(OwnLock());
    return m_fileName;
}

time_t vrxBaseFile::GetLastFlushTime() {
    vrxLockGuard guard(OwnLock());
    return m_lastFlushTime;
}

std::uint64_t vrxBaseFile::GetBytesWritten() {
    vrxLockGuard guard(OwnLock());
    return m_bytesWritten;
}

std::uint32_t vrxBaseFile::GetBufferSize() {
    vrxLockGuard guard(OwnLock());
    return m_bufferSize;
}

std::uint64_t vrxBaseFile::GetSizeHint() {
    vrxLockGuard guard(OwnLock());
    return m_sizeHint;
}

void vrxBaseFile::SetBufferSize(std::uint32_t size) {
    m_bufferSize = size;
}

void vrxBaseFile::SetSizeHint(std::uint64_t size) {
    m_sizeHint = size;
}

void vrxBaseFile::Reset() {
    m_fileName.clear();
    m_handle = -1;
    m_flags = 0;
    m_permission = 0;
    m_bufferSize = 0;
    m_sizeHint = 0;
    m_bytesWritten = 0;
    m_failedWriteKept = 0;
    m_lastFlushTime = 0;
    m_open = false;
}

void vrxBaseFile::MovePendingTo(vrxBaseFile&) {}

void vrxBaseFile::MarkOpened(const char* name, int flags, int permission, time_t time) {
    m_fileName = name != nullptr ? name : "";
    m_flags = flags;
    m_permission = permission;
    m_open = true;
    m_lastFlushTime = TimeOrNow(time);
}

void vrxBaseFile::ThrowUnopen(const char* className) const {
    std::string text = "Attempted to write to unopen file: " + m_fileName;
    throw whException(className, "Write()", __FILE__, __LINE__, vrxFormattedMessage(kIncorrectUsage, text.c_str()));
}

void vrxBaseFile::ThrowAlreadyOpen(const char* className, const char* name) const {
    std::string text = "Attempted to open file: ";
    text += name != nullptr ? name : "";
    text += ".  Another file is already open: " + m_fileName;
    throw whException(className, "Open()", __FILE__, __LINE__, vrxFormattedMessage(kIncorrectUsage, text.c_str()));
}

bool vrxBaseFile::InternalOpen(const char* name, int flags, int permission, time_t time) {
    if (m_open) {
        ThrowAlreadyOpen("vrxBaseFile", name);
    }
    if (name == nullptr) {
        return false;
    }
    const bool shared = SharedAppends();
    const mode_t mode = static_cast<mode_t>(permission & 07777);
    // Never blocks on what stands at the name (a FIFO put there in the folder the files are
    // written in would stop every write for good): only a regular file is opened.
    const auto openWith = [&](int openFlags) { return platform::OpenRegularFile(name, openFlags, mode); };
    int handle = -1;
    // Appends shared with other processes look at the file's last byte before they write, and
    // a header marked for a file with lines looks at its last "#Fields:" line: both take read
    // access. A file that grants none is written without those looks.
    if ((flags & 0x3) == kWriteOnly) handle = openWith((TranslateOpenFlags(flags) & ~O_WRONLY) | O_RDWR);
    if (handle < 0) handle = openWith(TranslateOpenFlags(flags));
    // Any descriptor, 0 included, is a file.
    if (handle < 0) {
        return false;
    }
    // A memory-mapped writer holds its file exclusively (an exclusive flock, tried without
    // waiting) and cuts it back to its own data when it closes: bytes appended behind its
    // mapping would be lost although their write succeeded. So every plain writer holds a
    // shared flock while its file is open: a mapping, this build's or an older rotator's that a
    // graceful restart overlaps with this one, is refused and writes plain, and a file that a
    // mapping holds is refused here in turn. A file system without flock is written as before.
    int locked;
    do {
        locked = ::flock(handle, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
        ::close(handle);
        errno = EWOULDBLOCK;
        return false;
    }
    // Where the file system keeps flocks as record locks, this one would hold off the append
    // locks of the other processes for as long as the file is open: it is let go there.
    if (locked == 0 && shared && FlockIsRecordLock(handle, name)) ::flock(handle, LOCK_UN);
    m_handle = handle;
    m_appendEnd = -1;
    MarkOpened(name, flags, permission, time);
    return true;
}

void vrxBaseFile::InternalWrite(const void* data, std::uint32_t length) {
    if (!m_open) {
        ThrowUnopen("vrxBaseFile");
    }
    m_failedWriteKept = 0;
    const char* bytes = static_cast<const char*>(data);
    if (SharedAppends()) {
        AppendShared(bytes, length);
        return;
    }
    std::uint32_t header = 0;
    if (m_headerBytes > 0) {
        // The only writer: the file's end is where this write goes.
        const off_t end = ::lseek(m_handle, 0, SEEK_END);
        header = HeaderToLeaveOut(m_handle, end, bytes, length);
        bytes += header;
        length -= header;
    }
    std::uint32_t done = 0;
    if (const int error = WriteAll(bytes, length, done); error != 0) {
        FailWrite(error, bytes, done, false, header);
    }
    m_bytesWritten += done;
}

namespace {

constexpr char kFieldsTag[] = "#Fields:";
constexpr std::size_t kFieldsTagLength = sizeof kFieldsTag - 1;

// The blank-separated names of a "#Fields:" line (tag and line end excluded), one after the
// other: `at` moves past the next name, which is given as [name, name + length); false at the end.
bool NextName(const char*& at, const char* end, const char*& name, std::size_t& length) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (at < end && blank(*at)) ++at;
    if (at == end) return false;
    name = at;
    while (at < end && !blank(*at)) ++at;
    length = static_cast<std::size_t>(at - name);
    return true;
}

// Whether two "#Fields:" lines name the same fields in the same order, however they are spaced.
bool SameFields(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
    const char* aAt = a + kFieldsTagLength;
    const char* bAt = b + kFieldsTagLength;
    for (;;) {
        const char* aName = nullptr;
        const char* bName = nullptr;
        std::size_t aSize = 0;
        std::size_t bSize = 0;
        const bool aMore = NextName(aAt, a + aLength, aName, aSize);
        const bool bMore = NextName(bAt, b + bLength, bName, bSize);
        if (aMore != bMore) return false;
        if (!aMore) return true;
        if (aSize != bSize || std::memcmp(aName, bName, aSize) != 0) return false;
    }
}

// The "#Fields:" line of a header of `length` bytes, up to its line end; false when it has none.
bool FieldsLineOf(const char* header, std::size_t length, const char*& fields, std::size_t& fieldsLength) {
    for (const char* at = header; at + kFieldsTagLength <= header + length;) {
        const void* lineEnd = std::memchr(at, '\n', static_cast<std::size_t>(header + length - at));
        const char* end = lineEnd != nullptr ? static_cast<const char*>(lineEnd) : header + length;
        if (std::memcmp(at, kFieldsTag, kFieldsTagLength) == 0) {
            fields = at;
            fieldsLength = static_cast<std::size_t>(end - at);
            return true;
        }
        if (lineEnd == nullptr) break;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::uint32_t vrxBaseFile::HeaderToLeaveOut(int handle, off_t end, const char* bytes, std::uint32_t length) {
    const std::uint32_t header = std::min(m_headerBytes, length);
    m_headerBytes = 0;
    // Kept for the writes that find another writer's header in front of them.
    if (SharedAppends()) m_ownHeader.assign(bytes, header);
    if (end <= 0) return 0;
    // A header without a "#Fields:" line is left out of a file with data, as there is nothing
    // to tell the lines by.
    const char* fields = nullptr;
    std::size_t fieldsLength = 0;
    if (!FieldsLineOf(bytes, header, fields, fieldsLength)) return header;
    std::string last;
    if (LastFieldsLine(handle, end, last) != 1) return 0;
    return SameFields(fields, fieldsLength, last.data(), last.size()) ? header : 0;
}

bool vrxBaseFile::HeadedOtherwiseSince(off_t from, off_t end) {
    const char* fields = nullptr;
    std::size_t fieldsLength = 0;
    if (!FieldsLineOf(m_ownHeader.data(), m_ownHeader.size(), fields, fieldsLength)) return false;
    std::string last;
    const int found = LastFieldsLine(m_handle, end, last, from);
    return found < 0 || (found > 0 && !SameFields(fields, fieldsLength, last.data(), last.size()));
}

int vrxBaseFile::LastFieldsLine(int handle, off_t end, std::string& line, off_t floor) {
    // Read back block by block; a line begins at `floor` or behind a line feed. Each block also
    // reads the tag's length past its end, so that a line that begins right at the block's end
    // is told whole.
    constexpr off_t kBlock = 1 << 16;
    constexpr off_t kTag = static_cast<off_t>(kFieldsTagLength);
    std::unique_ptr<char[]> block(new char[kBlock + kTag]);
    off_t to = end;  // line feeds before `to` are not looked at yet
    while (to > floor) {
        if (end - to >= kFieldsLookBack) return -1;
        const off_t from = to - floor > kBlock ? to - kBlock : floor;
        const off_t readEnd = std::min(end, to + kTag);
        const std::size_t wanted = static_cast<std::size_t>(readEnd - from);
        if (::pread(handle, block.get(), wanted, from) != static_cast<ssize_t>(wanted)) return -1;
        std::size_t limit = static_cast<std::size_t>(to - from);
        for (;;) {
            const void* lineFeed = limit > 0 ? ::memrchr(block.get(), '\n', limit) : nullptr;
            if (lineFeed == nullptr && from > floor) break;
            const std::size_t at = lineFeed != nullptr
                                       ? static_cast<std::size_t>(static_cast<const char*>(lineFeed) - block.get()) + 1
                                       : 0;
            if (from + static_cast<off_t>(at) + kTag <= readEnd &&
                std::memcmp(block.get() + at, kFieldsTag, kFieldsTagLength) == 0) {
                // The names line: short, read on its own up to its line end.
                const off_t start = from + static_cast<off_t>(at);
                char text[8192];
                const std::size_t want = static_cast<std::size_t>(std::min<off_t>(end - start, sizeof text));
                const ssize_t got = ::pread(handle, text, want, start);
                if (got != static_cast<ssize_t>(want)) return -1;
                const void* lineEnd = std::memchr(text, '\n', want);
                line.assign(text, lineEnd != nullptr
                                      ? static_cast<std::size_t>(static_cast<const char*>(lineEnd) - text)
                                      : want);
                return 1;
            }
            if (lineFeed == nullptr) break;
            limit = at - 1;
        }
        to = from;
    }
    return 0;
}

int vrxBaseFile::WriteAll(const char* bytes, std::uint32_t length, std::uint32_t& done) {
    done = 0;
    // A short count is not an error: the rest is written until every byte is out, so a
    // record is never cut while success is reported.
    while (done < length) {
        const long long n = platform::WriteSome(m_handle, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 ? errno : ENOSPC;  // a write of 0 bytes makes no progress: a full device
    }
    return 0;
}

bool vrxBaseFile::LockAppends(bool lock) {
    struct flock whole {};
    whole.l_type = lock ? F_WRLCK : F_UNLCK;
    whole.l_whence = SEEK_SET;  // from byte 0 to whatever end the file reaches
    int rc;
    do {
        rc = ::fcntl(m_handle, lock ? F_OFD_SETLKW : F_OFD_SETLK, &whole);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void vrxBaseFile::AppendShared(const char* bytes, std::uint32_t length) {
    // The lock is let go however the write ends; a bad handle closed by the failure took it
    // with the descriptor.
    const bool locked = LockAppends(true);
    struct Unlock {
        vrxBaseFile& file;
        bool locked;
        ~Unlock() {
            if (locked && file.m_handle >= 0) file.LockAppends(false);
        }
    } unlock{*this, locked};
    // Someone else appended since this object's last write: the file may end inside a line (a
    // fragment whose writer could neither cut nor end it, or a writer killed part-way through a
    // write), and the next line must not join it.
    off_t size = ::lseek(m_handle, 0, SEEK_END);
    std::uint32_t ended = 0;
    char last = '\n';
    if (size > 0 && size != m_appendEnd && ::pread(m_handle, &last, 1, size - 1) == 1 && last != '\n') {
        size = RemovePiece(size, last, ended, locked);
    }
    // A header marked for this write is decided here, under the lock: two writers that both
    // opened the file empty (both found it moved away and made it again), or both found it under
    // another set of fields, would each write one, and the second would sit between the first
    // one's lines.
    std::uint32_t header = 0;
    if (m_headerBytes > 0) {
        header = HeaderToLeaveOut(m_handle, size, bytes, length);
        bytes += header;
        length -= header;
        if (length == 0) {
            m_appendEnd = size >= 0 ? size + ended : -1;
            return;
        }
    } else if (m_appendEnd >= 0 && size > m_appendEnd && !m_ownHeader.empty() &&
               HeadedOtherwiseSince(m_appendEnd, size)) {
        // Another writer headed its lines with other fields since this one's last write (a
        // rotator of a new field set that started while this one ends): this one's lines go
        // under its own header again.
        std::uint32_t done = 0;
        if (const int error = WriteAll(m_ownHeader.data(), static_cast<std::uint32_t>(m_ownHeader.size()), done);
            error != 0) {
            m_appendEnd = -1;
            FailWrite(error, m_ownHeader.data(), done, locked);
        }
        m_bytesWritten += done;
        ended += done;
    }
    std::uint32_t done = 0;
    if (const int error = WriteAll(bytes, length, done); error != 0) {
        m_appendEnd = -1;
        FailWrite(error, bytes, done, locked, header);
    }
    m_bytesWritten += done;
    m_appendEnd = size >= 0 ? size + ended + length : -1;
}

off_t vrxBaseFile::PieceStart(off_t size) {
    char block[4096];
    off_t end = size;
    while (end > 0 && size - end < kLongestPiece) {
        const off_t from = end > static_cast<off_t>(sizeof block) ? end - static_cast<off_t>(sizeof block) : 0;
        const long long got = ::pread(m_handle, block, static_cast<std::size_t>(end - from), from);
        if (got != end - from) return -1;
        if (const void* lineEnd = ::memrchr(block, '\n', static_cast<std::size_t>(got)); lineEnd != nullptr) {
            return from + (static_cast<const char*>(lineEnd) - block) + 1;
        }
        end = from;
    }
    return end == 0 ? 0 : -1;
}

off_t vrxBaseFile::RemovePiece(off_t size, char last, std::uint32_t& ended, bool locked) {
    // Every writer of this build holds the lock between processes for the whole of each write,
    // and this write holds it now: a piece of a line at the end was left by a write that
    // stopped part-way (its writer killed), and no one is still writing it. Unless another
    // writer has the file open: one that takes no such lock (an older build, overlapping this
    // one during an upgrade) may be in the middle of that line, and cannot be told from one
    // that does. The piece is then ended as a line of its own, and the audit file says where.
    const off_t start = PieceStart(size);
    const std::string name = EscapeControlCharacters(m_fileName.c_str());
    // A piece that ends in CR is a whole line whose write stopped between its CR and its LF: it
    // lacks only the LF, and cutting it would lose the line.
    const bool whole = last == '\r';
    // Without the lock (a file system that has none) a writer of ours may be writing that line.
    const bool alone = !whole && start >= 0 && locked && OnlyWriter(false);
    int cutError = 0;
    if (alone) {
        int rc;
        do {
            rc = ::ftruncate(m_handle, start);
        } while (rc != 0 && errno == EINTR);
        cutError = rc == 0 ? 0 : errno;
        if (rc == 0) {
            LogPrintf(0,
                      "Piece Of A Line Cut Off -- %s ended inside a line: the %lld bytes from offset %lld on, the "
                      "start of a line whose write was cut short, were removed -- Writing Log Files\n",
                      name.c_str(), static_cast<long long>(size - start), static_cast<long long>(start));
            return start;
        }
    }
    // A fragment that ends in CR (cut between the CR and the LF) lacks only its LF.
    const int error = last == '\r' ? WriteAll("\n", 1, ended) : WriteAll("\r\n", 2, ended);
    m_bytesWritten += ended;
    if (error != 0) {
        m_appendEnd = -1;
        FailWrite(error, nullptr, 0);
    }
    const std::string cutFailed = alone ? std::string("it could not be cut off: ") + std::strerror(cutError) : "";
    const char* const why = whole       ? "it is a whole line that lacks only its line feed"
                            : start < 0 ? "it holds no line end that could begin it near the end of the file"
                            : !locked   ? "the lock between processes could not be taken"
                            : alone     ? cutFailed.c_str()
                                        : "another writer, which may write without the lock between processes, has "
                                          "the file open";
    LogPrintf(0,
              "Piece Of A Line Kept -- %s ended inside a line at offset %lld: the piece was ended with a line end "
              "and stays as a line of its own, since %s -- Writing Log Files\n",
              name.c_str(), static_cast<long long>(start >= 0 ? start : size), why);
    return size;
}

bool vrxBaseFile::OnlyWriter(bool unknownIsAlone) {
    // Every plain writer holds the shared lock while its file is open, so the exclusive one is
    // granted only when no other writer has the file open (a file system without locks gives
    // no answer: the file is taken as this object's own, as at the open). Changing the lock
    // drops the shared one first, so it is taken again afterwards.
    int rc;
    do {
        rc = ::flock(m_handle, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const bool only = rc == 0 || (unknownIsAlone && errno != EWOULDBLOCK);
    while (::flock(m_handle, LOCK_SH | LOCK_NB) != 0 && errno == EINTR) {
    }
    return only;
}

void vrxBaseFile::FailWrite(int error, const char* bytes, std::uint32_t done, bool appendsLocked,
                            std::uint32_t leftOut) {
    // The whole lines that went out are in the file and stay: cutting them too would lose lines
    // that were written (a block of hundreds of lines that met a full disk part-way). The start
    // of a record behind them would merge with the next record into one corrupt line. It is cut
    // off again while no one else can append (this write holds the lock between processes, or
    // this object is the file's only writer) and the fragment is still its tail; a fragment that
    // cannot be cut gets a line end of its own, so that the lines after it stay whole. A bad
    // handle allows neither.
    const char* fragment = "";
    std::uint32_t whole = 0;
    if (done > 0 && bytes != nullptr) {
        const void* lineEnd = ::memrchr(bytes, '\n', done);
        if (lineEnd != nullptr) whole = static_cast<std::uint32_t>(static_cast<const char*>(lineEnd) - bytes) + 1;
    }
    if (done > whole && error != EBADF) {
        const off_t end = ::lseek(m_handle, 0, SEEK_CUR);
        const off_t start = end - static_cast<off_t>(done - whole);
        struct stat st {};
        const bool tail = start >= 0 && ::fstat(m_handle, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == end;
        const bool alone = appendsLocked || (!SharedAppends() && OnlyWriter());
        // A fragment cut between its CR and its LF lacks only the LF.
        const bool endsInCr = bytes[done - 1] == '\r';
        const char* const lineEnd = endsInCr ? "\n" : "\r\n";
        const long long lineEndLength = endsInCr ? 1 : 2;
        if (tail && alone && ::ftruncate(m_handle, start) == 0) {
            ::lseek(m_handle, start, SEEK_SET);
            done = whole;
        } else if (tail && platform::WriteSome(m_handle, lineEnd, lineEndLength) == lineEndLength) {
            m_bytesWritten += lineEndLength;
            fragment = " The part of the record that was written stays as a line of its own.";
        } else {
            fragment = " The part of the record that was written could not be cut back or ended.";
        }
    }
    // What stays in the file is counted, so that size limits stay true, and before a close
    // resets the count.
    m_bytesWritten += done;
    m_failedWriteKept = done + leftOut;
    std::string reason;
    if (error == ENOSPC) {
        reason = "Out of disk space";
    } else if (error == EBADF) {
        reason = "Bad file handle. Resetting the internal controller.";
    } else {
        reason = "Errno: " + std::to_string(error);
    }
    reason += fragment;
    const int handle = m_handle;
    if (error == EBADF) {
        if (m_closeOnBadHandle) {
            vrxBaseFile::InternalClose();
        } else {
            m_badHandle = true;
        }
    }
    throw whException("vrxBaseFile", "Write()", __FILE__, __LINE__,
                      vrxFormattedMessage(kWriteFailed, m_fileName.c_str(), handle, reason.c_str()));
}

bool vrxBaseFile::InternalNeedsFlush(std::uint32_t) {
    return false;
}

void vrxBaseFile::InternalFlush(time_t) {}

void vrxBaseFile::InternalBufferWrite(const void*, std::uint32_t) {
    throw whException(
        "vrxBaseFile", "InternalBufferWrite()", __FILE__, __LINE__,
        vrxFormattedMessage(kIncorrectUsage, "Attempted a buffered write when the object does not have a buffer."));
}

void vrxBaseFile::InternalClose() {
    if (m_open && m_handle >= 0) {
        ::close(m_handle);
    }
    m_open = false;
    m_handle = -1;
    m_headerBytes = 0;
    m_ownHeader.clear();
    m_bytesWritten = 0;
    m_lastFlushTime = 0;
    m_badHandle = false;
}
