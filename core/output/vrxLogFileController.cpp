#include "vrxLogFileController.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "vrxBaseFile.h"
#include "vrxBufferedFile.h"
#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxFileSystem.h"
#include "vrxLogFile.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogFileName.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxRepeatReport.h"
#include "vrxServiceModelSettings.h"
#include "vrxStringBuffer.h"
#include "vrxTimeFuncs.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxLogFileController";
constexpr vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
constexpr vrxMessageText kOpenFailed{1029, "Failed to open the following file: %s"};
constexpr vrxMessageText kText{1000, "%s"};
constexpr const char kRemark[] = "#Remark: KRV-p\r\n";
// How long the writes after a failed open fail without a new try.
constexpr std::int64_t kOpenRetryMs = 1000;

// The process-wide log header. The lock guards the text and the two flags; once the remark
// has been added the text never changes again, so writers read it after an acquire load of
// s_headerFinal without the lock.
vrxCriticalSection& HeaderLock() {
    static vrxCriticalSection lock(0);
    return lock;
}
std::string s_header;                    // guarded by HeaderLock()
bool s_headerSet = false;                // guarded by HeaderLock()
std::atomic<bool> s_headerFinal{false};  // true once the remark is in front; then read-only

// A write that fails fails again for every line of every site until its cause is mended: one
// report a minute per cause, with the count.
vrxRepeatReport& WriteFailures() {
    static vrxRepeatReport* const reports = new vrxRepeatReport;  // outlives late writers
    return *reports;
}

// Events that every key may meet at once (a log folder deleted or made read-only under
// thousands of sites): the first is reported at once, the next at most once a minute, the
// count since the last report added to the first argument.
vrxRepeatReport& FileEvents() {
    static vrxRepeatReport* const reports = new vrxRepeatReport;  // outlives late writers
    return *reports;
}

// True when the event was reported now.
bool ReportFileEvent(const vrxMessageDef& message, std::string first, const char* second = nullptr,
                     const char* third = nullptr) {
    const std::uint64_t count = FileEvents().Note(message.GetKey());
    if (count == 0) return false;
    if (count > 1) first += " (" + std::to_string(count) + " times since the last report)";
    vrxDebugLog::LogMessage(message, first.c_str(), second, third);
    return true;
}

// Set once by the host before the first write; read at every failed close.
std::atomic<vrxLogFileController::DroppedLinesSink> s_droppedLinesSink{nullptr};

// The lines among `bytes` that are not header lines: a last line without its line end counts.
std::uint64_t CountLines(const std::string& bytes) {
    std::uint64_t lines = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        if (bytes[start] != '#') ++lines;
        start = end + 1;
    }
    return lines;
}

std::int64_t NowMs() {
    return static_cast<std::int64_t>(platform::MonotonicMs());
}

bool HostedSplit() {
    return vrxLogServerSettings::GetHostedModel() && vrxLogServerSettings::GetSplitLogs();
}

// The header with its remark; adds the remark on first use. Throws 1010 before it is set.
const std::string& FinalHeader() {
    if (s_headerFinal.load(std::memory_order_acquire)) return s_header;
    vrxLockGuard guard(HeaderLock());
    if (!s_headerSet) {
        throw whException(kClassName, "GetLogFileHeader()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, "The log file header is not properly initialized."));
    }
    if (!s_headerFinal.load(std::memory_order_relaxed)) {
        s_header.insert(0, kRemark);
        s_headerFinal.store(true, std::memory_order_release);
    }
    return s_header;
}

}  // namespace

vrxLogFileController::vrxLogFileController(const char* key)
    : m_key(key != nullptr ? key : ""),
      m_sequence(0),
      m_initialised(false),
      m_closed(false),
      m_lazyClose(vrxLogServerSettings::GetUseLazyFileClose()),
      m_kind(0),
      m_existingBytes(0),
      m_maxBytes(0),
      m_limitBySize(false),
      m_lastPeriodTime(0),
      m_lastPeriodTm{} {
    const std::int32_t bufferSize = vrxLogServerSettings::GetWriteBufferSize();
    const std::int64_t maxSize = vrxLogRotationSettings::GetMaxLogFileSize();
    m_maxBytes = maxSize > 0 ? static_cast<std::uint64_t>(maxSize) : 0;
    m_limitBySize = vrxLogRotationSettings::GetLimitBySize();
    const std::uint32_t buffer = bufferSize > 0 ? static_cast<std::uint32_t>(bufferSize) : 0;
    m_current = std::make_unique<vrxLogFile>(buffer, m_maxBytes);
    if (m_lazyClose) m_lazy = std::make_unique<vrxLogFile>(buffer, m_maxBytes);
}

vrxLogFileController::~vrxLogFileController() {
    try {
        Close();
    } catch (...) {
        // Close has reported every failure already.
    }
}

void vrxLogFileController::Write(time_t time, const void* data, std::uint32_t length, time_t hitTime, int kind,
                                 bool report) {
    // A full buffer set aside by this write is written after the write lock is let go, under
    // the file's io lock, which is taken first so that the file object stays in place and the
    // next full buffer waits its turn.
    vrxBufferedFile* handedOff = nullptr;
    {
        vrxLockGuard guard(m_writeLock);
        if (m_fast && length <= m_fastRoom && time >= m_fastFrom && time <= m_fastUntil &&
            m_current->TryAppend(data, length, hitTime)) {
            m_fastRoom -= length;
            m_kind = kind;
            return;
        }
        m_fast = false;
        ++m_fullWrites;
        WriteLocked(time, data, length, hitTime, kind, report);
        ArmFastPath();
        handedOff = m_current->TakeHandedOff();
        if (handedOff == nullptr) return;
        handedOff->LockIo();
    }
    handedOff->WriteHandedOff();
    handedOff->UnlockIo();
}

