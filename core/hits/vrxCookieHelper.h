// Functions on the request's Cookie header shared by the visitor cookie, the
// cookie server, the log line's cookie field and the bad-hit reports: find a
// cookie, read its value, test the opt-out cookie, take a cookie out of the
// header; and the check value that signs a version-2 visitor ID.
// They work on the caller's texts only and take no lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class vrxRequestData;
class vrxStringBuffer;

class vrxCookieHelper {
public:
    // Length of a check value: an MD5 digest in hexadecimal.
    static constexpr std::size_t kMACLength = 32;

    // A plain, case-sensitive search for name anywhere in header (not bound to cookie
    // boundaries). Found: out is the header from there up to the next ";" or the end, and
    // the result is true. False when the header is not longer than the name or lacks it.
    static bool FindCookie(const char* header, const char* name, std::string_view& out);
    // The header is longer than name followed by "=" and contains that text.
    static bool ContainsCookie(const char* header, const char* name);
    // The text after the first "=" of a found cookie when at least one character follows
    // it; otherwise out is left empty.
    static void GetCookieValue(std::string_view cookie, std::string_view& out);
    // The "optoutcookiename" cookie is in header and its value begins with "yes" (any
    // case). Throws 1000 for an empty header (reported and passed on).
    static bool GetOptOutCookie(const char* header);
    // Takes the first cookie called name (blanks around it ignored, any case) out of the
    // record's Cookie header and stores the rest, joined by outer, as the header the log
    // line shows; "-" when nothing remains. A whException is reported and passed on.
    static void RemoveCookie(const char* name, vrxRequestData& record, char outer = ';', char inner = '=');

    // The 32 upper-case hexadecimal digits of the MD5 digest of id followed by the magic
    // code, into out (33 characters with the terminator).
    static void MakeCookieMAC(std::string_view id, char out[kMACLength + 1]);
    // Appends "::" and the check value of the text as it was.
    static void AppendCookieMAC(std::string& text);
};

// Takes the first cookie called name out of text in place, as RemoveCookie does ("; "
// joins the rest); an empty text stays empty, and a text that held only that cookie
// becomes empty. Allocates nothing.
void ExtractCookie(char* text, const char* name);
// ExtractCookie for each of the names (at most 8), in one pass over the text.
void ExtractCookies(char* text, const char* const* names, std::size_t count);
void ExtractCookie(std::string& text, const char* name);
// The header as ExtractCookies leaves it for the names (at most 8), and its length: the header
// itself from its first kept cookie when nothing after that goes (most often a tracking cookie
// alone, in front), uncopied; otherwise the rest built in room, which keeps its size from call to
// call (the header may be far longer than what is left of it).
const char* CookiesWithout(const char* header, const char* const* names, std::size_t count, vrxStringBuffer& room,
                           std::size_t& length);
