#pragma once
// A small tmpfs of its own, mounted for a test and unmounted at its end, that a test fills to
// see what a full disk does to the log files on it. IsMounted is false where mounting is not
// permitted (not root, or no such right in the container): the test then skips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace krvtest {

class SmallDisk {
public:
    // `owner`, when given, owns the disk's root (mode 0755): a server that has dropped root
    // can write there.
    SmallDisk(const std::string& path, const char* size, const passwd* owner = nullptr) : path_(path) {
        std::filesystem::create_directories(path_);
        std::string options = std::string("size=") + size;
        if (owner != nullptr) {
            options += ",mode=0755,uid=" + std::to_string(owner->pw_uid) + ",gid=" + std::to_string(owner->pw_gid);
        }
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool IsMounted() const { return mounted_; }

    // Writes `file` (as root, which tmpfs does not set apart) until the disk is full to the
    // byte, then gives `leave` bytes back.
    void Fill(const std::string& file = "filler.bin", off_t leave = 0) const {
        const int fd = ::open(At(file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string chunk(4096, 'f');
        for (std::size_t size = chunk.size(); size > 0;) {
            if (::write(fd, chunk.data(), size) < 0) size /= 2;
        }
        if (leave > 0) {
            const off_t size = ::lseek(fd, 0, SEEK_END);
            EXPECT_EQ(::ftruncate(fd, size > leave ? size - leave : 0), 0);
        }
        ::close(fd);
    }
    // Gives the space that Fill took back.
    void Free(const std::string& file = "filler.bin") const { std::filesystem::remove(At(file)); }

private:
    std::string At(const std::string& file) const { return (std::filesystem::path(path_) / file).string(); }

    std::string path_;
    bool mounted_ = false;
};

}  // namespace krvtest
