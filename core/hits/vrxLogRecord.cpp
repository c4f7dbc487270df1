#include "vrxLogRecord.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>

#include "vrxCookieHelper.h"
#include "vrxExceptionController.h"
#include "vrxHitCountController.h"
#include "vrxHitCountControllerPool.h"
#include "vrxHitSettings.h"
#include "vrxKRVIdFormat.h"
#include "vrxKRVIdValidator.h"
#include "vrxLogFieldSettings.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogServerSettings.h"
#include "vrxQuickString.h"
#include "vrxRequestData.h"
#include "vrxServiceModelSettings.h"
#include "vrxStringBuffer.h"
#include "vrxStringView.h"
#include "vrxTimeFuncs.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxLogRecord";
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

// The clock that dates hits; replaced only by tests, while no hit is written.
std::atomic<time_t (*)()> s_clock{nullptr};

time_t Now() {
    time_t (*clock)() = s_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : time(nullptr);
}

bool HostedServiceSiteMap() {
    return vrxLogServerSettings::GetHostedModel() && vrxServiceModelSettings::GetServiceModel() &&
           vrxServiceModelSettings::GetSiteMapEnabled();
}

void AppendSigned(vrxStringBuffer& out, long long value) {
    char text[24];
    int at = sizeof text;
    const bool negative = value < 0;
    unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
        text[--at] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) text[--at] = '-';
    out.Append(text + at, static_cast<std::uint32_t>(sizeof text - at));
}

// A text taken unchanged: an absent one leaves the field empty.
void AppendText(vrxStringBuffer& out, const char* text) {
    if (text != nullptr) out.Append(text);
}

// A text, or "-" when there is none.
void AppendOrDash(vrxStringBuffer& out, const char* text) {
    out.Append(text != nullptr && *text != '\0' ? text : "-");
}

// Appends text with every space and tab as "+", so that the value stays one field.
void AppendPlussed(vrxStringBuffer& out, const char* text) {
    const std::uint32_t start = out.GetLength();
    out.Append(text);
    char* at = out.GetText() + start;
    for (; *at != '\0'; ++at) {
        if (*at == ' ' || *at == '\t') *at = '+';
    }
}

bool HasNonBlank(const char* text) {
    for (; text != nullptr && *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t') return true;
    }
    return false;
}

void AppendCookieField(vrxStringBuffer& out, const char* cookie) {
    if (cookie == nullptr || *cookie == '\0' || std::strcmp(cookie, "-") == 0) {
        out.AppendChar('-');
        return;
    }
    // The tracking cookies are taken out of a copy; a header longer than a whole line could
    // never fit the line either.
    char copy[vrxLogRecord::kLineBufferSize];
    vrxQuickString text(copy, sizeof copy);
    text.Append(cookie);
    ExtractCookie(copy, vrxLogServerSettings::GetTrackVisitorsCookieName().c_str());
    ExtractCookie(copy, vrxServiceModelSettings::GetTrackVisitorsSessionCookieName().c_str());
    ExtractCookie(copy, vrxServiceModelSettings::GetTrackVisitorsDailyCookieName().c_str());
    if (copy[0] == '\0') {
        out.AppendChar('-');
        return;
    }
    AppendPlussed(out, copy);
}

}  // namespace

void vrxLogRecord::SetClockForTesting(time_t (*clock)()) {
    s_clock.store(clock, std::memory_order_relaxed);
}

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
    const time_t now = Now();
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

void vrxLogRecord::FormatLogRecord(vrxStringBuffer& line, time_t hitTime, vrxRequestData& record, bool lineEnd) {
    record.CheckValidity();
    line.Clear();
    struct tm t {};
    const bool dated = GmTimeSafe(hitTime, &t) != nullptr;
    // One blank between fields, also around an empty one; none before the first.
    bool first = true;
    auto next = [&line, &first]() {
        if (!first) line.AppendChar(' ');
        first = false;
    };
    if (vrxLogFieldSettings::GetLogDate()) {
        next();
        if (dated) FormatDate(t, line);
    }
    if (vrxLogFieldSettings::GetLogTime()) {
        next();
        if (dated) FormatTime(t, line);
    }
    if (vrxLogFieldSettings::GetLogClientIp()) {
        next();
        AppendText(line, record.GetSrcClientIP());
    }
    if (vrxLogFieldSettings::GetLogUserName()) {
        next();
        AppendText(line, record.GetSrcUserName());
    }
    if (vrxLogFieldSettings::GetLogServerIp()) {
        next();
        AppendText(line, record.GetSrcServerIP());
    }
    if (vrxLogFieldSettings::GetLogMethod()) {
        next();
        AppendText(line, record.GetSrcMethod());
    }
    if (vrxLogFieldSettings::GetLogUriStem()) {
        next();
        AppendOrDash(line, record.GetSrcURIStem());
    }
    if (vrxLogFieldSettings::GetLogUriQuery()) {
        next();
        AppendOrDash(line, record.GetSrcURIQuery());
    }
    if (vrxLogFieldSettings::GetLogHttpStatus()) {
        next();
        AppendSigned(line, record.GetSrcStatus());
    }
    if (vrxLogFieldSettings::GetLogBytesSent()) {
        next();
        const std::uint32_t bytes = record.GetSrcBytes();
        if (bytes == 0) {
            line.AppendChar('-');
        } else {
            AppendSigned(line, bytes);
        }
    }
    if (vrxLogFieldSettings::GetLogProtocolVersion()) {
        next();
        AppendText(line, record.GetSrcProtocol());
    }
    if (vrxLogFieldSettings::GetLogUserAgent()) {
        next();
        const char* agent = record.GetSrcUserAgent();
        if (HasNonBlank(agent)) {
            AppendPlussed(line, agent);
        } else {
            line.AppendChar('-');
        }
    }
    if (vrxLogFieldSettings::GetLogCookie()) {
        next();
        AppendCookieField(line, record.GetSrcInCookie());
    }
    if (vrxLogFieldSettings::GetLogReferer()) {
        next();
        AppendText(line, record.GetSrcReferrer());
    }
    if (vrxLogFieldSettings::GetLogKrvId() && vrxLogServerSettings::GetHostedModel()) {
        next();
        AppendText(line, record.GetSrcKRVId());
    }
    if (lineEnd) line.Append("\r\n");
}

