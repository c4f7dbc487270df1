#include "vrxLogFileName.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vrxLogRotationSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxServiceModelSettings.h"
#include "vrxTimeFuncs.h"
#include "whException.h"

namespace {

const char* const kMonthNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const kLogExtension = "log";

const char* TextOrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

int MonthIndex(const struct tm& time) {
    return ((time.tm_mon % 12) + 12) % 12;
}

// The month as the names show it: lower-case text, or two digits 01 to 12.
struct MonthText {
    char text[8];
    MonthText(const struct tm& time, bool numeric) {
        const int month = MonthIndex(time);
        if (numeric) {
            text[0] = static_cast<char>('0' + (month + 1) / 10);
            text[1] = static_cast<char>('0' + (month + 1) % 10);
            text[2] = '\0';
        } else {
            const char* name = kMonthNames[month];
            for (int i = 0; i < 4; ++i) {
                text[i] = name[i];
            }
        }
    }
};

// Matches `text` against `pattern` from its start and gives the rest of the text, or null:
// '#' one digit, '+' one digit or more, '@' a month as the names show it, any other character itself.
// With `fields`, the numbers met are added to it in their order: a run of '#', a '+', and the
// month of a '@' (1 to 12).
const char* MatchPattern(const char* text, const char* pattern, bool numericMonth,
                         std::vector<long long>* fields = nullptr) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Capped: a name of absurdly many digits still sorts after every real one.
    constexpr long long kCap = 1000000000000LL;
    long long number = 0;
    const auto add = [&](char c) { number = std::min(kCap, number * 10 + (c - '0')); };
    const auto keep = [&](long long value) {
        if (fields != nullptr) fields->push_back(value);
        number = 0;
    };
    for (; *pattern != '\0'; ++pattern) {
        if (*pattern == '#') {
            if (!digit(*text)) return nullptr;
            add(*text++);
            if (pattern[1] != '#') keep(number);
        } else if (*pattern == '+') {
            if (!digit(*text)) return nullptr;
            while (digit(*text)) add(*text++);
            keep(number);
        } else if (*pattern == '@') {
            if (numericMonth) {
                if (!digit(text[0]) || !digit(text[1])) return nullptr;
                keep((text[0] - '0') * 10 + (text[1] - '0'));
                text += 2;
            } else {
                int known = 0;
                for (int month = 0; month < 12; ++month) {
                    if (std::strncmp(text, kMonthNames[month], 3) == 0) known = month + 1;
                }
                if (known == 0) return nullptr;
                keep(known);
                text += 3;
            }
        } else {
            if (*text != *pattern) return nullptr;
            ++text;
        }
    }
    return text;
}

// What MakePeriodLogFileName puts between the prefix and the sequence, by period.
const char* PeriodPattern(int period) {
    switch (period) {
        case vrxLogRotationSettings::PeriodHourly:
        case vrxLogRotationSettings::PeriodHours: return "_hr##_@_##_+";
        case vrxLogRotationSettings::PeriodDaily: return "_@_##_+";
        case vrxLogRotationSettings::PeriodWeekly: return "_wk_@_##_+";
        case vrxLogRotationSettings::PeriodMonthly: return "_@_+";
        case vrxLogRotationSettings::PeriodQuarterly: return "_qtr#_+";
        case vrxLogRotationSettings::PeriodYearly: return "_+";
        case vrxLogRotationSettings::PeriodMinutes: return "_min##_hr##_@_##_+";
        case vrxLogRotationSettings::PeriodNone: return "";
        default: return nullptr;
    }
}

// Where each number of a period's name (in the order of PeriodPattern) goes in its time order:
// the year first, then the month, the day, the hour and the minute, as far as the name has them.
std::vector<int> PeriodFieldOrder(int period) {
    switch (period) {
        case vrxLogRotationSettings::PeriodHourly:
        case vrxLogRotationSettings::PeriodHours: return {3, 1, 2, 0};  // hour, month, day, year
        case vrxLogRotationSettings::PeriodDaily:
        case vrxLogRotationSettings::PeriodWeekly: return {2, 0, 1};         // month, day, year
        case vrxLogRotationSettings::PeriodMonthly: return {1, 0};           // month, year
        case vrxLogRotationSettings::PeriodQuarterly: return {1, 0};         // quarter, year
        case vrxLogRotationSettings::PeriodYearly: return {0};               // year
        case vrxLogRotationSettings::PeriodMinutes: return {4, 2, 3, 1, 0};  // minute, hour, month, day, year
        default: return {};
    }
}