void vrxLogFileController::WriteLocked(time_t time, const void* data, std::uint32_t length, time_t hitTime, int kind,
                                       bool report) {
    try {
        if (m_closed) {
            throw whException(kClassName, "Write()", __FILE__, __LINE__,
                              vrxFormattedMessage(kIncorrectUsage, "The log file controller has been shut down."));
        }
        m_kind = kind;
        CheckLogFile(time, length, hitTime);
        // A record (with the header of a new file) that the collected lines leave no room for
        // needs the file: it opens under a handle of the pool's, never past the limit.
        if (m_current->IsBufferedMode()) {
            std::uint64_t needed = length;
            if (!m_current->IsHeaderWritten()) needed += FinalHeader().size();
            if (needed > UINT32_MAX || m_current->NeedsFile(static_cast<std::uint32_t>(needed))) {
                FailWhileOpenNotDue(time);
                LeaveBufferedMode(hitTime);
            }
        }
        if (!m_current->IsHeaderWritten()) {
            WriteHeader(time, hitTime);
            m_current->SetHeaderWritten(true);
        }
        m_current->Write(data, length, hitTime);
        if (m_current->GetPeriodTime() == 0) m_current->SetPeriodTime(time);
    } catch (whException& e) {
        if (report) WriteFailures().ProcessException(e, vrxMethodContext(kClassName, "Write()"));
        throw;
    }
}

void vrxLogFileController::WriteLines(time_t time, const char* data, std::uint32_t length, time_t hitTime, int kind,
                                      std::uint32_t& written) {
    written = 0;
    vrxBufferedFile* handedOff = nullptr;
    {
        vrxLockGuard guard(m_writeLock);
        m_fast = false;
        if (m_closed) {
            throw whException(kClassName, "WriteLines()", __FILE__, __LINE__,
                              vrxFormattedMessage(kIncorrectUsage, "The log file controller has been shut down."));
        }
        m_kind = kind;
        // An empty block opens the file that lines written at `time` go to, so that a caller
        // can have it open before lines wait for it.
        if (length == 0) PrepareForLines(time, 0, hitTime);
        while (written < length) {
            const char* rest = data + written;
            const std::uint32_t left = length - written;
            const void* lineEnd = std::memchr(rest, '\n', left);
            const std::uint32_t first =
                lineEnd != nullptr ? static_cast<std::uint32_t>(static_cast<const char*>(lineEnd) - rest) + 1 : left;
            PrepareForLines(time, first, hitTime);
            const std::uint32_t part = LinesThatFit(rest, left, first);
            try {
                m_current->Write(rest, part, hitTime);
            } catch (...) {
                written += LinesKeptByFailedWrite(rest, part);
                throw;
            }
            if (m_current->GetPeriodTime() == 0) m_current->SetPeriodTime(time);
            written += part;
        }
        ArmFastPath();
        handedOff = m_current->TakeHandedOff();
        if (handedOff == nullptr) return;
        handedOff->LockIo();
    }
    handedOff->WriteHandedOff();
    handedOff->UnlockIo();
}

void vrxLogFileController::PrepareForLines(time_t time, std::uint32_t length, time_t hitTime) {
    CheckLogFile(time, length, hitTime);
    if (!m_current->IsHeaderWritten()) {
        WriteHeader(time, hitTime);
        m_current->SetHeaderWritten(true);
    }
}

std::uint32_t vrxLogFileController::LinesKeptByFailedWrite(const char* data, std::uint32_t length) {
    // A write that failed part-way cuts its partial line back, or leaves it as a line of its
    // own when it cannot: either way the whole lines before it are in the file. Only an
    // unbuffered plain file writes the caller's bytes themselves; a buffered one may have
    // failed on older bytes, and a mapping writes all or nothing.
    vrxBaseFile& file = m_current->GetFileObject();
    if (m_current->GetFileKind() != vrxLogFile::kPlainBuffered || file.GetBufferSize() != 0) return 0;
    const std::uint32_t kept = std::min(file.GetFailedWriteKept(), length);
    for (std::uint32_t end = kept; end > 0; --end) {
        if (data[end - 1] == '\n') return end;
    }
    return 0;
}

std::uint32_t vrxLogFileController::LinesThatFit(const char* data, std::uint32_t length, std::uint32_t first) {
    // The room is the fast path's: what a write of one more line would be let into without a
    // test. Where the fast path does not apply, every line goes the full way on its own.
    ArmFastPath();
    const std::uint64_t room = m_fast ? m_fastRoom : 0;
    m_fast = false;
    if (room >= length) return length;
    std::uint32_t part = first;
    while (part < length) {
        const void* lineEnd = std::memchr(data + part, '\n', length - part);
        const std::uint32_t next =
            lineEnd != nullptr ? static_cast<std::uint32_t>(static_cast<const char*>(lineEnd) - data) + 1 : length;
        if (next > room) break;
        part = next;
    }
    return part;
}

void vrxLogFileController::ArmFastPath() {
    // A file that stands in for another takes the full way, where the other is tried again.
    if (m_closed || m_standIn || !m_current->IsOpen() || m_current->IsBufferedMode() || !m_current->IsHeaderWritten()) {
        return;
    }
    const time_t period = m_current->GetPeriodTime();
    if (period == 0) return;
    // The room below whichever limit comes first: the size limit counts what the file held
    // before this process opened it, a mapping only its own cursor.
    std::uint64_t room = ~std::uint64_t{0};
    const std::uint64_t held = m_current->GetBytesWritten();
    if (m_limitBySize && m_maxBytes != 0) {
        const std::uint64_t counted = held + m_existingBytes;
        room = counted < m_maxBytes ? m_maxBytes - counted : 0;
    }
    if (m_maxBytes != 0 && m_current->GetFileKind() == vrxLogFile::kMemoryMapped) {
        const std::uint64_t mapped = held < m_maxBytes ? m_maxBytes - held : 0;
        if (mapped < room) room = mapped;
    }
    m_fastFrom = period;
    m_fastUntil = m_current->GetSamePeriodUntil() > period ? m_current->GetSamePeriodUntil() : period;
    // The writes of the second in which the file's name is due to be looked at take the full way.
    if (m_fastUntil >= m_nextNameCheck) m_fastUntil = m_nextNameCheck - 1;
    m_fastRoom = room;
    m_fast = true;
}

