/*
 * Builds the text of a site-list file from a SiteList, with a checksum taken as the uppercase hex
 * digest that vrxMAC gives for the data lines, and writes it through a temporary name.
 */
#include "SiteListFile.h"

#include <cstdio>

#include "TempDir.h"
#include "vrxMAC.h"

namespace krvtest {

std::string Md5Hex(const std::string& bytes) {
    vrxMAC mac;
    mac.Update(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return mac.GetHexDigest();
}

std::string SiteList::ComputedCheckSum() const {
    std::string all;
    // Lines are joined with no line ends, so an empty line adds nothing: {"a", "", "b"} hashes the
    // same bytes as "ab".
    for (const std::string& line : lines) all += line;
    return Md5Hex(all);
}

std::string SiteList::Text() const {
    int dataLines = 0;
    // Only non-empty lines count: {"a", "", "b"} gives LineCount 2, while all three data lines are
    // written.
    for (const std::string& line : lines) dataLines += line.empty() ? 0 : 1;
    std::string text = "#Application: sitelist\r\n#Version: 2\r\n#Date: 2026-12-14 10:20:30\r\n";
    for (const std::string& header : extraHeaders) text += "#" + header + "\r\n";
    text += "#Fields: " + fields + "\r\n";
    if (withLineCount) text += "#LineCount: " + (lineCount.empty() ? std::to_string(dataLines) : lineCount) + "\r\n";
    if (withCheckSum) text += "#CheckSum: " + (checkSum.empty() ? ComputedCheckSum() : checkSum) + "\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

void SiteList::WriteTo(const std::string& path) const {
    const std::string temp = path + ".writing";
    WriteFile(temp, Text());
    std::rename(temp.c_str(), path.c_str());
}

}  // namespace krvtest
