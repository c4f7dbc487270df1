#include "vrxLogFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "vrxBufferedFile.h"
#include "vrxBufferedMMFile.h"
#include "vrxDebugLog.h"
#include "vrxFileSystem.h"
#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageTable.h"
#include "vrxServiceModelSettings.h"
#include "whException.h"

namespace {

const vrxMessageText kOpenFailed{1029, "Failed to open the following file: %s"};

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The same directory and base name with the extension "log".
std::string FinalName(const std::string& busy) {
    std::size_t nameStart = 0;
    for (std::size_t i = busy.size(); i > 0; --i) {
        if (IsSeparator(busy[i - 1])) {
            nameStart = i;
            break;
        }
    }
    const std::size_t dot = busy.rfind('.');
    if (dot == std::string::npos || dot < nameStart) {
        return busy + ".log";
    }
    return busy.substr(0, dot + 1) + "log";
}

}  // namespace

vrxLogFile::vrxLogFile(std::uint32_t bufferSize, std::uint64_t maximumSize)
    : m_bufferedMode(false),
      m_sharedName(false),
      m_headerWritten(false),
      m_lastWriteTime(0),
      m_periodTime(0),
      m_periodTm{},
      m_samePeriodUntil(0),
      m_fileNameBuffer{},
      m_fileName(m_fileNameBuffer, kFileNameCapacity, 0),
      m_fileKind(kPlainBuffered),
      m_bufferSize(bufferSize) {
    if (vrxLogServerSettings::GetUseMemMappedFile()) {
        m_file = std::make_unique<vrxBufferedMMFile>(bufferSize, maximumSize);
        m_fileKind = kMemoryMapped;
    } else {
        m_file = std::make_unique<vrxBufferedFile>(bufferSize, maximumSize);
        m_fileKind = kPlainBuffered;
    }
    PrepareFileObject(*m_file);
    Reset();
}

vrxLogFile::~vrxLogFile() = default;

void vrxLogFile::PrepareFileObject(vrxBaseFile& file) {
    // The controller's locks guard the object. A plain file written by many threads through
    // one controller hands its full buffers off, so that their write does not hold the
    // controller's write lock.
    file.SetOwnerLocked(true);
    if (auto* plain = dynamic_cast<vrxBufferedFile*>(&file); plain != nullptr && m_bufferSize > 0) {
        plain->EnableHandOff();
    }
}

vrxBufferedFile* vrxLogFile::TakeHandedOff() {
    if (m_fileKind != kPlainBuffered) return nullptr;
    auto* plain = static_cast<vrxBufferedFile*>(m_file.get());
    return plain->TakeHandedOff() ? plain : nullptr;
}

void vrxLogFile::Reset() {
    m_lastWriteTime = 0;
    SetPeriodTime(0);
    m_bufferedMode = false;
    m_headerWritten = false;
}

void vrxLogFile::ReplaceFileObject(int kind) {
    // The new object gets the sizes the old one holds, so a memory-mapped object maps as much.
    const std::uint32_t bufferSize = m_file->GetBufferSize();
    const std::uint64_t sizeHint = m_file->GetSizeHint();
    std::unique_ptr<vrxBaseFile> next;
    if (kind == kMemoryMapped) {
        next = std::make_unique<vrxBufferedMMFile>(bufferSize, sizeHint);
    } else {
        next = std::make_unique<vrxBufferedFile>(bufferSize, sizeHint);
    }
    PrepareFileObject(*next);
    // A mapping that failed part-way closed with its buffer still full: those lines move on to
    // the new object rather than dying with the old one. When they cannot, the old object stays.
    m_file->MovePendingTo(*next);
    m_file = std::move(next);
    m_fileKind = kind;
}

void vrxLogFile::SetBufferedMode(bool on) {
    m_bufferedMode = on;
    // A mapping cannot collect data without an open file.
    if (on && m_fileKind == kMemoryMapped) {
        ReplaceFileObject(kPlainBuffered);
    }
}

void vrxLogFile::SetSharedName(bool shared) {
    m_sharedName = shared;
    if (shared && m_fileKind == kMemoryMapped) {
        ReplaceFileObject(kPlainBuffered);
    }
}

void vrxLogFile::SetPeriodTime(time_t time) {
    m_periodTime = time;
    m_samePeriodUntil = 0;
    struct tm broken {};
    bool ok = vrxLogRotationSettings::GetGmtRotation() ? gmtime_r(&time, &broken) != nullptr
                                                       : localtime_r(&time, &broken) != nullptr;
    m_periodTm = ok ? broken : tm{};
}

bool vrxLogFile::Open(const char* name, int flags, int permission, time_t time) {
    if (m_file->Open(name, flags, permission, time)) {
        return true;
    }
    if (m_fileKind != kMemoryMapped) {
        return false;
    }
    ReplaceFileObject(kPlainBuffered);
    return m_file->Open(name, flags, permission, time);
}

