/*
 * Implements calendar helpers on struct tm: period tests, date stepping, names, a date parser,
 * C-locale formatting and reentrant UTC and local conversions. The period tests and the day
 * stepping compare or adjust the fields directly. Only GetStartOfNextDayUtc, GetDayOfWeek and
 * IsDaylightTime go through timegm and the system's zone rules. The zone's standard offset is read
 * once, on the first GetTimezoneOffset call, and IsDaylightTime uses it to turn a local standard
 * time into a UTC instant.
 */
#include "vrxTimeFuncs.h"

#include <locale.h>
#include <strings.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "whException.h"

// Cookie expiries ten years ahead lie past 2038.
static_assert(sizeof(time_t) >= 8, "a 64-bit time_t is required");

namespace {

// Message 1010, which GetMonthName and GetDayName put in the exceptions they throw.
const vrxMessageText kInvalidUsage{1010, "Invalid usage: %s"};

// Index 0 is unused, so month numbers 1 to 12 index the table directly.
const char* const kMonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kFullDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Longest day of each month for date checks: February 29 is accepted in every year.
const int kMaxDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// month0 counts from 0: DaysInMonth(1, 2024) is 29 and DaysInMonth(1, 2100) is 28.
int DaysInMonth(int month0, int fullYear) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month0 == 1 && vrxTimeFuncs::IsLeapYear(fullYear)) return 29;
    return days[month0];
}

// The C locale, made once: month and day names must not follow the process locale.
locale_t CLocale() {
    // When newlocale fails it yields (locale_t)0, and FormatTime then falls back to plain
    // strftime.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

struct ZoneCache {
    long offset;  // seconds west of UTC, standard time
    ZoneCache() {
        tzset();
        // The global timezone holds seconds west of UTC for standard time and is only valid after
        // tzset; for UTC-5 it is 18000.
        offset = timezone;
    }
};

}  // namespace

bool vrxTimeFuncs::IsSameYear(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year;
}

bool vrxTimeFuncs::IsSameQuarter(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year && GetQuarter(a) == GetQuarter(b);
}

bool vrxTimeFuncs::IsSameMonth(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon;
}

bool vrxTimeFuncs::IsSameHour(const struct tm& a, const struct tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour;
}

bool vrxTimeFuncs::IsSameWeek(const struct tm& a, const struct tm& b, int weekStart) {
    // Days from a to the first week-start day after it: 1 to 7.
    const int untilNextWeek = 7 - (((a.tm_wday - weekStart) % 7 + 7) % 7);
    // Worked case: weekStart 1 (Monday) and a on Wednesday (wday 3) give 7 - 2 = 5, so b shares
    // the week only 0 to 4 days later. For a on Sunday (wday 0), (0 - 1) % 7 is -1, the + 7 and %
    // 7 make it 6, and the limit is 1.
    int distance;
    // Across a year end, the days of a's year are added: a on 31 December 2023 (yday 364) and b on
    // 1 January 2024 (yday 0) give 365 - 364 = 1.
    if (b.tm_year == a.tm_year)
        distance = b.tm_yday - a.tm_yday;
    else if (b.tm_year == a.tm_year + 1)
        distance = DaysInYear(a.tm_year + 1900) + b.tm_yday - a.tm_yday;
    else
        return false;
    return distance < untilNextWeek;
}

bool vrxTimeFuncs::IsSameHoursBlock(const struct tm& a, const struct tm& b, int hours) {
    if (hours <= 0) hours = 1;
    // Blocks start at midnight: with hours 6, hours 0 to 5 form one block and 6 to 11 the next.
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday && a.tm_hour / hours == b.tm_hour / hours;
}

bool vrxTimeFuncs::IsSameMinutesBlock(const struct tm& a, const struct tm& b, int minutes) {
    if (minutes <= 0) minutes = 1;
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday && a.tm_hour == b.tm_hour &&
           a.tm_min / minutes == b.tm_min / minutes;
}

