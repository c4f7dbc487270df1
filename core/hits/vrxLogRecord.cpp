#include "vrxLogRecord.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "vrxCookieHelper.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxHitCountController.h"
#include "vrxHitCountControllerPool.h"
#include "vrxHitSettings.h"
#include "vrxKRVIdFormat.h"
#include "vrxKRVIdValidator.h"
#include "vrxLineBytes.h"
#include "vrxLogFieldSettings.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogServerSettings.h"
#include "vrxLostLines.h"
#include "vrxQuickString.h"
#include "vrxRepeatReport.h"
#include "vrxRequestData.h"
#include "vrxServiceModelSettings.h"
#include "vrxStringBuffer.h"
#include "vrxStringView.h"
#include "vrxTimeFuncs.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxLogRecord";

// A log write that fails fails again for the next hits until its cause is mended: one report
// a minute per cause, with the count.
vrxRepeatReport& WriteFailures() {
    static vrxRepeatReport* const reports = new vrxRepeatReport;  // outlives late writers
    return *reports;
}
constexpr vrxMessageText kBufferExceeded{1000, "%s"};
constexpr const char* kSoftware = "#Software: Calderwyn Glimmerpath Data Collector V7.0\r\n";
constexpr const char* kVersion = "#Version: 1.0\r\n";

// How a field's value is written into the line.
enum class Form {
    kDate,    // the hit's UTC date; nothing before 1970
    kTime,    // its UTC time of day
    kText,    // the record's text unchanged, or "-" when there is none
    kQuery,   // the same; the kept visitor cookie in it is cut on its own (SplitQuery)
    kStatus,  // a signed decimal
    kBytes,   // an unsigned decimal, "-" for 0
    kAgent,   // blanks and other control bytes as "+"; "-" when it holds nothing else
    kCookie,  // without the tracking cookies, control bytes as "+"; "-" when nothing is left
};

// One log field, described once for the header, the line and the line's budget: its header
// name, its switch, how its value is written, where the value comes from (text forms), and
// whether the value is the client's own text, which is cut when the line does not fit. The
// user name, the server address, the method and the protocol are the tag's values (or a short
// default) once the hit is parsed, so a client can make them long: they are cut too. The
// fixed fields (date, time, client address, status, bytes, KRV ID) never are.
struct LogField {
    const char* name;
    bool (*on)();
    Form form;
    const char* (*text)(vrxRequestData&);
    bool mayShorten;
};

[[gnu::hot]] bool KrvIdOn() {
    return vrxLogFieldSettings::GetLogKrvId() && vrxLogServerSettings::GetHostedModel();
}

constexpr LogField kFields[] = {
    {"date", vrxLogFieldSettings::GetLogDate, Form::kDate, nullptr, false},
    {"time", vrxLogFieldSettings::GetLogTime, Form::kTime, nullptr, false},
    {"c-ip", vrxLogFieldSettings::GetLogClientIp, Form::kText, [](vrxRequestData& r) { return r.GetSrcClientIP(); },
     false},
    {"cs-username", vrxLogFieldSettings::GetLogUserName, Form::kText,
     [](vrxRequestData& r) { return r.GetSrcUserName(); }, true},
    {"cs-host", vrxLogFieldSettings::GetLogServerIp, Form::kText, [](vrxRequestData& r) { return r.GetSrcServerIP(); },
     true},
    {"cs-method", vrxLogFieldSettings::GetLogMethod, Form::kText, [](vrxRequestData& r) { return r.GetSrcMethod(); },
     true},
    {"cs-uri-stem", vrxLogFieldSettings::GetLogUriStem, Form::kText,
     [](vrxRequestData& r) { return r.GetSrcURIStem(); }, true},
    {"cs-uri-query", vrxLogFieldSettings::GetLogUriQuery, Form::kQuery,
     [](vrxRequestData& r) { return r.GetSrcURIQuery(); }, true},
    {"sc-status", vrxLogFieldSettings::GetLogHttpStatus, Form::kStatus, nullptr, false},
    {"sc-bytes", vrxLogFieldSettings::GetLogBytesSent, Form::kBytes, nullptr, false},
    {"cs-version", vrxLogFieldSettings::GetLogProtocolVersion, Form::kText,
     [](vrxRequestData& r) { return r.GetSrcProtocol(); }, true},
    {"cs(User-Agent)", vrxLogFieldSettings::GetLogUserAgent, Form::kAgent,
     [](vrxRequestData& r) { return r.GetSrcUserAgent(); }, true},
    {"cs(Cookie)", vrxLogFieldSettings::GetLogCookie, Form::kCookie,
     [](vrxRequestData& r) { return r.GetSrcInCookie(); }, true},
    {"cs(Referer)", vrxLogFieldSettings::GetLogReferer, Form::kText,
     [](vrxRequestData& r) { return r.GetSrcReferrer(); }, true},
    {"krv-id", KrvIdOn, Form::kText, [](vrxRequestData& r) { return r.GetSrcKRVId(); }, false},
};
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// The clock that dates hits; replaced only by tests, while no hit is written.
std::atomic<time_t (*)()> s_clock{nullptr};

