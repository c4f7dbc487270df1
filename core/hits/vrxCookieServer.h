#pragma once
// The cookie server: for every valid tracking hit it decides whether the hit gets a visitor
// cookie at all, checks the cookie the browser sent, issues a new one (or marks the answer as
// the first-visit redirect, which proves that the browser keeps cookies), and in the hosted
// service model keeps the visitor-tracking cookies. It also builds that redirect. All static.
//
// Locks: none. Everything runs on the hit's worker thread, on that thread's visitor cookie
// and the hit's own record and settings; the settings are read-only after loading.
#include <cstddef>
#include <cstdint>
#include <ctime>

class vrxCookie;
class vrxHitSettings;
class vrxRequestData;
class vrxStringBuffer;

class vrxCookieServer {
public:
    vrxCookieServer() = delete;

    // The cookie work of one valid hit, in a fixed order of steps (switches, the site's own
    // switch, secure connection, opt-out, cookie path, first visit, validation, issue,
    // visitor tracking). Throws nothing: an error is reported and leaves the cookie invalid.
    static void ProcessCookie(vrxRequestData& record, vrxHitSettings& hitSettings, bool allowRedirect);

    // The first-visit redirect: under IIS (apache false) the redirect buffer holds the whole
    // header block (Location, Content-Length, Set-Cookie, P3P, the empty line); under Apache
    // it holds the URL and the headers are set on the record. False, with nothing to send,
    // when no redirect can be built: a stem shorter than 3 characters, one that does not begin
    // with exactly one "/" (another site) or that holds "\" or a control byte, or a buffer
    // that cannot be had. The buffer is sized to its content, so nothing is ever cut.
    static bool BuildRedirect(vrxRequestData& record, bool apache);
    static bool BuildRedirectURL(vrxRequestData& record, bool apache);
    static bool BuildRedirectResponse(vrxRequestData& record, bool apache);

    // Outside the hosted service model: the stem begins with the "path" setting (any case).
    static bool CheckCookiePath(vrxRequestData& record);
    // "/" and the record's path item, or its KRV ID, cut to 509 characters.
    static void SetSiteCookiePath(vrxRequestData& record, vrxCookie& cookie);
    // A new value for the cookie and its Set-Cookie text in the record's out-cookie buffer,
    // put on the response when setHeader. Nothing is issued when the record has no buffer.
    static void IssueCookie(vrxRequestData& record, vrxCookie& cookie, bool setHeader);
    // The session and daily visitor-tracking cookies the browser lacks (only with the client's
    // time, "krvdat"), and the old "QZ_VT" deleted.
    static void SetVisitorTrackingCookies(vrxRequestData& record, vrxCookie& cookie, vrxHitSettings& hitSettings);
    // Adds a Set-Cookie of name=value with the visitor cookie's attributes; expiry 0 for none.
    static void AddTrackingCookie(vrxRequestData& record, vrxCookie& cookie, const char* name, const char* value,
                                  time_t expiry);
    // "; domain=", "; secure" and "; path=" as the cookie's settings ask.
    static void AppendCookieAttributes(const vrxCookie& cookie, vrxStringBuffer& text);
    // Room for a Set-Cookie text with its terminator.
    static std::size_t GetCookieSize(const vrxCookie& cookie);
    static std::size_t GetTrackingCookieSize(const vrxCookie& cookie, const char* name, const char* value);
    static std::size_t ComputeCookieSize(const char* name, const char* value, const char* domain, bool secure,
                                         bool includePath, const char* path);

    // When the daily visitor-tracking cookie expires: the next local midnight, in the site's
    // zone of whole hours east of UTC (0 for UTC), after the client's time.
    static time_t GetDailyCookieExpiry(time_t clientTime, std::int32_t zoneHours);
};
