#include "vrxStreamFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PlainFile.h"

namespace {

// The collector's open-flag bits and their open(2) counterparts.
struct FlagBit {
    std::int32_t bit;
    int posix;
};
constexpr FlagBit kFlagTable[] = {
    {0x0001, O_WRONLY}, {0x0002, O_RDWR}, {0x0008, O_APPEND},     {0x0100, O_CREAT},
    {0x0200, O_TRUNC},  {0x0400, O_EXCL}, {0x4000, 0 /* text */}, {0x8000, 0 /* binary */},
};

// Permission bits: 0x100 owner read, 0x80 owner write.
mode_t PermissionBits(std::int32_t permission) {
    mode_t mode = 0;
    if (permission & 0x100) mode |= S_IRUSR;
    if (permission & 0x80) mode |= S_IWUSR;
    return mode;
}

int ErrorCode() {
    return errno != 0 ? -errno : -1;
}

// Writes all of data, retrying after signals and short writes. 0 or a negative error.
int WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorCode();
        }
        if (n == 0) return -EIO;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Reads up to length bytes, retrying after signals. The count, 0 at the end, or negative.
ssize_t ReadSome(int fd, char* data, std::size_t length) {
    while (true) {
        const ssize_t n = ::read(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? ErrorCode() : n;
    }
}

}  // namespace

int vrxStreamFile::OpenFlags(std::int32_t creation, std::int32_t access, std::int32_t extra, int* flags) {
    std::int32_t bits = creation | access | extra;
    if (creation == kOpenExisting && access == kRead) bits = kRead;  // read only, binary
    int posix = O_CLOEXEC;
    std::int32_t known = 0;
    for (const auto& f : kFlagTable) {
        if (bits & f.bit) posix |= f.posix;
        known |= f.bit;
    }
    if (bits & ~known) return -1;  // a flag this layer does not know: open nothing
    if ((posix & O_WRONLY) && (posix & O_RDWR)) posix &= ~O_WRONLY;
    *flags = posix;
    return 0;
}

vrxStreamFile::vrxStreamFile(const char* path, std::int32_t creation, std::int32_t access, std::int32_t extra,
                             std::int32_t permission)
    : creation_(creation),
      access_(access),
      extra_(extra),
      permission_(permission),
      path_(path != nullptr ? path : "") {}

vrxStreamFile::~vrxStreamFile() {
    if (fd_ >= 0) Close();
}

int vrxStreamFile::Open() {
    if (fd_ >= 0) return 0;
    if (path_.GetLength() == 0) return 1;
    int flags = 0;
    if (OpenFlags(creation_, access_, extra_, &flags) != 0) return 1;
    // The site list's files lie in folders that other users may write: whatever they put at a
    // name, only a regular file is opened, and never by waiting on it (errno says why not).
    const int fd = platform::OpenRegularFile(path_.GetText(), flags, PermissionBits(permission_));
    if (fd < 0) return 1;
    fd_ = fd;
    position_ = 0;
    writeFill_ = 0;
    readPos_ = readFill_ = 0;
    atEnd_ = false;
    return 0;
}

int vrxStreamFile::FlushWrite() {
    if (writeFill_ == 0 || fd_ < 0) return 0;
    const int rc = WriteAll(fd_, writeBuf_, writeFill_);
    writeFill_ = 0;
    return rc;
}

int vrxStreamFile::DropReadBuffer() {
    if (readPos_ < readFill_ && fd_ >= 0) {
        readPos_ = readFill_ = 0;
        if (::lseek(fd_, static_cast<off_t>(position_), SEEK_SET) < 0) return ErrorCode();
    }
    readPos_ = readFill_ = 0;
    return 0;
}

int vrxStreamFile::Close() {
    if (fd_ < 0) return 1;
    const int flushed = FlushWrite();
    const int closed = ::close(fd_) == 0 ? 0 : ErrorCode();
    fd_ = -1;
    readPos_ = readFill_ = 0;
    return flushed != 0 ? flushed : closed;
}

