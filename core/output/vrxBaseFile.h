#pragma once
// A file written through the low-level descriptor calls, with its own lock, a 64-bit count
// of the bytes handed to the system and the time of the last flush. Never used on its own:
// it is the base of the buffered and the memory-mapped files.
//
// Every public operation takes the object's lock and calls a protected "Internal" slot. The
// derived classes override the slots; some of their overrides and setters take the same lock
// again (it is re-entrant), and the buffered class adds an io lock of its own for the hand-off
// of full buffers (vrxBufferedFileOf.h). An owner that serialises every call under a lock of its
// own switches the object's lock off (SetOwnerLocked): a log file's file objects rely on the
// controller's write lock, or its lazy lock in the lazy slot, so that a line takes one lock pair
// rather than one per call. The lock is chosen at run time, which the clang analysis cannot
// follow, so the fields below carry their lock in this comment rather than in annotations.
// Where other processes append to the same files (SetSharedAppends), each write also holds an
// advisory lock on its file between the processes, taken after the locks above. Every plain
// file holds a shared flock while it is open, which keeps mappings off it (see InternalOpen).
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "vrxCriticalSection.h"

class vrxBaseFile {
public:
    // Flag bits of the C runtime's open call, which the callers pass to Open.
    static constexpr int kReadOnly = 0x0000;
    static constexpr int kWriteOnly = 0x0001;
    static constexpr int kReadWrite = 0x0002;
    static constexpr int kAppend = 0x0008;
    static constexpr int kCreate = 0x0100;
    static constexpr int kTruncate = 0x0200;
    static constexpr int kExclusive = 0x0400;
    static constexpr int kText = 0x4000;
    static constexpr int kBinary = 0x8000;
    // Write-only, append, create, untranslated: what the log files pass.
    static constexpr int kLogFileFlags = kBinary | kCreate | kAppend | kWriteOnly;  // 0x8109
    static constexpr int kLogFilePermission = 0666;

    vrxBaseFile();
    virtual ~vrxBaseFile();
    vrxBaseFile(const vrxBaseFile&) = delete;
    vrxBaseFile& operator=(const vrxBaseFile&) = delete;

    // True when the file is open afterwards; a failed open is no exception.
    bool Open(const char* name, int flags, int permission, time_t time);
    void Close();
    void Write(const void* data, std::uint32_t length);
    void BufferWrite(const void* data, std::uint32_t length);
    // Writes what is pending; the last flush time becomes `time`, or now when it is 0.
    void Flush(time_t time);
    bool NeedsFlush(std::uint32_t length);

    bool IsOpen();
    std::string GetFileName();
    time_t GetLastFlushTime();

    virtual std::uint64_t GetBytesWritten();
    virtual std::uint32_t GetBufferSize();
    virtual std::uint64_t GetSizeHint();
    // Used before the first open; the base class's setters take no lock.
    virtual void SetBufferSize(std::uint32_t size);
    virtual void SetSizeHint(std::uint64_t size);
    virtual void Reset();
    // Hands the bytes collected and not yet written over to `to`, which collects them for its
    // own file: used when one file object replaces another. Nothing to hand over here; a
    // buffered file that `to` cannot take its bytes from keeps them and throws (error 1010).
    virtual void MovePendingTo(vrxBaseFile& to);
    // The descriptor of the open file, -1 when none: for a look at what the file has become
    // (fstat), never for a write of its own.
    virtual int GetDescriptor() {
        vrxLockGuard guard(OwnLock());
        return m_handle;
    }

    // The owner guards every call on this object with a lock of its own from now on; the
    // object's lock is skipped. Set before the object is shared.
    void SetOwnerLocked(bool on) { m_ownerLocked = on; }

