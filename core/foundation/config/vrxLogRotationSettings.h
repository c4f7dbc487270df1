#pragma once
// Settings of the "logrotation" section: when log files rotate (period, day count, hour and minute
// intervals, week start), the log file prefix and directory, the size limit, UTC periods and numeric
// months in file names. All-static; loads once on the first getter.
#include <atomic>
#include <cstdint>
#include <string>

class vrxLogRotationSettings {
public:
    // Rotation period numbers, as GetRotationPeriod gives them.
    static constexpr std::int32_t PeriodHourly = 0;
    static constexpr std::int32_t PeriodDaily = 1;
    static constexpr std::int32_t PeriodWeekly = 2;
    static constexpr std::int32_t PeriodMonthly = 3;
    static constexpr std::int32_t PeriodQuarterly = 4;
    static constexpr std::int32_t PeriodYearly = 5;
    static constexpr std::int32_t PeriodHours = 6;    // every "hoursinterval" hours
    static constexpr std::int32_t PeriodMinutes = 7;  // every "minutesinterval" minutes
    static constexpr std::int32_t PeriodNone = 8;

    // Load-once guard: takes the class lock and loads the section when nobody has yet.
    vrxLogRotationSettings();
    virtual ~vrxLogRotationSettings();

    static const std::string& GetLogFilePrefix();
    static const std::string& GetLogFileDir();  // ends with a separator unless empty
    static std::int64_t GetMaxLogFileSize();    // bytes; 0 while "limitbysize" is off
    static std::int32_t GetRotationPeriod();    // 0 to 8
    static std::int32_t GetRotationPeriodDays();
    static std::int32_t GetWeekStart();  // 0 Sunday to 6 Saturday
    static std::int32_t GetHoursInterval();
    static std::int32_t GetMinutesInterval();
    static bool GetLimitBySize();
    static bool GetGmtRotation();
    static bool GetUseNumericMonth();

    // Period number of a "rotationperiod" text; sets days to the day count (0 unless Daily).
    static std::int32_t ParseRotationPeriod(const char* text, std::int32_t& days);

    // Reads every key of the section; only the load-once guard calls it.
    static void Load();

    // Restores the compiled defaults and marks the section not loaded, so that a test can load
    // it again in the same process. Not for use while other threads read settings.
    static void ResetForTesting();

private:
    // Defined, inline, where the getters are.
    static inline void EnsureLoaded();

    static void ApplyRotationPeriod(const std::string& value);
    static void ApplyHoursInterval(std::int32_t value);
    static void ApplyMinutesInterval(std::int32_t value);
    static void ApplyWeekStart(const std::string& value);
    static void ApplyLogFilePrefix(const std::string& value);
    static void ApplyLogFileDir(const std::string& value);
    static void ApplyMaxLogFileSize(std::int32_t kilobytes);
    static void ApplyLimitBySize(bool value);
    static void ApplyGmtRotation(bool value);
    static void ApplyUseNumericMonth(bool value);

    // Texts are written only while loading, under the class lock, before the loaded mark is
    // released; afterwards they are only read.
    static std::string s_logFilePrefix;
    static std::string s_logFileDir;

    // Numbers and switches are atomic so worker threads read them without a lock.
    static std::atomic<std::int32_t> s_rotationPeriod;
    static std::atomic<std::int32_t> s_rotationPeriodDays;
    static std::atomic<std::int32_t> s_weekStart;
    static std::atomic<std::int32_t> s_hoursInterval;
    static std::atomic<std::int32_t> s_minutesInterval;
    static std::atomic<std::int32_t> s_maxLogFileSizeKb;
    static std::atomic<std::int64_t> s_maxLogFileSize;
    static std::atomic<bool> s_limitBySize;
    static std::atomic<bool> s_gmtRotation;
    static std::atomic<bool> s_useNumericMonth;
};
