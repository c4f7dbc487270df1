#pragma once
// The process-wide debug/audit log. Message-table entries (LogMessage) and free-text traces
// (LogPrintf) are written, by level, to the audit file ("krv.audit" in the "log" directory
// under the root), kept within its size limit by truncation or rotation; entries also go to
// the system log when the "auditlog" type enables it. Without an open audit file, reports go
// to standard error. A report made while the same thread is already inside a report (for
// instance while the log itself is being created) goes to standard error, never back in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qzAuditFile.h"

class vrxMessageDef;

class vrxDebugLog {
public:
    // Reports a message-table entry with up to five text arguments (null = not given).
    // Control characters in the arguments are escaped, so request text cannot forge lines.
    [[gnu::cold]] static void LogMessage(const vrxMessageDef& entry, const char* a1 = nullptr, const char* a2 = nullptr,
                                         const char* a3 = nullptr, const char* a4 = nullptr, const char* a5 = nullptr);
    // As LogMessage, for arguments whose line ends are meant (the exception controller's
    // multi-line report, whose parts it has escaped itself).
    [[gnu::cold]] static void LogMessageRaw(const vrxMessageDef& entry, const char* a1 = nullptr,
                                            const char* a2 = nullptr, const char* a3 = nullptr,
                                            const char* a4 = nullptr, const char* a5 = nullptr);
    // Writes a trace of the given level (audit file or standard error only).
    [[gnu::cold]] static void LogText(int level, const char* text, std::size_t length);
    static bool IsLogLevel(int level);
    // Reports MESS_LOG_ELEMENT_TRUNCATED with the element's name and value.
    [[gnu::cold]] static void LogTruncatedElement(const char* name, const char* value);
    // Standard error: local time stamp "%b-%d-%Y %H:%M:%S: ", "####\n", the text, a line end.
    [[gnu::cold]] static void WriteToConsole(const char* text);

    // The singleton, created on first use. Throws whException when the root or the
    // configuration cannot be found; nothing is created then and the next call tries again.
    static vrxDebugLog* GetInstance();

    virtual ~vrxDebugLog();
    virtual void Log(const vrxMessageDef& entry, const char* a1, const char* a2, const char* a3, const char* a4,
                     const char* a5);
    virtual bool IsLevel(int level);
    // Moves the (closed) audit file to its time-stamped name; true only when it was moved.
    virtual bool RotateAuditFile();
    virtual void Log(int level, const char* text, std::size_t length);

    // Forgets the singleton (closing its file), so that a test can start over in the same
    // process. Not for use while other threads report.
    static void ResetForTesting();

    // The audit directory (root + "/log") and the current audit file path.
    std::string GetDirectory() const;
    std::string GetAuditFilePath() const;

private:
    vrxDebugLog();
    void Initialize();
    void LogEntry(const vrxMessageDef& entry, const char* const args[5], bool escape);
    // `entry`: a message-table entry, which the file gets behind its "####" line.
    void WriteLimited(const std::string& text, std::uint64_t incoming, bool entry)
        KRV_REQUIRES(qzAuditFile::ClassLock());
    void ApplySizeLimit(std::uint64_t incoming) KRV_REQUIRES(qzAuditFile::ClassLock());
    void FollowReplacedFile() KRV_REQUIRES(qzAuditFile::ClassLock());
    void ReadRotationSettings();
    bool OpenAuditFile() KRV_REQUIRES(qzAuditFile::ClassLock());
    void ReportOpenFailure(const char* where) const KRV_REQUIRES(qzAuditFile::ClassLock());

    qzAuditFile file_;
    // Set once in Initialize, rebuilt by RotateAuditFile under the audit-file lock.
    std::string directory_ KRV_GUARDED_BY(qzAuditFile::ClassLock());
    std::int32_t debugLevel_ = 1;  // set once in Initialize
    // Size tracking, only when "auditlimitbysize" is on; guarded by the audit-file lock.
    std::uint64_t currentSize_ KRV_GUARDED_BY(qzAuditFile::ClassLock()) = 0;
    std::uint64_t maxSize_ KRV_GUARDED_BY(qzAuditFile::ClassLock()) = 0;
    std::uint64_t trimSize_ KRV_GUARDED_BY(qzAuditFile::ClassLock()) = 0;
    // What rotation needs, read once the log exists (when it rotates) and outside any report,
    // so that those settings' own reports reach the log; guarded by the audit-file lock.
    bool rotationSettingsRead_ KRV_GUARDED_BY(qzAuditFile::ClassLock()) = false;
    bool gmtRotation_ KRV_GUARDED_BY(qzAuditFile::ClassLock()) = false;
    std::string hostName_ KRV_GUARDED_BY(qzAuditFile::ClassLock());
};

// Traces: formatted into 4096 bytes (cut at 4095 characters) and written when the level passes.
[[gnu::cold]] void LogPrintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool LogPrintfEnabled(int level);

// Size of a file in bytes; 0 when it does not exist.
std::uint64_t GetFileSize(const char* path);

// Escapes CR, LF and the other control characters of text as \r, \n, \t or \xHH.
std::string EscapeControlCharacters(const char* text);