    // Whether other processes append to the same files at the same time, as the piped-log
    // rotator and its successor do while a graceful restart overlaps them. Then every write
    // holds an exclusive lock on its file between processes while it runs (an open file
    // description's lock, held by no one between writes), so that a write that fails can always
    // cut its partial line back before anyone else appends; and a writer that finds its file
    // ending inside a line (a writer killed in the middle of a write, or a fragment no one could
    // cut) cuts that piece off, as no writer of this build can still be writing it, or ends it
    // with a line end while another writer, which may take no such lock, has the file open. No file is mapped then: a mapping holds its file alone, and
    // the shared flock of every open file makes the mapping of an older rotator that overlaps
    // this one write plain too. Process-wide; set before the first file opens.
    static void SetSharedAppends(bool on);
    static bool SharedAppends();
    // Whether a file system of this type (statfs's f_type) may keep flocks as record locks: NFS
    // (unless mounted with local flocks), SMB and CIFS, 9p and Lustre. Only there does the open
    // look whether its shared flock shows as a record lock; everywhere else it is kept.
    static bool MayKeepFlocksAsRecordLocks(long long type);
    // Tests only: every file system counts as one that may keep flocks as record locks, so that
    // the look at the lock is made on a local one.
    static void SetFlockEmulationForTesting(bool on);

    // The next `length` bytes that reach the file are its header (the owner marks it right
    // after the open, when nothing waits in front of it). It is written into an empty file, and
    // into one whose last "#Fields:" line names other fields (a field set changed within the
    // period: the lines behind must not stand under the names of another set), or none, or lies
    // too far back to be found; a file whose last "#Fields:" line names the same fields goes on
    // under it. With SharedAppends this is decided under the lock between processes, since
    // another writer that opened the same file may have headed it already; and a later write
    // that finds the header of other fields behind this object's last line (a writer of a new
    // field set started meanwhile) writes this object's header again in front of its lines.
    void MarkHeader(std::uint32_t length);

    // The bytes of the last write, which failed, that stayed in the file: whole lines, and at
    // most a partial line that could not be cut back (see FailWrite). 0 after a write that worked.
    std::uint32_t GetFailedWriteKept();

protected:
    // The lock that the public operations take: the object's own, or none when the owner's
    // lock guards the object.
    vrxCriticalSection* OwnLock() { return m_ownerLocked ? nullptr : &m_lock; }

    virtual bool InternalOpen(const char* name, int flags, int permission, time_t time);
    virtual void InternalWrite(const void* data, std::uint32_t length);
    virtual bool InternalNeedsFlush(std::uint32_t length);
    virtual void InternalFlush(time_t time);
    virtual void InternalBufferWrite(const void* data, std::uint32_t length);
    virtual void InternalClose();

    // Takes the file as opened by a derived class: name, flags, permission stored, open set,
    // last flush time `time` or now.
    void MarkOpened(const char* name, int flags, int permission, time_t time);
    // The "unopen file" refusal, thrown with the given class name.
    [[noreturn]] void ThrowUnopen(const char* className) const;
    // The "another file is already open" refusal, thrown with the given class name.
    [[noreturn]] void ThrowAlreadyOpen(const char* className, const char* name) const;
    // A write of `bytes` that failed after `done` of them went out: the whole lines among them
    // stay in the file; the partial line behind the last line end is cut off again when it is
    // still the file's tail and no other writer can append meanwhile (`appendsLocked`: this
    // write holds the lock between processes; otherwise no other writer may have the file
    // open), or ended with a line end when it cannot be cut. What stays in the file is counted,
    // and the failure is thrown. `leftOut` bytes in front of `bytes` were left out of the write
    // (a header the file had already) and count as kept, so that a buffer is not written again.
    [[noreturn]] void FailWrite(int error, const char* bytes, std::uint32_t done, bool appendsLocked = false,
                                std::uint32_t leftOut = 0);
    // True when no other plain writer holds the file open; `unknownIsAlone`: also where the
    // file system cannot tell (no flocks).
    bool OnlyWriter(bool unknownIsAlone = true);
    // The bytes at the front of a write of `length` bytes to leave out: the header marked for it
    // (MarkHeader), when the file behind `handle`, whose data ends at `end`, goes on under the
    // same fields; 0 otherwise. The mark is used up.
    std::uint32_t HeaderToLeaveOut(int handle, off_t end, const char* bytes, std::uint32_t length);
    // With SharedAppends: whether the lines that another writer appended from `from` (this
    // object's last end) to `end` stand under a "#Fields:" line of other fields than this
    // object's header, or may (too many to look through).
    bool HeadedOtherwiseSince(off_t from, off_t end);