bool vrxTimeFuncs::IsSameDaysBlock(const struct tm& a, const struct tm& b, int days) {
    if (days <= 0) days = 1;  // as for hours and minutes: otherwise every write would rotate
    if (a.tm_year != b.tm_year) return false;
    const int distance = b.tm_yday - a.tm_yday;
    // Worked case: days 7 and a at yday 10 accept b up to yday 16 (distance 6). Different years
    // always end the block.
    return distance >= 0 && distance < days;
}

int vrxTimeFuncs::GetQuarter(const struct tm& t) {
    // tm_mon 4 (May) gives 4 / 3 + 1 = 2.
    return t.tm_mon / 3 + 1;
}

bool vrxTimeFuncs::IsLeapYear(int fullYear) {
    // 1900 is not a leap year and 2000 is.
    return (fullYear % 4 == 0 && fullYear % 100 != 0) || fullYear % 400 == 0;
}

int vrxTimeFuncs::DaysInYear(int fullYear) {
    return IsLeapYear(fullYear) ? 366 : 365;
}

void vrxTimeFuncs::AddOneDay(struct tm& t) {
    // Without this range check, DaysInMonth would index past its table.
    if (t.tm_mon < 0 || t.tm_mon > 11) return;  // not a calendar date; leave it to the caller
    // 28 February 2023 steps to 1 March, and 31 December to 1 January of the next year; tm_wday
    // and tm_yday are left as they were.
    if (++t.tm_mday > DaysInMonth(t.tm_mon, t.tm_year + 1900)) {
        t.tm_mday = 1;
        if (++t.tm_mon > 11) {
            t.tm_mon = 0;
            ++t.tm_year;
        }
    }
}

void vrxTimeFuncs::SubtractOneDay(struct tm& t) {
    if (t.tm_mon < 0 || t.tm_mon > 11) return;
    if (--t.tm_mday < 1) {
        if (--t.tm_mon < 0) {
            t.tm_mon = 11;
            --t.tm_year;
        }
        t.tm_mday = DaysInMonth(t.tm_mon, t.tm_year + 1900);
    }
    // Unlike AddOneDay, the weekday also moves back, with 0 (Sunday) wrapping to 6; tm_yday is not
    // changed.
    t.tm_wday = t.tm_wday <= 0 ? 6 : t.tm_wday - 1;
}

void vrxTimeFuncs::SubtractDays(struct tm& t, int n) {
    for (int i = 0; i < n; ++i) SubtractOneDay(t);
}

time_t vrxTimeFuncs::GetStartOfNextDayUtc(time_t value) {
    struct tm t;
    if (gmtime_r(&value, &t) == nullptr) return 0;
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    // The stale tm_wday and tm_yday do not matter, because timegm recomputes them from the date.
    // For example, 28 February 2024 15:00 UTC gives 29 February 2024 00:00.
    AddOneDay(t);
    return MakeTimeUtc(t);
}

time_t vrxTimeFuncs::MakeTimeUtc(struct tm& t) {
    t.tm_isdst = 0;
    // timegm reads the fields as UTC, normalises out-of-range values in place and fills tm_wday
    // and tm_yday.
    return timegm(&t);
}

int vrxTimeFuncs::GetDayIndex(const char* name) {
    if (name == nullptr) return 7;
    for (int i = 0; i < 7; ++i) {
        // Only full names match: "monday" gives 1, but "Mon" gives 7.
        if (strcasecmp(name, kFullDayNames[i]) == 0) return i;
    }
    return 7;
}

const char* vrxTimeFuncs::GetMonthName(int month) {
    if (month < 1 || month > 12)
        throw whException("vrxTimeFuncs", "GetMonthName", "./src/vrxtimefuncs", __LINE__,
                          vrxFormattedMessage(kInvalidUsage, "Month number out of range (1 - 12)."));
    return kMonthNames[month];
}

const char* vrxTimeFuncs::GetDayName(int day) {
    if (day < 0 || day > 6)
        throw whException("vrxTimeFuncs", "GetDayName", "./src/vrxtimefuncs", __LINE__,
                          vrxFormattedMessage(kInvalidUsage, "Day of week out of range (0 - 6)."));
    return kDayNames[day];
}

