#pragma once
// The W3C extended log line of a processed hit, the log-file key that chooses its file, the
// header that opens every log file, and the hit counts. All static: the line is formatted into
// the caller's buffer (the writer's is on its stack), the header once at start-up.
//
// Locks: none of its own. The header text is built before any request and then only read;
// the controllers and their pool lock themselves.
#include <cstddef>
#include <cstdint>
#include <ctime>

class vrxHitSettings;
class vrxRequestData;
class vrxStringBuffer;

class vrxLogRecord {
public:
    // The buffer every caller formats a line into. 8092 is the line's limit (8091 characters
    // with the line end, and the terminator), not a slip for 8192: stored lines and the
    // readers of the files rely on it.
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

    // The room a line has, and how its bytes count against it.
    struct LineRoom {
        // Counted bytes of the line, its CR LF (with lineEnd) and endLength together.
        std::size_t limit;
        // Bytes that the line's writer adds behind it (httpd's line feed), counted too.
        std::size_t endLength;
        // Each byte counts as httpd's log-item escaping writes it, not as one.
        bool httpdEscapes;
    };
    // The line buffer: 8091 characters with the line end.
    static constexpr LineRoom kLineBufferRoom{kLineBufferSize - 1, 0, false};

    // Empties line and fills it with the fields that the "logfields" switches select, from the
    // record, dated by hitTime (UTC); CR LF at the end with lineEnd; "-" for a text the record
    // does not give. A line that does not fit room keeps every field: the longest of the values
    // the client supplies (user name, server address, method, stem, query, protocol, user
    // agent, cookie, referrer) are cut, the longest first, never inside a "%XX" escape, and each
    // cut is reported as a truncated element; where even their first characters do not fit, a
    // value is written "-". Throws 1000 "Exceeded an internal buffer size" only when the fields
    // that are never cut, with one character for each of the others, do not fit.
    static void FormatLogRecord(vrxStringBuffer& line, time_t hitTime, vrxRequestData& record, bool lineEnd,
                                const LineRoom& room = kLineBufferRoom);

    // Gives room for a line of size bytes and the NUL after it, from context.
    using LinePlace = char* (*)(void* context, std::size_t size);
    // As above, but the line, NUL-terminated, goes into the room that place gives once its size
    // is known, and its length into length: for a host that must keep each line in memory of its
    // own, so that the line is not written twice.
    static char* FormatLogRecord(LinePlace place, void* context, std::size_t& length, time_t hitTime,
                                 vrxRequestData& record, bool lineEnd, const LineRoom& room);

    // The bytes httpd's log-item escaping makes of text: 2 for a double quote, a backslash and
    // the five control bytes it writes in C form (\b \n \r \t \v), 4 for every other byte
    // below 0x20 and every byte from 0x7F up ("\xhh"), 1 for the rest.
    static std::size_t HttpdEscapedLength(const char* text, std::size_t length);
    // The bytes of text (of length bytes) whose escaping by httpd takes at most room bytes.
    static std::size_t HttpdEscapedFit(const char* text, std::size_t length, std::size_t room);

    // The key of the hit's own log: "NonHosted", "StandardLag" or the site's key. A site key is
    // the record's KRV ID, lower-cased when the case-insensitive format check accepts it (one
    // site, one log, whatever case a page's tag writes the ID in); an old 14-character ID as it
    // is; an ID of any other length leaves key unchanged.
    static void GetLogFileKey(vrxRequestData& record, vrxStringBuffer& key, const vrxHitSettings& hitSettings);
    // 2 (standard lag), or in the hosted service model with the site map the schedule priority
    // of a listed site.
    static int GetLogKind(const vrxHitSettings& hitSettings);

    // Formats the hit's line (with CR LF) and writes it through the pool to the hit's own log
    // (unless the site is decoupled) and to each realtime log of a listed site, and gives the
    // hit time. Gives false when the hit's own log could not take the line: the hit is then not
    // logged, and the failure is counted with the other lost hits and reported at a bounded rate
    // (vrxLostLines::OfHits), not thrown. A realtime log's failure is reported once a minute
    // per cause; a failure of the line itself is reported and thrown on.
    static bool WriteLogRecord(vrxRequestData& record, vrxHitSettings& hitSettings, time_t* hitTime = nullptr);

    // Counts the hit under its own key (every site under its own, whatever its schedule).
    static void CountHit(vrxRequestData& record, time_t hitTime);
    // Counts a hit that was not logged, now.
    static void CountUnloggedHit();

    // Test hook: the clock that dates hits and realtime lines (null restores time()).
    static void SetClockForTesting(time_t (*clock)());

    // Appends the four header lines ("#Software:", "#Version:", "#Date:" of now, "#Fields:")
    // with the fields that the "logfields" switches select. The controllers put each new
    // file's own date in place of this one when they write it.
    static void BuildLogFileHeader(vrxStringBuffer& out);
};