// Whether `fileName` is a name of MakeServiceLogFileName of `prefix`; with `order`, the numbers
// of its time (already in their order) are added to it.
bool MatchServiceName(const char* fileName, const char* prefix, const char* hostName, const char* busyExtension,
                      std::vector<long long>* order) {
    const char* name = TextOrEmpty(fileName);
    const std::size_t prefixLength = std::strlen(TextOrEmpty(prefix));
    if (std::strncmp(name, TextOrEmpty(prefix), prefixLength) != 0) return false;
    const char* rest = MatchPattern(name + prefixLength, "-####-##-##-##-#####-", false, order);
    const std::string tail = std::string(TextOrEmpty(hostName)) + "." + TextOrEmpty(busyExtension);
    return rest != nullptr && tail == rest;
}

// Whether `fileName` is a name of MakePeriodLogFileName of `prefix`; with `fields`, the numbers
// of its period (in the order of PeriodPattern) are added to it, and then its sequence (1 for a
// name without one).
bool MatchPeriodName(const char* fileName, const char* prefix, int period, bool numericMonth,
                     std::vector<long long>* fields) {
    const char* name = TextOrEmpty(fileName);
    const std::size_t prefixLength = std::strlen(TextOrEmpty(prefix));
    const char* pattern = PeriodPattern(period);
    if (pattern == nullptr || std::strncmp(name, TextOrEmpty(prefix), prefixLength) != 0) return false;
    const char* rest = MatchPattern(name + prefixLength, pattern, numericMonth, fields);
    if (rest != nullptr && *rest == '(') {
        rest = MatchPattern(rest, "(+)", false, fields);
    } else if (fields != nullptr) {
        fields->push_back(1);
    }
    return rest != nullptr && std::strcmp(rest, ".log") == 0;
}

}  // namespace

bool LogFileNameOrder(const char* fileName, const char* prefix, int period, std::vector<long long>& order) {
    order.clear();
    if (vrxServiceModelSettings::HostedService()) {
        // Year, month, day, hour, and the minute and second as one number: already in order.
        if (!MatchServiceName(fileName, prefix, vrxLogServerSettings::GetHostName(),
                              vrxServiceModelSettings::GetBusyExtension().c_str(), &order)) {
            order.clear();
            return false;
        }
        order.push_back(1);  // no sequence
        return true;
    }
    return PeriodLogFileNameOrder(fileName, prefix, period, vrxLogRotationSettings::GetUseNumericMonth(), order);
}

bool PeriodLogFileNameOrder(const char* fileName, const char* prefix, int period, bool numericMonth,
                            std::vector<long long>& order) {
    order.clear();
    std::vector<long long> fields;
    if (!MatchPeriodName(fileName, prefix, period, numericMonth, &fields)) return false;
    for (int field : PeriodFieldOrder(period)) order.push_back(fields[static_cast<std::size_t>(field)]);
    order.push_back(fields.back());  // the sequence
    return true;
}

bool IsPeriodLogFileNameOf(const char* fileName, const char* prefix, int period, bool numericMonth) {
    return MatchPeriodName(fileName, prefix, period, numericMonth, nullptr);
}

bool IsServiceLogFileNameOf(const char* fileName, const char* prefix, const char* hostName, const char* busyExtension) {
    return MatchServiceName(fileName, prefix, hostName, busyExtension, nullptr);
}

void GetWeekStartDate(const struct tm& date, struct tm& weekStartDate, int weekStart) {
    weekStartDate = date;
    const int start = ((weekStart % 7) + 7) % 7;
    const int weekday = ((date.tm_wday % 7) + 7) % 7;
    const int back = weekday >= start ? weekday - start : weekday - start + 7;
    vrxTimeFuncs::SubtractDays(weekStartDate, back);
}

