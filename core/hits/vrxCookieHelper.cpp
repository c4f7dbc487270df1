#include "vrxCookieHelper.h"

#include <cstring>

#include "vrxCookieSettings.h"
#include "vrxExceptionController.h"
#include "vrxMAC.h"
#include "vrxRequestData.h"
#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

const vrxMessageText kPlainText{1000, "%s"};
const char* const kEmptyCookieHeader = "Attempted to parse empty cookie string.";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNameIgnoringCase(const char* a, std::size_t length, const char* b) {
    for (std::size_t i = 0; i < length; ++i) {
        if (b[i] == '\0' || LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return b[length] == '\0';
}

// Whether the non-empty pair of length bytes at pair goes: its name (the text before its first
// inner delimiter, blanks around it ignored, compared without regard to ASCII case) is the first
// of the names that it matches and that has not gone yet (removed, which it marks).
[[gnu::hot]] bool TakesPair(const char* pair, std::size_t length, char inner, const char* const* names,
                            std::size_t count, bool* removed) {
    const char* split = static_cast<const char*>(std::memchr(pair, inner, length));
    const char* nameBegin = pair;
    const char* nameEnd = split != nullptr ? split : pair + length;
    while (nameBegin < nameEnd && IsBlank(*nameBegin)) ++nameBegin;
    while (nameEnd > nameBegin && IsBlank(nameEnd[-1])) --nameEnd;
    for (std::size_t n = 0; n < count; ++n) {
        if (removed[n] || names[n] == nullptr) continue;
        if (SameNameIgnoringCase(nameBegin, static_cast<std::size_t>(nameEnd - nameBegin), names[n])) {
            removed[n] = true;
            return true;
        }
    }
    return false;
}

// Takes the first pair called name out of text, in place: the other non-empty pairs stay
// raw, in order, joined by outer (the way the query splitter leaves what its map does not
// take). A pair's name is the text before its first inner delimiter, blanks around it
// ignored, compared without regard to ASCII case. Works forward, so the text never grows
// and no copy is needed, whatever the length of the header.
// Several names at once take out the first pair of each in one pass, as that many passes
// would: a pair goes for the first of the names that it matches and that has not gone yet.
void RemoveFirstPairs(char* text, const char* const* names, std::size_t count, char outer, char inner) {
    if (text == nullptr) return;
    constexpr std::size_t kMostNames = 8;
    if (count > kMostNames) count = kMostNames;
    bool removed[kMostNames] = {};
    char* write = text;
    const char* pair = text;
    for (;;) {
        const char* end = std::strchr(pair, outer);
        if (end == nullptr) end = pair + std::strlen(pair);
        const std::size_t length = static_cast<std::size_t>(end - pair);
        const bool last = *end == '\0';
        if (length > 0) {
            if (!TakesPair(pair, length, inner, names, count, removed)) {
                if (write != text) *write++ = outer;
                std::memmove(write, pair, length);
                write += length;
            }
        }
        if (last) break;
        pair = end + 1;
    }
    *write = '\0';
}

void RemoveFirstPair(char* text, const char* name, char outer, char inner) {
    if (name != nullptr) RemoveFirstPairs(text, &name, 1, outer, inner);
}

}  // namespace

[[gnu::hot]] bool vrxCookieHelper::FindCookie(const char* header, const char* name, std::string_view& out) {
    if (header == nullptr || name == nullptr || name[0] == '\0') return false;
    if (std::strlen(header) <= std::strlen(name)) return false;
    const char* found = std::strstr(header, name);
    if (found == nullptr) return false;
    const char* end = std::strchr(found, ';');
    out = std::string_view(found, end != nullptr ? static_cast<std::size_t>(end - found) : std::strlen(found));
    return true;
}

bool vrxCookieHelper::ContainsCookie(const char* header, const char* name) {
    if (header == nullptr || name == nullptr) return false;
    const std::size_t nameLength = std::strlen(name);
    if (std::strlen(header) <= nameLength + 1) return false;
    if (nameLength == 0) return std::strchr(header, '=') != nullptr;
    for (const char* p = std::strstr(header, name); p != nullptr; p = std::strstr(p + 1, name)) {
        if (p[nameLength] == '=') return true;
    }
    return false;
}

[[gnu::hot]] void vrxCookieHelper::GetCookieValue(std::string_view cookie, std::string_view& out) {
    const std::size_t equals = cookie.find('=');
    if (equals != std::string_view::npos && equals + 1 < cookie.size()) out = cookie.substr(equals + 1);
}

bool vrxCookieHelper::GetOptOutCookie(const char* header) {
    try {
        if (header == nullptr || header[0] == '\0') {
            throw whException("vrxCookieHelper", "GetOptOutCookie()", __FILE__, __LINE__,
                              vrxFormattedMessage(kPlainText, kEmptyCookieHeader));
        }
        std::string_view cookie;
        if (!FindCookie(header, vrxCookieSettings::GetOptOutCookieName().c_str(), cookie)) return false;
        std::string_view value;
        GetCookieValue(cookie, value);
        return value.size() >= 3 && LowerAscii(value[0]) == 'y' && LowerAscii(value[1]) == 'e' &&
               LowerAscii(value[2]) == 's';
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext("vrxCookieHelper", "GetOptOutCookie()"));
        throw;
    }
}