time_t Now() {
    time_t (*clock)() = s_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : time(nullptr);
}

// Writes numbers, dates and times into a small character buffer: one check of the room per
// piece, instead of a string's at every character. A piece that does not fit marks the text
// as too long.
class LineWriter {
public:
    LineWriter(char* buffer, std::size_t size) : m_begin(buffer), m_at(buffer), m_end(buffer + size) {}

    void Text(const char* text, std::size_t length) {
        if (length > Room()) {
            m_overflow = true;
            return;
        }
        std::memcpy(m_at, text, length);
        m_at += length;
    }
    void Text(const char* text) {
        if (text != nullptr) Text(text, std::strlen(text));
    }
    void Char(char c) { Text(&c, 1); }
    // The value's decimal digits, at least `width` of them.
    void Number(long long value, int width = 1) {
        char text[24];
        int at = sizeof text;
        const bool negative = value < 0;
        unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            text[--at] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0 || static_cast<int>(sizeof text) - at < width);
        if (negative) text[--at] = '-';
        Text(text + at, sizeof text - at);
    }
    // Number(value, 2), written directly for a value from 0 to 99.
    void TwoDigits(long long value) {
        if (value < 0 || value > 99) {
            Number(value, 2);
            return;
        }
        const char digits[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
        Text(digits, 2);
    }
    bool Overflowed() const { return m_overflow; }
    std::size_t Length() const { return static_cast<std::size_t>(m_at - m_begin); }

private:
    std::size_t Room() const { return static_cast<std::size_t>(m_end - m_at); }

    char* const m_begin;
    char* m_at;
    char* const m_end;
    bool m_overflow = false;
};

bool HasNonBlank(const char* text) {
    for (; text != nullptr && *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t') return true;
    }
    return false;
}

void WriteDate(LineWriter& out, const struct tm& t) {
    const long long year = t.tm_year + 1900LL;
    if (year >= 1000 && year <= 9999) {
        out.TwoDigits(year / 100);
        out.TwoDigits(year % 100);
    } else {
        out.Number(year, 2);
    }
    out.Char('-');
    out.TwoDigits(t.tm_mon + 1LL);
    out.Char('-');
    out.TwoDigits(t.tm_mday);
}

void WriteTime(LineWriter& out, const struct tm& t) {
    out.TwoDigits(t.tm_hour);
    out.Char(':');
    out.TwoDigits(t.tm_min);
    out.Char(':');
    out.TwoDigits(t.tm_sec);
}

// The UTC calendar date and time of a time, computed here: the C library's conversion takes a
// process-wide lock on every call, which every hit would queue behind. False before 1970.
bool BreakDownUtc(time_t value, struct tm& out) {
    if (value < 0) return false;
    const long long days = value / 86400;
    const long long seconds = value % 86400;
    // Days since 0000-03-01 in 400-year eras, March first so that the leap day ends a year.
    const long long z = days + 719468;
    const long long era = z / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    out = tm{};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_mday = static_cast<int>(day);
    out.tm_hour = static_cast<int>(seconds / 3600);
    out.tm_min = static_cast<int>(seconds / 60 % 60);
    out.tm_sec = static_cast<int>(seconds % 60);
    out.tm_wday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
    return true;
}

// The date and time texts of one second, as the line writes them; empty when the time cannot
// be dated.
struct SecondTexts {
    time_t second = -1;
    char date[24] = {};
    char time[24] = {};
    std::size_t dateLength = 0;
    std::size_t timeLength = 0;
};

