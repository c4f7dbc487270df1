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
#include "vrxRepeatReport.h"
#include "vrxRequestData.h"
#include "vrxServiceModelSettings.h"
#include "vrxStringBuffer.h"
#include "vrxStringView.h"
#include "vrxTimeFuncs.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxLogRecord";

// A log write that fails fails again for the next hits until its cause is mended: one report
// a minute per cause, with the count.
vrxRepeatReport& WriteFailures() {
    static vrxRepeatReport* const reports = new vrxRepeatReport;  // outlives late writers
    return *reports;
}
constexpr vrxMessageText kBufferExceeded{1000, "%s"};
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

// The clock that dates hits; replaced only by tests, while no hit is written.
std::atomic<time_t (*)()> s_clock{nullptr};

time_t Now() {
    time_t (*clock)() = s_clock.load(std::memory_order_relaxed);
    return clock != nullptr ? clock() : time(nullptr);
}

// Builds a line straight into a character buffer: one check of the room per piece, instead of
// a string's at every character. A piece that does not fit marks the line as too long.
class LineWriter {
public:
    LineWriter(char* buffer, std::size_t size) : m_begin(buffer), m_at(buffer), m_end(buffer + size) {}

    void Text(const char* text, std::size_t length) {
        if (length > Room()) {
            m_overflow = true;
            return;
        }
        std::memcpy(m_at, text, length);
        m_at += length;
    }
    void Text(const char* text) {
        if (text != nullptr) Text(text, std::strlen(text));
    }
    void Char(char c) { Text(&c, 1); }
    // A text, or "-" when there is none.
    void TextOrDash(const char* text) { Text(text != nullptr && *text != '\0' ? text : "-"); }
    // The value's decimal digits, at least `width` of them.
    void Number(long long value, int width = 1) {
        char text[24];
        int at = sizeof text;
        const bool negative = value < 0;
        unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            text[--at] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0 || static_cast<int>(sizeof text) - at < width);
        if (negative) text[--at] = '-';
        Text(text + at, sizeof text - at);
    }
    // Text with every space, tab, CR and LF as "+", so that the value stays one field of one line
    // (a folded header can bring a line end).
    void Plussed(const char* text, std::size_t length) {
        char* const from = m_at;
        Text(text, length);
        if (!m_overflow) PlusBlanks(from);
    }
    // The Cookie header without the visitor-tracking cookies, taken out in place.
    void CookieField(const char* cookie) {
        if (cookie == nullptr || *cookie == '\0' || std::strcmp(cookie, "-") == 0) {
            Char('-');
            return;
        }
        const std::size_t length = std::strlen(cookie);
        if (length + 1 > Room()) {
            m_overflow = true;
            return;
        }
        char* const from = m_at;
        std::memcpy(from, cookie, length + 1);
        ExtractCookie(from, vrxLogServerSettings::GetTrackVisitorsCookieName().c_str());
        ExtractCookie(from, vrxServiceModelSettings::GetTrackVisitorsSessionCookieName().c_str());
        ExtractCookie(from, vrxServiceModelSettings::GetTrackVisitorsDailyCookieName().c_str());
        const std::size_t left = std::strlen(from);
        if (left == 0) {
            Char('-');
            return;
        }
        m_at += left;
        PlusBlanks(from);
    }

    bool Overflowed() const { return m_overflow; }
    std::size_t Length() const { return static_cast<std::size_t>(m_at - m_begin); }

private:
    std::size_t Room() const { return static_cast<std::size_t>(m_end - m_at); }
    void PlusBlanks(char* from) {
        for (char* c = from; c < m_at; ++c) {
            if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') *c = '+';
        }
    }

    char* const m_begin;
    char* m_at;
    char* const m_end;
    bool m_overflow = false;
};

bool HasNonBlank(const char* text) {
    for (; text != nullptr && *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t') return true;
    }
    return false;
}

void WriteDate(LineWriter& out, const struct tm& t) {
    out.Number(t.tm_year + 1900, 2);
    out.Char('-');
    out.Number(t.tm_mon + 1, 2);
    out.Char('-');
    out.Number(t.tm_mday, 2);
}

void WriteTime(LineWriter& out, const struct tm& t) {
    out.Number(t.tm_hour, 2);
    out.Char(':');
    out.Number(t.tm_min, 2);
    out.Char(':');
    out.Number(t.tm_sec, 2);
}

// The UTC calendar date and time of a time, computed here: the C library's conversion takes a
// process-wide lock on every call, which every hit would queue behind. False before 1970.
bool BreakDownUtc(time_t value, struct tm& out) {
    if (value < 0) return false;
    const long long days = value / 86400;
    const long long seconds = value % 86400;
    // Days since 0000-03-01 in 400-year eras, March first so that the leap day ends a year.
    const long long z = days + 719468;
    const long long era = z / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    out = tm{};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_mday = static_cast<int>(day);
    out.tm_hour = static_cast<int>(seconds / 3600);
    out.tm_min = static_cast<int>(seconds / 60 % 60);
    out.tm_sec = static_cast<int>(seconds % 60);
    out.tm_wday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
    return true;
}

}  // namespace

