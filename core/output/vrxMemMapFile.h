#pragma once
// A file written through a shared memory mapping instead of write calls. The file is made as
// large as its maximum size when it opens and data is copied into a mapped window of at most
// 100 MiB, window after window. The logical end of the data (the cursor) is kept apart from
// the file's size: an existing file resumes at its end, or after its last non-zero byte when
// it was left at the full reserved size, and closing cuts the file back to the cursor.
//
// Locks: the base class's lock (or the owner's lock when SetOwnerLocked is on) guards the
// mapping, the window and the cursor as it guards the base class's fields.
#include <cstddef>
#include <cstdint>

#include "vrxBaseFile.h"

class vrxMemMapFile : public vrxBaseFile {
public:
    static constexpr std::uint32_t kWindowSize = 104857600;  // 100 MiB

    vrxMemMapFile();
    ~vrxMemMapFile() override;

    // The cursor: all data in the file, also what was there before it was opened.
    std::uint64_t GetBytesWritten() override;
    // The maximum size, so that a file built from (buffer size, size hint) maps as much.
    std::uint64_t GetSizeHint() override;
    // Raised to the next multiple of the allocation granularity.
    void SetBufferSize(std::uint32_t size) override;
    // SetMaxSize.
    void SetSizeHint(std::uint64_t size) override;
    // The maximum size becomes `size` raised to the next multiple of the allocation granularity.
    void SetMaxSize(std::uint64_t size);
    // The mapped file's own descriptor (the base class's is not used here).
    int GetDescriptor() override {
        vrxLockGuard guard(OwnLock());
        return m_fileHandle;
    }

    // Process-wide values read by the first constructor.
    static std::uint32_t GetPageSize();
    static std::uint32_t GetAllocationGranularity();

protected:
    bool InternalOpen(const char* name, int flags, int permission, time_t time) override;
    void InternalWrite(const void* data, std::uint32_t length) override;
    bool InternalNeedsFlush(std::uint32_t length) override;
    void InternalFlush(time_t time) override;
    // Flushes and unmaps the view, cuts the file at the cursor and closes it.
    void InternalClose() override;
    virtual void Init();
    // The logical end of a file of `size` bytes whose tail may be zero-filled; false when
    // the file cannot be read.
    virtual bool FindDataEnd(std::uint64_t size, std::uint64_t& dataEnd);

    // Maps the view that starts at the cursor; false when it cannot be mapped.
    bool MapNextView();
    // Makes the next pages of the view present before the writes reach them.
    void PopulateAhead();
    [[noreturn]] void ThrowPassedEof() const;
    void UnmapView();
    static std::uint64_t RoundUp(std::uint64_t size);

    // Fields below are guarded by m_lock, or by the owner's lock when SetOwnerLocked is on.
    int m_fileHandle;  // descriptor of the mapped file; -1 when closed
    void* m_view;
    std::uint64_t m_cursor;
    std::uint64_t m_maxSize;
    std::uint32_t m_windowPosition;
    // Stays at kWindowSize in the system; derived classes may lower it before opening.
    std::uint32_t m_windowSize;
    std::uint32_t m_viewSize;
    std::uint32_t m_populated;  // bytes of the view from its start made present ahead of the cursor
};
