/*
 * Keeps one file's path, in a fixed-size buffer, with its size, times, ids and mode. Stat and
 * SetFromEntry clear every field first, so a failure leaves an empty record; SetPath replaces only
 * the path.
 */
#include "vrxFileInfo.h"

#include <sys/stat.h>

#include <cstring>

vrxFileInfo::vrxFileInfo() = default;

vrxFileInfo::vrxFileInfo(const char* path) {
    Stat(path);
}

vrxFileInfo::vrxFileInfo(const vrxFileInfo& other)
    : path_(other.path_),
      size_(other.size_),
      created_(other.created_),
      accessed_(other.accessed_),
      modified_(other.modified_),
      gid_(other.gid_),
      uid_(other.uid_),
      mode_(other.mode_) {}

vrxFileInfo& vrxFileInfo::operator=(const vrxFileInfo& other) {
    if (this != &other) {
        path_.Assign(other.path_.GetText());
        size_ = other.size_;
        created_ = other.created_;
        accessed_ = other.accessed_;
        modified_ = other.modified_;
        gid_ = other.gid_;
        uid_ = other.uid_;
        mode_ = other.mode_;
    }
    return *this;
}

void vrxFileInfo::ClearAll() {
    path_.Assign("");
    size_ = 0;
    created_ = accessed_ = modified_ = 0;
    gid_ = uid_ = 0;
    mode_ = 0;
}

bool vrxFileInfo::SetPath(const char* path) {
    // A null path, or one longer than kMaxPath (511 characters), is refused; a path of exactly 511
    // is accepted.
    if (path == nullptr || std::strlen(path) > kMaxPath) return false;
    path_.Assign(path);
    return true;
}

bool vrxFileInfo::Stat(const char* path) {
    ClearAll();
    // A path that the record cannot hold is treated as a file that cannot be examined.
    if (path == nullptr || std::strlen(path) > kMaxPath) return false;
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    path_.Assign(path);
    size_ = static_cast<std::uint64_t>(st.st_size);
    created_ = st.st_ctime;  // the closest the file system keeps to a creation time
    accessed_ = st.st_atime;
    modified_ = st.st_mtime;
    gid_ = static_cast<std::int32_t>(st.st_gid);
    uid_ = static_cast<std::int32_t>(st.st_uid);
    // The masked 16 bits keep the file-type and permission bits, which IsDirectory and IsReadOnly
    // test.
    mode_ = static_cast<std::uint32_t>(st.st_mode) & 0xFFFFu;
    return true;
}

bool vrxFileInfo::SetFromEntry(const char* name, std::uint64_t size, std::time_t modified, std::uint32_t mode) {
    ClearAll();
    if (!SetPath(name)) return false;
    size_ = size;
    // A directory entry brings only its modification time, so all three times take it; the user
    // and group ids stay 0 from ClearAll.
    created_ = accessed_ = modified_ = modified;
    mode_ = mode & 0xFFFFu;
    return true;
}

bool vrxFileInfo::IsReadOnly() const {
    // For example, octal mode 0100444 is read-only, while 0100644 has the owner-write bit (0200
    // octal, 0x80) set.
    return (mode_ & 0x80u) == 0;
}

bool vrxFileInfo::IsDirectory() const {
    return S_ISDIR(mode_);
}
