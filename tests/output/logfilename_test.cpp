// Log file names for every rotation period, with the examples of a Monday in March 2004.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "Calendar.h"
#include "vrxLogFileName.h"
#include "vrxLogRotationSettings.h"
#include "vrxQuickString.h"
#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

// Broken-down time as the C library gives it (mktime fills the weekday and day of year).
struct tm At(int year, int month, int day, int hour, int minute, int second) {
    // Takes a 1-based month, while the tm it returns counts months from 0, as the later checks
    // show: December reads back as tm_mon 11.
    return krvtest::UtcDate(year, month, day, hour, minute, second);
}

// Every expected name starts with this directory, and the ownership and order tests cut off its
// length to get the bare file name.
const char* const kDir = "D:\\weblog\\";

// One row of arguments for MakePeriodLogFileName plus the name it should give; expected is nullptr
// where a test writes the expected name inline instead.
struct NameCase {
    const char* label;
    int period;
    // Counts days as tm_wday does, with 0 for Sunday: with 0 the Monday 15 March falls in the week
    // named mar_14, and with 1 it names itself.
    int weekStart;
    // Length of a PeriodHours block: with 4, the time 14:05 lies in the block from 12, which is
    // named hr13.
    int hours;
    // Length of a PeriodMinutes block: with 15, the time 14:05 lies in the block named min00.
    int minutes;
    bool numericMonth;
    // 0 and negative values add no suffix, and n adds "(n+1)": 1 gives "(2)" and 3 gives "(4)".
    int sequence;
    const char* expected;
};

// Builds the name into a fresh buffer and returns it with kDir still in front; the prefix stands
// for the log's key and defaults to "mzt".
std::string PeriodName(const struct tm& time, const NameCase& c, const char* prefix = "mzt") {
    vrxStringBuffer name;
    MakePeriodLogFileName(kDir, prefix, time, c.period, c.weekStart, c.hours, c.minutes, c.numericMonth, name,
                          c.sequence);
    return name.GetText();
}

