/*
 * Checks the date and time helpers of vrxTimeFuncs and the free conversion functions GmTimeSafe,
 * LocalTimeSafe, IsDaylightTime and GetTimezoneOffset against tables of fixed calendar cases.
 * Before any test runs, a static initializer pins the process zone to a US Eastern rule. Test
 * inputs are built as UTC calendar times by Date, and expected instants come from timegm through
 * Utc. One test switches to a central European rule and then switches back, because the later
 * daylight and offset tests expect Eastern. The formatting test sets the locale from the
 * environment and restores "C" when it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Calendar.h"
#include "vrxTimeFuncs.h"
#include "whException.h"

namespace {

// Every test in this executable sees the same zone, whatever the machine's: US Eastern
// with today's rules, written as a rule so that no zone database is needed.
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";

// Overwrites TZ and then calls tzset so the C library rereads the zone; without tzset, later local
// conversions could keep using the zone that was loaded before.
void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// The immediately invoked lambda runs during static initialization of this file, so the zone is
// set before main and before gtest runs any test; the bool exists only to hold that call.
const bool kZoneSet = [] {
    UseZone(kEastern);
    return true;
}();

// A calendar time with its day of week and day of year filled in.
struct tm Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // Months are passed 1 to 12, as in Date(2026, 12, 14), and Ymd turns tm_mon back into that
    // range by adding one.
    return krvtest::UtcDate(year, month, day, hour, minute, second);
}

// timegm reads the fields as UTC whatever TZ says, so Utc gives the same instant on every machine
// that runs the suite.
time_t Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t = Date(year, month, day, hour, minute, second);
    return timegm(&t);
}

// Formats only the date, adding 1900 to tm_year and one to tm_mon; Date(2024, 2, 29) gives
// "2024-02-29".
std::string Ymd(const struct tm& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buffer;
}

// ---- same-period tests ----

struct PeriodCase {
    const char* what;
    struct tm a, b;
    // Expected result of the same-period call for a and b.
    bool same;
};

// weekStart is a day index with 0 for Sunday through 6 for Saturday, the same numbering as
// GetDayName. With weeks from Monday, Sunday 13 Dec 2026 closes a week and Monday 14 Dec opens the
// next. The 2020 and 2021 rows show that a week starting on Sunday can span the new year, so the
// check cannot just compare years.
TEST(SamePeriod, Week) {
    struct WeekCase {
        const char* what;
        struct tm a, b;
        int weekStart;
        bool same;
    };
    const WeekCase cases[] = {
        {"Sunday then Monday, weeks from Monday", Date(2026, 12, 13), Date(2026, 12, 14), 1, false},
        {"Saturday then Sunday, weeks from Monday", Date(2026, 12, 12), Date(2026, 12, 13), 1, true},
        {"Monday then Sunday", Date(2026, 12, 7, 0, 0), Date(2026, 12, 13, 23, 59), 1, true},
        {"Monday then next Monday", Date(2026, 12, 7), Date(2026, 12, 14), 1, false},
        {"Saturday 31 Dec then Sunday 1 Jan", Date(2022, 12, 31), Date(2023, 1, 1), 0, false},
        {"Wednesday 30 Dec then Saturday 2 Jan (leap year)", Date(2020, 12, 30), Date(2021, 1, 2), 0, true},
        {"Wednesday 30 Dec then Sunday 3 Jan", Date(2020, 12, 30), Date(2021, 1, 3), 0, false},
        {"the same day", Date(2026, 12, 16, 1), Date(2026, 12, 16, 23), 3, true},
        {"two years apart", Date(2025, 12, 31), Date(2027, 1, 1), 0, false},
        {"weeks from Saturday", Date(2026, 12, 11), Date(2026, 12, 12), 6, false},
    };
    for (const auto& c : cases) EXPECT_EQ(vrxTimeFuncs::IsSameWeek(c.a, c.b, c.weekStart), c.same) << c.what;
}

// Same hour needs the same day as well, and the month and quarter checks also compare the year, as
// the "next day" and "next year" rows show.
TEST(SamePeriod, CalendarPeriods) {
    const PeriodCase hour[] = {
        {"within the hour", Date(2026, 12, 14, 10, 0), Date(2026, 12, 14, 10, 59, 59), true},
        {"next hour", Date(2026, 12, 14, 10, 59), Date(2026, 12, 14, 11, 0), false},
        {"same hour, next day", Date(2026, 12, 14, 10), Date(2026, 12, 15, 10), false},
    };
    for (const auto& c : hour) EXPECT_EQ(vrxTimeFuncs::IsSameHour(c.a, c.b), c.same) << c.what;

    const PeriodCase month[] = {
        {"31 Jan then 1 Feb", Date(2026, 1, 31), Date(2026, 2, 1), false},
        {"1 Feb then 29 Feb", Date(2024, 2, 1), Date(2024, 2, 29, 23), true},
        {"same month, next year", Date(2025, 12, 1), Date(2026, 12, 1), false},
    };
    for (const auto& c : month) EXPECT_EQ(vrxTimeFuncs::IsSameMonth(c.a, c.b), c.same) << c.what;

    const PeriodCase quarter[] = {
        {"1 Jan then 31 Mar", Date(2026, 1, 1), Date(2026, 3, 31, 23), true},
        {"31 Mar then 1 Apr", Date(2026, 3, 31), Date(2026, 4, 1), false},
        {"30 Sep then 1 Oct", Date(2026, 9, 30), Date(2026, 10, 1), false},
        {"fourth quarter, next year", Date(2025, 11, 1), Date(2026, 11, 1), false},
    };
    for (const auto& c : quarter) EXPECT_EQ(vrxTimeFuncs::IsSameQuarter(c.a, c.b), c.same) << c.what;

    const PeriodCase year[] = {
        {"31 Dec then 1 Jan", Date(2026, 12, 31, 23, 59), Date(2027, 1, 1), false},
        {"1 Jan then 31 Dec", Date(2026, 1, 1), Date(2026, 12, 31), true},
    };
    for (const auto& c : year) EXPECT_EQ(vrxTimeFuncs::IsSameYear(c.a, c.b), c.same) << c.what;

    // Month m maps to quarter (m - 1) / 3 + 1; for example, April, month 4, gives 3 / 3 + 1 = 2.
    const int quarters[12] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    for (int m = 1; m <= 12; ++m) EXPECT_EQ(vrxTimeFuncs::GetQuarter(Date(2026, m, 1)), quarters[m - 1]) << m;
}

// Hour blocks of n count from midnight: with n = 6, 05:59 falls in block 0 and 06:00 in block 1.
// Minute blocks count within the hour, so 10:15 and 11:15 differ. For day blocks, n = 7 from 14
// Dec keeps 20 Dec but not 21 Dec, and no block spans the new year.
TEST(SamePeriod, Blocks) {
    struct BlockCase {
        const char* what;
        struct tm a, b;
        int n;
        bool same;
    };
    const BlockCase hours[] = {
        {"05:59 and 06:00", Date(2026, 12, 14, 5, 59), Date(2026, 12, 14, 6, 0), 6, false},
        {"06:00 and 11:59", Date(2026, 12, 14, 6, 0), Date(2026, 12, 14, 11, 59), 6, true},
        {"same block, next day", Date(2026, 12, 14, 6), Date(2026, 12, 15, 6), 6, false},
        {"same day of year, next year", Date(2025, 3, 1, 1), Date(2026, 3, 1, 1), 12, false},
    };
    for (const auto& c : hours) EXPECT_EQ(vrxTimeFuncs::IsSameHoursBlock(c.a, c.b, c.n), c.same) << c.what;

    const BlockCase minutes[] = {
        {"10:14 and 10:15", Date(2026, 12, 14, 10, 14), Date(2026, 12, 14, 10, 15), 15, false},
        {"10:15 and 10:29", Date(2026, 12, 14, 10, 15), Date(2026, 12, 14, 10, 29, 59), 15, true},
        {"10:15 and 11:15", Date(2026, 12, 14, 10, 15), Date(2026, 12, 14, 11, 15), 15, false},
        {"one-minute blocks", Date(2026, 12, 14, 10, 15, 0), Date(2026, 12, 14, 10, 15, 59), 1, true},
    };
    for (const auto& c : minutes) EXPECT_EQ(vrxTimeFuncs::IsSameMinutesBlock(c.a, c.b, c.n), c.same) << c.what;

    const BlockCase days[] = {
        {"n=1, same day", Date(2026, 12, 14, 0), Date(2026, 12, 14, 23), 1, true},
        {"n=1, next day", Date(2026, 12, 14, 23), Date(2026, 12, 15, 0), 1, false},
        {"n=7, sixth day after", Date(2026, 12, 14), Date(2026, 12, 20), 7, true},
        {"n=7, seventh day after", Date(2026, 12, 14), Date(2026, 12, 21), 7, false},
        {"n=7, across the new year", Date(2026, 12, 30), Date(2027, 1, 1), 7, false},
        {"n=3, across 29 Feb", Date(2024, 2, 28), Date(2024, 3, 1), 3, true},
        {"n=0 counts as 1, same day", Date(2026, 12, 14, 0), Date(2026, 12, 14, 23), 0, true},
        {"n=0 counts as 1, next day", Date(2026, 12, 14, 23), Date(2026, 12, 15, 0), 0, false},
    };
    for (const auto& c : days) EXPECT_EQ(vrxTimeFuncs::IsSameDaysBlock(c.a, c.b, c.n), c.same) << c.what;
}

// ---- date arithmetic ----

TEST(DateArithmetic, LeapYears) {
    const struct {
        int year;
        bool leap;
    } cases[] = {{1900, false}, {2000, true}, {2024, true}, {2026, false}, {2100, false}, {2400, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(vrxTimeFuncs::IsLeapYear(c.year), c.leap) << c.year;
        EXPECT_EQ(vrxTimeFuncs::DaysInYear(c.year), c.leap ? 366 : 365) << c.year;
    }
}

// AddOneDay changes the struct in place. 2100-02-28 moves to 03-01 because 2100 is not a leap
// year.
TEST(DateArithmetic, AddOneDay) {
    const struct {
        struct tm from;
        const char* expect;
    } cases[] = {
        {Date(2024, 2, 28), "2024-02-29"}, {Date(2023, 2, 28), "2023-03-01"},  {Date(2024, 2, 29), "2024-03-01"},
        {Date(2026, 4, 30), "2026-05-01"}, {Date(2026, 12, 31), "2027-01-01"}, {Date(2100, 2, 28), "2100-03-01"},
    };
    for (const auto& c : cases) {
        struct tm t = c.from;
        vrxTimeFuncs::AddOneDay(t);
        EXPECT_EQ(Ymd(t), c.expect) << Ymd(c.from);
    }
}

// SubtractDays also updates tm_wday; for example, 1 Jan 2027 minus 5 gives Sunday 27 Dec 2026,
// weekday 0. An n of 0 or a negative n leaves the date and weekday as they were.
TEST(DateArithmetic, SubtractDays) {
    const struct {
        struct tm from;
        int n;
        const char* expect;
        int weekday;
    } cases[] = {
        {Date(2024, 3, 1), 1, "2024-02-29", 4},   {Date(2023, 3, 1), 1, "2023-02-28", 2},
        {Date(2027, 1, 1), 5, "2026-12-27", 0},   {Date(2026, 12, 14), 1, "2026-12-13", 0},
        {Date(2026, 12, 13), 1, "2026-12-12", 6},  // Sunday wraps to Saturday
        {Date(2026, 12, 14), 0, "2026-12-14", 1}, {Date(2026, 12, 14), -3, "2026-12-14", 1},
    };
    for (const auto& c : cases) {
        struct tm t = c.from;
        vrxTimeFuncs::SubtractDays(t, c.n);
        EXPECT_EQ(Ymd(t), c.expect) << Ymd(c.from) << " - " << c.n;
        EXPECT_EQ(t.tm_wday, c.weekday) << Ymd(c.from) << " - " << c.n;
    }
}

// GetStartOfNextDayUtc returns midnight UTC of the following day, for example 31 Dec 15:30 becomes
// 1 Jan 00:00 of the next year.
TEST(DateArithmetic, UtcConversions) {
    EXPECT_EQ(vrxTimeFuncs::GetStartOfNextDayUtc(Utc(2026, 12, 31, 15, 30)), Utc(2027, 1, 1));
    EXPECT_EQ(vrxTimeFuncs::GetStartOfNextDayUtc(Utc(2024, 2, 28, 23, 59, 59)), Utc(2024, 2, 29));
    EXPECT_EQ(vrxTimeFuncs::GetStartOfNextDayUtc(Utc(2026, 12, 14)), Utc(2026, 12, 15));
    // Ten-year cookie expiries lie past 2038.
    EXPECT_EQ(vrxTimeFuncs::GetStartOfNextDayUtc(Utc(2040, 12, 31, 12)), Utc(2041, 1, 1));
    // Confirms that the 2041 instant exceeds the largest signed 32-bit value, so the check above
    // really tests a date past 2038.
    EXPECT_GT(Utc(2041, 1, 1), time_t{2147483647});

    // Read as UTC whatever the local zone, and normalised in place.
    struct tm t;
    // Zeroes every field, including minutes, seconds and weekday, before only some of them are
    // set.
    std::memset(&t, 0, sizeof t);
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    // Day 32 of January must normalise to 1 February. The set daylight flag at 207 is there to
    // show that MakeTimeUtc ignores it and clears it to 0.
    t.tm_mday = 32;
    t.tm_hour = 12;
    t.tm_isdst = 1;
    EXPECT_EQ(vrxTimeFuncs::MakeTimeUtc(t), Utc(2026, 2, 1, 12));
    EXPECT_EQ(t.tm_mon, 1);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_isdst, 0);
    // A July date, which is summer time in the pinned zone, still converts with no hour shift
    // because it is read as UTC.
    struct tm summer = Date(2026, 7, 1, 12);
    EXPECT_EQ(vrxTimeFuncs::MakeTimeUtc(summer), Utc(2026, 7, 1, 12));
}

// ---- names and dates ----

TEST(Names, MonthsAndDays) {
    // GetMonthName takes months 1 to 12, while GetDayName takes 0 to 6 with Sunday first.
    const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) EXPECT_STREQ(vrxTimeFuncs::GetMonthName(m), months[m - 1]);
    const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int d = 0; d <= 6; ++d) EXPECT_STREQ(vrxTimeFuncs::GetDayName(d), days[d]);

    const struct {
        const char* name;
        int index;
    } indexes[] = {{"SUNDAY", 0}, {"monday", 1}, {"Saturday", 6}, {"Sun", 7}, {"", 7}, {nullptr, 7}};
    for (const auto& c : indexes) EXPECT_EQ(vrxTimeFuncs::GetDayIndex(c.name), c.index) << (c.name ? c.name : "null");

    // Arguments are month, day, year in that order; 14 Dec 2026 is Monday (1) and 1 Jan 2000 is
    // Saturday (6).
    EXPECT_EQ(vrxTimeFuncs::GetDayOfWeek(12, 14, 2026), 1);
    EXPECT_EQ(vrxTimeFuncs::GetDayOfWeek(2, 29, 2024), 4);
    EXPECT_EQ(vrxTimeFuncs::GetDayOfWeek(1, 1, 2000), 6);
    EXPECT_EQ(vrxTimeFuncs::GetDayOfWeek(1, 1, 2040), 0);
}

// Each out-of-range value must throw whException number 1010, carrying the message, the class, the
// method and the source file.
TEST(Names, OutOfRangeThrows) {
    const struct {
        bool month;
        int value;
        const char* method;
        const char* message;
    } cases[] = {
        {true, 0, "GetMonthName", "Invalid usage: Month number out of range (1 - 12)."},
        {true, 13, "GetMonthName", "Invalid usage: Month number out of range (1 - 12)."},
        {false, 7, "GetDayName", "Invalid usage: Day of week out of range (0 - 6)."},
        {false, -1, "GetDayName", "Invalid usage: Day of week out of range (0 - 6)."},
    };
    for (const auto& c : cases) {
        try {
            if (c.month)
                vrxTimeFuncs::GetMonthName(c.value);
            else
                vrxTimeFuncs::GetDayName(c.value);
            // Reached only when the call above returned instead of throwing.
            ADD_FAILURE() << "no exception for " << c.value;
        } catch (const whException& e) {
            EXPECT_EQ(e.GetMessageNumber(), 1010);
            EXPECT_EQ(e.GetMessage(), c.message);
            EXPECT_EQ(e.GetClassName(), "vrxTimeFuncs");
            EXPECT_EQ(e.GetMethodName(), c.method);
            EXPECT_EQ(e.GetSourceFile(), "./src/vrxtimefuncs");
        }
    }
}

// Fields are separated by '-' or '/', and a two-digit year such as 05 reads as 2005. Years from
// 2000 to 2100 are accepted. Days are checked per month, so 31 April is refused, while 29 February
// passes in 2005. A one-digit year, a zero month and text of 20 characters are refused.
TEST(ParseDate, Cases) {
    const struct {
        const char* text;
        bool valid;
        int month, day, year;
    } cases[] = {
        {"02-29-2005", true, 2, 29, 2005},
        {"12/25/05", true, 12, 25, 2005},
        {"1/2/2000", true, 1, 2, 2000},
        {"12-31-2100", true, 12, 31, 2100},
        {"6//15--2030", true, 6, 15, 2030},  // empty fields are skipped
        {"3-4-2026-99", true, 3, 4, 2026},   // fields after the third are ignored
        {"13-01-2005", false, 0, 0, 0},
        {"12-32-2005", false, 0, 0, 0},
        {"04-31-2005", false, 0, 0, 0},
        {"12-25-1999", false, 0, 0, 0},
        {"12-25-2101", false, 0, 0, 0},
        {"12-25", false, 0, 0, 0},
        {"12-25-5", false, 0, 0, 0},
        {"0-10-2010", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"01-01-2010-xxxxxxxxx", false, 0, 0, 0},  // 20 characters
        {"a-b-c", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The outputs start at -1 so the checks below show that a valid parse wrote every one of
        // them.
        int m = -1, d = -1, y = -1;
        EXPECT_EQ(vrxTimeFuncs::ParseDate(c.text, &m, &d, &y), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(m, c.month) << c.text;
            EXPECT_EQ(d, c.day) << c.text;
            EXPECT_EQ(y, c.year) << c.text;
        }
    }
    // Null output pointers are accepted and the result is still reported, while a null text
    // returns false.
    EXPECT_TRUE(vrxTimeFuncs::ParseDate("07-04-2030", nullptr, nullptr, nullptr));
    EXPECT_FALSE(vrxTimeFuncs::ParseDate(nullptr, nullptr, nullptr, nullptr));
}

// ---- reentrant conversions ----

TEST(Conversions, GmTimeSafe) {
    struct tm t;
    // The call returns null for -1. On success it returns the caller's buffer, and 0 gives
    // Thursday 1 Jan 1970, weekday 4.
    EXPECT_EQ(GmTimeSafe(-1, &t), nullptr);
    ASSERT_EQ(GmTimeSafe(0, &t), &t);
    EXPECT_EQ(Ymd(t), "1970-01-01");
    EXPECT_EQ(t.tm_wday, 4);
    EXPECT_EQ(t.tm_isdst, 0);
    ASSERT_NE(GmTimeSafe(4102444800, &t), nullptr);
    EXPECT_EQ(Ymd(t), "2100-01-01");
}

// Under the Eastern rule, 06:59 UTC on 8 March 2026 is 01:59 standard time (UTC-5). One minute
// later, 07:00 UTC is 03:00 daylight time (UTC-4), so 02:00 to 02:59 never occurs locally.
TEST(Conversions, LocalTimeFollowsTheZoneRules) {
    struct tm t;
    EXPECT_EQ(LocalTimeSafe(-1, &t), nullptr);

    // 2026: daylight time from the second Sunday of March (8 March) at 02:00.
    ASSERT_NE(LocalTimeSafe(Utc(2026, 3, 8, 6, 59), &t), nullptr);
    EXPECT_EQ(t.tm_hour, 1);
    EXPECT_EQ(t.tm_min, 59);
    EXPECT_EQ(t.tm_isdst, 0);
    ASSERT_NE(LocalTimeSafe(Utc(2026, 3, 8, 7, 0), &t), nullptr);
    EXPECT_EQ(t.tm_hour, 3);
    EXPECT_EQ(t.tm_isdst, 1);
    // Late March is summer time here, which a fixed April rule would miss.
    ASSERT_NE(LocalTimeSafe(Utc(2026, 3, 20, 12), &t), nullptr);
    EXPECT_EQ(t.tm_hour, 8);
    // And it ends on the first Sunday of November (1 November 2026).
    ASSERT_NE(LocalTimeSafe(Utc(2026, 11, 1, 6, 0), &t), nullptr);
    EXPECT_EQ(t.tm_hour, 1);
    EXPECT_EQ(t.tm_isdst, 0);
    // Past 2038.
    ASSERT_NE(LocalTimeSafe(Utc(2040, 7, 1, 12), &t), nullptr);
    EXPECT_EQ(Ymd(t), "2040-07-01");
    EXPECT_EQ(t.tm_hour, 8);

    // Another zone, another rule: central Europe changes on the last Sunday of March.
    UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_NE(LocalTimeSafe(Utc(2026, 3, 29, 1, 0), &t), nullptr);
    EXPECT_EQ(t.tm_hour, 3);
    EXPECT_EQ(t.tm_isdst, 1);
    ASSERT_NE(LocalTimeSafe(Utc(2026, 3, 29, 0, 59), &t), nullptr);
    EXPECT_EQ(t.tm_hour, 1);
    EXPECT_EQ(t.tm_isdst, 0);
    // Restores the Eastern rule, because later tests in this executable expect its offset and
    // transition dates.
    UseZone(kEastern);
}

TEST(Conversions, DaylightAtLocalStandardTimeAndOffset) {
    // The offset is given in seconds west of UTC, which is 5 * 3600 for Eastern standard time.
    EXPECT_EQ(GetTimezoneOffset(), 5 * 3600);
    EXPECT_FALSE(IsDaylightTime(nullptr));
    // The input is local standard time, not wall-clock time. The change happens at 02:00 standard
    // on 8 March 2026, and on 1 November 01:00 standard is already past the end, since 02:00
    // daylight is 01:00 standard.
    const struct {
        struct tm standard;
        bool daylight;
    } cases[] = {
        {Date(2026, 3, 8, 1, 59), false}, {Date(2026, 3, 8, 2, 0), true}, {Date(2026, 7, 1, 12), true},
        {Date(2026, 1, 15, 12), false},   {Date(2026, 10, 31, 23), true}, {Date(2026, 11, 1, 1, 0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDaylightTime(&c.standard), c.daylight)
            << Ymd(c.standard) << " " << c.standard.tm_hour << ":" << c.standard.tm_min;
    }
}

// FormatTime returns the number of characters written, 22 here. When the result does not fit, as
// in the 5-byte buffer, it returns 0 and leaves an empty string. setlocale(LC_ALL, "") adopts the
// environment's locale, so the test checks that the month is still "Dec", and "C" is restored at
// the end.
TEST(Conversions, FormatTimeUsesTheCLocale) {
    // Whatever locale the process runs under, the audit time stamp names months in English.
    setlocale(LC_ALL, "");
    const struct tm t = Date(2026, 12, 14, 9, 5, 7);
    char out[64];
    EXPECT_EQ(vrxTimeFuncs::FormatTime(out, sizeof out, "%b-%d-%Y %H:%M:%S: ", t), 22u);
    EXPECT_STREQ(out, "Dec-14-2026 09:05:07: ");
    char small[5];
    EXPECT_EQ(vrxTimeFuncs::FormatTime(small, sizeof small, "%b-%d-%Y", t), 0u);
    EXPECT_STREQ(small, "");
    setlocale(LC_ALL, "C");
}

}  // namespace