void vrxLogFileController::HeadReopenedFile() {
    m_headerThisOpen = false;
    if (!m_reopenedWithData) return;
    // Its header may name other fields than this process writes (the set changed within the
    // period, and the process was started again): the header is marked for the first write,
    // which looks at the file's last "#Fields:" line and leaves the header out when it names
    // the same fields. A file that this controller headed itself, or found headed alike, is
    // known to be so until another process may append to it meanwhile.
    if (!vrxBaseFile::SharedAppends() && m_headedFile == m_current->GetFileName().GetText()) {
        m_current->SetHeaderWritten(true);
    }
}

void vrxLogFileController::WriteHeader(time_t time, time_t hitTime) {
    const std::string& header = FinalHeader();
    m_headerThisOpen = true;
    m_headedFile = m_current->GetFileName().GetText();
    if (header.empty()) return;
    // The file object decides at the header's write, when it reaches the file, whether the file
    // takes it: an empty one does, and one whose last "#Fields:" line names other fields; where
    // other processes append to the same file, another one may have headed it meanwhile.
    m_current->GetFileObject().MarkHeader(static_cast<std::uint32_t>(header.size()));
    // The header is built once, at start-up; a file opened weeks later must still say when it
    // began, so its "#Date:" line gets the time of the write that opens the file. The date has
    // a fixed width, so the header's size (which the size limits count) does not change.
    constexpr const char kDateLine[] = "\r\n#Date: ";
    constexpr std::size_t kDateWidth = 19;  // "YYYY-MM-DD hh:mm:ss"
    const std::size_t at = header.find(kDateLine);
    const std::size_t from = at == std::string::npos ? at : at + sizeof kDateLine - 1;
    struct tm t {};
    char date[32];
    if (from == std::string::npos || from + kDateWidth > header.size() || GmTimeSafe(time, &t) == nullptr ||
        std::snprintf(date, sizeof date, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec) != static_cast<int>(kDateWidth)) {
        m_current->Write(header.data(), static_cast<std::uint32_t>(header.size()), hitTime);
        return;
    }
    // One write: another process (a rotator and its successor at a graceful restart) may
    // append to the same file, and its lines must not land inside the header.
    std::string dated = header;
    dated.replace(from, kDateWidth, date, kDateWidth);
    m_current->Write(dated.data(), static_cast<std::uint32_t>(dated.size()), hitTime);
}

void vrxLogFileController::CheckLogFile(time_t time, std::uint32_t length, time_t hitTime) {
    if (!m_initialised) {
        m_current->Reset();
        InitializeStateInfo(time, DirectoryOfKind());
        m_initialised = true;
    }
    if (!m_current->IsOpen() && !m_current->IsBufferedMode()) FailWhileOpenNotDue(time);
    FollowFileName(time, hitTime);

    // A file closed by eviction or by the heartbeat's file check has no period time any more;
    // when the write that reopens it falls in a later period, that period's names start
    // without a suffix again, as after a rotation.
    if (m_current->GetPeriodTime() == 0 && m_sequence != 0 && m_lastPeriodTime != 0 && time > m_lastPeriodTime &&
        PeriodEnded(m_lastPeriodTm, time)) {
        m_sequence = 0;
    }

    const bool wasOpen = m_current->IsOpen();
    // A file entered into buffered mode by this write takes its period time from it, but the
    // file under that name may be full already: like a file opened by this write, it gets the
    // size test, which the same-second rule would otherwise skip.
    bool enteredBuffered = false;
    if (!wasOpen && !m_current->IsBufferedMode() && HostedSplit()) {
        if (!vrxLogFileControllerPool::ReserveHandle(m_key.c_str(), true)) {
            EnterBufferedMode(time);
            enteredBuffered = true;
        }
    }

    bool skipTests = false;
    bool rotated = false;
    const time_t period = m_current->GetPeriodTime();
    if (period != 0) {
        if (m_standIn && ::time(nullptr) >= m_nextTryAt) {
            // The file these lines belong to could not be made a second ago: tried again.
            OpenOrStandIn(time);
            rotated = true;
        } else if (time < period) {
            LogPrintf(3, "CheckLogFile: Is Less: %s, %d, %d\n", m_current->GetFileName().GetText(),
                      static_cast<int>(time), static_cast<int>(period));
            skipTests = true;
        } else if (time == period) {
            // The rule spares a new file from rotating at its first lines; a file that held
            // lines when it was opened again (after an eviction) is tested like any other, or
            // a busy second with evictions would carry it far past its limit.
            skipTests = !enteredBuffered && !m_reopenedWithData;
        } else if (TimePeriodRotate(time)) {
            if (m_current->IsBufferedMode()) LeaveBufferedMode(hitTime);
            m_sequence = 0;
            OpenOrStandIn(time);
            rotated = true;
        }
    }

    // Lines collected in buffered mode reach the file through a plain write, past any mapping;
    // with mapped logs configured that would let the file outgrow the size limit that every
    // mapped file keeps, so the time rules never skip the size test there.
    // The same holds for a file that left buffered mode and is written plain until it closes.
    if (skipTests && vrxLogServerSettings::GetUseMemMappedFile() &&
        (m_current->IsBufferedMode() || m_current->GetFileKind() != vrxLogFile::kMemoryMapped)) {
        skipTests = false;
    }
    // An operator sets a size limit for disk quotas and for the tools that ship the files: under
    // load a plain file would take a whole second of lines past it, and lines that come with an
    // earlier second (threads racing for the clock) more. Where the names carry the size
    // sequence, the time rules never skip the size test; the hosted service model's names carry
    // the second instead, and the next file of the same second would be the same file.
    if (skipTests && m_limitBySize && m_maxBytes != 0 && !vrxServiceModelSettings::HostedService()) {
        skipTests = false;
    }

    if (!rotated && !wasOpen && !m_current->IsBufferedMode()) OpenOrStandIn(time);
    // The file of the new period may hold lines already (this key's writes came back to a
    // period after an eviction closed its file): it gets the size test too, and so does each
    // next name of the sequence that an earlier run filled, however many there are: the
    // sequence ends in a name with room, or in one that cannot be opened.
    if (rotated ? m_reopenedWithData : !skipTests) {
        while (SizeLimitReached(length)) {
            const std::string full = m_current->GetFileName().GetText();
            // Names without a sequence (the hosted service model within one second) lead back
            // to the same full file.
            if (!RotateBySize(time, hitTime) || !m_reopenedWithData || full == m_current->GetFileName().GetText()) {
                break;
            }
        }
    }

    // A memory-mapped file holds no more than its mapping: a record that the time rules let
    // past the size test would be refused by the mapping and lost, so it opens the next file,
    // past the names that an earlier run filled as above.
    while (MappedFileCannotTake(length)) {
        const std::string full = m_current->GetFileName().GetText();
        // Names without a sequence (the hosted service model within one second) lead back to
        // the same full file; the write then reports the mapping's refusal.
        if (!RotateBySize(time, hitTime) || full == m_current->GetFileName().GetText()) break;
    }
    if (!m_carried.empty()) WriteCarried(hitTime);
}