// A thread's hits come many to a second: the texts of the second it dated last are kept and
// written again rather than worked out anew for every line.
const SecondTexts& TextsOfSecond(time_t when) {
    thread_local SecondTexts last;
    if (when == last.second) return last;
    struct tm t {};
    const bool dated = BreakDownUtc(when, t);
    LineWriter date(last.date, sizeof last.date - 1);
    LineWriter time(last.time, sizeof last.time - 1);
    if (dated) {
        WriteDate(date, t);
        WriteTime(time, t);
    }
    last.dateLength = date.Length();
    last.timeLength = time.Length();
    last.date[last.dateLength] = '\0';
    last.time[last.timeLength] = '\0';
    last.second = when;
    return last;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The bytes that httpd's log-item escaping writes for each byte, and the same for a value
// whose blanks are written "+" (a blank, any other control byte and DEL then count one).
struct EscapedSizes {
    unsigned char httpd[256];
    unsigned char plus[256];
};

constexpr EscapedSizes MakeEscapedSizes() {
    EscapedSizes sizes{};
    for (int c = 0; c < 256; ++c) {
        unsigned char n = c < 0x20 || c >= 0x7F ? 4 : 1;
        if (c == '"' || c == '\\' || c == '\b' || c == '\n' || c == '\r' || c == '\t' || c == '\v') n = 2;
        sizes.httpd[c] = n;
        sizes.plus[c] = c <= 0x20 || c == 0x7F ? 1 : n;
    }
    return sizes;
}
constexpr EscapedSizes kEscaped = MakeEscapedSizes();
// The most that one byte counts as httpd writes it.
constexpr std::size_t kMostEscaped = 4;

std::size_t EscapedLength(const unsigned char (&sizes)[256], const char* text, std::size_t length) {
    std::size_t counted = 0;
    for (std::size_t i = 0; i < length; ++i) counted += sizes[static_cast<unsigned char>(text[i])];
    return counted;
}

// One field's value on its way into the line: the bytes written (a cut keeps a beginning of
// the value), and how much they count against the line's room. A field is one piece, or
// several that follow each other without a blank (see SplitQuery). Each member of a
// piece is set when a field takes it, not before: a line uses few of its slots.
// A hit writes a dozen pieces on a stack that is cold when its thread's turn comes: each is
// half a cache line, so that a line's pieces take few of them.
struct Piece {
    const char* text;       // the value; blanks become "+" as it is copied
    const char* value;      // the field's whole value, for the report of a cut
    std::uint32_t whole;    // its length (PieceLength)
    std::uint32_t length;   // the bytes that go into the line
    std::uint32_t counted;  // counted only when the line may not fit
    std::uint8_t field;     // the field's place in kFields
    bool plus;
    bool joined;  // continues the field of the piece before it
    bool given;   // gave up even its first unit (GiveUp)
};
static_assert(sizeof(Piece) == 32, "two pieces to a cache line");
static_assert(kFieldCount <= std::numeric_limits<std::uint8_t>::max(), "a field's place fits a piece");

// The most of a value's length that a piece holds. A line holds far less, so a longer value
// is cut to the line's room (and reported cut), or refuses its line, as it would whole; and
// even when every byte counts kMostEscaped, what a piece counts stays within its 32 bits.
constexpr std::size_t kMostWhole = std::numeric_limits<std::uint32_t>::max() / kMostEscaped;
static_assert(kMostWhole > std::size_t{vrxLogRecord::kLineBufferSize} * kMostEscaped, "a held length outgrows a line");

inline std::uint32_t PieceLength(std::size_t length) {
    return static_cast<std::uint32_t>(length < kMostWhole ? length : kMostWhole);
}
// Every field, and two more pieces for the query.
constexpr std::size_t kMaxPieces = kFieldCount + 2;

// Measures or cuts pieces as the room counts bytes.
class Budget {
public:
    explicit Budget(bool httpdEscapes) : m_httpd(httpdEscapes) {}

    std::size_t Counted(const Piece& piece, std::size_t length) const { return Counted(piece, 0, length); }

    // What a cut keeps of the value at the least: its first unit (nothing of an empty value).
    std::size_t Least(const Piece& piece) const { return piece.whole == 0 ? 0 : Counted(piece, 0, Unit(piece, 0)); }

    // Keeps the longest beginning of the value that counts at most `allowed`, in whole units
    // (a "%XX" escape is one unit, so a cut never splits it), and at least one unit, so that
    // the field never becomes empty and shifts the fields behind it.
    void Cut(Piece& piece, std::size_t allowed) const {
        std::size_t length = 0;
        std::size_t counted = 0;
        while (length < piece.whole) {
            const std::size_t unit = Unit(piece, length);
            const std::size_t unitCounted = Counted(piece, length, length + unit);
            if (counted + unitCounted > allowed && length > 0) break;
            length += unit;
            counted += unitCounted;
        }
        // Both stay within the value's held length, and what it counts (kMostWhole).
        piece.length = static_cast<std::uint32_t>(length);
        piece.counted = static_cast<std::uint32_t>(counted);
    }

private:
    static std::size_t Unit(const Piece& piece, std::size_t at) {
        const char* text = piece.text;
        return text[at] == '%' && at + 2 < piece.whole && IsHex(text[at + 1]) && IsHex(text[at + 2]) ? 3 : 1;
    }

    std::size_t Counted(const Piece& piece, std::size_t from, std::size_t to) const {
        if (!m_httpd) return to - from;
        return EscapedLength(piece.plus ? kEscaped.plus : kEscaped.httpd, piece.text + from, to - from);
    }

    bool m_httpd;
};

// What a value keeps when it gives up even its first unit: a field becomes "-", as a missing
// value is written; a piece that continues its field's value goes.
void GiveUp(Piece& piece) {
    piece.text = "-";
    piece.plus = false;
    piece.given = true;
    piece.whole = piece.length = piece.counted = piece.joined ? 0 : 1;
}

// Cuts the values that may be cut until `excess` counted bytes are gone, the longest first:
// every cut value ends at one common length (the longest that lets the line fit), and values
// shorter than that stay whole.
void Shorten(Piece* pieces, std::size_t count, std::size_t excess, const Budget& budget) {
    // A cut to a common length keeps at most that length of a value, but never less than the
    // value's first unit, which may count more (a byte httpd writes as four, an escape).
    std::size_t least[kMaxPieces] = {};
    for (std::size_t i = 0; i < count; ++i) {
        if (kFields[pieces[i].field].mayShorten) least[i] = budget.Least(pieces[i]);
    }
    auto cuttable = [&](std::size_t i) { return kFields[pieces[i].field].mayShorten && !pieces[i].given; };
    // What a cut of every value to `cap` frees at the least.
    auto freed = [&](std::size_t cap) {
        std::size_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t kept = cap > least[i] ? cap : least[i];
            if (cuttable(i) && pieces[i].counted > kept) sum += pieces[i].counted - kept;
        }
        return sum;
    };
    // When even the first units are too many (fixed fields that all but fill the line), the
    // values whose first unit counts the most give it up, until the others' fit.
    while (freed(0) < excess) {
        std::size_t pick = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (cuttable(i) && least[i] > (pieces[i].joined ? 0u : 1u) && (pick == count || least[i] > least[pick])) {
                pick = i;
            }
        }
        if (pick == count) return;  // the fixed fields do not fit: the caller refuses the line
        // A value gives up the pieces that continue it before its head, so that a "-" never
        // stands in front of them.
        for (std::size_t j = pick + 1; j < count && pieces[j].joined; ++j) {
            if (!pieces[pick].joined && !pieces[j].given && least[j] > 0) {
                pick = j;
                break;
            }
        }
        const std::size_t before = pieces[pick].counted;
        GiveUp(pieces[pick]);
        const std::size_t gone = before - pieces[pick].counted;
        excess = gone < excess ? excess - gone : 0;
    }
    std::size_t longest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (cuttable(i) && pieces[i].counted > longest) longest = pieces[i].counted;
    }
    // The largest cap that still frees enough.
    std::size_t low = 0;
    std::size_t high = longest;
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        if (freed(mid) >= excess) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    const std::size_t cap = low;
    // The cap frees a little more than needed; the longest values get that back, a byte each.
    std::size_t spare = freed(cap) - excess;
    bool done[kMaxPieces] = {};
    for (;;) {
        std::size_t pick = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (!done[i] && cuttable(i) && pieces[i].counted > cap &&
                (pick == count || pieces[i].counted > pieces[pick].counted)) {
                pick = i;
            }
        }
        if (pick == count) break;
        done[pick] = true;
        std::size_t allowed = cap;
        // A value that keeps its first unit, which counts more than the cap, has no use for it.
        if (spare > 0 && least[pick] <= cap) {
            ++allowed;
            --spare;
        }
        budget.Cut(pieces[pick], allowed);
    }
}

