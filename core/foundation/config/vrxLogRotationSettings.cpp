/*
 * Reads the "logrotation" section into static fields and serves them through getters that load the
 * section on first use. Load reads each key with its compiled default and hands it to an Apply
 * step, which checks it, may warn, and stores the value in force. The rotation period goes first,
 * and the size limit switch goes before the size, because later steps read what earlier ones
 * stored. Texts are plain strings written only during a load; numbers and switches are atomics.
 * ParseRotationPeriod turns a period text into a period number and a day count without touching
 * any field.
 */
#include "vrxLogRotationSettings.h"

#include <strings.h>

#include <climits>
#include <cstdlib>

#include "vrxEnv.h"
#include "vrxMessageDef.h"
#include "vrxSettingsLoader.h"
#include "vrxTimeFuncs.h"
#include "vrxUtility.h"

namespace {
const char* const kSection = "logrotation";

// Compiled defaults.
const char* const kDefaultRotationPeriod = "daily";
const char* const kDefaultWeekStart = "sunday";
const char* const kDefaultLogFilePrefix = "mzt";
const char* const kDefaultLogFileDir = "%qz_root%/weblog/";
constexpr std::int32_t kDefaultHoursInterval = 2;
constexpr std::int32_t kDefaultMinutesInterval = 30;
constexpr std::int32_t kDefaultMaxLogFileSizeKb = 2000000;
// Largest day count that a bare number may give; 31 or more falls back to one day.
constexpr std::int32_t kMaxDayCount = 30;

// Period names in period-number order, matched without regard to case.
const char* const kPeriodNames[] = {"Hourly", "Daily", "Weekly",  "Monthly", "Quarterly",
                                    "Yearly", "Hours", "Minutes", "None"};

// The class lock and the loaded mark of the section.
vrxSettingsLoader s_loader(&vrxLogRotationSettings::Load);

// Directory texts get one trailing separator so that file names can be appended.
std::string AsDirectory(std::string path) {
    // Backslashes become forward slashes first, so "D:\logs" ends as "D:/logs/". An empty text
    // stays empty, with no separator added.
    for (char& ch : path) {
        if (ch == '\\') ch = '/';
    }
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

// The leading decimal number of a text, as atoi reads it, clamped to the 32-bit range.
std::int32_t LeadingNumber(const char* text) {
    // strtol with a null end pointer skips leading blanks and stops at the first character that is
    // not a digit: "7days" gives 7 and "abc" gives 0. The clamp matters where long is wider than
    // 32 bits: "9999999999" becomes INT_MAX, which the day-count range then rejects.
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<std::int32_t>(value);
}
}  // namespace

std::string vrxLogRotationSettings::s_logFilePrefix = kDefaultLogFilePrefix;
std::string vrxLogRotationSettings::s_logFileDir = kDefaultLogFileDir;
std::atomic<std::int32_t> vrxLogRotationSettings::s_rotationPeriod{PeriodDaily};
std::atomic<std::int32_t> vrxLogRotationSettings::s_rotationPeriodDays{1};
std::atomic<std::int32_t> vrxLogRotationSettings::s_weekStart{0};
std::atomic<std::int32_t> vrxLogRotationSettings::s_hoursInterval{kDefaultHoursInterval};
std::atomic<std::int32_t> vrxLogRotationSettings::s_minutesInterval{kDefaultMinutesInterval};
std::atomic<std::int32_t> vrxLogRotationSettings::s_maxLogFileSizeKb{0};
std::atomic<std::int64_t> vrxLogRotationSettings::s_maxLogFileSize{0};
std::atomic<bool> vrxLogRotationSettings::s_limitBySize{false};
std::atomic<bool> vrxLogRotationSettings::s_gmtRotation{false};
std::atomic<bool> vrxLogRotationSettings::s_useNumericMonth{false};

vrxLogRotationSettings::vrxLogRotationSettings() {
    s_loader.EnsureLoaded();
}

vrxLogRotationSettings::~vrxLogRotationSettings() = default;

// Inlined into the getters below, which every hit passes: each is then a read or two.
[[gnu::always_inline]] inline void vrxLogRotationSettings::EnsureLoaded() {
    s_loader.EnsureLoadedByGuard<vrxLogRotationSettings>();
}

void vrxLogRotationSettings::Load() {
    qzConfig& config = vrxEnv::Instance();
    std::string text;

    config.GetString(text, "rotationperiod", kDefaultRotationPeriod, kSection);
    ApplyRotationPeriod(text);
    // Both intervals are read whatever the period; their checks look at the period stored above.
    ApplyHoursInterval(config.GetInt("hoursinterval", kDefaultHoursInterval, kSection));
    ApplyMinutesInterval(config.GetInt("minutesinterval", kDefaultMinutesInterval, kSection));
    config.GetString(text, "weekstart", kDefaultWeekStart, kSection);
    ApplyWeekStart(text);
    config.GetString(text, "logfileprefix", kDefaultLogFilePrefix, kSection);
    ApplyLogFilePrefix(text);
    config.GetString(text, "logfiledir", kDefaultLogFileDir, kSection);
    ApplyLogFileDir(text);

    // Read before limitbysize but applied after it, because ApplyMaxLogFileSize warns about a
    // negative size only when the limit is already stored as on. With the limit off, the size is
    // stored as 0, whatever the file says.
    const std::int32_t sizeKb = config.GetInt("maxlogfilesize", kDefaultMaxLogFileSizeKb, kSection);
    const bool limitBySize = config.GetBool("limitbysize", false, kSection);
    ApplyLimitBySize(limitBySize);
    ApplyMaxLogFileSize(limitBySize ? sizeKb : 0);

    ApplyGmtRotation(config.GetBool("gmtrotation", false, kSection));
    ApplyUseNumericMonth(config.GetBool("usenumericmonth", false, kSection));
}

std::int32_t vrxLogRotationSettings::ParseRotationPeriod(const char* text, std::int32_t& days) {
    // days starts at 0, so every named period except Daily reports 0 days.
    days = 0;
    // A null text is treated as empty; it matches no name and becomes Daily with one day.
    if (text == nullptr) text = "";
    std::int32_t period = -1;
    // Walks the names in period-number order, so the index of the first case-insensitive match is
    // the period: "WEEKLY" gives 2 and "minutes" gives 7.
    for (std::int32_t i = 0; i <= PeriodNone; ++i) {
        if (strcasecmp(text, kPeriodNames[i]) == 0) {
            period = i;
            break;
        }
    }
    if (period < 0) {
        // A bare number is a count of days; anything unusable is one day.
        const std::int32_t number = LeadingNumber(text);
        period = PeriodDaily;
        days = (number >= 1 && number <= kMaxDayCount) ? number : 1;
    }
    // A named "daily" arrives here with days 0 and leaves with 1; a bare number has already set
    // days to a value from 1 to 30.
    if (period == PeriodDaily && days <= 0) days = 1;
    return period;
}

// ---- apply steps: they run under the class lock, while loading ----

void vrxLogRotationSettings::ApplyRotationPeriod(const std::string& value) {
    std::int32_t days = 0;
    const std::int32_t period = ParseRotationPeriod(value.c_str(), days);
    s_rotationPeriod.store(period);
    s_rotationPeriodDays.store(days);
}

void vrxLogRotationSettings::ApplyHoursInterval(std::int32_t value) {
    // Any count other than 2, 4, 6, 8 or 12, say 5, becomes 2, silently unless the stored period
    // is Hours.
    switch (value) {
        case 2:
        case 4:
        case 6:
        case 8:
        case 12: break;
        default:
            // Only worth a warning when the period actually uses the interval.
            if (s_rotationPeriod.load() == PeriodHours) {
                vrxSettingsLoader::Warn(MESS_LOG_ROTATION_HOURS_INTERVAL, "2");
            }
            value = kDefaultHoursInterval;
    }
    s_hoursInterval.store(value);
}

void vrxLogRotationSettings::ApplyMinutesInterval(std::int32_t value) {
    // Accepted minute counts are 1 to 6, 10, 12, 15, 20 and 30; a value such as 45 becomes 30,
    // with a warning only under the Minutes period.
    switch (value) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 10:
        case 12:
        case 15:
        case 20:
        case 30: break;
        default:
            if (s_rotationPeriod.load() == PeriodMinutes) {
                vrxSettingsLoader::Warn(MESS_LOG_ROTATION_MINUTES_INTERVAL, "30");
            }
            value = kDefaultMinutesInterval;
    }
    s_minutesInterval.store(value);
}

