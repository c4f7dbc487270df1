/*
 * Checks vrxLogRotationSettings, read from the "[logrotation]" section, with a table of rows. Each
 * row gives a body, a function that reads one getter as text, the expected text and any warning
 * the load must log. Period() reads the period code and the day count together, and Num and Flag
 * turn numbers and booleans into text. Every row is loaded afresh, its value is compared with the
 * expected text after Expand, and its new log entries are checked against its warning.
 * ParseRotationPeriod is also called directly for names and numbers outside the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_test_support.h"
#include "vrxLogRotationSettings.h"

namespace {

using S = vrxLogRotationSettings;
using krvtest::Flag;
using krvtest::Num;
using Row = krvtest::SettingsRow;

std::string Period() {
    // Joins both results as "period/days", e.g. weekly gives "2/0" and the default gives "1/1".
    return Num(S::GetRotationPeriod()) + "/" + Num(S::GetRotationPeriodDays());
}

class LogRotationSettingsTest : public krvtest::SettingsTest {
protected:
    // Each body is loaded as the contents of the "logrotation" section.
    void Load(const std::string& body) { LoadSection<S>("logrotation", body); }
};

// Exact texts the load logs when it replaces a value; a row with an empty warning expects none.
const char* const kHoursWarning = "WARNING: Invalid Hours Interval -- Defaulting to hoursinterval= 2";
const char* const kMinutesWarning = "WARNING: Invalid Minutes Interval -- Defaulting to minutesinterval= 30";
const char* const kWeekWarning =
    "The Log Rotation Week Start setting (weekstart) is invalid.  It has been set to sunday.";
const char* const kSizeWarning =
    "The maximum log file size setting (maxlogfilesize) is less than zero.  It has been set to 2000000.";

// Named periods in any case map to codes with a day count of 0 (hourly 0, weekly 2, minutes 7,
// none 8). A number such as 14 or 30, or the leading 7 of "7days", keeps period 1 with that many
// days, while 31, -1 or an unknown word fall back to 1/1. An interval not in the accepted list is
// replaced (hours 3 or 24 by 2, minutes 7 by 30) but warned about only when the period uses it.
const Row kRows[] = {
    // period and day count (period/days); nothing is ever reported for it
    {"", &Period, "1/1", ""},
    {"rotationperiod = Hourly", &Period, "0/0", ""},
    {"rotationperiod = weekly", &Period, "2/0", ""},
    {"rotationperiod = MINUTES", &Period, "7/0", ""},
    {"rotationperiod = none", &Period, "8/0", ""},
    {"rotationperiod = 14", &Period, "1/14", ""},
    {"rotationperiod = 30", &Period, "1/30", ""},
    {"rotationperiod = 31", &Period, "1/1", ""},
    {"rotationperiod = -1", &Period, "1/1", ""},
    {"rotationperiod = fortnightly", &Period, "1/1", ""},
    {"rotationperiod = 7days", &Period, "1/7", ""},
    // intervals: replaced when not in the list, reported only when the period uses them
    {"", +[] { return Num(S::GetHoursInterval()); }, "2", ""},
    {"hoursinterval = 12", +[] { return Num(S::GetHoursInterval()); }, "12", ""},
    {"rotationperiod = hours\nhoursinterval = 3", +[] { return Num(S::GetHoursInterval()); }, "2", kHoursWarning},
    {"rotationperiod = hours\nhoursinterval = 24", +[] { return Num(S::GetHoursInterval()); }, "2", kHoursWarning},
    {"rotationperiod = daily\nhoursinterval = 3", +[] { return Num(S::GetHoursInterval()); }, "2", ""},
    {"", +[] { return Num(S::GetMinutesInterval()); }, "30", ""},
    {"minutesinterval = 15", +[] { return Num(S::GetMinutesInterval()); }, "15", ""},
    {"rotationperiod = minutes\nminutesinterval = 7", +[] { return Num(S::GetMinutesInterval()); }, "30",
     kMinutesWarning},
    {"rotationperiod = hours\nminutesinterval = 7", +[] { return Num(S::GetMinutesInterval()); }, "30", ""},
    // week start
    {"", +[] { return Num(S::GetWeekStart()); }, "0", ""},
    {"weekstart = MONDAY", +[] { return Num(S::GetWeekStart()); }, "1", ""},
    {"weekstart = Saturday", +[] { return Num(S::GetWeekStart()); }, "6", ""},
    {"weekstart = Mon", +[] { return Num(S::GetWeekStart()); }, "0", kWeekWarning},
    // prefix and directory
    {"", +[] { return S::GetLogFilePrefix(); }, "mzt", ""},
    {"logfileprefix = web", +[] { return S::GetLogFilePrefix(); }, "web", ""},
    {"", +[] { return S::GetLogFileDir(); }, "@/weblog/", ""},
    {"logfiledir = /srv/logs", +[] { return S::GetLogFileDir(); }, "/srv/logs/", ""},
    {"logfiledir = %qz_root%\\weblog\\", +[] { return S::GetLogFileDir(); }, "@/weblog/", ""},
    // size limit: only with "limitbysize"; bytes in 64 bits
    {"", +[] { return Num(S::GetMaxLogFileSize()); }, "0", ""},
    {"maxlogfilesize = 100", +[] { return Num(S::GetMaxLogFileSize()); }, "0", ""},
    {"maxlogfilesize = -5", +[] { return Num(S::GetMaxLogFileSize()); }, "0", ""},
    {"limitbysize = true\nmaxlogfilesize = 100", +[] { return Num(S::GetMaxLogFileSize()); }, "102400", ""},
    {"limitbysize = true\nmaxlogfilesize = 3000000", +[] { return Num(S::GetMaxLogFileSize()); }, "3072000000", ""},
    {"limitbysize = true", +[] { return Num(S::GetMaxLogFileSize()); }, "2048000000", ""},
    {"limitbysize = true\nmaxlogfilesize = -1", +[] { return Num(S::GetMaxLogFileSize()); }, "2048000000",
     kSizeWarning},
    {"limitbysize = true\nmaxlogfilesize = 0", +[] { return Num(S::GetMaxLogFileSize()); }, "0", ""},
    {"limitbysize = true", +[] { return Flag(S::GetLimitBySize()); }, "true", ""},
    // switches
    {"", +[] { return Flag(S::GetGmtRotation()); }, "false", ""},
    {"gmtrotation = 1", +[] { return Flag(S::GetGmtRotation()); }, "true", ""},
    {"usenumericmonth = TRUE", +[] { return Flag(S::GetUseNumericMonth()); }, "true", ""},
};

// The size rows show the limit applies only with limitbysize and is the setting times 1024: 100
// gives 102400 and 3000000 gives 3072000000, past the 32-bit range. A missing value uses 2000000,
// a negative one is replaced by it with a warning, and 0 stays 0. A directory gets a trailing
// slash.
TEST_F(LogRotationSettingsTest, KeyTable) {
    for (const Row& r : kRows) {
        Load(r.body);
        EXPECT_EQ(r.value(), Expand(r.expect)) << r.body;
        const std::vector<std::string> warnings = NewEntries();
        // Entries are taken right after each load, so a row is checked only against its own
        // warnings.
        ExpectRowWarning(r, warnings);
    }
}

TEST_F(LogRotationSettingsTest, ParseRotationPeriod) {
    struct {
        const char* text;
        std::int32_t period;
        std::int32_t days;
    } cases[] = {{"Quarterly", 4, 0}, {"YEARLY", 5, 0}, {"monthly", 3, 0}, {"Daily", 1, 1},
                 {"0", 1, 1},         {"1", 1, 1},      {"", 1, 1},        {"2147483648", 1, 1}};
    for (const auto& c : cases) {
        // days starts at -7 so a call that failed to set it cannot match any expected count.
        std::int32_t days = -7;
        // Quarterly, yearly and monthly give 4, 5 and 3 with no days. "Daily", "0", "1", "" and
        // "2147483648", one past the 32-bit maximum, all give daily with one day.
        EXPECT_EQ(S::ParseRotationPeriod(c.text, days), c.period) << c.text;
        EXPECT_EQ(days, c.days) << c.text;
    }
}

}  // namespace