void vrxLogFile::Close() {
    m_file->Close();
    if (vrxServiceModelSettings::HostedService()) {
        RenameBusyFile();
    }
    // Bytes still pending in a plain object (collected with no file to take them) are kept
    // with it rather than dropped with a replaced object.
    if (m_fileKind == kPlainBuffered && vrxLogServerSettings::GetUseMemMappedFile() && !m_sharedName &&
        m_file->GetBytesWritten() == 0) {
        ReplaceFileObject(kMemoryMapped);
    }
    // Thousands of sites may each have written once: a closed file keeps no buffer memory
    // unless lines wait in it.
    if (m_fileKind == kPlainBuffered) {
        static_cast<vrxBufferedFile&>(*m_file).ReleaseBuffer();
    } else {
        static_cast<vrxBufferedMMFile&>(*m_file).ReleaseBuffer();
    }
    Reset();
}

bool vrxLogFile::RenameBusyFile() {
    const std::string busy = m_fileName.GetText() != nullptr ? m_fileName.GetText() : "";
    if (busy.empty() || !vrxFileSystem::FileExists(busy.c_str(), 0)) {
        return false;
    }
    const std::string target = FinalName(busy);
    if (target == busy) {
        // The busy extension is "log" itself: the file already has its final name. Only an
        // empty file is removed, as for any other busy name.
        if (GetFileSize(busy.c_str()) == 0) {
            vrxFileSystem::DeleteFile(busy.c_str());
            LogPrintf(3, "Zero Length Busy file : %s", busy.c_str());
            return false;
        }
        return true;
    }
    if (vrxFileSystem::FileExists(target.c_str(), 0) && GetFileSize(target.c_str()) == 0) {
        LogPrintf(3, "Zero Length Log file : %s", target.c_str());
    }
    const bool emptyBusy = GetFileSize(busy.c_str()) == 0;
    const bool moved = vrxFileSystem::MoveBusyFile(busy.c_str(), target.c_str());
    if (emptyBusy) {
        LogPrintf(3, "Zero Length Busy file : %s", busy.c_str());
    }
    return moved;
}

bool vrxLogFile::NameLeadsHere() {
    const int descriptor = m_file->GetDescriptor();
    const char* name = m_fileName.GetText();
    if (descriptor < 0 || name == nullptr) return true;
    struct stat open {};
    if (::fstat(descriptor, &open) != 0) return true;
    if (open.st_nlink == 0) return false;
    struct stat named {};
    if (::stat(name, &named) != 0) return errno != ENOENT && errno != ENOTDIR;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string vrxLogFile::TakePending() {
    std::string pending;
    if (m_fileKind == kPlainBuffered) {
        static_cast<vrxBufferedFile&>(*m_file).TakePending(pending);
    } else {
        static_cast<vrxBufferedMMFile&>(*m_file).TakePending(pending);
    }
    return pending;
}

void vrxLogFile::UsePlainFile() {
    if (m_fileKind == kMemoryMapped && !m_file->IsOpen()) ReplaceFileObject(kPlainBuffered);
}

void vrxLogFile::Write(const void* data, std::uint32_t length, time_t hitTime) {
    if (m_bufferedMode) {
        BufferedWrite(data, length, hitTime);
    } else {
        m_file->Write(data, length);
    }
    m_lastWriteTime = hitTime;
}

void vrxLogFile::BufferedWrite(const void* data, std::uint32_t length, time_t time) {
    if (m_file->NeedsFlush(length)) {
        FlushOpen(time);
        m_file->Write(data, length);
    } else {
        m_file->BufferWrite(data, length);
    }
}

void vrxLogFile::FlushOpen(time_t time) {
    const char* name = m_fileName.GetText() != nullptr ? m_fileName.GetText() : "";
    if (!m_bufferedMode) {
        vrxDebugLog::LogMessage(MESS_LOG_FILE_NO_FLUSH, name);
        return;
    }
    LogPrintf(3, "Buffered Mode: %s\n", name);
    if (m_lastWriteTime == 0) {
        m_lastWriteTime = ::time(nullptr);
    }
    if (!m_file->IsOpen() && !m_file->Open(name, vrxBaseFile::kLogFileFlags, vrxBaseFile::kLogFilePermission, time)) {
        const std::string named = vrxFileSystem::PathWithReason(name, errno);
        throw whException("vrxLogFileController", "Open()", __FILE__, __LINE__,
                          vrxFormattedMessage(kOpenFailed, named.c_str()));
    }
    m_file->Flush(time);
}

bool vrxLogFile::FlushDue(time_t now) {
    if (!m_file->IsOpen() && !m_bufferedMode) {
        return false;
    }
    return now - m_file->GetLastFlushTime() >= vrxLogServerSettings::GetBufferFlushRate();
}

void vrxLogFile::CheckFlush(time_t now) {
    if (!FlushDue(now)) {
        return;
    }
    if (m_bufferedMode) {
        FlushOpen(now);
    } else {
        m_file->Flush(now);
    }
}

std::uint64_t vrxLogFile::GetBytesWritten() {
    return m_file->GetBytesWritten();
}

bool vrxLogFile::IsOpen() {
    return m_file->IsOpen();
}
