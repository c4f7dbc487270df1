// vrxLogHelper's per-request stages: the two initialisations, the parsing of the tag's values
// into the record's page fields, the response fix-ups, and the raw-query look-ups that the
// cookie server needs before the query is parsed.
#include "vrxLogHelper.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "vrxCompactPolicyCodec.h"
#include "vrxCookie.h"
#include "vrxCookiePool.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxHitSettings.h"
#include "vrxLineBytes.h"
#include "vrxLogElementMap.h"
#include "vrxLogServerSettings.h"
#include "vrxParseMap.h"
#include "vrxParseMapPool.h"
#include "vrxQuickString.h"
#include "vrxRequest.h"
#include "vrxRequestData.h"
#include "vrxRequestPool.h"
#include "vrxServiceModelSettings.h"
#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxLogHelper";
constexpr const char* kInitialize = "Initialize(vrxRequestData&)";
constexpr const char* kNoScriptExpires = "Tue, 1 Jan 1980 01:01:01 GMT";
// The room the extra query text starts with (what the tag sent beyond the log elements, and
// the collector's values); it grows for a longer one and keeps that room for the thread's
// next hits.
constexpr std::uint32_t kExtraSize = 8192;
// A P3P header value: the policy's tokens and the reference URL.
constexpr std::uint32_t kP3PSize = 8192;
// The longest page value once escaped, as the log elements store one.
constexpr std::size_t kEscapedValueLength = 4095;
// The hit times a line's date and a log file's name can show: 1970-01-01 00:00:00 UTC to
// 9999-12-31 23:59:59 UTC.
constexpr long long kFirstReplayTime = 0;
constexpr long long kLastReplayTime = 253402300799;

const char kHex[] = "0123456789ABCDEF";

void AppendEscapedByte(vrxStringBuffer& out, unsigned char c) {
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
    out.Append(escape, 3);
}

// Leading blanks, an optional sign, then digits up to the first other character; saturates.
// `whole`, when given, says whether that was at least one digit and nothing after them.
long long ReadDecimal(const char* text, bool* whole = nullptr) {
    if (whole != nullptr) *whole = false;
    if (text == nullptr) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    const char* digits = text;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value < LLONG_MAX / 10) value = value * 10 + (*text - '0');
    }
    if (whole != nullptr) *whole = text != digits && *text == '\0';
    return negative ? -value : value;
}