// The visitor cookie that the browser kept ("QZ.co_d=", about as long as a Cookie header may
// be) stands in the middle of the query, before the collector's other values and the header
// parameters: it is made a piece of its own, from its "&" to the end of its value, so that
// cutting it costs those values nothing, and cutting the tag's own pairs before it costs it
// nothing. The piece is the one the parsing stage put there, counted from the query's end: the
// tag's pairs may carry the same name. A query that the stage never parsed is searched for the
// name, and the piece runs to the next "&". `whole` is the query's length, all of it (a piece
// holds at most kMostWhole). Gives the number of pieces the query became (1 to 3).
[[gnu::noinline]] std::size_t SplitQuery(Piece* pieces, const vrxRequestData::KeptCookie& placed, std::size_t whole) {
    static constexpr char kKept[] = "&QZ.co_d=";
    static constexpr std::size_t kNameLength = sizeof kKept - 2;
    Piece& query = pieces[0];
    const char* at = nullptr;
    const char* end = nullptr;
    if (placed.fromEnd == vrxRequestData::KeptCookie::kUnparsed) {
        at = std::strstr(query.text, kKept);
        if (at == nullptr && std::strncmp(query.text, kKept + 1, kNameLength) == 0) at = query.text;
        if (at == nullptr) return 1;
        end = std::strchr(at + 1, '&');
        if (end == nullptr) end = query.text + whole;
    } else {
        // A host that stored the query otherwise than it was given has no such piece.
        if (placed.fromEnd == 0 || placed.fromEnd > whole || placed.length > placed.fromEnd) return 1;
        const char* name = query.text + whole - placed.fromEnd;
        if (placed.length < kNameLength || std::memcmp(name, kKept + 1, kNameLength) != 0) return 1;
        at = name > query.text && name[-1] == '&' ? name - 1 : name;
        end = name + placed.length;
    }
    Piece& kept = pieces[1];
    Piece& rest = pieces[2];
    kept = query;
    rest = query;
    kept.text = at;
    kept.whole = kept.length = PieceLength(static_cast<std::size_t>(end - at));
    kept.joined = true;
    rest.text = end;
    rest.whole = rest.length = PieceLength(whole - static_cast<std::size_t>(end - query.text));
    rest.joined = true;
    query.whole = query.length = PieceLength(static_cast<std::size_t>(at - query.text));
    if (query.whole > 0) return 3;
    // The query begins with the kept cookie.
    pieces[0] = kept;
    pieces[0].joined = false;
    pieces[1] = rest;
    return 2;
}

