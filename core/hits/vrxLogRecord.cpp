#include "vrxLogRecord.h"

#include <cstdio>

#include "vrxLogFieldSettings.h"
#include "vrxLogServerSettings.h"
#include "vrxStringBuffer.h"
#include "vrxTimeFuncs.h"

namespace {

constexpr const char* kSoftware = "#Software: Calderwyn Glimmerpath Data Collector V7.0\r\n";
constexpr const char* kVersion = "#Version: 1.0\r\n";

// The fields in line order, with the switch that selects each; "krv-id" also needs the
// hosted model.
struct FieldSwitch {
    const char* name;
    bool (*on)();
};
constexpr FieldSwitch kFields[] = {
    {"date", vrxLogFieldSettings::GetLogDate},
    {"time", vrxLogFieldSettings::GetLogTime},
    {"c-ip", vrxLogFieldSettings::GetLogClientIp},
    {"cs-username", vrxLogFieldSettings::GetLogUserName},
    {"cs-host", vrxLogFieldSettings::GetLogServerIp},
    {"cs-method", vrxLogFieldSettings::GetLogMethod},
    {"cs-uri-stem", vrxLogFieldSettings::GetLogUriStem},
    {"cs-uri-query", vrxLogFieldSettings::GetLogUriQuery},
    {"sc-status", vrxLogFieldSettings::GetLogHttpStatus},
    {"sc-bytes", vrxLogFieldSettings::GetLogBytesSent},
    {"cs-version", vrxLogFieldSettings::GetLogProtocolVersion},
    {"cs(User-Agent)", vrxLogFieldSettings::GetLogUserAgent},
    {"cs(Cookie)", vrxLogFieldSettings::GetLogCookie},
    {"cs(Referer)", vrxLogFieldSettings::GetLogReferer},
};

// Two digits of a value below 100, or four of a year, without printf on the hit's path.
void AppendDigits(vrxStringBuffer& out, int value, int digits) {
    char text[8];
    if (value < 0) value = 0;
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.Append(text, static_cast<std::uint32_t>(digits));
}

}  // namespace

void vrxLogRecord::FormatDate(const struct tm& t, vrxStringBuffer& out) {
    const int year = t.tm_year + 1900;
    if (year >= 0 && year <= 9999) {
        AppendDigits(out, year, 4);
    } else {
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%.2d", year);
        out.Append(text, static_cast<std::uint32_t>(n));
    }
    out.AppendChar('-');
    AppendDigits(out, t.tm_mon + 1, 2);
    out.AppendChar('-');
    AppendDigits(out, t.tm_mday, 2);
}

void vrxLogRecord::FormatTime(const struct tm& t, vrxStringBuffer& out) {
    AppendDigits(out, t.tm_hour, 2);
    out.AppendChar(':');
    AppendDigits(out, t.tm_min, 2);
    out.AppendChar(':');
    AppendDigits(out, t.tm_sec, 2);
}

bool vrxLogRecord::IsNewSecond(time_t& variable) {
    const time_t now = time(nullptr);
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
    for (const FieldSwitch& field : kFields) {
        if (!field.on()) continue;
        out.AppendChar(' ');
        out.Append(field.name);
    }
    if (vrxLogFieldSettings::GetLogKrvId() && vrxLogServerSettings::GetHostedModel()) out.Append(" krv-id");
    out.Append(" \r\n");
}