bool vrxLogFileController::RotateBySize(time_t time, time_t hitTime) {
    if (::time(nullptr) < m_nextTryAt) return false;
    if (m_current->IsBufferedMode()) LeaveBufferedMode(hitTime);
    // The next file continues the full one's period, also for a line that comes with an
    // earlier second.
    const time_t at = time > m_current->GetPeriodTime() ? time : m_current->GetPeriodTime();
    const std::string full = m_current->GetFileName().GetText();
    ++m_sequence;
    try {
        Open(at);
        NextFileOpened();
        return true;
    } catch (whException&) {
        // A folder made read-only, or a name taken by something else: the full file takes the
        // lines until the next name opens, rather than every line being lost meanwhile.
        --m_sequence;
        StandIn(full, at, full + " past its size limit");
        return false;
    }
}

void vrxLogFileController::OpenOrStandIn(time_t time) {
    try {
        Open(time);
        NextFileOpened();
    } catch (whException& e) {
        // A log folder made unwritable across a period's end, or at the start of a process that
        // must make a file of its own: the lines carry their own times, so a file that is there
        // takes them rather than every line being lost until the folder can be written.
        // A file that was taken away (shipped at its period's end) is not made again.
        // The file is chosen by the period its name gives, never by its times, which a copy or
        // a touch sets at will: the file open until then, as a rule.
        const std::string wanted = m_current->GetFileName().GetText();
        const std::string standIn = NewestFileOfKind(wanted);
        if (standIn.empty()) throw;
        const whException failure = e;
        try {
            StandIn(standIn, time, standIn);
        } catch (whException&) {
            // No file takes the lines: the writes are told of the file they were meant for.
            NoteOpenFailure(failure, time);
            throw failure;
        }
        m_standIn = true;
    }
}

void vrxLogFileController::StandIn(const std::string& name, time_t time, const std::string& told) {
    const int error = m_openError;
    const std::string next = m_current->GetFileName().GetText();
    // Plain: a mapping holds no more than the limit.
    m_current->UsePlainFile();
    // No file can take the line when this fails too; the writes of the next second fail at once
    // (see Open), and the next name waits as long.
    m_nextTryAt = ::time(nullptr) + 1;
    Open(time, name.c_str());
    if (!m_standInReported) {
        m_standInReported = true;
        if (ReportFileEvent(MESS_LOG_FILE_PAST_SIZE_LIMIT, next, vrxFileSystem::ErrorText(error).c_str(),
                            told.c_str())) {
            m_standInTold = name;
        }
    }
}

void vrxLogFileController::NextFileOpened() {
    // The stand-in moved away and made again under its own name still stands in: the file it
    // stands in for is tried as before, and its opening is said then.
    if (!m_standInTold.empty() && m_standInTold == m_current->GetFileName().GetText()) return;
    m_nextTryAt = 0;
    m_standIn = false;
    m_standInReported = false;
    if (m_standInTold.empty()) return;
    const std::string opened = m_current->GetFileName().GetText();
    vrxDebugLog::LogMessage(MESS_LOG_FILE_OPEN_AGAIN, opened.c_str(), m_standInTold.c_str());
    m_standInTold.clear();
}

std::string vrxLogFileController::NewestFileOfKind(const std::string& wanted) {
    // Of the files that this key's names lead to in its folder and that this process may append
    // to (never one reached through a link), the one of the latest period, and of its latest
    // sequence, that the names give; never one named for a later period than `wanted`'s, whose
    // lines have not come yet.
    const std::string& directory = DirectoryOfKind();
    const std::string prefix = NamePrefix();
    const int period = vrxLogRotationSettings::GetRotationPeriod();
    std::vector<long long> limit;
    if (!LogFileNameOrder(std::filesystem::path(wanted).filename().c_str(), prefix.c_str(), period, limit)) return {};
    limit.pop_back();  // any sequence of the wanted period
    std::error_code error;
    std::vector<long long> newestOrder;
    std::vector<long long> order;
    std::string newest;
    for (std::filesystem::directory_iterator it(directory.empty() ? "." : directory, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& path = it->path();
        if (!it->is_regular_file(error) || it->is_symlink(error) || path == wanted) continue;
        const std::string name = path.filename().string();
        if (!LogFileNameOrder(name.c_str(), prefix.c_str(), period, order)) continue;
        if (std::lexicographical_compare(limit.begin(), limit.end(), order.begin(), order.end() - 1)) continue;
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) continue;
        if (newest.empty() || order > newestOrder || (order == newestOrder && path.string() > newest)) {
            newest = path.string();
            newestOrder = order;
        }
    }
    return newest;
}

