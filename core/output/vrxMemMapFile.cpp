#include "vrxMemMapFile.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "MappedFile.h"
#include "whException.h"

namespace {

[[maybe_unused]] const vrxMessageText kOpenFailed{1029, "Failed (error %d) to open the following file: %s"};
const vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
[[maybe_unused]] const vrxMessageText kWriteFailed{1030, "A write to file (%s handle: %d) failed. %s"};
[[maybe_unused]] const vrxMessageText kSeekFailed{1031, "An lseek to file (%s handle: %d) failed."};

constexpr std::uint32_t kNotRead = 0xFFFFFFFFu;
// Pages of the view are made present this far ahead of the cursor in one call, rather than
// faulted in one by one by the writes that reach them.
constexpr std::uint32_t kPopulateStep = 4u << 20;
// Read by the first constructor; atomic because constructors may run in several threads at
// once (each stores the same values).
std::atomic<std::uint32_t> g_pageSize{kNotRead};
std::atomic<std::uint32_t> g_allocationGranularity{kNotRead};

platform::Disposition DispositionOf(int flags) {
    const bool create = (flags & vrxBaseFile::kCreate) != 0;
    const bool truncate = (flags & vrxBaseFile::kTruncate) != 0;
    const bool exclusive = (flags & vrxBaseFile::kExclusive) != 0;
    if (create && exclusive) {
        return platform::Disposition::CreateNew;
    }
    if (create && truncate) {
        return platform::Disposition::CreateAlways;
    }
    if (create) {
        return platform::Disposition::OpenAlways;
    }
    if (truncate) {
        return platform::Disposition::TruncateExisting;
    }
    return platform::Disposition::OpenExisting;
}

}  // namespace

vrxMemMapFile::vrxMemMapFile() {
    if (g_pageSize.load() == kNotRead) {
        g_pageSize.store(platform::PageSize());
        g_allocationGranularity.store(platform::kAllocationGranularity);
    }
    vrxMemMapFile::Init();
}

vrxMemMapFile::~vrxMemMapFile() {
    vrxLockGuard guard(OwnLock());
    try {
        vrxMemMapFile::InternalClose();
    } catch (...) {
        // A destructor never throws.
    }
}

std::uint32_t vrxMemMapFile::GetPageSize() {
    std::uint32_t size = g_pageSize.load();
    return size == kNotRead ? platform::PageSize() : size;
}

std::uint32_t vrxMemMapFile::GetAllocationGranularity() {
    std::uint32_t size = g_allocationGranularity.load();
    return size == kNotRead ? platform::kAllocationGranularity : size;
}

std::uint64_t vrxMemMapFile::RoundUp(std::uint64_t size) {
    const std::uint64_t granularity = GetAllocationGranularity();
    const std::uint64_t rest = size % granularity;
    if (rest == 0) {
        return size;
    }
    if (size > std::numeric_limits<std::uint64_t>::max() - granularity) {
        return size - rest;  // no multiple above it fits in 64 bits
    }
    return size - rest + granularity;
}

void vrxMemMapFile::Init() {
    m_fileHandle = -1;
    m_view = nullptr;
    m_cursor = 0;
    m_maxSize = 0;
    m_windowPosition = 0;
    m_viewSize = 0;
    m_populated = 0;
    m_lastFlushTime = 0;
    m_windowSize = kWindowSize;
}

std::uint64_t vrxMemMapFile::GetBytesWritten() {
    vrxLockGuard guard(OwnLock());
    return m_cursor;
}

std::uint64_t vrxMemMapFile::GetSizeHint() {
    vrxLockGuard guard(OwnLock());
    return m_maxSize;
}

void vrxMemMapFile::SetBufferSize(std::uint32_t size) {
    const std::uint64_t granularity = GetAllocationGranularity();
    std::uint64_t rounded = RoundUp(size);
    if (rounded > std::numeric_limits<std::uint32_t>::max()) {
        rounded = std::numeric_limits<std::uint32_t>::max() / granularity * granularity;
    }
    m_bufferSize = static_cast<std::uint32_t>(rounded);
}

