/*
 * Reads back the log files that a test's server or rotator wrote. Every file of a directory is
 * taken in the sorted order that ListDir gives, split into lines, and its '#' header lines are set
 * apart from the data lines. The audit helpers find each "Write Resumed -- " report in a text and
 * parse the number that follows it.
 */
#include "LogLines.h"

#include <sstream>

#include "TempDir.h"

namespace krvtest {

std::vector<std::string> LogFileLines(const std::string& directory, bool* allCrLf) {
    std::vector<std::string> lines;
    bool crlf = true;
    // A slash is added only when missing, so that dir + name forms a path; an empty directory
    // stays empty, and names then resolve against the working directory.
    const std::string dir = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    for (const std::string& name : ListDir(dir)) {
        const std::string text = ReadFile(dir + name);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // A last line with no newline is still kept, but it clears crlf.
            if (end == std::string::npos) {
                crlf = false;
                end = text.size();
            }
            std::string line = text.substr(start, end - start);
            // A line of only "\r\n" becomes an empty line and is kept; a bare "\n" also gives an
            // empty line but clears crlf.
            if (line.empty() || line.back() != '\r') {
                crlf = false;
            } else {
                line.pop_back();
            }
            if (line.empty() || line[0] != '#') lines.push_back(line);
            start = end + 1;
        }
    }
    if (allCrLf != nullptr) *allCrLf = crlf;
    return lines;
}

std::vector<std::string> FieldNames(const std::string& directory) {
    const std::string dir = directory.empty() || directory.back() == '/' ? directory : directory + "/";
    for (const std::string& name : ListDir(dir)) {
        std::istringstream text(ReadFile(dir + name));
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("#Fields: ", 0) != 0) continue;
            // The header line ends in a blank before its CR LF.
            std::istringstream fields(line.substr(9));
            std::vector<std::string> names;
            for (std::string field; fields >> field;) names.push_back(field);
            return names;
        }
    }
    return {};
}

std::vector<std::string> LineFields(std::string line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
    std::vector<std::string> fields;
    std::size_t at = 0;
    // Each blank ends a field, so a run of blanks gives empty fields: "a  b" yields "a", "", "b",
    // and an empty line yields one empty field.
    for (std::size_t blank; (blank = line.find(' ', at)) != std::string::npos; at = blank + 1) {
        fields.push_back(line.substr(at, blank - at));
    }
    fields.push_back(line.substr(at));
    return fields;
}

std::size_t Occurrences(const std::string& in, const std::string& text) {
    std::size_t n = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
    return n;
}

namespace {
const std::string kResumed = "Write Resumed -- ";
}  // namespace

long ResumedCount(const std::string& audit) {
    const std::size_t at = audit.rfind(kResumed);
    // std::stol reads only the leading digits after the report, so " lines dropped in all" after
    // the number is ignored.
    return at == std::string::npos ? -1 : std::stol(audit.substr(at + kResumed.size()));
}

long ResumedCountsAdded(const std::string& audit) {
    long sum = 0;
    for (std::size_t at = audit.find(kResumed); at != std::string::npos; at = audit.find(kResumed, at + 1)) {
        sum += std::stol(audit.substr(at + kResumed.size()));
    }
    return sum;
}

}  // namespace krvtest