// The Cookie header without the visitor-tracking cookies, built (when it must be) in the
// thread's own text.
const char* CookieWithoutTracking(const char* cookie, std::size_t& length) {
    const char* const names[] = {vrxLogServerSettings::GetTrackVisitorsCookieName().c_str(),
                                 vrxServiceModelSettings::GetTrackVisitorsSessionCookieName().c_str(),
                                 vrxServiceModelSettings::GetTrackVisitorsDailyCookieName().c_str()};
    thread_local vrxStringBuffer text;
    return CookiesWithout(cookie, names, sizeof names / sizeof names[0], text, length);
}

// The fields of a line on their way into it: their pieces, and the numbers that pieces point
// into, written here first so that every field is measured the same way before the line is put
// together.
struct Fields {
    // The numbers and the pieces are left as they are: each is set when a field takes it.
    Fields(vrxRequestData& r, const SecondTexts& w) : record(r), when(w) {}

    vrxRequestData& record;
    const SecondTexts& when;
    char numbers[2][24];
    std::size_t used = 0;
    Piece pieces[kMaxPieces];
    std::size_t count = 0;
    std::size_t fields = 0;
    std::size_t bytes = 0;
};

// Puts a field's value into the line's next slot: the part that every field shares, once for
// all of them rather than once in each field's own code.
[[gnu::hot, gnu::noinline]] Piece& TakePiece(Fields& line, std::size_t field, const char* text, std::size_t length,
                                             bool plus) {
    ++line.fields;
    // A split query leaves a copy of its last piece in the slot the next field takes.
    Piece& piece = line.pieces[line.count++];
    piece.field = static_cast<std::uint8_t>(field);
    piece.text = piece.value = text;
    piece.whole = piece.length = PieceLength(length);
    piece.counted = 0;
    piece.plus = plus;
    piece.joined = piece.given = false;
    line.bytes += piece.length;
    return piece;
}

