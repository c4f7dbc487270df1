/*
 * Creates and removes a uniquely named test directory, and offers small file helpers that return
 * an empty or zero result instead of failing when a file or directory cannot be read.
 */
#include "TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace krvtest {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "krvtest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the directory, so pattern then holds its
    // real path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code form keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool FileExists(const std::string& path) {
    return fs::exists(path);
}

std::uint64_t FileSize(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(path, ec)) names.push_back(entry.path().filename().string());
    // The names are sorted because directory_iterator gives no set order; LogFileLines relies on
    // this file-name order.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace krvtest