void vrxLogRotationSettings::ApplyWeekStart(const std::string& value) {
    // Only a day index from 0 to 6 is kept. Anything else warns whatever the period, unlike the
    // intervals, and becomes 0, Sunday.
    std::int32_t day = vrxTimeFuncs::GetDayIndex(value.c_str());
    if (day < 0 || day > 6) {
        vrxSettingsLoader::Warn(MESS_LOG_ROTATION_WEEK_START, "weekstart", kDefaultWeekStart);
        day = 0;
    }
    s_weekStart.store(day);
}

void vrxLogRotationSettings::ApplyLogFilePrefix(const std::string& value) {
    // Stored as read, with no check; an empty prefix is kept.
    s_logFilePrefix = value;
}

void vrxLogRotationSettings::ApplyLogFileDir(const std::string& value) {
    // The expanded text, not the raw one, gets its slashes turned and its trailing separator.
    std::string dir = AsDirectory(vrxUtility::ExpandRootPath(value));
    s_logFileDir = std::move(dir);
}

void vrxLogRotationSettings::ApplyMaxLogFileSize(std::int32_t kilobytes) {
    // Reached with a negative number only when limitbysize is on, since Load passes 0 otherwise;
    // in that case -5 warns and becomes 2000000.
    if (kilobytes < 0) {
        if (s_limitBySize.load()) {
            vrxSettingsLoader::Warn(MESS_LOG_ROTATION_MAX_UNDER_ZERO, "maxlogfilesize", "2000000");
        }
        kilobytes = kDefaultMaxLogFileSizeKb;
    }
    // Both units are stored: 2000000 KB gives 2,048,000,000 bytes.
    s_maxLogFileSizeKb.store(kilobytes);
    // 64-bit product: sizes beyond 2,097,151 KB keep their value.
    s_maxLogFileSize.store(static_cast<std::int64_t>(kilobytes) * 1024);
}