// Takes the field kFields[I] into the line when its switch is on. One function per field, so
// that each knows its form, its switch and its text at compile time: a hit pays no dispatch.
template <std::size_t I>
inline void GatherField(Fields& line) {
    constexpr const LogField& field = kFields[I];
    if (!field.on()) return;
    const char* text = nullptr;
    std::size_t length = 0;
    bool plus = false;
    if constexpr (field.form == Form::kDate) {
        text = line.when.date;
        length = line.when.dateLength;
    } else if constexpr (field.form == Form::kTime) {
        text = line.when.time;
        length = line.when.timeLength;
    } else if constexpr (field.form == Form::kStatus || field.form == Form::kBytes) {
        char* number = line.numbers[line.used++];
        LineWriter out(number, sizeof line.numbers[0] - 1);
        if constexpr (field.form == Form::kStatus) {
            out.Number(line.record.GetSrcStatus());
        } else {
            const std::uint32_t sent = line.record.GetSrcBytes();
            if (sent == 0) {
                out.Char('-');
            } else {
                out.Number(sent);
            }
        }
        length = out.Length();
        number[length] = '\0';
        text = number;
    } else if constexpr (field.form == Form::kAgent) {
        plus = true;
        text = field.text(line.record);
        if (!HasNonBlank(text)) text = "";
    } else if constexpr (field.form == Form::kCookie) {
        plus = true;
        text = field.text(line.record);
        if (text != nullptr && text[0] != '\0' && !(text[0] == '-' && text[1] == '\0')) {
            text = CookieWithoutTracking(text, length);
            if (length == 0) text = "";
        } else {
            text = "";
        }
    } else {
        text = field.text(line.record);
    }
    if constexpr (field.text != nullptr) {
        if (length == 0) {
            // A text field that is empty, or nothing but blanks (user agent), or no more than
            // tracking cookies: an empty field would leave two blanks in a row, which readers
            // take for one.
            if (text == nullptr || text[0] == '\0') {
                text = "-";
                length = 1;
            } else {
                length = std::strlen(text);
            }
        }
    }
    if constexpr (field.form == Form::kQuery) {
        Piece& piece = TakePiece(line, I, text, length, plus);
        // Most hits keep no cookie in the query, which then stays one piece.
        const vrxRequestData::KeptCookie& placed = line.record.GetKeptCookie();
        if (placed.fromEnd != 0) line.count += SplitQuery(&piece, placed, length) - 1;
    } else {
        TakePiece(line, I, text, length, plus);
    }
}

template <std::size_t... I>
void GatherFields(Fields& line, std::index_sequence<I...>) {
    (GatherField<I>(line), ...);
}

// Counts the pieces byte by byte against the room and cuts what does not fit (Shorten); gives
// the bytes that the pieces then put into the line. Throws when even the fields that are never
// cut do not fit.
[[gnu::noinline]] std::size_t FitLine(Piece* pieces, std::size_t count, std::size_t fixed, std::size_t limit,
                                      bool httpdEscapes) {
    const Budget budget(httpdEscapes);
    std::size_t total = fixed;
    for (std::size_t i = 0; i < count; ++i) {
        pieces[i].counted = static_cast<std::uint32_t>(budget.Counted(pieces[i], pieces[i].length));
        total += pieces[i].counted;
    }
    if (total > limit) {
        Shorten(pieces, count, total - limit, budget);
        total = fixed;
        for (std::size_t i = 0; i < count; ++i) total += pieces[i].counted;
        if (total > limit) {
            throw whException(kClassName, "FormatLogRecord()", __FILE__, __LINE__,
                              vrxFormattedMessage(kBufferExceeded, "Exceeded an internal buffer size"));
        }
        std::size_t reported = kFieldCount;
        for (std::size_t i = 0; i < count; ++i) {
            if ((pieces[i].length == pieces[i].whole && !pieces[i].given) || pieces[i].field == reported) continue;
            reported = pieces[i].field;
            vrxDebugLog::LogTruncatedElement(kFields[reported].name, pieces[i].value);
        }
    }
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) bytes += pieces[i].length;
    return bytes;
}

// Copies length bytes; a value of a few bytes (most fields) without a call.
inline void CopyBytes(char* to, const char* from, std::size_t length) {
    if (length > 16) {
        std::memcpy(to, from, length);
    } else {
        vrxUtility::MoveShort(to, from, length);
    }
}

// Puts the pieces, with their blanks and the line end, at out, which has their room.
void WriteLine(char* out, const Piece* pieces, std::size_t count, bool lineEnd) {
    char* at = out;
    for (std::size_t i = 0; i < count; ++i) {
        const Piece& piece = pieces[i];
        if (i > 0 && !piece.joined) *at++ = ' ';
        CopyBytes(at, piece.text, piece.length);
        if (piece.plus) vrxLineBytes::ReplaceWithPlus(at, piece.length);
        at += piece.length;
    }
    if (lineEnd) {
        *at++ = '\r';
        *at++ = '\n';
    }
}

// The line for a caller's buffer that lacks its room: the buffer refuses a line longer than it
// holds, with the same error, or grows.
void AppendLine(vrxStringBuffer& line, const Piece* pieces, std::size_t count, bool lineEnd, std::size_t size) {
    char buffer[vrxLogRecord::kLineBufferSize];
    WriteLine(buffer, pieces, count, lineEnd);
    line.Append(buffer, static_cast<std::uint32_t>(size));
}

}  // namespace