void vrxLogFileController::FollowFileName(time_t time, time_t hitTime) {
    if (!m_current->IsOpen()) return;
    NameCheckAfter(time);
    const time_t wall = ::time(nullptr);
    if (wall < m_nextNameCheckWall) return;
    m_nextNameCheckWall = wall + 1;
    if (m_current->NameLeadsHere()) return;
    // Deleted with its folder, or moved away: whatever is written to it is lost. The lines that
    // have not reached it yet go to the file opened again under its name, behind a new header.
    const std::string name = m_current->GetFileName().GetText();
    ReportFileEvent(MESS_LOG_FILE_LOST, name);
    const time_t period = m_current->GetPeriodTime();
    const std::uint64_t held = m_current->GetBytesWritten();
    std::string pending = m_current->TakePending();
    // When nothing of this open reached the lost file, the lines taken begin with its header:
    // the file made again writes its own, and a second one would stand between the lines.
    if (m_headerThisOpen && m_current->IsHeaderWritten() && held == pending.size()) {
        pending.erase(0, std::min(pending.size(), FinalHeader().size()));
    }
    m_carried += pending;
    m_current->Close();
    m_existingBytes = 0;
    MakeDirectory(DirectoryOfKind());
    // Under the same name, so in the same period and sequence; the write that follows rotates
    // as usual. The file keeps the handle the pool granted it.
    OpenOrStandIn(period != 0 ? period : time);
    WriteCarried(hitTime);
}

void vrxLogFileController::NameCheckAfter(time_t time) {
    // Never back to an earlier second: a line that comes late (threads racing for the clock, a
    // replay that mixes old and new times) would end the fast path of every line after it.
    // The wall clock bounds how often the name is looked at; this only makes the fast path
    // leave the full way a chance to look once per second of the lines' own time.
    if (time >= m_nextNameCheck) m_nextNameCheck = time + 1;
}

void vrxLogFileController::WriteCarried(time_t hitTime) {
    if (!m_current->IsOpen() || m_current->IsBufferedMode()) return;
    if (!m_current->IsHeaderWritten()) {
        WriteHeader(m_current->GetPeriodTime(), hitTime);
        m_current->SetHeaderWritten(true);
    }
    if (m_carried.empty()) return;
    m_current->Write(m_carried.data(), static_cast<std::uint32_t>(m_carried.size()), hitTime);
    std::string().swap(m_carried);
}

void vrxLogFileController::BreakDown(time_t time, struct tm& out) const {
    struct tm zero {};
    out = zero;
    if (vrxLogRotationSettings::GetGmtRotation()) {
        gmtime_r(&time, &out);
    } else {
        localtime_r(&time, &out);
    }
}

bool vrxLogFileController::TimePeriodRotate(time_t time) {
    // Periods are runs of consecutive seconds: a time between the period's start and a time
    // already found inside it lies inside too. Lines arrive with the clock, so the break-down
    // (a time-zone look-up under the C library's process-wide lock) runs once per second at
    // most rather than once per line.
    if (time >= m_current->GetPeriodTime() && time <= m_current->GetSamePeriodUntil()) return false;
    const bool rotate = PeriodEnded(m_current->GetPeriodTm(), time);
    if (!rotate && time > m_current->GetSamePeriodUntil()) m_current->SetSamePeriodUntil(time);
    if (LogPrintfEnabled(6)) {
        LogPrintf(6, "TimePeriodRotate %s, %d, %d: %d\n", m_current->GetFileName().GetText(),
                  static_cast<int>(m_current->GetPeriodTime()), static_cast<int>(time), rotate ? 1 : 0);
    }
    return rotate;
}

bool vrxLogFileController::PeriodEnded(const struct tm& start, time_t time) const {
    struct tm now;
    BreakDown(time, now);
    bool rotate = false;
    if (vrxServiceModelSettings::HostedService()) {
        const int rate = RotationRateOfKind();
        if (rate < 60) {
            rotate = !vrxTimeFuncs::IsSameMinutesBlock(start, now, rate > 0 ? rate : 1);
        } else if (rate == 60) {
            rotate = !vrxTimeFuncs::IsSameHour(start, now);
        } else {
            rotate = !vrxTimeFuncs::IsSameHoursBlock(start, now, rate / 60);
        }
    } else {
        switch (vrxLogRotationSettings::GetRotationPeriod()) {
            case vrxLogRotationSettings::PeriodHourly: rotate = !vrxTimeFuncs::IsSameHour(start, now); break;
            case vrxLogRotationSettings::PeriodDaily:
                rotate = !vrxTimeFuncs::IsSameDaysBlock(start, now, vrxLogRotationSettings::GetRotationPeriodDays());
                break;
            case vrxLogRotationSettings::PeriodWeekly:
                rotate = !vrxTimeFuncs::IsSameWeek(start, now, vrxLogRotationSettings::GetWeekStart());
                break;
            case vrxLogRotationSettings::PeriodMonthly: rotate = !vrxTimeFuncs::IsSameMonth(start, now); break;
            case vrxLogRotationSettings::PeriodQuarterly: rotate = !vrxTimeFuncs::IsSameQuarter(start, now); break;
            case vrxLogRotationSettings::PeriodYearly: rotate = !vrxTimeFuncs::IsSameYear(start, now); break;
            case vrxLogRotationSettings::PeriodHours:
                rotate = !vrxTimeFuncs::IsSameHoursBlock(start, now, vrxLogRotationSettings::GetHoursInterval());
                break;
            case vrxLogRotationSettings::PeriodMinutes:
                rotate = !vrxTimeFuncs::IsSameMinutesBlock(start, now, vrxLogRotationSettings::GetMinutesInterval());
                break;
            default: rotate = false; break;
        }
    }
    return rotate;
}

