#pragma once
// The lines that the hosts' log files hold, as the tests of the rotator and of the Apache
// module read them back.
#include <cstddef>
#include <string>
#include <vector>

namespace krvtest {

// Every line of every file in the directory, in file-name order, without its line end and
// without the "#" header lines. allCrLf, when given, tells whether every line (headers
// included) ended in CR LF.
std::vector<std::string> LogFileLines(const std::string& directory, bool* allCrLf = nullptr);

// The names of the "#Fields:" line of the first file in the directory that has one; empty
// when none has.
std::vector<std::string> FieldNames(const std::string& directory);

// How often `text` occurs in `in` (a report in an audit file, say).
std::size_t Occurrences(const std::string& in, const std::string& text);

// The count that the last report of a failure's end in an audit file gives ("Write Resumed --
// N lines dropped in all", or "... hits not logged in all"), or -1 when it has none.
long ResumedCount(const std::string& audit);

// The counts of every report of a failure's end in an audit file, added up: each writer that
// shares the file reports its own.
long ResumedCountsAdded(const std::string& audit);

// The fields of a line as a reader of the files splits it, at each blank; a CR LF line end is
// dropped first.
std::vector<std::string> LineFields(std::string line);

}  // namespace krvtest
