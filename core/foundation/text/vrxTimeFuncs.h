#pragma once
// Calendar operations on the C library's broken-down time (struct tm): the same-period
// tests that decide when a log file's period has ended, month and day names, a date
// parser for the cookie expiry, date arithmetic, and reentrant UTC and local conversions.
// time_t is 64-bit here, so dates past 2038 (ten-year cookie expiries) work.
#include <cstddef>
#include <ctime>

class vrxTimeFuncs {
public:
    vrxTimeFuncs() = delete;

    // Same-period tests: a is the earlier time (a file's open time), b the later (now);
    // true while b still lies in a's period.
    static bool IsSameYear(const struct tm& a, const struct tm& b);
    static bool IsSameQuarter(const struct tm& a, const struct tm& b);
    static bool IsSameMonth(const struct tm& a, const struct tm& b);
    static bool IsSameHour(const struct tm& a, const struct tm& b);
    // weekStart: 0 (Sunday) to 6 (Saturday).
    static bool IsSameWeek(const struct tm& a, const struct tm& b, int weekStart);
    // Blocks aligned to the start of the day (hours) or hour (minutes); n is never 0.
    static bool IsSameHoursBlock(const struct tm& a, const struct tm& b, int hours);
    static bool IsSameMinutesBlock(const struct tm& a, const struct tm& b, int minutes);
    // Counted from a's own day, within one year; a block of 0 days counts as 1, as for hours and minutes.
    static bool IsSameDaysBlock(const struct tm& a, const struct tm& b, int days);

    // 1 to 4.
    static int GetQuarter(const struct tm& t);
    static bool IsLeapYear(int fullYear);
    static int DaysInYear(int fullYear);

    // Day of month + 1 with carries into month and year; other fields untouched.
    static void AddOneDay(struct tm& t);
    // Day of month, month, year and day of week move back one day.
    static void SubtractOneDay(struct tm& t);
    // n <= 0 changes nothing.
    static void SubtractDays(struct tm& t, int n);

    // The next UTC midnight after value; 0 when value cannot be broken down.
    static time_t GetStartOfNextDayUtc(time_t value);
    // Reads the record as UTC (daylight flag cleared) and normalises it in place.
    static time_t MakeTimeUtc(struct tm& t);

    // 0 to 6 for a full day name in any letter case ("Sunday"...), 7 when none matches.
    static int GetDayIndex(const char* name);
    // "Jan".."Dec" for 1 to 12; throws whException 1010 otherwise.
    static const char* GetMonthName(int month);
    // "Sun".."Sat" for 0 to 6; throws whException 1010 otherwise.
    static const char* GetDayName(int day);
    // Day of the week (0 = Sunday) of a date (month 1-12, day, full year).
    static int GetDayOfWeek(int month, int day, int year);

    // Month, day, year separated by '/' or '-'; a two-digit year is 20yy; the year must lie
    // in 2000..2100. True with the values when valid; any out-pointer may be null.
    static bool ParseDate(const char* text, int* month, int* day, int* year);

    // strftime in the C locale, whatever the process locale ("%b" is always "Jan".."Dec").
    // Returns the characters written, 0 when they do not fit.
    static std::size_t FormatTime(char* out, std::size_t size, const char* format, const struct tm& t);
};

// Breaks value down as UTC into *out; null for a negative value or one that cannot be
// broken down. Reentrant.
struct tm* GmTimeSafe(time_t value, struct tm* out);
// Local time of value by the system's time-zone rules into *out; null for a negative value.
// Reentrant.
struct tm* LocalTimeSafe(time_t value, struct tm* out);
// Whether daylight time is in force, by the system's rules, at a local standard time.
bool IsDaylightTime(const struct tm* localStandard);
// The local zone's standard offset in seconds west of UTC, read once.
long GetTimezoneOffset();