    // Fields below are guarded by m_lock (taken by the public operations), or by the owner's
    // lock when m_ownerLocked is set.
    std::string m_fileName;
    int m_flags;
    int m_permission;
    int m_handle;  // descriptor; -1 when no file is open
    std::uint32_t m_bufferSize;
    std::uint64_t m_sizeHint;
    std::uint64_t m_bytesWritten;
    // Bytes of the last failed write that stayed in the file (whole lines, and a partial line
    // only where it could not be cut); read by the buffered layer and the controller right
    // after the failure, since a close on a bad handle resets m_bytesWritten.
    std::uint32_t m_failedWriteKept;
    // False while a write runs without the owner's lock (a handed-off buffer): a bad handle then
    // only marks the file (m_badHandle), and the next operation under the owner's lock closes it.
    bool m_closeOnBadHandle = true;
    bool m_badHandle = false;
    bool m_open;
    time_t m_lastFlushTime;
    vrxCriticalSection m_lock;   // re-entrant (kind 0)
    bool m_ownerLocked = false;  // set before the object is shared; read only afterwards
    // Guarded as the fields above: the bytes at the front of the next write that reaches the
    // file that are its header (MarkHeader); 0 when none.
    std::uint32_t m_headerBytes = 0;

private:
    // Writes until every byte is out or a write fails: 0, or the error, with `done` the bytes
    // that went out.
    int WriteAll(const char* bytes, std::uint32_t length, std::uint32_t& done);
    // A write with SharedAppends on (see there).
    void AppendShared(const char* bytes, std::uint32_t length);
    // Takes (or lets go) the lock between processes on the whole file; false where the file
    // system has no such locks.
    bool LockAppends(bool lock);
    // The longest piece of a line that a write cut short leaves: a rotator's longest line and
    // its line end, with room to spare.
    static constexpr off_t kLongestPiece = 1 << 17;
    // The file of `size` bytes ends with `last`, inside a line: the piece is cut off when this
    // write holds the lock between processes (`locked`) and no other writer has the file open,
    // or else ended with a line end (`ended` its bytes); a piece that ends in CR is a whole line
    // and only gets its LF. Either is said in the audit file. Gives the file's size afterwards.
    // Throws when the line end cannot be written.
    off_t RemovePiece(off_t size, char last, std::uint32_t& ended, bool locked);
    // Where the line that the file of `size` bytes ends inside begins (behind the last line
    // end, or 0); -1 when it cannot be read, or no line end lies within kLongestPiece bytes.
    off_t PieceStart(off_t size);

    // How far back from a file's end its last "#Fields:" line is looked for: a file with a large
    // body under one header is not read whole at every open, and one whose header lies further
    // back is headed again, which repeats its directives rather than leave lines under others.
    static constexpr off_t kFieldsLookBack = 4 << 20;
    // The last line of the data from `floor` (a line's start) to `end` that begins with
    // "#Fields:": 1 and its text up to the line end in `line`; 0 when the data holds none; -1
    // when it is not known (not within kFieldsLookBack bytes of the end, or unreadable).
    static int LastFieldsLine(int handle, off_t end, std::string& line, off_t floor = 0);

    // With SharedAppends, guarded as the fields above: the header this object's file was headed
    // by, or found headed alike, since its open; empty when none was marked.
    std::string m_ownHeader;
    // With SharedAppends, guarded as the fields above: the file's end as this object's last
    // write left it, so that a write that finds it elsewhere (another process appended
    // meanwhile) looks at the last byte; -1 when not known (after an open or a failure).
    long long m_appendEnd = -1;
};