void vrxLogRecord::SetClockForTesting(time_t (*clock)()) {
    s_clock.store(clock, std::memory_order_relaxed);
}

void vrxLogRecord::FormatDate(const struct tm& t, vrxStringBuffer& out) {
    char text[32];
    LineWriter writer(text, sizeof text);
    WriteDate(writer, t);
    out.Append(text, static_cast<std::uint32_t>(writer.Length()));
}

void vrxLogRecord::FormatTime(const struct tm& t, vrxStringBuffer& out) {
    char text[32];
    LineWriter writer(text, sizeof text);
    WriteTime(writer, t);
    out.Append(text, static_cast<std::uint32_t>(writer.Length()));
}

bool vrxLogRecord::IsNewSecond(time_t& variable) {
    const time_t now = Now();
    if (now <= variable) return false;
    variable = now;
    return true;
}

void vrxLogRecord::BuildLogFileHeader(vrxStringBuffer& out) {
    out.Append(kSoftware);
    out.Append(kVersion);
    out.Append("#Date: ");
    struct tm now {};
    if (GmTimeSafe(time(nullptr), &now) != nullptr) {
        FormatDate(now, out);
        out.AppendChar(' ');
        FormatTime(now, out);
    }
    out.Append("\r\n#Fields:");
    for (const LogField& field : kFields) {
        if (!field.on()) continue;
        out.AppendChar(' ');
        out.Append(field.name);
    }
    out.Append(" \r\n");
}

std::size_t vrxLogRecord::HttpdEscapedLength(const char* text, std::size_t length) {
    return EscapedLength(kEscaped.httpd, text, length);
}

std::size_t vrxLogRecord::HttpdEscapedFit(const char* text, std::size_t length, std::size_t room) {
    // Only a text that could count more than the room is counted.
    if (length <= room / kMostEscaped) return length;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < length; ++i) {
        counted += kEscaped.httpd[static_cast<unsigned char>(text[i])];
        if (counted > room) return i;
    }
    return length;
}

namespace {

// A line's pieces, gathered from the record and cut to the room, and its size.
struct MeasuredLine {
    MeasuredLine(vrxRequestData& record, const SecondTexts& when) : gathered(record, when) {}
    Fields gathered;
    std::size_t size = 0;
};

void MeasureLine(MeasuredLine& line, bool lineEnd, const vrxLogRecord::LineRoom& room) {
    GatherFields(line.gathered, std::make_index_sequence<kFieldCount>());
    Fields& gathered = line.gathered;
    std::size_t bytes = gathered.bytes;
    // The line never grows past its buffer, whatever the room says; every byte counts at
    // least one.
    const std::size_t limit =
        room.limit < vrxLogRecord::kLineBufferSize - 1 ? room.limit : vrxLogRecord::kLineBufferSize - 1;
    const std::size_t blanks = gathered.fields > 0 ? gathered.fields - 1 : 0;
    const std::size_t fixed = blanks + (lineEnd ? 2 : 0) + room.endLength;
    // Every byte counts at most kMostEscaped: a line that fits even so is not counted byte by
    // byte, and nothing of it is cut.
    const std::size_t most = room.httpdEscapes ? kMostEscaped : 1;
    if (fixed + bytes * most > limit) bytes = FitLine(gathered.pieces, gathered.count, fixed, limit, room.httpdEscapes);
    line.size = bytes + blanks + (lineEnd ? 2 : 0);
}

}  // namespace

void vrxLogRecord::FormatLogRecord(vrxStringBuffer& line, time_t hitTime, vrxRequestData& record, bool lineEnd,
                                   const LineRoom& room) {
    record.CheckValidity();
    line.Clear();
    MeasuredLine measured(record, TextsOfSecond(hitTime));
    MeasureLine(measured, lineEnd, room);
    const Piece* const pieces = measured.gathered.pieces;
    const std::size_t count = measured.gathered.count;
    const std::size_t size = measured.size;
    // The line goes straight into the caller's buffer when it has the room; Append of the
    // string's own text, where it already stands, then only sets its length. A buffer without the room gets the line
    // through Append, which grows it or refuses the line as a short buffer does.
    if (size < line.GetCapacity()) {
        WriteLine(line.GetText(), pieces, count, lineEnd);
        line.Append(line.GetText(), static_cast<std::uint32_t>(size));
    } else {
        AppendLine(line, pieces, count, lineEnd, size);
    }
}