// A single Monday, 14:05:09 on 15 March 2004, run through each period, sequence and month style.
TEST(LogFileNameTest, NamesForMonday15March2004) {
    const struct tm monday = At(2004, 3, 15, 14, 5, 9);
    // The weekly rows count back from the weekday, so a wrong tm_wday would make every one of them
    // wrong; the test stops here first.
    ASSERT_EQ(monday.tm_wday, 1);
    // Weekly rows go back to the week's first day: Sunday gives 14 March, Tuesday gives 9 March
    // (six days back), and Monday gives the day itself. March falls in qtr1.
    const NameCase cases[] = {
        {"hourly", vrxLogRotationSettings::PeriodHourly, 0, 2, 30, false, 0, "D:\\weblog\\mzt_hr15_mar_15_2004.log"},
        {"daily", vrxLogRotationSettings::PeriodDaily, 0, 2, 30, false, 0, "D:\\weblog\\mzt_mar_15_2004.log"},
        {"daily (2)", vrxLogRotationSettings::PeriodDaily, 0, 2, 30, false, 1, "D:\\weblog\\mzt_mar_15_2004(2).log"},
        {"daily (3)", vrxLogRotationSettings::PeriodDaily, 0, 2, 30, false, 2, "D:\\weblog\\mzt_mar_15_2004(3).log"},
        {"daily numeric", vrxLogRotationSettings::PeriodDaily, 0, 2, 30, true, 0, "D:\\weblog\\mzt_03_15_2004.log"},
        {"weekly sunday", vrxLogRotationSettings::PeriodWeekly, 0, 2, 30, false, 0,
         "D:\\weblog\\mzt_wk_mar_14_2004.log"},
        {"weekly tuesday", vrxLogRotationSettings::PeriodWeekly, 2, 2, 30, false, 0,
         "D:\\weblog\\mzt_wk_mar_09_2004.log"},
        {"weekly monday", vrxLogRotationSettings::PeriodWeekly, 1, 2, 30, false, 0,
         "D:\\weblog\\mzt_wk_mar_15_2004.log"},
        {"monthly", vrxLogRotationSettings::PeriodMonthly, 0, 2, 30, false, 0, "D:\\weblog\\mzt_mar_2004.log"},
        {"quarterly", vrxLogRotationSettings::PeriodQuarterly, 0, 2, 30, false, 0, "D:\\weblog\\mzt_qtr1_2004.log"},
        {"yearly", vrxLogRotationSettings::PeriodYearly, 0, 2, 30, false, 0, "D:\\weblog\\mzt_2004.log"},
        {"hours 4", vrxLogRotationSettings::PeriodHours, 0, 4, 30, false, 0, "D:\\weblog\\mzt_hr13_mar_15_2004.log"},
        {"minutes 15", vrxLogRotationSettings::PeriodMinutes, 0, 2, 15, false, 0,
         "D:\\weblog\\mzt_min00_hr14_mar_15_2004.log"},
        {"none", vrxLogRotationSettings::PeriodNone, 0, 2, 30, false, 0, "D:\\weblog\\mzt.log"},
        {"none (2)", vrxLogRotationSettings::PeriodNone, 0, 2, 30, false, 1, "D:\\weblog\\mzt(2).log"},
        {"hourly (4)", vrxLogRotationSettings::PeriodHourly, 0, 2, 30, false, 3,
         "D:\\weblog\\mzt_hr15_mar_15_2004(4).log"},
        {"weekly (2)", vrxLogRotationSettings::PeriodWeekly, 0, 2, 30, false, 1,
         "D:\\weblog\\mzt_wk_mar_14_2004(2).log"},
        {"monthly (2)", vrxLogRotationSettings::PeriodMonthly, 0, 2, 30, false, 1, "D:\\weblog\\mzt_mar_2004(2).log"},
        {"quarterly (2)", vrxLogRotationSettings::PeriodQuarterly, 0, 2, 30, false, 1,
         "D:\\weblog\\mzt_qtr1_2004(2).log"},
        {"yearly (2)", vrxLogRotationSettings::PeriodYearly, 0, 2, 30, false, 1, "D:\\weblog\\mzt_2004(2).log"},
        {"minutes (2)", vrxLogRotationSettings::PeriodMinutes, 0, 2, 15, false, 1,
         "D:\\weblog\\mzt_min00_hr14_mar_15_2004(2).log"},
        {"negative sequence", vrxLogRotationSettings::PeriodDaily, 0, 2, 30, false, -1,
         "D:\\weblog\\mzt_mar_15_2004.log"},
    };
    // EXPECT rather than ASSERT lets every row report, and the label names the failing row.
    for (const NameCase& c : cases) {
        EXPECT_EQ(PeriodName(monday, c), c.expected) << c.label;
    }
}

// A prefix that carries a key, here "_K", goes in front of the date part unchanged.
TEST(LogFileNameTest, SplitLogPrefixCarriesTheKey) {
    const NameCase daily{"daily", vrxLogRotationSettings::PeriodDaily, 0, 2, 30, false, 0, nullptr};
    EXPECT_EQ(PeriodName(At(2004, 3, 15, 14, 5, 9), daily, "mzt_K"), "D:\\weblog\\mzt_K_mar_15_2004.log");
}

// Hourly names count hours from 1 (23:59 gives hr24, midnight gives hr01). Minute names use the
// 0-based hour and the block start (23:59 in 20-minute blocks gives min40_hr23). Twelve-hour
// blocks put 23:00 in the block from 12, named hr13.
TEST(LogFileNameTest, HoursAtTheEndsOfTheDay) {
    const NameCase hourly{"hourly", vrxLogRotationSettings::PeriodHourly, 0, 2, 30, false, 0, nullptr};
    const NameCase minutes{"minutes", vrxLogRotationSettings::PeriodMinutes, 0, 2, 20, false, 0, nullptr};
    const NameCase hours{"hours", vrxLogRotationSettings::PeriodHours, 0, 12, 30, false, 0, nullptr};
    EXPECT_EQ(PeriodName(At(2004, 3, 15, 23, 59, 0), hourly), "D:\\weblog\\mzt_hr24_mar_15_2004.log");
    EXPECT_EQ(PeriodName(At(2004, 3, 15, 0, 0, 0), hourly), "D:\\weblog\\mzt_hr01_mar_15_2004.log");
    EXPECT_EQ(PeriodName(At(2004, 3, 15, 23, 59, 0), minutes), "D:\\weblog\\mzt_min40_hr23_mar_15_2004.log");
    EXPECT_EQ(PeriodName(At(2004, 3, 15, 0, 0, 0), minutes), "D:\\weblog\\mzt_min00_hr00_mar_15_2004.log");
    EXPECT_EQ(PeriodName(At(2004, 3, 15, 23, 0, 0), hours), "D:\\weblog\\mzt_hr13_mar_15_2004.log");
}

