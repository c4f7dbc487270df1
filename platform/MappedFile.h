#pragma once
// Files written through a shared memory mapping: open with a creation rule and an
// exclusive lock, reserve the mapped size on disk, map and unmap windows, cut back.
#include <cstddef>
#include <cstdint>

namespace platform {

// Mapping offsets and sizes are kept to 64 KiB steps (not the 4 KiB page), so that a
// file's mapped size is the same wherever the collector runs.
constexpr std::uint32_t kAllocationGranularity = 65536;

// The system's page size in bytes.
std::uint32_t PageSize();

// What happens when the file does or does not exist yet.
enum class Disposition {
    OpenExisting,      // fails when missing
    OpenAlways,        // created when missing
    TruncateExisting,  // fails when missing, emptied otherwise
    CreateAlways,      // created, or emptied when present
    CreateNew          // fails when present
};

// Opens a file for reading and writing and takes an exclusive lock on it, so that no
// other opener maps it at the same time. Returns the descriptor, or -1 (errno set).
int OpenLocked(const char* path, Disposition disposition, int permission);

// Size of the open file in bytes; false when it cannot be read.
bool FileSize(int fd, std::uint64_t& size);

// Makes the file `size` bytes long and reserves its blocks, so that a full disk shows
// here rather than as a fault on a later store into the mapping.
bool Reserve(int fd, std::uint64_t size);

// Cuts (or extends) the file to `size` bytes.
bool Truncate(int fd, std::uint64_t size);

// Reads up to `length` bytes at `offset`; returns the count read (0 at the end), -1 on error.
long long ReadAt(int fd, void* buffer, std::size_t length, std::uint64_t offset);

// Maps `size` bytes from `offset` (a multiple of the page size), shared and writable.
// Returns null on failure.
void* MapView(int fd, std::uint64_t offset, std::size_t size);

// Starts writing a view's dirty pages to the file (does not wait, as a plain write does not).
bool SyncView(void* view, std::size_t size);

bool UnmapView(void* view, std::size_t size);

// Releases the lock and the descriptor.
void CloseLocked(int fd);

// Makes the next `count` calls of MapView fail, so that callers' failure paths can be
// exercised; 0 turns it off.
void FailNextMapViews(int count);

}  // namespace platform