void vrxLogRotationSettings::ApplyLimitBySize(bool value) {
    s_limitBySize.store(value);
}

void vrxLogRotationSettings::ApplyGmtRotation(bool value) {
    s_gmtRotation.store(value);
}

void vrxLogRotationSettings::ApplyUseNumericMonth(bool value) {
    s_useNumericMonth.store(value);
}

// Restores the values the static initializers give, then clears the loaded mark last, so a reload
// starts from them.
void vrxLogRotationSettings::ResetForTesting() {
    s_logFilePrefix = kDefaultLogFilePrefix;
    s_logFileDir = kDefaultLogFileDir;
    s_rotationPeriod.store(PeriodDaily);
    s_rotationPeriodDays.store(1);
    s_weekStart.store(0);
    s_hoursInterval.store(kDefaultHoursInterval);
    s_minutesInterval.store(kDefaultMinutesInterval);
    s_maxLogFileSizeKb.store(0);
    s_maxLogFileSize.store(0);
    s_limitBySize.store(false);
    s_gmtRotation.store(false);
    s_useNumericMonth.store(false);
    s_loader.ResetForTesting();
}

// ---- getters ----

// Values change only while loading, before the loaded mark is released: read without a lock.
#define KRV_GET(Type, Name, member)            \
    Type vrxLogRotationSettings::Get##Name() { \
        EnsureLoaded();                        \
        return member;                         \
    }
// The atomic form of KRV_GET; the relaxed load orders nothing by itself, so seeing the loaded
// value depends on EnsureLoaded.
#define KRV_GET_ATOMIC(Type, Name, member)             \
    Type vrxLogRotationSettings::Get##Name() {         \
        EnsureLoaded();                                \
        return member.load(std::memory_order_relaxed); \
    }

// The string getters return references to the static texts; they stay valid and unchanged until a
// later load or ResetForTesting writes them.
KRV_GET(const std::string&, LogFilePrefix, s_logFilePrefix)
KRV_GET(const std::string&, LogFileDir, s_logFileDir)
KRV_GET_ATOMIC(std::int64_t, MaxLogFileSize, s_maxLogFileSize)
KRV_GET_ATOMIC(std::int32_t, RotationPeriod, s_rotationPeriod)
KRV_GET_ATOMIC(std::int32_t, RotationPeriodDays, s_rotationPeriodDays)
KRV_GET_ATOMIC(std::int32_t, WeekStart, s_weekStart)
KRV_GET_ATOMIC(std::int32_t, HoursInterval, s_hoursInterval)
KRV_GET_ATOMIC(std::int32_t, MinutesInterval, s_minutesInterval)
KRV_GET_ATOMIC(bool, LimitBySize, s_limitBySize)
KRV_GET_ATOMIC(bool, GmtRotation, s_gmtRotation)
KRV_GET_ATOMIC(bool, UseNumericMonth, s_useNumericMonth)

#undef KRV_GET
#undef KRV_GET_ATOMIC
