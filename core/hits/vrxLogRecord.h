#pragma once
// The W3C extended log line of a processed hit and the header that opens every log file.
// All static: the line is formatted into the caller's buffer, the header once at start-up.
//
// Locks: none of its own. The header text is built before any request and then only read;
// the controllers and their pool lock themselves.
#include <cstdint>
#include <ctime>

class vrxStringBuffer;

class vrxLogRecord {
public:
    // The buffer every caller formats a line into.
    static constexpr std::uint32_t kLineBufferSize = 8092;
    // "YYYY-MM-DD" and "hh:mm:ss" with their terminators.
    static constexpr std::uint32_t kDateSize = 11;
    static constexpr std::uint32_t kTimeSize = 9;

    vrxLogRecord() = delete;

    // The date and the time of a broken-down UTC time, appended to out.
    static void FormatDate(const struct tm& t, vrxStringBuffer& out);
    static void FormatTime(const struct tm& t, vrxStringBuffer& out);

    // True, with the variable set to the current time, when the clock has passed it.
    static bool IsNewSecond(time_t& variable);

    // Appends the four header lines ("#Software:", "#Version:", "#Date:" of now, "#Fields:")
    // with the fields that the "logfields" switches select. The controllers put each new
    // file's own date in place of this one when they write it.
    static void BuildLogFileHeader(vrxStringBuffer& out);
};
