#include "vrxDebugLog.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "ThreadSafety.h"
#include "qzAuditSettings.h"
#include "vrxEnv.h"
#include "vrxEventLog.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageEntry.h"
#include "vrxTimeFuncs.h"
#include "whException.h"

namespace {

constexpr std::size_t kEntryLimit = 8191;  // formatted message-table text
constexpr std::size_t kTraceBuffer = 4096;
constexpr std::uint64_t kMessageAllowance = 30;

std::atomic<vrxDebugLog*> g_instance{nullptr};  // published with release once initialised
platform::ReentrantMutex g_instanceLock;        // the class lock: one creation at a time

// How deep this thread is inside a report (or inside the log's own creation). A report
// made while it is above 0 goes to standard error, so the log can never call back into
// itself, however the configuration fails.
thread_local int t_reportDepth = 0;

struct ReportScope {
    ReportScope() { ++t_reportDepth; }
    ~ReportScope() { --t_reportDepth; }
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;
};

std::string JoinDir(const std::string& root) {
    std::string dir = root;
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
    dir += "log";
    return dir;
}

std::string JoinFile(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Written only on the paths where the log cannot be reached (nested reports).
void ReportNested(const vrxMessageDef& entry, const char* const args[5], bool escape) {
    const std::string text = vrxMessageEntry::Format(entry, args, escape, kEntryLimit);
    vrxDebugLog::WriteToConsole(text.c_str());
    // The system log only when its settings are already at hand: loading them here could
    // be the very thing that failed.
    if (qzAuditSettings::IsLoaded() && qzAuditSettings::GetSystemEnabled()) {
        vrxEventLog::ReportPrepared(entry, args, escape);
    }
}

}  // namespace

std::string EscapeControlCharacters(const char* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != 0x7f) {
            out.push_back(*p);
            continue;
        }
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            }
        }
    }
    return out;
}

std::uint64_t GetFileSize(const char* path) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// ---- static entry points -------------------------------------------------------------

vrxDebugLog* vrxDebugLog::GetInstance() {
    vrxDebugLog* log = g_instance.load(std::memory_order_acquire);
    if (log != nullptr) return log;
    {
        platform::MutexLock guard(g_instanceLock);
        log = g_instance.load(std::memory_order_acquire);
        if (log != nullptr) return log;
        ReportScope scope;  // anything reported while the log is made goes to standard error
        std::unique_ptr<vrxDebugLog> created(new vrxDebugLog());
        created->Initialize();
        log = created.release();
        g_instance.store(log, std::memory_order_release);
    }
    if (t_reportDepth == 0 && qzAuditSettings::GetAuditLimitBySize() &&
        qzAuditSettings::GetAuditLimitBySizeMethod() == qzAuditSettings::kMethodRotate) {
        log->ReadRotationSettings();
    }
    return log;
}

void vrxDebugLog::LogMessage(const vrxMessageDef& entry, const char* a1, const char* a2, const char* a3, const char* a4,
                             const char* a5) {
    const char* args[5] = {a1, a2, a3, a4, a5};
    if (t_reportDepth > 0) {
        ReportNested(entry, args, true);
        return;
    }
    vrxDebugLog* log = GetInstance();  // outside the report: the log may read settings first
    ReportScope scope;
    log->Log(entry, a1, a2, a3, a4, a5);
}

void vrxDebugLog::LogMessageRaw(const vrxMessageDef& entry, const char* a1, const char* a2, const char* a3,
                                const char* a4, const char* a5) {
    const char* args[5] = {a1, a2, a3, a4, a5};
    if (t_reportDepth > 0) {
        ReportNested(entry, args, false);
        return;
    }
    vrxDebugLog* log = GetInstance();  // outside the report: the log may read settings first
    ReportScope scope;
    log->LogEntry(entry, args, false);
}

void vrxDebugLog::LogText(int level, const char* text, std::size_t length) {
    if (text == nullptr) return;
    if (t_reportDepth > 0) {
        WriteToConsole(std::string(text, length).c_str());
        return;
    }
    vrxDebugLog* log = GetInstance();  // outside the report: the log may read settings first
    ReportScope scope;
    log->Log(level, text, length);
}

bool vrxDebugLog::IsLogLevel(int level) {
    if (t_reportDepth > 0) {
        vrxDebugLog* log = g_instance.load(std::memory_order_acquire);
        if (log != nullptr && qzAuditSettings::IsLoaded()) return log->IsLevel(level);
        return level == vrxMessageDef::kAlways || level <= 1;  // the compiled default threshold
    }
    return GetInstance()->IsLevel(level);
}

