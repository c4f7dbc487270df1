#pragma once
// A small time-stamping text-file writer for the audit file. Every instance shares one
// default directory and one re-entrant class lock; each operation runs under that lock,
// which the debug log also holds across a whole report. The file is opened for appending
// (O_APPEND), so several processes may write to it at once; a trim at open holds the file's
// advisory lock (qzAuditFileLock), so that two processes never trim it at once.
#include <cstdint>
#include <cstdio>
#include <string>

#include "ThreadSafety.h"

class qzAuditFile {
public:
    qzAuditFile();
    qzAuditFile(const qzAuditFile& other);
    qzAuditFile& operator=(const qzAuditFile& other);
    virtual ~qzAuditFile();

    // Stores path, made absolute (also when the directory does not exist yet).
    static void SetDefaultDirectory(const char* path);
    static std::string GetDefaultDirectory();

    // Opens name ("a+" appends), placing a bare name in the default directory. Without a
    // stream: with trimFlag, a maximum that is not 0 and a maximum of at least the trim size,
    // the file is first trimmed to its tail (TrimToTail); up to 3 attempts 1000 ms apart, but
    // only one when the name leads to something other than a regular file, which is refused.
    // With a stream: the file is reopened onto it. Result 1 when open, else 0.
    virtual int Open(const char* name, const char* mode, std::FILE* stream, std::int32_t maxKB, std::int32_t trimKB,
                     bool trimFlag);
    virtual void Close();
    // Writes the time stamp, the text and a line end unless it already ends with one, then
    // flushes; only when a stream is held, the threshold is not 0 and level <= threshold.
    virtual void Write(const char* text, int level);
    virtual void Printf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void ReportError(int errorNumber);
    virtual const char* GetTimestamp();
    virtual bool IsOpen() const;
    virtual std::uint64_t GetSize();
    virtual void Attach(std::FILE* stream);
    // True when the path names another file than the open one: another process sharing it
    // trimmed or rotated it, and entries written here would be lost.
    bool IsReplaced() const;

    const std::string& GetFileName() const { return fileName_; }
    void SetLevel(int level) { level_ = level; }

    // The class-wide re-entrant lock of the audit file.
    static platform::ReentrantMutex& ClassLock();

    // Pause between open attempts (tests shorten it).
    static void SetRetryDelayMs(unsigned ms);

private:
    void WriteEntry(const char* text, std::size_t length, bool addLineEnd);

    std::string fileName_;  // up to 259 characters
    char timestamp_[128] = {};
    std::FILE* stream_ = nullptr;
    int level_ = 1;
};

// An advisory lock (flock) on the audit file at a path, held while the file is trimmed or
// rotated, so that the processes sharing it never replace it at once. A lock granted on a
// file that another process replaced meanwhile is taken again on the file now at the path.
// Nothing is locked when the path names no file, or anything but a regular file.
class qzAuditFileLock {
public:
    explicit qzAuditFileLock(const std::string& path);
    ~qzAuditFileLock();
    qzAuditFileLock(const qzAuditFileLock&) = delete;
    qzAuditFileLock& operator=(const qzAuditFileLock&) = delete;

private:
    int fd_ = -1;
};

// Keeps about the last trimKB kilobytes of the file at path, from a line start, when the file
// is larger than maxKB kilobytes; nothing when the path leads to anything but a regular file. The tail is copied to path + ".tmp" (created afresh, never
// through anything already at that name) and renamed over the file. True when trimmed.
bool TrimToTail(const char* path, std::int32_t maxKB, std::int32_t trimKB);
