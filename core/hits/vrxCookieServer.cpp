/*
 * The cookie server decides for each hit whether the visitor cookie is left alone, issued or
 * reissued, writes its Set-Cookie text and the visitor-tracking cookies, and for a first visit
 * builds a redirect back to the same stem. ProcessCookie applies its refusals in order, then takes
 * the thread's cookie from vrxCookiePool, clears it and fills it from the Cookie header.
 * BuildRedirect runs BuildRedirectURL and then BuildRedirectResponse on the record's redirect
 * buffer; for the non-Apache form, the first sizes that buffer for everything the second appends,
 * so the two must change together. That pooled cookie is shared by all these calls:
 * SetSiteCookiePath sets its path before IssueCookie writes it.
 */
#include "vrxCookieServer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vrxCookie.h"
#include "vrxCookieHelper.h"
#include "vrxCookiePool.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxHitDetails.h"
#include "vrxHitSettings.h"
#include "vrxLogHelper.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxQuickString.h"
#include "vrxRequestData.h"
#include "vrxServiceModelSettings.h"
#include "vrxStringBuffer.h"
#include "vrxTimeFuncs.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxCookieServer";
constexpr const char* kDomain = "; domain=";
constexpr const char* kSecure = "; secure";
constexpr const char* kPath = "; path=";
// Sizes the expiry part of a Set-Cookie text; never written.
constexpr const char* kExpiresTemplate = "; expires=Ddd, dd-Mmm-yyyy hh:mm:ss GMT";
// Goes between the stem and the original query; its trailing "&" is why a leading "&" of the query
// is dropped.
constexpr const char* kRedirectParam = "?krvredirect=1&";
// Longest part of a site's cookie path after its "/".
constexpr std::size_t kSitePathLength = 509;
// A visitor ID: the address, "-", two 32-bit numbers with "." between; signed: "::" and 32.
constexpr std::size_t kVisitorIdExtra = 1 + 10 + 1 + 10 + 2 + 32;
// The P3P value of a redirect, as PerformFixup builds it.
constexpr std::uint32_t kP3PSize = 8192;
// Upper-case digits for the %XX escapes of AppendEscapedQuery.
constexpr const char kHex[] = "0123456789ABCDEF";

bool HasText(const char* text) {
    return text != nullptr && *text != '\0';
}

std::size_t Length(const char* text) {
    return text != nullptr ? std::strlen(text) : 0;
}

// Reports a refusal with the hit's details (they arrive escaped).
[[gnu::cold]] void ReportWithHitDetails(const vrxMessageDef& message, vrxRequestData& record) {
    if (!vrxDebugLog::IsLogLevel(1)) return;
    std::string details;
    AppendHitDetails(record, details);
    vrxDebugLog::LogMessageRaw(message, details.c_str());
}