bool vrxLogFileController::SizeLimitReached(std::uint32_t length) {
    if (!m_limitBySize || m_maxBytes == 0) return false;
    const std::uint64_t held = m_current->GetBytesWritten() + m_existingBytes;
    return held + length > m_maxBytes;
}

bool vrxLogFileController::MappedFileCannotTake(std::uint32_t length) {
    if (m_maxBytes == 0 || !m_current->IsOpen() || m_current->GetFileKind() != vrxLogFile::kMemoryMapped) {
        return false;
    }
    const std::uint64_t held = m_current->GetBytesWritten();
    if (held == 0) return false;  // an empty file is the best there is; the record goes in or fails
    std::uint64_t needed = length;
    if (!m_current->IsHeaderWritten()) needed += FinalHeader().size();
    return held + needed > m_maxBytes;
}

void vrxLogFileController::NoteExistingSize() {
    // The plain file counts only what this process writes; add what the file already holds.
    m_existingBytes = GetFileSize(m_current->GetFileName().GetText());
}

void vrxLogFileController::Open(time_t time, const char* existing) {
    const bool parkedBefore = LazyFileOpen();
    const bool closed = CloseCurrent();
    if (closed) CountParkedFile(parkedBefore);
    if (!closed && m_current->IsBufferedMode()) {
        if (HostedSplit()) vrxLogFileControllerPool::ReserveHandleWaiting(m_key.c_str());
        m_current->SetBufferedMode(false);
    }
    if (existing != nullptr) {
        m_current->GetFileName().Assign(existing);
    } else {
        ComposeFileName(time, DirectoryOfKind(), m_current->GetFileName());
    }
    CloseLazyNamesake();
    NoteExistingSize();
    m_current->SetSharedName(vrxLogServerSettings::GetHostedModel() && !KeyInName());
    const char* name = m_current->GetFileName().GetText();
    ++m_openTries;
    bool opened = m_current->Open(name, vrxBaseFile::kLogFileFlags, vrxBaseFile::kLogFilePermission, 0);
    m_openError = opened ? 0 : errno;
    const std::string& directory = DirectoryOfKind();
    if (!opened && !directory.empty() && !vrxFileSystem::IsDirectory(directory.c_str())) {
        // The log folder was deleted while none of this key's files was open.
        MakeDirectory(directory);
        opened = m_current->Open(name, vrxBaseFile::kLogFileFlags, vrxBaseFile::kLogFilePermission, 0);
        m_openError = opened ? 0 : errno;
    }
    if (!opened) {
        const std::string named = vrxFileSystem::PathWithReason(name, m_openError);
        const whException failure(kClassName, "Open()", __FILE__, __LINE__,
                                  vrxFormattedMessage(kOpenFailed, named.c_str()));
        NoteOpenFailure(failure, time);
        throw failure;
    }
    m_openRetryAtMs = 0;
    NameCheckAfter(time);
    m_nextNameCheckWall = ::time(nullptr) + 1;
    if (m_current->GetFileKind() == vrxLogFile::kMemoryMapped) m_existingBytes = 0;  // the cursor counts it
    // A file reopened within its period (after an eviction, a file check or a restart) holds
    // a header already; the records go on behind it.
    m_reopenedWithData = m_existingBytes > 0 || m_current->GetBytesWritten() > 0;
    HeadReopenedFile();
    m_current->SetPeriodTime(time);
    RememberPeriod();
}

void vrxLogFileController::NoteOpenFailure(const whException& e, time_t time) {
    m_openRetryAtMs = NowMs() + kOpenRetryMs;
    if (m_openFailure) {
        *m_openFailure = e;
    } else {
        m_openFailure = std::make_unique<whException>(e);
    }
    BreakDown(time, m_openFailedTm);
    m_openFailedFrom = time;
    m_openFailedUntil = time;
}

void vrxLogFileController::FailWhileOpenNotDue(time_t time) {
    if (m_openRetryAtMs == 0) return;
    if (NowMs() >= m_openRetryAtMs) {
        m_openRetryAtMs = 0;
        return;
    }
    // Periods are runs of seconds: the break-down runs once for each second not yet known.
    if (time < m_openFailedFrom || time > m_openFailedUntil) {
        if (PeriodEnded(m_openFailedTm, time)) return;
        if (time < m_openFailedFrom) m_openFailedFrom = time;
        if (time > m_openFailedUntil) m_openFailedUntil = time;
    }
    throw *m_openFailure;
}

void vrxLogFileController::RememberPeriod() {
    m_lastPeriodTime = m_current->GetPeriodTime();
    m_lastPeriodTm = m_current->GetPeriodTm();
}

void vrxLogFileController::CloseLazyNamesake() {
    // The parked file may carry the name about to be opened (an evicted file reopened within
    // its period). Two objects on one file would interleave their buffers, and a mapped one
    // would overwrite the other's data and cut the file at its own end when it closes.
    if (!m_lazyClose) return;
    vrxLockGuard guard(m_lazyLock);
    if (m_lazy->IsOpen() && std::strcmp(m_lazy->GetFileName().GetText(), m_current->GetFileName().GetText()) == 0) {
        m_lazy->Close();
    }
}

bool vrxLogFileController::LazyFileOpen() {
    if (!m_lazyClose) return false;
    vrxLockGuard guard(m_lazyLock);
    return m_lazy->IsOpen();
}