void vrxDebugLog::LogTruncatedElement(const char* name, const char* value) {
    LogMessage(MESS_LOG_ELEMENT_TRUNCATED, name, value);
}

void vrxDebugLog::WriteToConsole(const char* text) {
    char stamp[128] = {};
    struct tm broken {};
    if (LocalTimeSafe(std::time(nullptr), &broken) != nullptr) {
        // Month names in the C locale, whatever locale the host process has set.
        vrxTimeFuncs::FormatTime(stamp, sizeof stamp, "%b-%d-%Y %H:%M:%S: ", broken);
    }
    std::string block = stamp;
    block += "####\n";
    block += text != nullptr ? text : "";
    block += '\n';
    std::fwrite(block.data(), 1, block.size(), stderr);
    std::fflush(stderr);
}

void vrxDebugLog::ResetForTesting() {
    platform::MutexLock guard(g_instanceLock);
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

// ---- the log object ------------------------------------------------------------------

vrxDebugLog::vrxDebugLog() = default;

vrxDebugLog::~vrxDebugLog() = default;

std::string vrxDebugLog::GetDirectory() const {
    platform::MutexLock guard(qzAuditFile::ClassLock());
    return directory_;
}

std::string vrxDebugLog::GetAuditFilePath() const {
    platform::MutexLock guard(qzAuditFile::ClassLock());
    return JoinFile(directory_, qzAuditSettings::GetAuditFileName());
}

void vrxDebugLog::Initialize() {
    // Both of these may throw (root or configuration missing): nothing is created then.
    const std::string root = vrxEnv::GetRoot();
    const std::string name = qzAuditSettings::GetAuditFileName();

    platform::MutexLock guard(qzAuditFile::ClassLock());
    qzAuditFile::SetDefaultDirectory(JoinDir(root).c_str());
    directory_ = qzAuditFile::GetDefaultDirectory();

    // The start-up open always asks for trimming; with "rotate" the trim size never allows it.
    if (!OpenAuditFile()) ReportOpenFailure("vrxDebugLog::Initialize()");
    if (qzAuditSettings::GetAuditLimitBySize()) {
        currentSize_ = file_.IsOpen() ? file_.GetSize() : GetFileSize(JoinFile(directory_, name).c_str());
        maxSize_ = static_cast<std::uint64_t>(qzAuditSettings::GetAuditMaxSize()) * 1024u;
        trimSize_ = static_cast<std::uint64_t>(qzAuditSettings::GetAuditTrimSize()) * 1024u;
    }

    const char* levelText = vrxEnv::GetDebugLevelText();
    debugLevel_ =
        (levelText != nullptr && levelText[0] != '\0') ? std::atoi(levelText) : qzAuditSettings::GetDebugLevel();
}

bool vrxDebugLog::OpenAuditFile() {
    return file_.Open(qzAuditSettings::GetAuditFileName().c_str(), "a+", nullptr, qzAuditSettings::GetAuditMaxSize(),
                      qzAuditSettings::GetAuditTrimSize(), true) == 1;
}

void vrxDebugLog::ReportOpenFailure(const char* where) const {
    std::string text = where;
    text += "\nFailed to open message log file (PATH: ";
    text += directory_;
    text += "    FILE: ";
    text += qzAuditSettings::GetAuditFileName();
    text += ")";
    WriteToConsole(text.c_str());
}

bool vrxDebugLog::IsLevel(int level) {
    if (level == vrxMessageDef::kAlways) return true;
    if (qzAuditSettings::GetFileEnabled() && level <= debugLevel_) return true;
    return qzAuditSettings::GetSystemEnabled() && level <= qzAuditSettings::GetSystemDebugLevel();
}

void vrxDebugLog::Log(const vrxMessageDef& entry, const char* a1, const char* a2, const char* a3, const char* a4,
                      const char* a5) {
    const char* args[5] = {a1, a2, a3, a4, a5};
    LogEntry(entry, args, true);
}

void vrxDebugLog::LogEntry(const vrxMessageDef& entry, const char* const args[5], bool escape) {
    const int level = vrxMessageEntry::Level(entry);
    if (qzAuditSettings::GetFileEnabled() && (level <= debugLevel_ || level == vrxMessageDef::kAlways)) {
        const std::string text = vrxMessageEntry::Format(entry, args, escape, kEntryLimit);
        platform::MutexLock guard(qzAuditFile::ClassLock());
        if (file_.IsOpen()) {
            WriteLimited(text, text.size() + kMessageAllowance, true);
        } else {
            WriteToConsole(text.c_str());
        }
    }
    // Outside the audit-file lock: the system log has its own.
    if (qzAuditSettings::GetSystemEnabled()) vrxEventLog::ReportPrepared(entry, args, escape);
}

void vrxDebugLog::Log(int level, const char* text, std::size_t length) {
    if (text == nullptr) return;
    if (!qzAuditSettings::GetFileEnabled() || (level > debugLevel_ && level != vrxMessageDef::kAlways)) return;
    const std::string trace(text, ::strnlen(text, length));
    platform::MutexLock guard(qzAuditFile::ClassLock());
    if (!file_.IsOpen()) {
        WriteToConsole(trace.c_str());
        return;
    }
    WriteLimited(trace, trace.size(), false);
}

// Under the audit-file lock: the size test, a truncation or rotation, the write and the
// size update form one step, so no two threads replace the file and nobody writes meanwhile.
void vrxDebugLog::WriteLimited(const std::string& text, std::uint64_t incoming, bool entry) {
    const bool limited = qzAuditSettings::GetAuditLimitBySize();
    FollowReplacedFile();
    if (limited) ApplySizeLimit(incoming);
    if (!file_.IsOpen()) {
        WriteToConsole(text.c_str());  // the console adds its own "####" line
        return;
    }
    file_.Write(entry ? ("####\n" + text).c_str() : text.c_str(), 1);
    if (limited) currentSize_ = file_.GetSize();
}

// Another process sharing the file (a host's children, the rotator) may have trimmed or
// rotated it: entries written to the old file would be lost, so the file at the path is
// opened instead, and its size is what the limit counts.
void vrxDebugLog::FollowReplacedFile() {
    if (!file_.IsReplaced()) return;
    const std::string path = file_.GetFileName();
    file_.Close();
    if (file_.Open(path.c_str(), "a+", nullptr, 0, 0, false) != 1) {
        ReportOpenFailure("vrxDebugLog::FollowReplacedFile()");
    }
    currentSize_ = file_.IsOpen() ? file_.GetSize() : 0;
}

void vrxDebugLog::ApplySizeLimit(std::uint64_t incoming) {
    // Read afresh: a host may force the method after the log was created.
    maxSize_ = static_cast<std::uint64_t>(qzAuditSettings::GetAuditMaxSize()) * 1024u;
    trimSize_ = static_cast<std::uint64_t>(qzAuditSettings::GetAuditTrimSize()) * 1024u;
    if (currentSize_ + incoming <= maxSize_) return;

    if (qzAuditSettings::GetAuditLimitBySizeMethod() == qzAuditSettings::kMethodTruncate) {
        // The open trims under the file's advisory lock, and only a file still too large.
        file_.Close();
        if (!OpenAuditFile()) ReportOpenFailure("vrxDebugLog::ApplySizeLimit()");
        currentSize_ = trimSize_;
        return;
    }

    // Under the file's advisory lock: a process that waited here while another rotated the
    // file writes into the new file when the entry fits there.
    qzAuditFileLock lock(file_.GetFileName());
    FollowReplacedFile();
    if (file_.IsOpen()) {
        currentSize_ = file_.GetSize();
        if (currentSize_ + incoming <= maxSize_) return;
    }
    file_.Close();
    // Not moved: the file stays closed and later reports go to standard error. Moved: the new
    // file is made before the lock ends, so that a process that waited finds it.
    if (RotateAuditFile() && !OpenAuditFile()) ReportOpenFailure("vrxDebugLog::ApplySizeLimit()");
    currentSize_ = 0;
}

void vrxDebugLog::ReadRotationSettings() {
    bool gmt = false;
    std::string host;
    try {
        gmt = vrxLogRotationSettings::GetGmtRotation();
        host = vrxLogServerSettings::GetHostName();
    } catch (const whException&) {
        return;  // the rotation reads them itself then
    }
    platform::MutexLock guard(qzAuditFile::ClassLock());
    gmtRotation_ = gmt;
    hostName_ = host;
    rotationSettingsRead_ = true;
}

void LogPrintf(int level, const char* format, ...) {
    if (format == nullptr || !vrxDebugLog::IsLogLevel(level)) return;
    char buffer[kTraceBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    vrxDebugLog::LogText(level, buffer, std::strlen(buffer));
}

bool LogPrintfEnabled(int level) {
    return vrxDebugLog::IsLogLevel(level);
}