void MakeServiceLogFileName(const char* directory, const char* prefix, const struct tm& time, const char* hostName,
                            const char* busyExtension, vrxStringBuffer& name) {
    name.Format("%s%s-%04d-%02d-%02d-%02d-0%02d%02d-%s.%s", TextOrEmpty(directory), TextOrEmpty(prefix),
                time.tm_year + 1900, MonthIndex(time) + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec,
                TextOrEmpty(hostName), TextOrEmpty(busyExtension));
}

void MakePeriodLogFileName(const char* directory, const char* prefix, const struct tm& time, int period, int weekStart,
                           int hoursInterval, int minutesInterval, bool numericMonth, vrxStringBuffer& name,
                           int sequence) {
    const char* dir = TextOrEmpty(directory);
    const char* pre = TextOrEmpty(prefix);
    const int year = time.tm_year + 1900;
    const MonthText month(time, numericMonth);
    // Intervals come from fixed lists of the settings; a zero is taken as 1 rather than divided by.
    const int hours = hoursInterval > 0 ? hoursInterval : 1;
    const int minutes = minutesInterval > 0 ? minutesInterval : 1;

    // Formatted in one piece so that the name is assigned only when the period is known.
    char sequenceText[16] = "";
    if (sequence >= 1) {
        vrxFormattedMessage::FormatInto(sequenceText, sizeof sequenceText, "(%d)", sequence + 1);
    }
    switch (period) {
        case vrxLogRotationSettings::PeriodHourly:
            name.Format("%s%s_hr%02d_%s_%02d_%d%s.%s", dir, pre, time.tm_hour + 1, month.text, time.tm_mday, year,
                        sequenceText, kLogExtension);
            break;
        case vrxLogRotationSettings::PeriodDaily:
            name.Format("%s%s_%s_%02d_%d%s.%s", dir, pre, month.text, time.tm_mday, year, sequenceText, kLogExtension);
            break;
        case vrxLogRotationSettings::PeriodWeekly: {
            struct tm first {};
            GetWeekStartDate(time, first, weekStart);
            const MonthText firstMonth(first, numericMonth);
            name.Format("%s%s_wk_%s_%02d_%d%s.%s", dir, pre, firstMonth.text, first.tm_mday, first.tm_year + 1900,
                        sequenceText, kLogExtension);
            break;
        }
        case vrxLogRotationSettings::PeriodMonthly:
            name.Format("%s%s_%s_%d%s.%s", dir, pre, month.text, year, sequenceText, kLogExtension);
            break;
        case vrxLogRotationSettings::PeriodQuarterly:
            name.Format("%s%s_qtr%d_%d%s.%s", dir, pre, MonthIndex(time) / 3 + 1, year, sequenceText, kLogExtension);
            break;
        case vrxLogRotationSettings::PeriodYearly:
            name.Format("%s%s_%d%s.%s", dir, pre, year, sequenceText, kLogExtension);
            break;
        case vrxLogRotationSettings::PeriodHours:
            name.Format("%s%s_hr%02d_%s_%02d_%d%s.%s", dir, pre, (time.tm_hour / hours) * hours + 1, month.text,
                        time.tm_mday, year, sequenceText, kLogExtension);
            break;
        case vrxLogRotationSettings::PeriodMinutes:
            name.Format("%s%s_min%02d_hr%02d_%s_%02d_%d%s.%s", dir, pre, (time.tm_min / minutes) * minutes,
                        time.tm_hour, month.text, time.tm_mday, year, sequenceText, kLogExtension);
            break;
        case vrxLogRotationSettings::PeriodNone: name.Format("%s%s%s.%s", dir, pre, sequenceText, kLogExtension); break;
        default: break;  // no period: the name stays as it was
    }
}

void MakeLogFileName(const char* directory, const char* prefix, const struct tm& time, int period, int /*days*/,
                     int weekStart, int hoursInterval, int minutesInterval, vrxStringBuffer& name, int sequence) {
    if (vrxServiceModelSettings::HostedService()) {
        MakeServiceLogFileName(directory, prefix, time, vrxLogServerSettings::GetHostName(),
                               vrxServiceModelSettings::GetBusyExtension().c_str(), name);
        return;
    }
    MakePeriodLogFileName(directory, prefix, time, period, weekStart, hoursInterval, minutesInterval,
                          vrxLogRotationSettings::GetUseNumericMonth(), name, sequence);
}