std::int32_t ToInt32(long long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

// The value of the first place where "name=" stands in the raw query, byte for byte: out
// points at it and length runs to the next "&" or the end. False when there is none.
bool FindRawValue(const char* query, const char* name, const char*& out, std::size_t& length) {
    if (query == nullptr || *query == '\0' || name == nullptr || *name == '\0') return false;
    const std::size_t nameLength = std::strlen(name);
    for (const char* at = std::strstr(query, name); at != nullptr; at = std::strstr(at + 1, name)) {
        if (at[nameLength] != '=') continue;
        out = at + nameLength + 1;
        const char* end = std::strchr(out, '&');
        length = end != nullptr ? static_cast<std::size_t>(end - out) : std::strlen(out);
        return true;
    }
    return false;
}

// Reads a hexadecimal number as strtol does (blanks, sign, "0x"), from at most length bytes.
bool HexShares(const char* text, std::size_t length, std::uint32_t mask) {
    char copy[32];
    if (length >= sizeof copy) length = sizeof copy - 1;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    const long value = std::strtol(copy, nullptr, 16);
    return (static_cast<unsigned long>(value) & mask) != 0;
}

// An element's decoded value when it is present and not blank. Out of line: inlined into a
// caller, its local out-value misleads GCC's dangling-pointer check at -O3.
[[gnu::hot, gnu::noinline]] const char* Present(vrxParseMap& map, std::int32_t id) {
    const char* value = nullptr;
    return vrxLogElementMap::GetValue(map, id, value, true, false) ? value : nullptr;
}

using vrxLineBytes::BreaksTheLine;
using vrxLineBytes::HasByteBreakingTheLine;

bool HasByteBreakingTheLine(const char* text) {
    return HasByteBreakingTheLine(text, std::strlen(text));
}

// The rule for a value that goes into the log line, byte by byte: a blank (space, tab, CR, LF;
// CR LF as one) becomes "%20", any other control byte and DEL "%XX", every other byte stays.
class LineValueEscape {
public:
    // The text for the next byte of the value: empty for the LF of a CR LF.
    std::string_view Next(char c) {
        if (c == '\n' && m_afterCR) {
            m_afterCR = false;
            return {m_text, 0};  // never a null text: it is copied with memcpy
        }
        m_afterCR = c == '\r';
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return "%20";
        if (!BreaksTheLine(c)) {
            m_text[0] = c;
            return {m_text, 1};
        }
        const unsigned char byte = static_cast<unsigned char>(c);
        m_text[0] = '%';
        m_text[1] = kHex[byte >> 4];
        m_text[2] = kHex[byte & 0x0F];
        return {m_text, 3};
    }

private:
    char m_text[3] = {};
    bool m_afterCR = false;
};

// A page value with a byte that would end a field or the line, stored again escaped (cut at
// its limit, never inside an escape) as final text, so that no later decoding read turns an
// escape back into its byte; gives the escaped text. Out of line: its buffer would cost every
// call of Escaped a stack frame of that size.
[[gnu::noinline]] const char* StoreEscaped(vrxParseMap& map, std::int32_t id, const char* value) {
    char buffer[kEscapedValueLength + 1];
    std::size_t length = 0;
    LineValueEscape escape;
    for (const char* at = value; *at != '\0'; ++at) {
        const std::string_view text = escape.Next(*at);
        if (length + text.size() > kEscapedValueLength) break;
        std::memcpy(buffer + length, text.data(), text.size());
        length += text.size();
    }
    buffer[length] = '\0';
    const char* escaped = buffer;
    vrxLogElementMap::SetValue(map, id, &escaped, false);
    map.MarkDecoded(vrxLogElementMap::GetParamName(id));
    vrxLogElementMap::GetValue(map, id, value, false, true);
    return value;
}

// A page value as the log line takes it: the value itself, or when it holds a byte that would
// end a field or the line, the value escaped (StoreEscaped).
inline const char* Escaped(vrxParseMap& map, std::int32_t id, const char* value) {
    if (value == nullptr || !HasByteBreakingTheLine(value)) return value;
    return StoreEscaped(map, id, value);
}

// Appends the visitor cookie's value escaped like a page value, whole: the line's budget cuts
// it, as a piece of its own, when the line has no room for it.
[[gnu::noinline]] void AppendCookieValue(vrxStringBuffer& extra, const std::string& value) {
    LineValueEscape escape;
    for (const char c : value) {
        const std::string_view text = escape.Next(c);
        extra.Append(text.data(), static_cast<std::uint32_t>(text.size()));
    }
}

// The tag's other pairs reach the line as they came: each byte that would shift the fields or
// end the line is escaped as in a page value.
[[gnu::noinline]] void EscapeForLine(vrxStringBuffer& text) {
    thread_local vrxStringBuffer escaped(kExtraSize);
    escaped.Clear();
    LineValueEscape escape;
    for (std::uint32_t i = 0; i < text.GetLength(); ++i) {
        const std::string_view piece = escape.Next(text.GetText()[i]);
        escaped.Append(piece.data(), static_cast<std::uint32_t>(piece.size()));
    }
    text.Assign(escaped);
}

// As vrxLogHelper::AppendParam for a pair the collector writes itself, given with its "&"
// before it: one append of a known length.
template <std::size_t N>
void AppendOwnPair(vrxStringBuffer& text, const char (&pair)[N]) {
    const std::uint32_t skip = text.IsEmpty() ? 1 : 0;
    text.Append(pair + skip, static_cast<std::uint32_t>(N - 1) - skip);
}

bool AllDigits(const char* begin, const char* end) {
    if (begin == end) return false;
    for (; begin < end; ++begin) {
        if (*begin < '0' || *begin > '9') return false;
    }
    return true;
}

}  // namespace