// The quarter comes from the month: April gives qtr2 and December gives qtr4. The numeric style
// writes the month as two digits.
TEST(LogFileNameTest, QuartersAndNumericMonths) {
    const NameCase quarterly{"quarterly", vrxLogRotationSettings::PeriodQuarterly, 0, 2, 30, false, 0, nullptr};
    const NameCase monthly{"monthly", vrxLogRotationSettings::PeriodMonthly, 0, 2, 30, true, 0, nullptr};
    EXPECT_EQ(PeriodName(At(2004, 4, 1, 0, 0, 0), quarterly), "D:\\weblog\\mzt_qtr2_2004.log");
    EXPECT_EQ(PeriodName(At(2004, 12, 31, 0, 0, 0), quarterly), "D:\\weblog\\mzt_qtr4_2004.log");
    EXPECT_EQ(PeriodName(At(2004, 12, 31, 0, 0, 0), monthly), "D:\\weblog\\mzt_12_2004.log");
}

TEST(LogFileNameTest, WeekAcrossTheYearEnd) {
    // Saturday 1 January 2005 belongs to the week of Sunday 26 December 2004.
    const struct tm saturday = At(2005, 1, 1, 10, 0, 0);
    ASSERT_EQ(saturday.tm_wday, 6);
    const NameCase weekly{"weekly", vrxLogRotationSettings::PeriodWeekly, 0, 2, 30, false, 0, nullptr};
    EXPECT_EQ(PeriodName(saturday, weekly), "D:\\weblog\\mzt_wk_dec_26_2004.log");

    // Zeroed so that every field the checks read comes from GetWeekStartDate.
    struct tm start {};
    // With week start 0 the result is Sunday 26 December: the year, month and weekday move back
    // with the day, not only tm_mday.
    GetWeekStartDate(saturday, start, 0);
    EXPECT_EQ(start.tm_year + 1900, 2004);
    EXPECT_EQ(start.tm_mon, 11);
    EXPECT_EQ(start.tm_mday, 26);
    EXPECT_EQ(start.tm_wday, 0);

    // A day that is the week start names itself; the day after it goes back one day.
    GetWeekStartDate(saturday, start, 6);
    EXPECT_EQ(start.tm_mday, 1);
    // Monday to the previous Tuesday is six days back, which passes 29 February 2004; tm_mon 1 is
    // February.
    GetWeekStartDate(At(2004, 3, 1, 0, 0, 0), start, 2);  // Monday 1 March 2004, weeks from Tuesday
    EXPECT_EQ(start.tm_mon, 1);
    EXPECT_EQ(start.tm_mday, 24);  // Tuesday 24 February (a leap year)
}

// Period values 9 and -1 match no period, and the buffer keeps its earlier text instead of being
// cleared.
TEST(LogFileNameTest, UnknownPeriodLeavesTheNameAlone) {
    vrxStringBuffer name("previous");
    MakePeriodLogFileName(kDir, "mzt", At(2004, 3, 15, 14, 5, 9), 9, 0, 2, 30, false, name, 0);
    EXPECT_STREQ(name.GetText(), "previous");
    MakePeriodLogFileName(kDir, "mzt", At(2004, 3, 15, 14, 5, 9), -1, 0, 2, 30, false, name, 0);
    EXPECT_STREQ(name.GetText(), "previous");
}