void vrxCookieHelper::RemoveCookie(const char* name, vrxRequestData& record, char outer, char inner) {
    try {
        record.CheckValidity();
        const char* header = record.GetSrcInCookie();
        if (header == nullptr || header[0] == '\0') {
            record.SetSrcInCookie("-");
            return;
        }
        // Sized from the header itself: what remains is never longer, and a header of any
        // length the server accepted can have its bad cookie replaced.
        std::string rest(header);
        RemoveFirstPair(rest.data(), name, outer, inner);
        record.SetSrcInCookie(rest.c_str()[0] != '\0' ? rest.c_str() : "-");
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext("vrxCookieHelper", "RemoveCookie()"));
        throw;
    }
}

void vrxCookieHelper::MakeCookieMAC(std::string_view id, char out[kMACLength + 1]) {
    vrxMAC mac;
    mac.Update(id.data(), static_cast<std::uint32_t>(id.size()));
    mac.Update(vrxCookieSettings::GetMagicCode());
    std::memcpy(out, mac.GetHexDigest(), kMACLength);
    out[kMACLength] = '\0';
}

void vrxCookieHelper::AppendCookieMAC(std::string& text) {
    char mac[kMACLength + 1];
    MakeCookieMAC(text, mac);
    text += "::";
    text.append(mac, kMACLength);
}

void ExtractCookie(char* text, const char* name) {
    RemoveFirstPair(text, name, ';', '=');
}

void ExtractCookies(char* text, const char* const* names, std::size_t count) {
    RemoveFirstPairs(text, names, count, ';', '=');
}

const char* CookiesWithout(const char* header, const char* const* names, std::size_t count, vrxStringBuffer& room,
                           std::size_t& length) {
    constexpr std::size_t kMostNames = 8;
    if (count > kMostNames) count = kMostNames;
    bool removed[kMostNames] = {};
    const std::size_t whole = std::strlen(header);
    const char* const end = header + whole;
    // What is kept: while out is null, the kept bytes at begin, up to the header's end unless
    // a pair is dropped after them; then the bytes at out.
    const char* begin = header;
    char* out = nullptr;
    std::size_t kept = 0;
    for (const char* pair = header;;) {
        const char* stop = static_cast<const char*>(std::memchr(pair, ';', static_cast<std::size_t>(end - pair)));
        if (stop == nullptr) stop = end;
        const std::size_t n = static_cast<std::size_t>(stop - pair);
        const bool keep = n > 0 && !TakesPair(pair, n, '=', names, count, removed);
        if (keep && out == nullptr) {
            if (kept == 0) begin = pair;
            kept = static_cast<std::size_t>(stop - begin);
        } else if (keep) {
            if (kept > 0) out[kept++] = ';';
            std::memcpy(out + kept, pair, n);
            kept += n;
        } else if (out == nullptr && kept > 0) {
            if (room.GetCapacity() <= whole) room.Resize(static_cast<std::uint32_t>(whole + 1), false);
            out = room.GetText();
            std::memcpy(out, begin, kept);
        }
        if (stop == end) break;
        pair = stop + 1;
    }
    length = kept;
    if (out == nullptr) return kept > 0 ? begin : "";
    out[kept] = '\0';
    return out;
}

void ExtractCookie(std::string& text, const char* name) {
    if (text.empty()) return;
    RemoveFirstPair(text.data(), name, ';', '=');
    text.resize(std::strlen(text.c_str()));
}
