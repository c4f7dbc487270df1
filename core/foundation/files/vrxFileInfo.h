#pragma once
// A file's name with its size, times and mode, filled from stat or a directory listing.
#include <cstdint>
#include <ctime>
#include <list>
#include <string>

#include "vrxStringView.h"

class vrxFileInfo {
public:
    static constexpr std::size_t kMaxPath = 511;

    vrxFileInfo();
    explicit vrxFileInfo(const char* path);
    vrxFileInfo(const vrxFileInfo& other);
    vrxFileInfo& operator=(const vrxFileInfo& other);
    virtual ~vrxFileInfo() = default;

    // stat of path: on success the path and its values; on failure (or a path longer than
    // kMaxPath) the empty path and all fields 0. Gives true on success.
    bool Stat(const char* path);
    // From one directory entry: name, size (64-bit), modification time and mode; false (and
    // everything cleared) when the name does not fit.
    bool SetFromEntry(const char* name, std::uint64_t size, std::time_t modified, std::uint32_t mode);
    // Replaces the path only; false (path unchanged) when it does not fit.
    bool SetPath(const char* path);

    // True when the owner-write bit (0x80) is clear.
    bool IsReadOnly() const;
    bool IsDirectory() const;

    const char* GetPath() const { return path_.GetText(); }
    std::uint64_t GetSize() const { return size_; }
    std::time_t GetCreationTime() const { return created_; }
    std::time_t GetAccessTime() const { return accessed_; }
    std::time_t GetModificationTime() const { return modified_; }
    std::int32_t GetGroupId() const { return gid_; }
    std::int32_t GetUserId() const { return uid_; }
    std::uint32_t GetMode() const { return mode_; }

private:
    void ClearAll();

    vrxFixedString512 path_;
    std::uint64_t size_ = 0;
    std::time_t created_ = 0;
    std::time_t accessed_ = 0;
    std::time_t modified_ = 0;
    std::int32_t gid_ = 0;
    std::int32_t uid_ = 0;
    std::uint32_t mode_ = 0;  // low 16 bits of st_mode
};

// The caller's list that vrxFileSystem::FindFiles appends to (doubly linked, with a count).
using vrxFileInfoList = std::list<vrxFileInfo>;