void vrxLogFileController::CountParkedFile(bool parkedBefore) {
    // A file parked before this one was closed to make room, and its handle serves the next.
    if (!m_lazyClose || parkedBefore || !HostedSplit() || !LazyFileOpen()) return;
    if (vrxLogFileControllerPool::ReserveHandle(m_key.c_str(), true)) return;
    vrxLockGuard guard(m_lazyLock);
    m_lazy->Close();
}

void vrxLogFileController::MakeDirectory(const std::string& directory) {
    if (directory.empty() || vrxFileSystem::IsDirectory(directory.c_str())) return;
    if (vrxFileSystem::MakeDirectoryPath(directory.c_str()) == 0) {
        vrxDebugLog::LogMessage(MESS_LOG_DIR_CREATED, directory.c_str());
    } else {
        // Every key of the folder meets it, at every try: once, then a count once a minute.
        ReportFileEvent(MESS_LOG_DIR_CREATE_FAILURE, vrxFileSystem::PathWithReason(directory.c_str(), errno));
    }
}

bool vrxLogFileController::CloseCurrent() {
    if (!m_current->IsOpen()) return false;
    if (m_lazyClose) {
        vrxLockGuard guard(m_lazyLock);
        if (m_lazy->IsOpen()) m_lazy->Close();
        std::swap(m_current, m_lazy);
    } else {
        m_current->Close();
    }
    m_existingBytes = 0;
    return true;
}

void vrxLogFileController::EnterBufferedMode(time_t time) {
    ComposeFileName(time, DirectoryOfKind(), m_current->GetFileName());
    m_current->SetBufferedMode(true);
    CloseLazyNamesake();
    NoteExistingSize();
    m_reopenedWithData = m_existingBytes > 0;
    HeadReopenedFile();
    m_current->SetPeriodTime(time);
    RememberPeriod();
}

void vrxLogFileController::LeaveBufferedMode(time_t time) {
    // The lines collected without a handle reach their file under one: a file opened outside
    // the pool's count would let the open files pass the limit, and the process's own.
    if (HostedSplit()) vrxLogFileControllerPool::ReserveHandleWaiting(m_key.c_str());
    try {
        m_current->FlushOpen(time);
    } catch (whException& e) {
        if (!m_current->IsOpen()) NoteOpenFailure(e, m_current->GetPeriodTime());
        throw;
    }
    m_openRetryAtMs = 0;
    m_current->SetBufferedMode(false);
}

void vrxLogFileController::InitializeStateInfo(time_t time, const std::string& directory) {
    m_sequence = 0;
    vrxStringBuffer name(static_cast<std::uint32_t>(512));
    ComposeFileName(time, std::string(), name);
    if (name.GetLength() < 4) {
        std::string text = "There was a failure when trying to initialize ";
        text += "the log file control status.  The following log file name ";
        text += "is invalid: ";
        text += name.GetText();
        throw whException(kClassName, "InitializeStateInfo()", __FILE__, __LINE__,
                          vrxFormattedMessage(kText, text.c_str()));
    }
    MakeDirectory(directory);
}

std::string vrxLogFileController::NamePrefix() const {
    std::string prefix;
    const bool keyInName = KeyInName();
    if (vrxServiceModelSettings::HostedService()) {
        prefix = "krv";
        if (keyInName) prefix += "-" + m_key;
    } else {
        prefix = vrxLogRotationSettings::GetLogFilePrefix();
        if (keyInName) prefix += "_" + m_key;
    }
    // A key that carries a path separator would place the file outside its directory.
    if (keyInName && m_key.find_first_of("/\\") != std::string::npos) {
        throw whException(kClassName, "ComposeFileName()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, "A log file key may not contain a path separator."));
    }
    return prefix;
}

void vrxLogFileController::ComposeFileName(time_t time, const std::string& directory, vrxStringBuffer& name) {
    const std::string prefix = NamePrefix();
    struct tm broken;
    BreakDown(time, broken);
    name.Clear();
    MakeLogFileName(directory.c_str(), prefix.c_str(), broken, vrxLogRotationSettings::GetRotationPeriod(),
                    vrxLogRotationSettings::GetRotationPeriodDays(), vrxLogRotationSettings::GetWeekStart(),
                    vrxLogRotationSettings::GetHoursInterval(), vrxLogRotationSettings::GetMinutesInterval(), name,
                    m_sequence);
}

bool vrxLogFileController::KeyInName() const {
    if (vrxServiceModelSettings::HostedService()) return m_kind == kKindShortLag || m_kind == kKindRealtime;
    return HostedSplit();
}

const std::string& vrxLogFileController::DirectoryOfKind() const {
    switch (m_kind) {
        case kKindShortLag: return vrxServiceModelSettings::GetShortLagLogFileDir();
        case kKindRealtime: return vrxServiceModelSettings::GetRealtimeLogFileDir();
        default: return vrxLogRotationSettings::GetLogFileDir();
    }
}

int vrxLogFileController::RotationRateOfKind() const {
    switch (m_kind) {
        case kKindShortLag: return vrxServiceModelSettings::GetRotationRateShortLag();
        case kKindRealtime: return vrxServiceModelSettings::GetRotationRateRealtime();
        default: return vrxServiceModelSettings::GetRotationRateStandardLag();
    }
}

bool vrxLogFileController::ReleaseHandle() {
    vrxLockGuard guard(m_writeLock);
    m_fast = false;
    try {
        // The pool needs the descriptor back now: a file parked for a lazy close would keep it.
        const bool closed = m_current->IsOpen();
        if (closed) {
            m_current->Close();
            m_existingBytes = 0;
        }
        if (m_lazyClose) {
            vrxLockGuard lazyGuard(m_lazyLock);
            if (m_lazy->IsOpen()) m_lazy->Close();
        }
        return closed;
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ReleaseHandle()"));
        throw;
    }
}

void vrxLogFileController::ReleaseRotatedHandle(time_t now) {
    vrxLockGuard guard(m_writeLock);
    m_fast = false;
    try {
        if (vrxLogServerSettings::GetReplayInProgress()) return;
        if (m_current->IsOpen() && now > m_current->GetPeriodTime() && TimePeriodRotate(now)) CloseCurrent();
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ReleaseRotatedHandle()"));
        throw;
    }
}

void vrxLogFileController::FlushAndLazyClose(time_t now) {
    {
        vrxLockGuard guard(m_lazyLock);
        try {
            if (m_lazy && m_lazy->IsOpen()) {
                LogPrintf(4, "Try Lazy  close: %s : %d : %d", m_lazy->GetFileName().GetText(), static_cast<int>(now),
                          static_cast<int>(m_lazy->GetPeriodTime()));
                if (now > m_lazy->GetPeriodTime()) {
                    LogPrintf(4, "Lazy close: %s", m_lazy->GetFileName().GetText());
                    m_lazy->Close();
                }
            }
        } catch (whException& e) {
            vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "FlushAndLazyClose()"));
            throw;
        }
    }
    vrxLockGuard guard(m_writeLock);
    m_fast = false;
    try {
        if (!m_closed && m_current->IsBufferedMode() && m_current->FlushDue(now)) LeaveBufferedMode(now);
        if (!m_closed) m_current->CheckFlush(now);
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "FlushAndLazyClose()"));
        throw;
    }
}