int vrxStreamFile::Read(void* buffer, std::uint32_t length, std::uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (fd_ < 0) return 1;
    const int flushed = FlushWrite();
    if (flushed != 0) return flushed;
    char* out = static_cast<char*>(buffer);
    std::uint32_t delivered = 0;
    // Bytes already buffered first.
    const std::uint32_t buffered = readFill_ - readPos_;
    const std::uint32_t take = buffered < length ? buffered : length;
    if (take > 0) {
        std::memcpy(out, readBuf_ + readPos_, take);
        readPos_ += take;
        delivered = take;
    }
    if (delivered < length) {
        const std::uint32_t want = length - delivered;
        if (want > kReadBufferSize) {
            const ssize_t n = ReadSome(fd_, out + delivered, want);
            if (n < 0 && delivered == 0) return static_cast<int>(n);
            if (n > 0) delivered += static_cast<std::uint32_t>(n);
        } else {
            const ssize_t n = ReadSome(fd_, readBuf_, kReadBufferSize);
            if (n < 0 && delivered == 0) return static_cast<int>(n);
            readPos_ = 0;
            readFill_ = n > 0 ? static_cast<std::uint32_t>(n) : 0;
            const std::uint32_t more = readFill_ < want ? readFill_ : want;
            std::memcpy(out + delivered, readBuf_, more);
            readPos_ = more;
            delivered += more;
        }
    }
    position_ += delivered;
    if (count != nullptr) *count = delivered;
    return delivered > 0 ? 0 : 1;
}

int vrxStreamFile::Write(const void* data, std::uint32_t length, std::uint32_t* count) {
    if (count != nullptr) *count = 0;
    if (fd_ < 0) return 1;
    if (data == nullptr) return 0;
    if (length == 0) length = static_cast<std::uint32_t>(std::strlen(static_cast<const char*>(data)));
    const int dropped = DropReadBuffer();
    if (dropped != 0) return dropped;
    atEnd_ = false;
    const char* in = static_cast<const char*>(data);
    if (length <= kWriteBufferSize - writeFill_) {
        std::memcpy(writeBuf_ + writeFill_, in, length);
        writeFill_ += length;
    } else if (length <= 2 * kWriteBufferSize - writeFill_) {
        // Fill the buffer, flush it, keep the rest.
        const std::uint32_t first = kWriteBufferSize - writeFill_;
        std::memcpy(writeBuf_ + writeFill_, in, first);
        writeFill_ = kWriteBufferSize;
        const int rc = FlushWrite();
        if (rc != 0) return rc;
        std::memcpy(writeBuf_, in + first, length - first);
        writeFill_ = length - first;
    } else {
        int rc = FlushWrite();
        if (rc != 0) return rc;
        rc = WriteAll(fd_, in, length);
        if (rc != 0) return rc;
    }
    position_ += length;
    if (count != nullptr) *count = length;
    return 0;
}

std::int64_t vrxStreamFile::Seek(std::int64_t offset, int origin) {
    if (fd_ < 0) return -1;
    if (FlushWrite() != 0) return -1;
    // Bytes the line reader has read ahead and not handed out: the logical position is behind
    // the file's by that much, and they must go, or the next line would come from before the seek.
    const std::uint32_t lineAhead = lineFill_ - lineStart_;
    const std::uint64_t logical = position_ - lineAhead;
    if (lineAhead == 0 && !pendingLf_ &&
        ((origin == kSeekEnd && offset == 0 && atEnd_) || (origin == kSeekCurrent && offset == 0) ||
         (origin == kSeekStart && offset != 0 && static_cast<std::uint64_t>(offset) == position_)))
        return static_cast<std::int64_t>(position_);
    int whence;
    off_t target = static_cast<off_t>(offset);
    switch (origin) {
        case kSeekStart: whence = SEEK_SET; break;
        case kSeekCurrent:
            // Relative to the logical position: the file itself may be ahead by buffered bytes.
            whence = SEEK_SET;
            target = static_cast<off_t>(static_cast<std::int64_t>(logical) + offset);
            break;
        case kSeekEnd: whence = SEEK_END; break;
        default: return -1;
    }
    readPos_ = readFill_ = 0;
    lineFill_ = lineStart_ = lineSearched_ = 0;
    pendingLf_ = false;
    atEnd_ = origin == kSeekEnd && offset == 0;
    const off_t result = ::lseek(fd_, target, whence);
    if (result < 0) return -1;
    position_ = static_cast<std::uint64_t>(result);
    lineOffset_ = static_cast<std::uint32_t>(position_);
    return static_cast<std::int64_t>(result);
}

std::int64_t vrxStreamFile::GetModifiedTime() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtime);
}

