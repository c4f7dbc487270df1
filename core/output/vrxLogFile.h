#pragma once
// One log file as its controller sees it: the file object that writes it, its name, the start
// of its rotation period, whether its header is written, and the buffered mode in which
// writes are collected while the controller holds no open handle. It hides which file class
// writes: memory-mapped when "usememmappedfile" is on, plain buffered otherwise, whenever
// the mapping cannot be used, and whenever several keys write one file name. A replaced file
// object hands its unwritten bytes on to the new one. In the hosted service model the file moves from its busy name
// to its ".log" name when it is closed.
//
// No lock of its own: the controller calls it under its write lock (or its lazy-close lock
// for the lazily closed file; moving a file between the two slots takes both). The file
// objects rely on the same locks (SetOwnerLocked) and skip their own; only a plain one that
// hands full buffers off takes its io lock, for the write of a set-aside buffer.
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "vrxBaseFile.h"
#include "vrxBufferedFile.h"
#include "vrxBufferedMMFile.h"
#include "vrxQuickString.h"

class vrxLogFile {
public:
    enum FileKind {
        kMemoryMapped = 1,
        kPlainBuffered = 2
    };
    static constexpr std::uint32_t kFileNameCapacity = 260;

    // bufferSize: "writebuffersize"; maximumSize: the byte limit of "maxlogfilesize", 0 when
    // "limitbysize" is off.
    vrxLogFile(std::uint32_t bufferSize, std::uint64_t maximumSize);
    // Deletes the file object without closing it; the owner closes first.
    virtual ~vrxLogFile();
    vrxLogFile(const vrxLogFile&) = delete;
    vrxLogFile& operator=(const vrxLogFile&) = delete;

    // Times 0, buffered mode and header flag off; name and file object stay.
    void Reset();
    // Opens the file object; a memory-mapped one that cannot open is replaced by a plain
    // buffered one, which is opened instead.
    bool Open(const char* name, int flags, int permission, time_t time);
    // Closes (pending bytes written), renames a busy file in the hosted service model, goes
    // back to a memory-mapped object when configured, and resets.
    void Close();
    void Write(const void* data, std::uint32_t length, time_t hitTime);
    // Write's common case outside buffered mode: the record fits into the room left in the
    // file object's buffer (vrxBufferedFileOf::TryAppend). False changes nothing.
    bool TryAppend(const void* data, std::uint32_t length, time_t hitTime) {
        if (m_bufferedMode) return false;
        const bool appended = m_fileKind == kPlainBuffered
                                  ? static_cast<vrxBufferedFile&>(*m_file).TryAppend(data, length)
                                  : static_cast<vrxBufferedMMFile&>(*m_file).TryAppend(data, length);
        if (appended) m_lastWriteTime = hitTime;
        return appended;
    }
    // In buffered mode: opens the file when needed (error 1029 when it cannot) and writes the
    // buffer. Otherwise writes nothing and reports MESS_LOG_FILE_NO_FLUSH.
    void FlushOpen(time_t time);
    // The heartbeat's step: flushes when "bufferflushrate" seconds have passed since the last.
    void CheckFlush(time_t now);
    // Whether CheckFlush would flush now.
    bool FlushDue(time_t now);
    // In buffered mode: whether a record of `length` bytes no longer fits beside the
    // collected ones, so that the file must be opened.
    bool NeedsFile(std::uint32_t length) { return m_file->NeedsFlush(length); }
    // Moves the closed busy file to the ".log" name; true when moved.
    bool RenameBusyFile();
    // Whether the open file is still the one its name leads to: false when it was deleted (no
    // link left, or nothing under its name) or another file took its name. A look that cannot
    // tell (a file that is not open, a failing fstat) gives true.
    bool NameLeadsHere();
    // The bytes collected and not yet written, taken out of the file object (see
    // vrxBufferedFileOf::TakePending).
    std::string TakePending();
    // While closed: writes the next open through a plain file object, also where a mapping is
    // configured (a full mapped file that must take lines past its size limit). The next
    // Close goes back to the configured kind.
    void UsePlainFile();

    bool IsBufferedMode() const { return m_bufferedMode; }
    void SetBufferedMode(bool on);
    // Several keys write this file name: a mapping holds its file alone and would refuse the
    // others, so such a file is always written plain. Called while the file is closed.
    void SetSharedName(bool shared);
    bool IsHeaderWritten() const { return m_headerWritten; }
    void SetHeaderWritten(bool written) { m_headerWritten = written; }
    time_t GetPeriodTime() const { return m_periodTime; }
    // Also breaks the time down, as UTC with "gmtrotation", local time otherwise.
    void SetPeriodTime(time_t time);
    const struct tm& GetPeriodTm() const { return m_periodTm; }
    // The latest time found to lie in the file's period (0 when none yet); rotation tests of
    // times up to it need no break-down. Forgotten when the period time changes.
    time_t GetSamePeriodUntil() const { return m_samePeriodUntil; }
    void SetSamePeriodUntil(time_t time) { m_samePeriodUntil = time; }
    time_t GetLastWriteTime() const { return m_lastWriteTime; }
    // The name object, which the controller fills.
    vrxQuickString& GetFileName() { return m_fileName; }
    std::uint64_t GetBytesWritten();
    bool IsOpen();
    int GetFileKind() const { return m_fileKind; }
    vrxBaseFile& GetFileObject() { return *m_file; }
    // The plain file object when it set a full buffer aside since the last call (see
    // vrxBufferedFileOf::EnableHandOff), or null. Under the controller's write lock.
    vrxBufferedFile* TakeHandedOff();

private:
    void BufferedWrite(const void* data, std::uint32_t length, time_t time);
    void ReplaceFileObject(int kind);
    void PrepareFileObject(vrxBaseFile& file);

    bool m_bufferedMode;
    bool m_sharedName;
    bool m_headerWritten;
    time_t m_lastWriteTime;
    time_t m_periodTime;
    struct tm m_periodTm;
    time_t m_samePeriodUntil;
    char m_fileNameBuffer[kFileNameCapacity];
    vrxQuickString m_fileName;
    std::unique_ptr<vrxBaseFile> m_file;
    int m_fileKind;
    std::uint32_t m_bufferSize;
};