void vrxLogHelper::Initialize(vrxRequestData& record) {
    vrxRequest* request = nullptr;
    try {
        record.CheckValidity();
        request = vrxRequestPool::GetRequest();
        request->Reset();
        vrxCookiePool::GetCookie()->Clear();
        vrxParseMapPool::GetParseMapReset();
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, kInitialize));
        if (request != nullptr) request->MarkInvalid();
        throw;
    }
}

void vrxLogHelper::Initialize(vrxRequestData& record, vrxHitSettings& hitSettings, bool report) {
    vrxRequest* request = nullptr;
    try {
        record.CheckValidity();
        RetrySiteListIfDue();
        request = vrxRequestPool::GetRequest();
        request->PostReadValidate(record, hitSettings, report);
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, kInitialize));
        if (request != nullptr) request->MarkInvalid();
        throw;
    }
}

[[gnu::hot]] bool vrxLogHelper::ParseRequest(vrxRequestData& record) {
    record.CheckValidity();
    record.SetKeptCookie(vrxRequestData::KeptCookie{0, 0});
    vrxRequest* request = vrxRequestPool::GetRequest();
    if (!request->IsValid()) return false;
    vrxCookie* cookie = vrxCookiePool::GetCookie();
    if (!cookie->IsValid() && !vrxLogServerSettings::GetLogInvalidHits()) return false;

    vrxParseMap& map = *vrxParseMapPool::GetParseMap();
    // The thread's own text, reused from hit to hit: the tag's other pairs may fill a whole
    // request line, and the line's budget, not this text, decides what of them is logged.
    thread_local vrxStringBuffer extraText(kExtraSize);
    vrxStringBuffer& extra = extraText;
    extra.Clear();
    const char* query = record.GetSrcURIQuery();
    // The extra text holds pieces of the query alone: a query with no byte that breaks the line
    // gives one with none.
    if (query != nullptr && *query != '\0' && vrxParseMap::ParseStringFindingBreaks(query, map, extra, '&', '=') &&
        HasByteBreakingTheLine(extra.GetText(), extra.GetLength())) {
        EscapeForLine(extra);
    }

    // Where the kept cookie's name and value stand in the extra text, if it is added.
    static constexpr std::uint32_t kKeptNameLength = sizeof "QZ.co_d=" - 1;
    std::uint32_t keptAt = 0;
    std::uint32_t keptEnd = 0;
    if (vrxLogServerSettings::GetTrackFirstTimeCookies() && !IsHitOptionSet(record, kHitOptionNoFirstVisit)) {
        if (Present(map, KRV_REDIRECT) != nullptr) {
            if (!cookie->IsNew() && !cookie->GetValue().empty()) {
                // The cookie the browser kept comes from the client: escaped like a page
                // value, so that it cannot shift the log fields.
                AppendOwnPair(extra, "&QZ.co_d=");
                keptAt = extra.GetLength() - kKeptNameLength;
                AppendCookieValue(extra, cookie->GetValue());
                keptEnd = extra.GetLength();
                record.SetSrcInCookie("-");
                AppendOwnPair(extra, "&QZ.co=Yes");
            } else {
                AppendOwnPair(extra, "&QZ.co=No");
            }
        } else if (!cookie->IsNew()) {
            AppendOwnPair(extra, "&QZ.co=Yes");
        }
    }

    if (vrxServiceModelSettings::HostedService() && vrxServiceModelSettings::GetTrackVisitors() &&
        !IsHitOptionSet(record, kHitOptionNoVisitorTracking) && !cookie->IsNew()) {
        char visitsBuffer[32];
        vrxQuickString visits(visitsBuffer, sizeof visitsBuffer);
        if (cookie->IsNewSessionVisit()) AppendParam(visits, "QZ.vt_s=1");
        if (cookie->IsNewDayVisit()) AppendParam(visits, "QZ.vt_d=1");
        if (!visits.IsEmpty()) AppendParam(extra, visits.GetText());
    }

    if (vrxLogServerSettings::GetEnableHeaderParams()) {
        const char* headers = record.GetHeaderParamBuffer();
        if (headers != nullptr && *headers != '\0') AppendParam(extra, headers);
    }
    if (keptEnd > 0) record.SetKeptCookie(vrxRequestData::KeptCookie{extra.GetLength() - keptAt, keptEnd - keptAt});

    if (const char* server = Present(map, KRV_SERVERIP)) {
        char address[256];
        if (StripServerPort(server, address, sizeof address)) {
            const char* stripped = address;
            vrxLogElementMap::SetValue(map, KRV_SERVERIP, &stripped, false);
            map.MarkDecoded(vrxLogElementMap::GetParamName(KRV_SERVERIP));
        }
    }

    if (!request->PostParseValidate(record, map)) return false;

    // A replayed client address becomes the visitor ID's and a field of the line, a replayed
    // time the line's date and its file's name: a value they cannot take makes the hit invalid
    // before any page field of the record is overwritten.
    const char* replayedClient = nullptr;
    const char* replayedTime = nullptr;
    long long replayTime = 0;
    if (vrxLogServerSettings::GetReplayInProgress()) {
        replayedClient = Present(map, KRV_CLIENTIP);
        if (replayedClient != nullptr && !vrxRequest::IsAddressText(replayedClient)) {
            request->Reject(record, "an invalid client address", replayedClient);
            return false;
        }
        replayedTime = Present(map, KRV_REPLAYDATE);
        if (replayedTime != nullptr) {
            // Read as far as it goes, "abc" would date the line 1970-01-01 00:00:00.
            bool whole = false;
            replayTime = ReadDecimal(replayedTime, &whole);
            if (!whole) {
                request->Reject(record, "a replay time that is not a decimal number", replayedTime);
                return false;
            }
            if (replayTime < kFirstReplayTime || replayTime > kLastReplayTime) {
                request->Reject(record, "a replay time outside 1970 to 9999", replayedTime);
                return false;
            }
        }
    }

    const char* method = Escaped(map, KRV_METHOD, Present(map, KRV_METHOD));
    const char* stem = Escaped(map, KRV_URI, Present(map, KRV_URI));
    const char* pageQuery = Escaped(map, KRV_QUERY, Present(map, KRV_QUERY));
    const char* protocol = Escaped(map, KRV_PROTOCOL, Present(map, KRV_PROTOCOL));
    record.SetSrcProtocol(protocol != nullptr ? protocol : "-");
    record.SetSrcRequest(method != nullptr ? method : "GET", stem != nullptr ? stem : "/",
                         pageQuery != nullptr ? pageQuery : "", extra.GetText());
    const char* referrer = Escaped(map, KRV_REFERRER, Present(map, KRV_REFERRER));
    record.SetSrcReferrer(referrer != nullptr ? referrer : "-");
    const char* user = Escaped(map, KRV_AUTHUSER, Present(map, KRV_AUTHUSER));
    record.SetSrcUserName(user != nullptr ? user : "-");
    const char* server = nullptr;
    if (!vrxLogElementMap::GetValue(map, KRV_SERVERIP, server, false, false)) server = nullptr;
    server = Escaped(map, KRV_SERVERIP, server);
    record.SetSrcServerIP(server != nullptr ? server : "-");

    const long long status = ReadDecimal(Present(map, KRV_STATUS));
    record.SetSrcStatus(status > 0 ? ToInt32(status) : 200);
    if (const char* bytes = Present(map, KRV_BYTES)) {
        const long long value = ReadDecimal(bytes);
        record.SetSrcBytes(value > 0 ? ToInt32(value) : 0);
    }
    if (replayedClient != nullptr) record.SetSrcClientIP(replayedClient);
    if (replayedTime != nullptr) record.SetSrcTime(static_cast<time_t>(replayTime));
    return true;
}