void vrxLogRecord::GetLogFileKey(vrxRequestData& record, vrxStringBuffer& key, const vrxHitSettings& hitSettings) {
    if (!vrxLogServerSettings::GetHostedModel()) {
        key.Assign("NonHosted");
        return;
    }
    if (vrxServiceModelSettings::GetServiceModel()) {
        if (!vrxServiceModelSettings::GetSiteMapEnabled() ||
            (hitSettings.GetInSiteMap() && hitSettings.GetSchedulePriority() == vrxHitSettings::kStandardLag)) {
            key.Assign("StandardLag");
            return;
        }
    }
    record.CheckValidity();
    const char* id = record.GetSrcKRVId();
    if (id == nullptr) return;
    const std::size_t length = std::strlen(id);
    if (length == static_cast<std::size_t>(KRVIdLength())) {
        key.Assign(id);
        if (CheckKRVIdFormat(id) == KRVID_VALID) {
            for (char* c = key.GetText(); *c != '\0'; ++c) {
                if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
            }
        }
        return;
    }
    GetOldKRVIdKey(id, key);
}

int vrxLogRecord::GetLogKind(const vrxHitSettings& hitSettings) {
    if (HostedServiceSiteMap() && hitSettings.GetInSiteMap()) return hitSettings.GetSchedulePriority();
    return vrxLogFileController::kKindStandard;
}

bool vrxLogRecord::WriteLogRecord(vrxRequestData& record, vrxHitSettings& hitSettings, time_t* hitTimeOut) {
    std::optional<whException> ownFailure;
    time_t hitTime = 0;
    char buffer[kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    try {
        record.CheckValidity();
        const bool replay = vrxLogServerSettings::GetReplayInProgress();
        hitTime = replay ? record.GetSrcTime() : Now();
        FormatLogRecord(line, hitTime, record, true);

        const bool listed = HostedServiceSiteMap() && hitSettings.GetInSiteMap();
        if (!(listed && hitSettings.IsDecoupled())) {
            vrxFixedString64 key;
            GetLogFileKey(record, key, hitSettings);
            try {
                vrxLogFileControllerPool::Write(key.GetText(), hitTime, line.GetText(), line.GetLength(), hitTime,
                                                GetLogKind(hitSettings));
            } catch (whException& e) {
                // The realtime logs are files of their own: they still get the line.
                vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "WriteLogRecord"));
                ownFailure.emplace(e);
            }
        }
        if (listed) {
            char key[vrxRealtimeKeyList::kTextSize + 1];
            for (std::string_view realtime : hitSettings.GetRealtimeIds()) {
                try {
                    if (!replay && IsNewSecond(hitTime)) FormatLogRecord(line, hitTime, record, true);
                    const std::size_t n = realtime.size() < sizeof key - 1 ? realtime.size() : sizeof key - 1;
                    std::memcpy(key, realtime.data(), n);
                    key[n] = '\0';
                    vrxLogFileControllerPool::Write(key, hitTime, line.GetText(), line.GetLength(), 0,
                                                    vrxLogFileController::kKindRealtime);
                } catch (whException& e) {
                    // One realtime log that fails must not cost the others their line.
                    vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "WriteLogRecord"));
                }
            }
        }
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "WriteLogRecord"));
        throw;
    }
    if (ownFailure) throw *ownFailure;
    if (hitTimeOut != nullptr) *hitTimeOut = hitTime;
    return true;
}

void vrxLogRecord::CountHit(vrxRequestData& record, time_t hitTime) {
    const vrxHitSettings unlisted;
    vrxFixedString64 key;
    GetLogFileKey(record, key, unlisted);
    vrxHitCountControllerPool::GetHitCountController(key.GetText())->Increment(hitTime);
}

void vrxLogRecord::CountUnloggedHit() {
    vrxHitCountControllerPool::CountUnloggedHit(Now());
}
