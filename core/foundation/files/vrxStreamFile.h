#pragma once
// A buffered file over the low-level POSIX calls, with a line reader that hands out lines
// in place (for the site list), a 64-bit seek and a static file copy.
//
// The creation, access and permission values are the collector's own flag values; they
// are translated to open(2) flags through one table and never passed to open raw.
#include <cstdint>
#include <vector>

#include "vrxStringBuffer.h"
#include "vrxStringView.h"

class vrxStreamFile {
public:
    // Creation flags.
    static constexpr std::int32_t kCreateNew = 0x500;       // create, fail when it exists
    static constexpr std::int32_t kCreateTruncate = 0x300;  // create or truncate
    static constexpr std::int32_t kOpenOrCreate = 0x100;    // open or create
    static constexpr std::int32_t kOpenExisting = 2;        // open an existing file
    // Access flags (binary).
    static constexpr std::int32_t kRead = 0x8000;
    static constexpr std::int32_t kWrite = 0x8001;
    static constexpr std::int32_t kReadWrite = 0x8002;
    // Permission: read and write for the owner.
    static constexpr std::int32_t kOwnerReadWrite = 0x180;
    // Seek origins.
    static constexpr int kSeekStart = 0;
    static constexpr int kSeekCurrent = 1;
    static constexpr int kSeekEnd = 2;

    static constexpr std::uint32_t kReadBufferSize = 128;
    static constexpr std::uint32_t kWriteBufferSize = 1024;
    static constexpr std::uint32_t kLineChunk = 0x20000;

    // Not open yet. A path longer than 511 characters is kept empty, so Open fails.
    vrxStreamFile(const char* path, std::int32_t creation, std::int32_t access, std::int32_t extra,
                  std::int32_t permission);
    vrxStreamFile(const vrxStreamFile&) = delete;
    vrxStreamFile& operator=(const vrxStreamFile&) = delete;
    // Closes the file, writing pending data.
    virtual ~vrxStreamFile();

    // 0 when open (already, or now, at position 0); 1 on failure, with errno set. Only a
    // regular file is opened, without waiting on the name: anything else is refused (errno
    // platform::kErrorNotRegularFile, or EISDIR for a folder).
    int Open();
    // 1 when not open; else writes the pending buffer, closes; 0 on success, negative on a
    // write or close error.
    int Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Buffered read: 0 with count > 0, 1 at end of file or when not open, negative on error.
    int Read(void* buffer, std::uint32_t length, std::uint32_t* count);
    // Buffered write (length 0: the C length of data). 0, 1 when not open, negative on error.
    int Write(const void* data, std::uint32_t length, std::uint32_t* count);
    // Next line (ended by CR, LF or CR LF, which the line does not include) as a view of the reader's own
    // buffer, valid until the next call. offset: byte offset of its first character.
    // 0, 1 at end of file or when not open, negative on a read error.
    int ReadLine(vrxStringView& line, std::uint32_t* offset);
    // New position, or -1 when not open or on failure.
    std::int64_t Seek(std::int64_t offset, int origin);
    // The open file's last modification (seconds since 1970), or -1 when not open.
    std::int64_t GetModifiedTime() const;

    // 0 on success; 1 when a file cannot be opened or the copy fails (a partial target is
    // removed). Without overwrite an existing target is left unchanged.
    static int CopyFile(const char* source, const char* target, bool overwrite, bool deleteSource);

private:
    int FlushWrite();
    // Moves the file back to the logical position when the read buffer holds unread bytes.
    int DropReadBuffer();
    static int OpenFlags(std::int32_t creation, std::int32_t access, std::int32_t extra, int* flags);

    std::int32_t creation_;
    std::int32_t access_;
    std::int32_t extra_;
    std::int32_t permission_;
    vrxFixedString512 path_;
    int fd_ = -1;
    char writeBuf_[kWriteBufferSize];
    std::uint32_t writeFill_ = 0;
    char readBuf_[kReadBufferSize];
    std::uint32_t readPos_ = 0;
    std::uint32_t readFill_ = 0;
    bool atEnd_ = false;
    std::uint64_t position_ = 0;  // logical position
    // The line reader's buffer: raw bytes (a line may hold NUL bytes), with a few spare bytes
    // after its capacity for the terminator of a last line.
    std::vector<char> line_;
    std::uint32_t lineCapacity_ = 0;
    std::uint32_t lineFill_ = 0;      // bytes held
    std::uint32_t lineStart_ = 0;     // first byte not yet handed out
    std::uint32_t lineSearched_ = 0;  // bytes from lineStart_ known to hold no line end
    std::uint32_t lineOffset_ = 0;    // offset of the next line's first byte
    bool pendingLf_ = false;          // the last line ended in CR: a following LF belongs to it
};