namespace {

// The P3P header of a hit, from the hit's own policy or the configured one. Apart from
// PerformFixup, so that a collector that sends none keeps this code off its hits' way.
[[gnu::noinline]] void AddP3P(vrxRequestData& record, vrxStringBuffer* p3p) {
    record.CheckValidity();
    const std::int32_t from = vrxLogServerSettings::GetP3PFrom();

    const bool fromHit = (from & vrxLogServerSettings::kP3PFromHit) != 0;
    const char* hitValue = fromHit ? Present(*vrxParseMapPool::GetParseMap(), KRV_P3P) : nullptr;
    if (hitValue != nullptr) {
        const char* comma = std::strchr(hitValue, ',');
        const std::size_t idLength =
            comma != nullptr ? static_cast<std::size_t>(comma - hitValue) : std::strlen(hitValue);
        const char* url = comma != nullptr ? comma + 1 : nullptr;
        const std::size_t urlLength = url != nullptr ? std::strlen(url) : 0;
        // A URL that is too short, or that would end the header or its quoted text, is
        // left out: the client wrote it.
        if (urlLength < 2 || std::strpbrk(url, "\r\n\"") != nullptr) url = nullptr;

        // Reused per thread, so that a looked-up policy costs no allocation per hit.
        thread_local std::string identifier;
        thread_local std::string policy;
        identifier.assign(hitValue, idLength);
        policy.clear();
        if (!identifier.empty() && !vrxCompactPolicyCodec::GetCachedPolicy(identifier, policy)) {
            if (vrxCompactPolicyCodec::IdentifierToCompactPolicy(identifier.c_str(), policy)) {
                vrxCompactPolicyCodec::CachePolicy(identifier, policy);
            } else {
                policy.clear();
            }
        }

        char buffer[kP3PSize];
        vrxQuickString value(buffer, sizeof buffer);
        if (!policy.empty() && policy.size() + 6 < sizeof buffer) {
            value.Append("CP=\"");
            value.Append(policy.c_str(), static_cast<std::uint32_t>(policy.size()));
            value.AppendChar('"');
        }
        if (url != nullptr && value.GetLength() + urlLength + 14 < sizeof buffer) {
            if (!value.IsEmpty()) value.AppendChar(',');
            value.Append("policyref=\"");
            value.Append(url, static_cast<std::uint32_t>(urlLength));
            value.AppendChar('"');
        }
        if (value.IsEmpty()) return;
        if (p3p != nullptr) {
            p3p->Assign(value.GetText());
        } else {
            record.SetSrcOutHeader("P3P", value.GetText());
        }
        return;
    }
    if ((from & vrxLogServerSettings::kP3PFromGlobal) != 0) {
        const std::string& configured = vrxLogServerSettings::GetP3P();
        if (p3p != nullptr) {
            p3p->Assign(configured.c_str());
        } else {
            record.SetSrcOutHeader("P3P", configured.c_str());
        }
    }
}

}  // namespace