int vrxTimeFuncs::GetDayOfWeek(int month, int day, int year) {
    // Calendar arithmetic only: done in UTC so that no zone or daylight change can move the date.
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // Only the normalised tm_wday is used. An overflowing day rolls over, so month 2, day 30, 2023
    // yields the weekday of 2 March.
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    MakeTimeUtc(t);
    return t.tm_wday;
}

bool vrxTimeFuncs::ParseDate(const char* text, int* month, int* day, int* year) {
    if (text == nullptr) return false;
    const std::size_t length = std::strlen(text);
    // At most 19 characters, so any one field plus its NUL fits the 20-byte slots.
    if (length < 1 || length > 19) return false;

    char fields[3][20];
    std::size_t fieldLengths[3] = {0, 0, 0};
    int found = 0;
    std::size_t i = 0;
    // Runs of '/' or '-' count as one separator, including any leading ones, and whatever follows
    // the third field is ignored.
    while (i < length && found < 3) {
        while (i < length && (text[i] == '/' || text[i] == '-')) ++i;
        if (i >= length) break;
        std::size_t n = 0;
        while (i < length && text[i] != '/' && text[i] != '-') fields[found][n++] = text[i++];
        fields[found][n] = '\0';
        fieldLengths[found] = n;
        ++found;
    }
    if (found < 3) return false;

    // atoi stops at the first non-digit, so "3x" reads as 3 and a field with no leading digits
    // reads as 0, which fails the range check.
    const int m = std::atoi(fields[0]);
    if (m < 1 || m > 12) return false;
    const int d = std::atoi(fields[1]);
    if (d < 1 || d > kMaxDays[m - 1]) return false;
    int y = std::atoi(fields[2]);
    // Only an exactly two-digit year is widened: "3/15/99" gives 2099, while "099" stays 99 and
    // "5" stays 5, and both then fail the range check.
    if (fieldLengths[2] == 2 && y < 100) y += 2000;
    if (y < 2000 || y > 2100) return false;

    if (month != nullptr) *month = m;
    if (day != nullptr) *day = d;
    if (year != nullptr) *year = y;
    return true;
}

std::size_t vrxTimeFuncs::FormatTime(char* out, std::size_t size, const char* format, const struct tm& t) {
    if (out == nullptr || size == 0) return 0;
    // The output is emptied before any further check, so every later failure leaves "" in out.
    out[0] = '\0';
    if (format == nullptr) return 0;
    const locale_t c = CLocale();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t n =
        c != static_cast<locale_t>(0) ? strftime_l(out, size, format, &t, c) : std::strftime(out, size, format, &t);
#pragma GCC diagnostic pop
    // strftime returns 0 when the result does not fit, and the buffer's contents are then
    // unspecified; a format that yields nothing also returns 0.
    if (n == 0) out[0] = '\0';
    return n;
}

struct tm* GmTimeSafe(time_t value, struct tm* out) {
    // Negative values are refused before the library is asked.
    if (out == nullptr || value < 0) return nullptr;
    return gmtime_r(&value, out);
}

struct tm* LocalTimeSafe(time_t value, struct tm* out) {
    if (out == nullptr || value < 0) return nullptr;
    // The system's zone rules know every zone's daylight dates, past and present.
    return localtime_r(&value, out);
}

bool IsDaylightTime(const struct tm* localStandard) {
    if (localStandard == nullptr) return false;
    struct tm t = *localStandard;
    t.tm_isdst = 0;
    // The record is read as if it were UTC, and adding the west offset gives the real instant:
    // 12:00 standard time at offset 18000 becomes 17:00 UTC, which localtime_r then judges.
    const time_t value = timegm(&t) + GetTimezoneOffset();
    struct tm local;
    if (localtime_r(&value, &local) == nullptr) return false;
    return local.tm_isdst > 0;
}

long GetTimezoneOffset() {
    // Filled once; the function-local static makes concurrent first calls safe.
    static const ZoneCache cache;
    return cache.offset;
}