int vrxStreamFile::ReadLine(vrxStringView& line, std::uint32_t* offset) {
    if (fd_ < 0) return 1;
    if (line_.empty()) {
        lineCapacity_ = kLineChunk;
        line_.assign(lineCapacity_ + 16, '\0');
        lineFill_ = lineStart_ = lineSearched_ = 0;
    }
    while (true) {
        if (pendingLf_ && lineStart_ < lineFill_) {
            if (line_[lineStart_] == '\n') {
                ++lineStart_;
                ++lineOffset_;
                if (lineSearched_ > 0) --lineSearched_;
            }
            pendingLf_ = false;
        }
        // Look for a line end in what is buffered and not searched yet.
        std::uint32_t i = lineStart_ + lineSearched_;
        while (i < lineFill_ && line_[i] != '\n' && line_[i] != '\r') ++i;
        if (i < lineFill_) {
            std::uint32_t endLength = 1;
            if (line_[i] == '\r') {
                if (i + 1 < lineFill_) {
                    if (line_[i + 1] == '\n') endLength = 2;
                } else {
                    pendingLf_ = true;  // the LF, if any, comes with the next read
                }
            }
            const std::uint32_t length = i - lineStart_;
            line_[i] = '\0';
            line.SetView(line_.data() + lineStart_, static_cast<std::int32_t>(length), length + 1);
            if (offset != nullptr) *offset = lineOffset_;
            lineOffset_ += length + endLength;
            lineStart_ = i + endLength;
            lineSearched_ = 0;
            return 0;
        }
        lineSearched_ = lineFill_ - lineStart_;

        // No line end buffered: drop what was handed out and read more.
        if (lineStart_ > 0) {
            std::memmove(line_.data(), line_.data() + lineStart_, lineFill_ - lineStart_);
            lineFill_ -= lineStart_;
            lineStart_ = 0;
        }
        if (lineFill_ == lineCapacity_) {
            // A line longer than the buffer: make room for another chunk.
            lineCapacity_ += kLineChunk + 64;
            line_.resize(lineCapacity_ + 16, '\0');
        }
        if (FlushWrite() != 0 || DropReadBuffer() != 0) return -EIO;
        const ssize_t n = ReadSome(fd_, line_.data() + lineFill_, lineCapacity_ - lineFill_);
        if (n < 0) return static_cast<int>(n);
        if (n > 0) {
            lineFill_ += static_cast<std::uint32_t>(n);
            position_ += static_cast<std::uint64_t>(n);
            continue;
        }
        // End of file: a last line without a line end is given once.
        pendingLf_ = false;
        if (lineFill_ > lineStart_) {
            const std::uint32_t length = lineFill_ - lineStart_;
            line_[lineFill_] = '\0';
            line.SetView(line_.data() + lineStart_, static_cast<std::int32_t>(length), length + 1);
            if (offset != nullptr) *offset = lineOffset_;
            lineOffset_ += length;
            lineStart_ = lineFill_ = lineSearched_ = 0;
            return 0;
        }
        lineStart_ = lineFill_ = lineSearched_ = 0;
        return 1;
    }
}

int vrxStreamFile::CopyFile(const char* source, const char* target, bool overwrite, bool deleteSource) {
    if (source == nullptr || target == nullptr) return 1;
    struct stat srcStat {
    }, dstStat{};
    // Copying a file onto itself would truncate it before reading it.
    if (::stat(source, &srcStat) == 0 && ::stat(target, &dstStat) == 0 && srcStat.st_dev == dstStat.st_dev &&
        srcStat.st_ino == dstStat.st_ino)
        return 1;
    vrxStreamFile in(source, kOpenExisting, kRead, 0, kOwnerReadWrite);
    if (in.Open() != 0) return 1;
    vrxStreamFile out(target, overwrite ? kCreateTruncate : kCreateNew, kWrite, 0, kOwnerReadWrite);
    if (out.Open() != 0) {
        in.Close();
        return 1;
    }
    char buffer[4096];
    bool failed = false;
    while (true) {
        std::uint32_t got = 0;
        const int rc = in.Read(buffer, sizeof buffer, &got);
        if (rc < 0) {
            failed = true;
            break;
        }
        if (rc != 0 || got == 0) break;
        std::uint32_t put = 0;
        if (out.Write(buffer, got, &put) != 0 || put != got) {
            failed = true;
            break;
        }
    }
    in.Close();
    if (out.Close() != 0) failed = true;
    if (failed) {
        // A partial copy must not be taken for the file later. Only a regular file is
        // removed: a device given as the target stays.
        struct stat st {};
        if (::lstat(target, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(target);
        return 1;
    }
    if (deleteSource) ::unlink(source);
    return 0;
}