void vrxLogRecord::SetClockForTesting(time_t (*clock)()) {
    s_clock.store(clock, std::memory_order_relaxed);
}

void vrxLogRecord::FormatDate(const struct tm& t, vrxStringBuffer& out) {
    char text[32];
    LineWriter writer(text, sizeof text);
    WriteDate(writer, t);
    out.Append(text, static_cast<std::uint32_t>(writer.Length()));
}

void vrxLogRecord::FormatTime(const struct tm& t, vrxStringBuffer& out) {
    char text[32];
    LineWriter writer(text, sizeof text);
    WriteTime(writer, t);
    out.Append(text, static_cast<std::uint32_t>(writer.Length()));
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
    char buffer[kLineBufferSize];
    LineWriter out(buffer, sizeof buffer - 1);
    struct tm t {};
    const bool dated = BreakDownUtc(hitTime, t);
    // One blank between fields, also around an empty one; none before the first.
    bool first = true;
    auto next = [&out, &first]() {
        if (!first) out.Char(' ');
        first = false;
    };
    if (vrxLogFieldSettings::GetLogDate()) {
        next();
        if (dated) WriteDate(out, t);
    }
    if (vrxLogFieldSettings::GetLogTime()) {
        next();
        if (dated) WriteTime(out, t);
    }
    if (vrxLogFieldSettings::GetLogClientIp()) {
        next();
        out.Text(record.GetSrcClientIP());
    }
    if (vrxLogFieldSettings::GetLogUserName()) {
        next();
        out.Text(record.GetSrcUserName());
    }
    if (vrxLogFieldSettings::GetLogServerIp()) {
        next();
        out.Text(record.GetSrcServerIP());
    }
    if (vrxLogFieldSettings::GetLogMethod()) {
        next();
        out.Text(record.GetSrcMethod());
    }
    if (vrxLogFieldSettings::GetLogUriStem()) {
        next();
        out.TextOrDash(record.GetSrcURIStem());
    }
    if (vrxLogFieldSettings::GetLogUriQuery()) {
        next();
        out.TextOrDash(record.GetSrcURIQuery());
    }
    if (vrxLogFieldSettings::GetLogHttpStatus()) {
        next();
        out.Number(record.GetSrcStatus());
    }
    if (vrxLogFieldSettings::GetLogBytesSent()) {
        next();
        const std::uint32_t bytes = record.GetSrcBytes();
        if (bytes == 0) {
            out.Char('-');
        } else {
            out.Number(bytes);
        }
    }
    if (vrxLogFieldSettings::GetLogProtocolVersion()) {
        next();
        out.Text(record.GetSrcProtocol());
    }
    if (vrxLogFieldSettings::GetLogUserAgent()) {
        next();
        const char* agent = record.GetSrcUserAgent();
        if (HasNonBlank(agent)) {
            out.Plussed(agent, std::strlen(agent));
        } else {
            out.Char('-');
        }
    }
    if (vrxLogFieldSettings::GetLogCookie()) {
        next();
        out.CookieField(record.GetSrcInCookie());
    }
    if (vrxLogFieldSettings::GetLogReferer()) {
        next();
        out.Text(record.GetSrcReferrer());
    }
    if (vrxLogFieldSettings::GetLogKrvId() && vrxLogServerSettings::GetHostedModel()) {
        next();
        out.Text(record.GetSrcKRVId());
    }
    if (lineEnd) out.Text("\r\n", 2);
    if (out.Overflowed()) {
        throw whException(kClassName, "FormatLogRecord()", __FILE__, __LINE__,
                          vrxFormattedMessage(kBufferExceeded, "Exceeded an internal buffer size"));
    }
    // The caller's buffer refuses a line longer than it holds, with the same error.
    line.Append(buffer, static_cast<std::uint32_t>(out.Length()));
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
    if (vrxServiceModelSettings::HostedSiteMap() && hitSettings.GetInSiteMap()) {
        return hitSettings.GetSchedulePriority();
    }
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

        const bool listed = vrxServiceModelSettings::HostedSiteMap() && hitSettings.GetInSiteMap();
        if (!(listed && hitSettings.IsDecoupled())) {
            vrxFixedString64 key;
            GetLogFileKey(record, key, hitSettings);
            try {
                vrxLogFileControllerPool::Write(key.GetText(), hitTime, line.GetText(), line.GetLength(), hitTime,
                                                GetLogKind(hitSettings));
            } catch (whException& e) {
                // The realtime logs are files of their own: they still get the line.
                WriteFailures().ProcessException(e, vrxMethodContext(kClassName, "WriteLogRecord"));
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
                    WriteFailures().ProcessException(e, vrxMethodContext(kClassName, "WriteLogRecord"));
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