void vrxMemMapFile::SetSizeHint(std::uint64_t size) {
    SetMaxSize(size);
}

void vrxMemMapFile::SetMaxSize(std::uint64_t size) {
    m_maxSize = RoundUp(size);
}

bool vrxMemMapFile::InternalOpen(const char* name, int flags, int permission, time_t time) {
    // Refused before anything is touched: the open file keeps writing at its own cursor.
    if (m_open) {
        ThrowAlreadyOpen("vrxMemMapFile", name);
    }
    m_cursor = 0;
    m_windowPosition = 0;
    // A mapping holds its file alone and cuts it back to its own data when it closes: where
    // other processes append to the same files it would shut them out, or cut off their lines.
    // The log file then writes its file plain.
    if (name == nullptr || SharedAppends()) {
        return false;
    }
    const int mode = (permission & 07777) != 0 ? (permission & 07777) : kLogFilePermission;
    int fd = platform::OpenLocked(name, DispositionOf(flags), mode);
    if (fd < 0) {
        return false;
    }
    // Until the object is open, a failure leaves the file as it was found.
    std::uint64_t fileSize = 0;
    bool grown = false;
    auto abandon = [&]() {
        if (grown) {
            platform::Truncate(fd, fileSize);
        }
        platform::CloseLocked(fd);
        m_view = nullptr;
        m_cursor = 0;
        m_windowPosition = 0;
        m_viewSize = 0;
        return false;
    };

    m_viewSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_windowSize, m_maxSize));
    if (!platform::FileSize(fd, fileSize) || fileSize > m_maxSize || m_viewSize == 0) {
        return abandon();
    }
    // A file below the reserved size was cut at its data end when it was closed, and a NUL
    // byte may be data (the rotator writes what it reads). Only a file left at the full
    // reserved size (a writer that never closed) has a zero tail to find the data's end in.
    std::uint64_t dataEnd = fileSize;
    if (fileSize > 0 && fileSize == m_maxSize) {
        m_fileHandle = fd;
        bool found = FindDataEnd(fileSize, dataEnd);
        m_fileHandle = -1;
        if (!found) {
            return abandon();
        }
    }
    grown = true;
    if (!platform::Reserve(fd, m_maxSize)) {
        return abandon();
    }
    const std::uint64_t start = dataEnd - dataEnd % m_viewSize;
    m_windowPosition = static_cast<std::uint32_t>(dataEnd - start);
    if (start + m_viewSize > m_maxSize) {
        m_viewSize = static_cast<std::uint32_t>(m_maxSize - start);
    }
    if (m_viewSize == 0) {
        return abandon();
    }
    m_populated = 0;
    m_view = platform::MapView(fd, start, m_viewSize);
    if (m_view == nullptr) {
        return abandon();
    }
    m_cursor = dataEnd;
    m_fileHandle = fd;
    MarkOpened(name, flags, permission, time);
    return true;
}

bool vrxMemMapFile::FindDataEnd(std::uint64_t size, std::uint64_t& dataEnd) {
    dataEnd = 0;
    if (size == 0) {
        return true;
    }
    const std::uint32_t granularity = GetAllocationGranularity();
    const std::uint64_t range = RoundUp(std::min(size, m_maxSize));
    // Read with explicit reads, never through a mapping past the end of the file; bytes
    // beyond the end count as zero.
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[granularity]);
    for (std::uint64_t chunkEnd = range; chunkEnd > 0; chunkEnd -= granularity) {
        const std::uint64_t chunkStart = chunkEnd - granularity;
        long long got = platform::ReadAt(m_fileHandle, chunk.get(), granularity, chunkStart);
        if (got < 0) {
            return false;
        }
        std::memset(chunk.get() + got, 0, granularity - static_cast<std::size_t>(got));
        if (chunk[granularity - 1] != 0) {
            dataEnd = chunkEnd;
            return true;
        }
        if (chunk[0] != 0) {
            const void* zero = std::memchr(chunk.get(), 0, granularity);
            dataEnd = chunkStart + static_cast<std::uint64_t>(static_cast<const unsigned char*>(zero) - chunk.get());
            return true;
        }
    }
    return true;
}