[[gnu::hot]] void vrxLogHelper::PerformFixup(vrxRequestData& record, vrxStringBuffer* p3p) {
    try {
        if (record.IsNoScriptHit()) {
            record.CheckValidity();
            record.SetSrcExpires(kNoScriptExpires);
        }
        if (!vrxLogServerSettings::GetIssueP3P()) return;
        AddP3P(record, p3p);
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "PerformFixup(vrxRequestData&)"));
        throw;
    }
}

namespace {

// IsHitOptionSet where the options are taken from the hit. Out of line: most configurations
// take none, and every hit asks several times.
[[gnu::noinline]] bool HitOptionSetByHit(vrxRequestData& record, vrxHitOption option) {
    if (const char* value = Present(*vrxParseMapPool::GetParseMap(), KRV_CFG)) {
        return HexShares(value, std::strlen(value), option);
    }
    record.CheckValidity();
    const char* raw = nullptr;
    std::size_t length = 0;
    if (!FindRawValue(record.GetSrcURIQuery(), vrxLogElementMap::GetParamName(KRV_CFG), raw, length)) return false;
    return HexShares(raw, length, option);
}

}  // namespace

[[gnu::hot]] bool vrxLogHelper::IsHitOptionSet(vrxRequestData& record, vrxHitOption option) {
    return vrxLogServerSettings::GetCfgByHit() && HitOptionSetByHit(record, option);
}