// The directory string is used as given, with no separator added: "D:\\weblog\\", "/logs/" and an
// empty string all end up directly in front of the key.
TEST(LogFileNameTest, HostedServiceNames) {
    const struct tm time = At(2004, 3, 15, 14, 5, 9);
    vrxStringBuffer name;
    MakeServiceLogFileName(kDir, "krv", time, "web1", "krvbusy", name);
    // The fields after the key are year, month, day and hour, then a five-digit field that reads
    // 00509 for 14:05:09, then the host and the extension.
    EXPECT_STREQ(name.GetText(), "D:\\weblog\\krv-2004-03-15-14-00509-web1.krvbusy");
    MakeServiceLogFileName("", "krv-K", time, "web1", "krvbusy", name);
    EXPECT_STREQ(name.GetText(), "krv-K-2004-03-15-14-00509-web1.krvbusy");
    MakeServiceLogFileName("/logs/", "krv", At(2004, 12, 1, 0, 0, 0), "web1", "log", name);
    EXPECT_STREQ(name.GetText(), "/logs/krv-2004-12-01-00-00000-web1.log");
}

// A process that cannot make its own file looks for another of its key in the folder: every
// name that a period, sequence and month style give is the key's, and no other key's.
TEST(LogFileNameTest, NamesAreKnownAsTheKeysOwn) {
    // Sunday 5 December at 23:59:09, with weeks starting Monday, puts the week start back in
    // November.
    const struct tm time = At(2004, 12, 5, 23, 59, 9);
    // Walks each integer from PeriodHourly to PeriodNone, so the test treats every value in that
    // range as a period.
    for (int period = vrxLogRotationSettings::PeriodHourly; period <= vrxLogRotationSettings::PeriodNone; ++period) {
        for (const bool numeric : {false, true}) {
            for (const int sequence : {0, 1, 11}) {
                const NameCase c{"", period, 1, 4, 20, numeric, sequence, nullptr};
                // IsPeriodLogFileNameOf takes bare names, so the directory is cut off first.
                const std::string own = PeriodName(time, c, "mzt").substr(std::string(kDir).size());
                const std::string other = PeriodName(time, c, "mzt_K").substr(std::string(kDir).size());
                SCOPED_TRACE(own);
                EXPECT_TRUE(IsPeriodLogFileNameOf(own.c_str(), "mzt", period, numeric));
                // "mzt" is a prefix of "mzt_K", so matching must check what follows the key rather
                // than only how the name begins.
                EXPECT_FALSE(IsPeriodLogFileNameOf(own.c_str(), "mzt_K", period, numeric));
                EXPECT_FALSE(IsPeriodLogFileNameOf(other.c_str(), "mzt", period, numeric));
                EXPECT_TRUE(IsPeriodLogFileNameOf(other.c_str(), "mzt_K", period, numeric));
                // A name with anything after the extension, such as ".gz", is not the key's.
                EXPECT_FALSE(IsPeriodLogFileNameOf((own + ".gz").c_str(), "mzt", period, numeric));
            }
        }
    }
    // A sequence that is not a number is refused, and so is a month written in the style the
    // caller did not ask for.
    EXPECT_FALSE(IsPeriodLogFileNameOf("mzt_dec_05_2004(x).log", "mzt", vrxLogRotationSettings::PeriodDaily, false));
    EXPECT_FALSE(IsPeriodLogFileNameOf("mzt_12_05_2004.log", "mzt", vrxLogRotationSettings::PeriodDaily, false));
    EXPECT_FALSE(IsPeriodLogFileNameOf("mzt_dec_05_2004.log", "mzt", vrxLogRotationSettings::PeriodDaily, true));
    // Key, host and extension must all match; "krv-K" names belong to another key, not to "krv".
    EXPECT_TRUE(IsServiceLogFileNameOf("krv-2004-12-05-23-05909-web1.log", "krv", "web1", "log"));
    EXPECT_FALSE(IsServiceLogFileNameOf("krv-K-2004-12-05-23-05909-web1.log", "krv", "web1", "log"));
    EXPECT_FALSE(IsServiceLogFileNameOf("krv-2004-12-05-23-05909-web2.log", "krv", "web1", "log"));
    EXPECT_FALSE(IsServiceLogFileNameOf("krv-2004-12-05-23-05909-web1.krvbusy", "krv", "web1", "log"));
}

