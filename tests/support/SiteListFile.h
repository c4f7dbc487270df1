#pragma once
// Site-list files for the site-map suites: header lines, then the data lines, with a
// "LineCount" and "CheckSum" that match the data lines unless a test asks otherwise.
#include <string>
#include <vector>

namespace krvtest {

struct SiteList {
    std::string fields = "krvid,tagid,schedulepriority,realtimeid,timezone,cookiesenabled";
    std::vector<std::string> lines;  // data lines, in order ("" for an empty line)
    // Header lines written before "Fields" (each without its "#").
    std::vector<std::string> extraHeaders;
    // Replaces the computed checksum / line count when not empty.
    std::string checkSum;
    std::string lineCount;
    bool withCheckSum = true;
    bool withLineCount = true;

    // The file's text, lines ended by CR LF.
    std::string Text() const;
    // The 32 upper-case hex digits of the data lines' MD5, empty lines left out.
    std::string ComputedCheckSum() const;
    // Writes the text through a temporary name and a rename, so a reader never sees half a file.
    void WriteTo(const std::string& path) const;
};

// The uppercase MD5 hex digest of the bytes.
std::string Md5Hex(const std::string& bytes);

}  // namespace krvtest