void vrxLogFileController::Close() {
    vrxLockGuard guard(m_writeLock);
    m_fast = false;
    if (m_closed) return;
    m_closed = true;
    std::optional<whException> first;
    auto attempt = [&](auto&& step) {
        try {
            step();
        } catch (whException& e) {
            vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "Close()"));
            if (!first) first.emplace(e);
        }
    };
    // Each step is tried on its own, so that a failed flush still lets the file be closed and
    // a failure of one file does not keep the other open.
    // The analysis does not carry a held lock into a lambda; each step says it runs under it.
    attempt([&] {
        m_writeLock.AssertHeld();
        if (m_current->IsBufferedMode()) m_current->FlushOpen(0);
    });
    attempt([&] {
        // Lines taken from a lost file while the file that replaces it could not be opened.
        m_writeLock.AssertHeld();
        if (m_carried.empty()) return;
        if (!m_current->IsOpen()) Open(m_lastPeriodTime != 0 ? m_lastPeriodTime : ::time(nullptr));
        WriteCarried(0);
    });
    attempt([&] {
        // A file that closed itself on a failed write (a mapping that could not move on, a bad
        // handle) may still hold lines it had not written: they go to its file before the end.
        m_writeLock.AssertHeld();
        if (!m_current->IsOpen() && !m_current->IsBufferedMode() && m_current->GetBytesWritten() > 0) {
            const char* name = m_current->GetFileName().GetText();
            if (!m_current->Open(name, vrxBaseFile::kLogFileFlags, vrxBaseFile::kLogFilePermission, 0)) {
                throw whException(kClassName, "Close()", __FILE__, __LINE__, vrxFormattedMessage(kOpenFailed, name));
            }
        }
    });
    attempt([&] {
        m_writeLock.AssertHeld();
        if (m_current->IsOpen()) m_current->Close();
    });
    if (m_lazyClose) {
        vrxLockGuard lazyGuard(m_lazyLock);
        attempt([&] {
            m_lazyLock.AssertHeld();  // the analysis does not carry a held lock into a lambda
            if (m_lazy->IsOpen()) m_lazy->Close();
        });
    }
    if (first) {
        TellDroppedLines(*first);
        throw *first;
    }
}

void vrxLogFileController::TellDroppedLines(const whException& failure) {
    const DroppedLinesSink sink = s_droppedLinesSink.load(std::memory_order_acquire);
    if (sink == nullptr) return;
    // What no file took now is lost with the objects: the owner learns how many lines that is,
    // rather than count them as written.
    std::string dropped;
    dropped.swap(m_carried);
    dropped += m_current->TakePending();
    if (m_lazyClose) {
        vrxLockGuard lazyGuard(m_lazyLock);
        dropped += m_lazy->TakePending();
    }
    const std::uint64_t lines = CountLines(dropped);
    if (lines > 0) sink(m_key, m_kind, lines, failure);
}

void vrxLogFileController::SetDroppedLinesSink(DroppedLinesSink sink) {
    s_droppedLinesSink.store(sink, std::memory_order_release);
}

bool vrxLogFileController::IsClosed() {
    vrxLockGuard guard(m_writeLock);
    return m_closed;
}

int vrxLogFileController::GetSequence() {
    vrxLockGuard guard(m_writeLock);
    return m_sequence;
}

std::uint64_t vrxLogFileController::GetOpenTries() {
    vrxLockGuard guard(m_writeLock);
    return m_openTries;
}

std::uint64_t vrxLogFileController::GetFullWrites() {
    vrxLockGuard guard(m_writeLock);
    return m_fullWrites;
}

void vrxLogFileController::SetLogFileHeader(const char* text) {
    if (text == nullptr) {
        throw whException(kClassName, "SetLogFileHeader()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, "An invalid value for the log file header."));
    }
    vrxLockGuard guard(HeaderLock());
    if (s_headerSet) return;
    s_header = text;
    s_headerSet = true;
}

std::string vrxLogFileController::GetLogFileHeader() {
    return FinalHeader();
}

void vrxLogFileController::ResetHeaderForTesting() {
    vrxLockGuard guard(HeaderLock());
    s_header.clear();
    s_headerSet = false;
    s_headerFinal.store(false, std::memory_order_release);
}