bool vrxLogHelper::HasRedirectParam(vrxRequestData& record) {
    record.CheckValidity();
    const char* raw = nullptr;
    std::size_t length = 0;
    return FindRawValue(record.GetSrcURIQuery(), vrxLogElementMap::GetParamName(KRV_REDIRECT), raw, length) &&
           length > 0;
}

bool vrxLogHelper::GetKrvdatTime(vrxRequestData& record, std::uint32_t& seconds) {
    record.CheckValidity();
    const char* raw = nullptr;
    std::size_t length = 0;
    if (!FindRawValue(record.GetSrcURIQuery(), "krvdat", raw, length) || length == 0) return false;
    // Milliseconds: the last three digits go.
    const std::size_t digits = length > 3 ? length - 3 : (length == 3 ? 0 : length);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits && raw[i] >= '0' && raw[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(raw[i] - '0');
        if (value > UINT32_MAX) {
            value = UINT32_MAX;
            break;
        }
    }
    seconds = static_cast<std::uint32_t>(value);
    return true;
}

void vrxLogHelper::AppendParam(vrxStringBuffer& text, const char* parameter) {
    if (!text.IsEmpty()) text.AppendChar('&');
    text.Append(parameter);
}

void vrxLogHelper::AppendHeaderParam(vrxStringBuffer& text, const char* name, const char* value) {
    if (!text.IsEmpty()) text.AppendChar('&');
    text.Append("QZ.hdr.");
    text.Append(name);
    text.AppendChar('=');
    for (const char* at = value; at != nullptr && *at != '\0'; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        switch (c) {
            case ' ': text.AppendChar('+'); break;
            case '"':
            case '%':
            case '&':
            case ',':
            case ';':
            case '=': AppendEscapedByte(text, c); break;
            default:
                // A tab would shift the log fields, a CR or LF of a folded header split the line.
                if (c < 0x20 || c == 0x7F) {
                    AppendEscapedByte(text, c);
                } else {
                    text.AppendChar(static_cast<char>(c));
                }
        }
    }
}

bool vrxLogHelper::StripServerPort(const char* address, char* out, std::uint32_t size) {
    if (address == nullptr || out == nullptr || size == 0) return false;
    const char* colon = std::strrchr(address, ':');
    if (colon == nullptr || !AllDigits(colon + 1, colon + std::strlen(colon))) return false;
    const char* begin = address;
    const char* end = colon;
    if (*address == '[') {
        // "[v6]:port": the address between the brackets.
        if (colon == address || colon[-1] != ']') return false;
        begin = address + 1;
        end = colon - 1;
        if (begin == end) return false;
    } else {
        // "a.b.c.d:port": four groups of digits.
        int dots = 0;
        const char* group = address;
        for (const char* at = address; at <= colon; ++at) {
            if (at == colon || *at == '.') {
                if (!AllDigits(group, at)) return false;
                if (at != colon) ++dots;
                group = at + 1;
            }
        }
        if (dots != 3) return false;
    }
    const std::size_t length = static_cast<std::size_t>(end - begin);
    if (length + 1 > size) return false;
    std::memcpy(out, begin, length);
    out[length] = '\0';
    return true;
}
