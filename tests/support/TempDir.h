#pragma once
// A temporary directory for a test, removed with everything in it when the test ends.
#include <cstdint>
#include <string>
#include <vector>

namespace krvtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of a name inside the directory.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes (replaces) a file, creating missing parent directories.
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// Size of a file in bytes; 0 when it does not exist.
std::uint64_t FileSize(const std::string& path);
// Names (not paths) of the entries of a directory, sorted; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& path);

}  // namespace krvtest