bool vrxMemMapFile::MapNextView() {
    const std::uint64_t rest = m_maxSize - m_cursor;
    const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_viewSize, rest));
    m_windowPosition = 0;
    m_populated = 0;
    m_view = platform::MapView(m_fileHandle, m_cursor, size);
    if (m_view == nullptr) {
        return false;
    }
    m_viewSize = size;
    return true;
}

void vrxMemMapFile::UnmapView() {
    if (m_view != nullptr) {
        platform::UnmapView(m_view, m_viewSize);
        m_view = nullptr;
    }
}

void vrxMemMapFile::ThrowPassedEof() const {
    const std::string passedEof = "Attempted to write to passed eof, file: " + m_fileName;
    throw whException("vrxMemMapFile", "Write()", __FILE__, __LINE__,
                      vrxFormattedMessage(kIncorrectUsage, passedEof.c_str()));
}

void vrxMemMapFile::PopulateAhead() {
    // A kernel without the advice (or a failure) leaves the pages to fault in as before.
    const std::uint32_t page = GetPageSize();
    const std::uint32_t from = std::max(m_populated, m_windowPosition - m_windowPosition % page);
    const std::uint64_t ahead = std::uint64_t{from} + kPopulateStep;
    const std::uint32_t to = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_viewSize, ahead));
    if (to > from) {
#ifdef MADV_POPULATE_WRITE
        ::madvise(static_cast<unsigned char*>(m_view) + from, to - from, MADV_POPULATE_WRITE);
#endif
    }
    m_populated = to;
}

void vrxMemMapFile::InternalWrite(const void* data, std::uint32_t length) {
    if (!m_open) {
        ThrowUnopen("vrxMemMapFile");
    }
    if (m_headerBytes > 0) {
        // The data ends at the cursor, not at the file's reserved size.
        const std::uint32_t header =
            HeaderToLeaveOut(m_fileHandle, static_cast<off_t>(m_cursor), static_cast<const char*>(data), length);
        data = static_cast<const char*>(data) + header;
        length -= header;
    }
    if (m_cursor + length > m_maxSize) {
        ThrowPassedEof();
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const std::uint64_t startCursor = m_cursor;
    std::uint32_t done = 0;
    while (done < length) {
        const std::uint32_t room = m_viewSize - m_windowPosition;
        const std::uint32_t piece = std::min(room, length - done);
        if (m_windowPosition + piece > m_populated) {
            PopulateAhead();
        }
        std::memcpy(static_cast<unsigned char*>(m_view) + m_windowPosition, bytes + done, piece);
        done += piece;
        m_cursor += piece;
        m_windowPosition += piece;
        if (m_windowPosition < m_viewSize) {
            break;
        }
        // The view is full: move the window on, unless the mapping ends here.
        UnmapView();
        if (m_cursor >= m_maxSize) {
            break;
        }
        if (!MapNextView()) {
            // No view to write through: drop this record whole and close the file, so that
            // later writes are refused rather than copied into a missing view.
            m_cursor = startCursor;
            vrxMemMapFile::InternalClose();
            ThrowPassedEof();
        }
    }
}

bool vrxMemMapFile::InternalNeedsFlush(std::uint32_t) {
    return false;
}

void vrxMemMapFile::InternalFlush(time_t) {}

void vrxMemMapFile::InternalClose() {
    if (m_fileHandle >= 0) {
        if (m_view != nullptr) {
            platform::SyncView(m_view, m_viewSize);
            UnmapView();
        }
        // Removes the zero tail that the mapping added.
        platform::Truncate(m_fileHandle, m_cursor);
        platform::CloseLocked(m_fileHandle);
    }
    m_fileHandle = -1;
    m_view = nullptr;
    m_cursor = 0;
    m_windowPosition = 0;
    m_viewSize = 0;
    m_headerBytes = 0;
    m_open = false;
    m_bytesWritten = 0;
    m_lastFlushTime = 0;
}