[[gnu::hot]] char* vrxLogRecord::FormatLogRecord(LinePlace place, void* context, std::size_t& length, time_t hitTime,
                                                 vrxRequestData& record, bool lineEnd, const LineRoom& room) {
    record.CheckValidity();
    MeasuredLine measured(record, TextsOfSecond(hitTime));
    MeasureLine(measured, lineEnd, room);
    char* const text = place(context, measured.size + 1);
    if (text == nullptr) return nullptr;
    WriteLine(text, measured.gathered.pieces, measured.gathered.count, lineEnd);
    text[measured.size] = '\0';
    length = measured.size;
    return text;
}

void vrxLogRecord::GetLogFileKey(vrxRequestData& record, vrxStringBuffer& key, const vrxHitSettings& hitSettings) {
    if (!vrxLogServerSettings::GetHostedModel()) {
        key.Assign("NonHosted");
        return;
    }
    if (vrxServiceModelSettings::GetServiceModel()) {
        if (!vrxServiceModelSettings::GetSiteMapEnabled() ||
            (hitSettings.GetInSiteMap() && hitSettings.GetSchedulePriority() == vrxHitSettings::kStandardLag)) {
            key.Assign("StandardLag");
            return;
        }
    }
    record.CheckValidity();
    const char* id = record.GetSrcKRVId();
    if (id == nullptr) return;
    const std::size_t length = std::strlen(id);
    if (length == static_cast<std::size_t>(KRVIdLength())) {
        key.Assign(id);
        if (CheckKRVIdFormat(id) == KRVID_VALID) {
            for (char* c = key.GetText(); *c != '\0'; ++c) {
                if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
            }
        }
        return;
    }
    GetOldKRVIdKey(id, key);
}

int vrxLogRecord::GetLogKind(const vrxHitSettings& hitSettings) {
    if (vrxServiceModelSettings::HostedSiteMap() && hitSettings.GetInSiteMap()) {
        return hitSettings.GetSchedulePriority();
    }
    return vrxLogFileController::kKindStandard;
}

bool vrxLogRecord::WriteLogRecord(vrxRequestData& record, vrxHitSettings& hitSettings, time_t* hitTimeOut) {
    bool logged = true;
    time_t hitTime = 0;
    char buffer[kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    try {
        record.CheckValidity();
        const bool replay = vrxLogServerSettings::GetReplayInProgress();
        hitTime = replay ? record.GetSrcTime() : Now();
        FormatLogRecord(line, hitTime, record, true);

        const bool listed = vrxServiceModelSettings::HostedSiteMap() && hitSettings.GetInSiteMap();
        if (!(listed && hitSettings.IsDecoupled())) {
            vrxFixedString64 key;
            GetLogFileKey(record, key, hitSettings);
            try {
                vrxLogFileControllerPool::Write(key.GetText(), hitTime, line.GetText(), line.GetLength(), hitTime,
                                                GetLogKind(hitSettings), false);
                vrxLostLines::OfHits().Succeeded();
            } catch (whException& e) {
                // A full disk or a file that cannot open fails every hit until it is mended: the
                // hit is still answered, counted as not logged, and the failure reported once,
                // then as a count, rather than once per hit. The realtime logs still get the line.
                vrxLostLines::OfHits().Failed(e, 1);
                logged = false;
            }
        }
        if (listed) {
            char key[vrxRealtimeKeyList::kTextSize + 1];
            for (std::string_view realtime : hitSettings.GetRealtimeIds()) {
                try {
                    if (!replay && IsNewSecond(hitTime)) FormatLogRecord(line, hitTime, record, true);
                    const std::size_t n = realtime.size() < sizeof key - 1 ? realtime.size() : sizeof key - 1;
                    std::memcpy(key, realtime.data(), n);
                    key[n] = '\0';
                    vrxLogFileControllerPool::Write(key, hitTime, line.GetText(), line.GetLength(), 0,
                                                    vrxLogFileController::kKindRealtime, false);
                } catch (whException& e) {
                    // One realtime log that fails must not cost the others their line.
                    WriteFailures().ProcessException(e, vrxMethodContext(kClassName, "WriteLogRecord"));
                }
            }
        }
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "WriteLogRecord"));
        throw;
    }
    if (hitTimeOut != nullptr) *hitTimeOut = hitTime;
    return logged;
}

void vrxLogRecord::CountHit(vrxRequestData& record, time_t hitTime) {
    const vrxHitSettings unlisted;
    vrxFixedString64 key;
    GetLogFileKey(record, key, unlisted);
    vrxHitCountControllerPool::GetHitCountController(key.GetText())->Increment(hitTime);
}

void vrxLogRecord::CountUnloggedHit() {
    vrxHitCountControllerPool::CountUnloggedHit(Now());
}
