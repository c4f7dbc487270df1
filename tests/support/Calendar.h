#pragma once
// Calendar dates for tests, in UTC, with the weekday and day of the year filled in.
#include <ctime>

namespace krvtest {

inline struct tm UtcDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const time_t value = timegm(&t);
    struct tm out {};
    gmtime_r(&value, &out);
    return out;
}

}  // namespace krvtest