// "; expires=Ddd, dd-Mmm-yyyy hh:mm:ss GMT" of a time; false, with nothing written, when the
// time has no UTC date.
bool AppendExpires(vrxStringBuffer& text, time_t when) {
    struct tm t {};
    // Negative times and years past 9999 are refused, so the four-digit year keeps the text within
    // the template's 39 characters.
    if (when < 0 || GmTimeSafe(when, &t) == nullptr || t.tm_year + 1900 > 9999) return false;
    char part[64];
    const int n = std::snprintf(
        part, sizeof part, "; expires=%s, %.2d-%s-%.2d %.2d:%.2d:%.2d GMT", vrxTimeFuncs::GetDayName(t.tm_wday),
        t.tm_mday, vrxTimeFuncs::GetMonthName(t.tm_mon + 1), t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    // A failed or truncated format appends nothing, so the caller can try another time or leave a
    // session cookie.
    if (n <= 0 || n >= static_cast<int>(sizeof part)) return false;
    text.Append(part, static_cast<std::uint32_t>(n));
    return true;
}

// A stem the browser may be sent back to on this server: at least 3 characters, exactly one
// "/" in front (two would name another host), and no "\" or control byte (which could turn it
// into another host or split the response).
bool IsRedirectableStem(const char* stem) {
    // "/a" is too short, "//host/x" names another host and is refused, and "/x.gif" passes.
    if (stem == nullptr || std::strlen(stem) < 3 || stem[0] != '/' || stem[1] == '/') return false;
    for (const char* at = stem; *at != '\0'; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::size_t CookieSize(std::size_t name, std::size_t value, std::size_t domain, bool secure, bool includePath,
                       std::size_t path) {
    // The name, the value, "=" (the 1) and the 39-character expiry template; the final 1 is the
    // terminator. A 3-character name with a 20-character value and no attributes gives 3+20+39+1+1
    // = 64.
    std::size_t size = name + value + std::strlen(kExpiresTemplate) + 1;
    if (domain > 0) size += std::strlen(kDomain) + domain;
    if (secure) size += std::strlen(kSecure);
    if (includePath) size += std::strlen(kPath) + path;
    return size + 1;
}

// A configured expiry attribute longer than the template still fits.
std::size_t ExpiresRoom() {
    // The 2 is the "; " IssueCookie writes before a configured attribute; only its excess over the
    // template is added, so a 50-character attribute adds 52-39 = 13.
    const std::size_t expires = vrxCookieSettings::GetExpiresAttribute().size() + 2;
    return expires > std::strlen(kExpiresTemplate) ? expires - std::strlen(kExpiresTemplate) : 0;
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The query as the Location carries it: control bytes (CR and LF among them) escaped.
std::size_t EscapedQueryLength(const char* query) {
    std::size_t length = 0;
    for (const char* at = query; at != nullptr && *at != '\0'; ++at) {
        // Must count exactly what AppendEscapedQuery writes, since BuildRedirectURL sizes the
        // buffer from it: 3 for each %XX, 1 for any other byte.
        length += IsControl(static_cast<unsigned char>(*at)) ? 3 : 1;
    }
    return length;
}

void AppendEscapedQuery(vrxStringBuffer& text, const char* query) {
    for (const char* at = query; at != nullptr && *at != '\0'; ++at) {
        const unsigned char c = static_cast<unsigned char>(*at);
        if (IsControl(c)) {
            const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
            text.Append(escape, 3);
        } else {
            text.AppendChar(static_cast<char>(c));
        }
    }
}

}  // namespace

// Each refusal returns before the pooled cookie is touched; errors are reported and mark the
// cookie invalid instead of passing on, so the hit goes on without a cookie.
void vrxCookieServer::ProcessCookie(vrxRequestData& record, vrxHitSettings& hitSettings, bool allowRedirect) {
    vrxCookie* cookie = nullptr;
    try {
        record.CheckValidity();
        if (!vrxCookieSettings::GetEnabled()) return;
        if (vrxLogHelper::IsHitOptionSet(record, kHitOptionNoCookies)) return;
        if (vrxServiceModelSettings::HostedSiteMap() && hitSettings.GetInSiteMap() &&
            !hitSettings.AreCookiesEnabled()) {
            return;
        }
        if (vrxCookieSettings::GetSecure() && !record.IsSrcSecure()) {
            ReportWithHitDetails(MESS_COOKIE_CONNECTION_NOT_SECURE, record);
            return;
        }
        const char* header = record.GetSrcInCookie();
        const bool hasHeader = HasText(header);
        // Tested only when the header has text, because GetOptOutCookie throws for an empty one.
        if (vrxCookieSettings::GetUseOptOutCookie() && hasHeader && vrxCookieHelper::GetOptOutCookie(header)) return;
        if (!CheckCookiePath(record)) {
            ReportWithHitDetails(MESS_COOKIE_PATH_BAD, record);
            return;
        }

        cookie = vrxCookiePool::GetCookie();
        // The cookie serves every hit of the thread, so it is cleared first; a value and visit
        // flags from an earlier hit would otherwise remain.
        cookie->Clear();
        if (hasHeader) cookie->Populate(header);

        const bool firstVisitRedirect = vrxLogServerSettings::GetTrackFirstTimeCookies() &&
                                        !vrxLogHelper::IsHitOptionSet(record, kHitOptionNoFirstVisit) && allowRedirect;
        bool reissued = false;
        if (cookie->IsNew()) {
            // With the redirect parameter present this is the returning hit of a redirect, and the
            // browser still has no cookie, so one is issued below.
            if (firstVisitRedirect && !vrxLogHelper::HasRedirectParam(record)) {
                // Not issued now: the redirect sets it, and the returning hit shows whether the
                // browser kept it.
                record.SetRedirectPending(true);
                return;
            }
        } else {
            // Only version 2 and above is validated. A bad value is either left alone, or taken
            // out of the logged header and replaced by a new value marked invalid, so the log
            // shows it was reissued.
            if (vrxCookieSettings::GetValidateCookie() && cookie->GetVersion() >= 2 && !cookie->Validate(record)) {
                if (!vrxCookieSettings::GetReissueBadCookie()) return;
                vrxCookieHelper::RemoveCookie(cookie->GetName().c_str(), record, ';', '=');
                cookie->Clear();
                cookie->SetNew(true);
                cookie->SetValid(false);
                reissued = true;
            } else {
                // A valid existing cookie is never reissued; in the hosted service only the
                // tracking cookies may be sent.
                if (vrxServiceModelSettings::HostedService() && vrxServiceModelSettings::GetTrackVisitors() &&
                    !vrxLogHelper::IsHitOptionSet(record, kHitOptionNoVisitorTracking)) {
                    SetSiteCookiePath(record, *cookie);
                    SetVisitorTrackingCookies(record, *cookie, hitSettings);
                }
                return;
            }
        }

        if (vrxServiceModelSettings::HostedService()) SetSiteCookiePath(record, *cookie);
        IssueCookie(record, *cookie, true);
        // The new text is the one IssueCookie stored with setHeader true.
        if (reissued) vrxDebugLog::LogMessage(MESS_COOKIE_REISSUED, record.GetSrcOutCookie());
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ProcessCookie()"));
        // Still null when the failure came before the pool was asked.
        if (cookie != nullptr) cookie->SetValid(false);
    } catch (...) {
        std::fputs("Unknown exception caught in vrxCookieServer::ProcessCookie()\n", stderr);
        if (cookie != nullptr) cookie->SetValid(false);
    }
}

[[gnu::noinline]] bool vrxCookieServer::BuildRedirect(vrxRequestData& record, bool apache) {
    try {
        // The response is built only once the URL is in the buffer.
        return BuildRedirectURL(record, apache) && BuildRedirectResponse(record, apache);
    } catch (...) {
        // The host answers with the plain image instead; the failing part reported itself.
        return false;
    }
}

bool vrxCookieServer::BuildRedirectURL(vrxRequestData& record, bool apache) {
    record.CheckValidity();
    const char* stem = record.GetSrcOrigURIStem();
    if (!IsRedirectableStem(stem)) return false;
    const char* query = record.GetSrcOrigURIQuery();
    // Skipped so the "&" that ends kRedirectParam is not doubled.
    if (query != nullptr && *query == '&') ++query;

    std::size_t size = std::strlen(stem) + std::strlen(kRedirectParam) + EscapedQueryLength(query) + 1;
    // For Apache the buffer holds only the URL, which becomes the Location header; the cookie goes
    // through the record instead.
    if (!apache) {
        // The header block around the URL: what BuildRedirectResponse appends, with room for
        // the longest cookie this hit can be issued and the longest P3P value.
        const vrxCookie& cookie = *vrxCookiePool::GetCookie();
        // The value is not generated yet, so its room comes from the client address and the
        // longest shape of a visitor ID.
        const std::size_t valueRoom = Length(record.GetSrcClientIP()) + kVisitorIdExtra;
        // In the hosted service SetSiteCookiePath will set a path of up to 1 + 509 characters;
        // otherwise the cookie's current path is used.
        const std::size_t pathRoom =
            vrxServiceModelSettings::HostedService() ? 1 + kSitePathLength : cookie.GetPath().size();
        size += std::strlen("Location: ") + std::strlen("\r\nContent-Length: 0\r\n") + std::strlen("Set-Cookie: ") +
                CookieSize(cookie.GetName().size(), valueRoom, cookie.GetDomain().size(), cookie.IsSecure(),
                           cookie.IsIncludePath(), pathRoom) +
                ExpiresRoom() + std::strlen("\r\nP3P: ") + kP3PSize + std::strlen("\r\n\r\n");
    }
    // The size also covers a configured expiry attribute longer than the template (ExpiresRoom),
    // as GetCookieSize does.
    char* buffer = record.AllocRedirectBuffer(size);
    if (buffer == nullptr) return false;
    vrxQuickString text(buffer, static_cast<std::uint32_t>(size));
    if (!apache) text.Append("Location: ");
    text.Append(stem);
    text.Append(kRedirectParam);
    AppendEscapedQuery(text, query);
    return true;
}

bool vrxCookieServer::BuildRedirectResponse(vrxRequestData& record, bool apache) {
    record.CheckValidity();
    char* buffer = record.GetRedirectBuffer();
    if (buffer == nullptr) return false;
    const std::size_t used = std::strlen(buffer);
    const std::size_t capacity = record.GetRedirectBufferSize();
    // No room for even the terminator after the URL.
    if (capacity <= used) return false;
    vrxCookie& cookie = *vrxCookiePool::GetCookie();

    if (apache) {
        if (vrxServiceModelSettings::HostedService()) SetSiteCookiePath(record, cookie);
        IssueCookie(record, cookie, true);
        // The Set-Cookie header was set by IssueCookie (setHeader true); the URL already in the
        // buffer becomes Location.
        record.SetSrcOutHeader("Location", buffer);
        record.SetNoScriptHit(false);
        vrxLogHelper::PerformFixup(record, nullptr);
        return true;
    }

    vrxQuickString text(buffer, static_cast<std::uint32_t>(capacity), static_cast<std::uint32_t>(used));
    text.Append("\r\nContent-Length: 0\r\n");
    if (vrxServiceModelSettings::HostedService()) SetSiteCookiePath(record, cookie);
    // With setHeader false the text stays in the record's out-cookie buffer and is copied into
    // this header block.
    IssueCookie(record, cookie, false);
    const char* setCookie = record.GetOutCookieBuffer();
    // The header block is still ended, but false tells BuildRedirect to fall back to the plain
    // image.
    if (!HasText(setCookie)) {
        text.Append("\r\n");
        return false;
    }
    text.Append("Set-Cookie: ");
    text.Append(setCookie);
    text.Append("\r\n");
    record.SetNoScriptHit(false);
    // Its size equals kP3PSize, the room BuildRedirectURL reserved for it.
    char p3pBuffer[kP3PSize];
    vrxQuickString p3p(p3pBuffer, sizeof p3pBuffer);
    vrxLogHelper::PerformFixup(record, &p3p);
    if (!p3p.IsEmpty()) {
        text.Append("P3P: ");
        text.Append(p3p);
        text.Append("\r\n");
    }
    text.Append("\r\n");
    return true;
}

bool vrxCookieServer::CheckCookiePath(vrxRequestData& record) {
    if (vrxServiceModelSettings::HostedService()) return true;
    const std::string& path = vrxCookieSettings::GetPath();
    const char* stem = record.GetSrcURIStem();
    // A case-insensitive prefix match of the stem on the configured path; an empty path matches
    // any stem, and a null stem never matches.
    return stem != nullptr && std::strlen(stem) >= path.size() && strncasecmp(stem, path.c_str(), path.size()) == 0;
}

[[gnu::noinline]] void vrxCookieServer::SetSiteCookiePath(vrxRequestData& record, vrxCookie& cookie) {
    const char* item = record.GetSrcOrigPath();
    // Falls back to the KRV ID when the hit has no original path.
    if (!HasText(item)) item = record.GetSrcKRVId();
    char path[1 + kSitePathLength + 1];
    path[0] = '/';
    // The buffer holds "/", up to 509 characters and the terminator, the room BuildRedirectURL
    // reserves for a hosted path.
    BoundedCopy(path + 1, item, kSitePathLength + 1);
    cookie.SetPath(path);
}

[[gnu::noinline]] void vrxCookieServer::IssueCookie(vrxRequestData& record, vrxCookie& cookie, bool setHeader) {
    record.CheckValidity();
    // Generated first because the buffer size depends on the new value's length.
    cookie.Generate(record.GetSrcClientIP());
    const std::size_t size = GetCookieSize(cookie);
    char* buffer = record.AllocOutCookieBuffer(size);
    // Without a buffer (memory exhausted) the hit simply goes without a cookie.
    if (buffer == nullptr) return;
    vrxQuickString text(buffer, static_cast<std::uint32_t>(size));
    text.Append(cookie.GetName().c_str());
    text.AppendChar('=');
    text.Append(cookie.GetValue().c_str());

    // A hit without visitor tracking always gets a session cookie, with no expiry attribute.
    const std::int32_t type = vrxLogHelper::IsHitOptionSet(record, kHitOptionNoVisitorTracking)
                                  ? vrxCookieSettings::ExpirationNone
                                  : cookie.GetExpirationType();
    if (type == vrxCookieSettings::ExpirationSeconds) {
        const time_t seconds = cookie.GetExpirationSeconds();
        // Past the range of a date even from now: a cookie for the session only.
        if (!AppendExpires(text, record.GetSrcTime() + seconds)) AppendExpires(text, time(nullptr) + seconds);
    } else if (type == vrxCookieSettings::ExpirationDate) {
        const std::string& expires = vrxCookieSettings::GetExpiresAttribute();
        if (!expires.empty()) {
            text.Append("; ");
            text.Append(expires.c_str());
        }
    }
    AppendCookieAttributes(cookie, text);
    if (setHeader) record.SetSrcOutCookie(buffer);
}

[[gnu::noinline]] void vrxCookieServer::SetVisitorTrackingCookies(vrxRequestData& record, vrxCookie& cookie,
                                                                  vrxHitSettings& hitSettings) {
    // Reset so that a hit whose browser already holds both cookies reports neither as a new visit.
    cookie.SetNewSessionVisit(false);
    cookie.SetNewDayVisit(false);
    const char* header = record.GetSrcInCookie();
    std::uint32_t clientTime = 0;
    // The session and daily cookies are sent only when the client time can be read.
    if (vrxLogHelper::GetKrvdatTime(record, clientTime)) {
        const std::string& session = vrxServiceModelSettings::GetTrackVisitorsSessionCookieName();
        if (!vrxCookieHelper::ContainsCookie(header, session.c_str())) {
            // Expiry 0 writes no expires attribute, making a session cookie that ends with the
            // browser session.
            AddTrackingCookie(record, cookie, session.c_str(), "1", 0);
            cookie.SetNewSessionVisit(true);
        }
        const std::string& daily = vrxServiceModelSettings::GetTrackVisitorsDailyCookieName();
        if (!vrxCookieHelper::ContainsCookie(header, daily.c_str())) {
            std::int32_t zone = 0;
            if (vrxServiceModelSettings::GetSiteMapEnabled() && hitSettings.GetInSiteMap() &&
                !hitSettings.GetTimezone().IsEmpty()) {
                // The site's zone offset in whole hours, used by GetDailyCookieExpiry.
                zone = vrxHitSettings::DecimalValue(hitSettings.GetTimezone().GetText());
            }
            AddTrackingCookie(record, cookie, daily.c_str(), "1", GetDailyCookieExpiry(clientTime, zone));
            cookie.SetNewDayVisit(true);
        }
    }
    const std::string& old = vrxLogServerSettings::GetTrackVisitorsCookieName();
    // Expiry 1 writes a date in 1970, in the past, so a browser that still holds the old cookie
    // drops it.
    if (vrxCookieHelper::ContainsCookie(header, old.c_str())) AddTrackingCookie(record, cookie, old.c_str(), "1", 1);
}

void vrxCookieServer::AddTrackingCookie(vrxRequestData& record, vrxCookie& cookie, const char* name, const char* value,
                                        time_t expiry) {
    char buffer[2048];
    // A cookie too long for the stack buffer is not sent at all.
    if (GetTrackingCookieSize(cookie, name, value) > sizeof buffer) return;
    vrxQuickString text(buffer, sizeof buffer);
    text.Append(name);
    text.AppendChar('=');
    text.Append(value);
    // A time without a date (a zone moving the expiry before 1970) leaves a session cookie.
    if (expiry > 0) AppendExpires(text, expiry);
    AppendCookieAttributes(cookie, text);
    record.AddSrcOutCookie(buffer);
}

void vrxCookieServer::AppendCookieAttributes(const vrxCookie& cookie, vrxStringBuffer& text) {
    if (!cookie.GetDomain().empty()) {
        text.Append(kDomain);
        text.Append(cookie.GetDomain().c_str());
    }
    if (cookie.IsSecure()) text.Append(kSecure);
    if (cookie.IsIncludePath()) {
        text.Append(kPath);
        text.Append(cookie.GetPath().c_str());
    }
}

// Uses the value Generate just made; BuildRedirectURL's estimate mirrors this sum.
std::size_t vrxCookieServer::GetCookieSize(const vrxCookie& cookie) {
    return CookieSize(cookie.GetName().size(), cookie.GetValue().size(), cookie.GetDomain().size(), cookie.IsSecure(),
                      cookie.IsIncludePath(), cookie.GetPath().size()) +
           ExpiresRoom();
}

std::size_t vrxCookieServer::GetTrackingCookieSize(const vrxCookie& cookie, const char* name, const char* value) {
    return ComputeCookieSize(name, value, cookie.GetDomain().c_str(), cookie.IsSecure(), cookie.IsIncludePath(),
                             cookie.GetPath().c_str());
}

std::size_t vrxCookieServer::ComputeCookieSize(const char* name, const char* value, const char* domain, bool secure,
                                               bool includePath, const char* path) {
    return CookieSize(Length(name), Length(value), Length(domain), secure, includePath, Length(path));
}

time_t vrxCookieServer::GetDailyCookieExpiry(time_t clientTime, std::int32_t zoneHours) {
    // The site's local day decides, also when its date differs from the UTC date: the next
    // local midnight, in UTC.
    const long long offset = 3600LL * zoneHours;
    const long long local = static_cast<long long>(clientTime) + offset;
    // Division rounded toward minus infinity: clientTime 1000 with zone -5 gives local -17000, day
    // -1, and 0*86400 + 18000 = 18000, the site's midnight in UTC. Clienttime 90000 with zone +2
    // gives local 97200, day 1, result 2*86400 - 7200 = 165600.
    long long day = local / 86400;
    if (local < 0 && local % 86400 != 0) --day;
    return static_cast<time_t>((day + 1) * 86400 - offset);
}