TEST(LogFileNameTest, NamesSortByThePeriodTheyGiveThenBySequence) {
    // March before April although "apr" sorts first, December before the next January, and
    // within a period the sequence; other names give no order.
    const struct tm march = At(2004, 3, 31, 23, 59, 9);  // a Wednesday
    // 31 March is a Wednesday, so with weeks from Monday both days share the week of 29 March.
    const struct tm april = At(2004, 4, 1, 0, 0, 0);     // the same week
    const struct tm december = At(2004, 12, 31, 23, 59, 59);
    const struct tm january = At(2005, 1, 3, 0, 0, 0);  // a Monday, as the weeks begin here
    // PeriodNone is left out, since its names carry no date to order by.
    for (int period = vrxLogRotationSettings::PeriodHourly; period < vrxLogRotationSettings::PeriodNone; ++period) {
        for (const bool numeric : {false, true}) {
            // The vectors compare element by element, so earlier entries decide first and the
            // sequence breaks ties within a period.
            auto order = [&](const struct tm& time, int sequence) {
                const NameCase c{"", period, 1, 4, 20, numeric, sequence, nullptr};
                const std::string name = PeriodName(time, c).substr(std::string(kDir).size());
                std::vector<long long> result;
                EXPECT_TRUE(PeriodLogFileNameOrder(name.c_str(), "mzt", period, numeric, result)) << name;
                return result;
            };
            SCOPED_TRACE("period " + std::to_string(period) + (numeric ? " numeric" : ""));
            // Only weekly and yearly put 31 March and 1 April in one period. For the quarterly
            // case, March is qtr1 and April is qtr2.
            const bool samePeriod =
                period == vrxLogRotationSettings::PeriodYearly || period == vrxLogRotationSettings::PeriodWeekly;
            EXPECT_EQ(order(march, 0) < order(april, 0), !samePeriod);
            // LE because, in the yearly case, April and December give the same order.
            EXPECT_LE(order(april, 0), order(december, 0));
            EXPECT_LT(order(december, 0), order(january, 0));
            EXPECT_LT(order(december, 0), order(december, 1));
            EXPECT_LT(order(december, 1), order(december, 11));
            EXPECT_LT(order(december, 11), order(january, 0));
        }
    }
    // The vector starts empty and is still empty after both refused names.
    std::vector<long long> order;
    EXPECT_FALSE(
        PeriodLogFileNameOrder("mzt_K_dec_05_2004.log", "mzt", vrxLogRotationSettings::PeriodDaily, false, order));
    EXPECT_FALSE(
        PeriodLogFileNameOrder("mzt_dec_05_2004.log.gz", "mzt", vrxLogRotationSettings::PeriodDaily, false, order));
    EXPECT_TRUE(order.empty());
}

// 250 characters of directory, a slash and the file name pass 260 bytes.
TEST(LogFileNameTest, NameTooLongForItsBufferIsRefusedCleanly) {
    // A log file's name lives in a fixed 260-byte buffer: a longer name is an error, and the
    // buffer keeps its terminator and what it held.
    char buffer[260];
    vrxQuickString name(buffer, sizeof buffer, 0);
    name.Assign("previous");
    const std::string directory(250, 'd');
    EXPECT_THROW(
        MakeServiceLogFileName((directory + "/").c_str(), "krv", At(2004, 3, 15, 14, 5, 9), "web1", "krvbusy", name),
        whException);
    // After the throw the buffer still holds "previous", so nothing was written into it.
    EXPECT_STREQ(name.GetText(), "previous");
    EXPECT_THROW(MakePeriodLogFileName((directory + "/").c_str(), "mzt", At(2004, 3, 15, 14, 5, 9),
                                       vrxLogRotationSettings::PeriodMinutes, 0, 2, 30, false, name, 0),
                 whException);
    EXPECT_STREQ(name.GetText(), "previous");
}

}  // namespace
