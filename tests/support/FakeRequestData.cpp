/*
 * Implements the test request record. Getters return the fields a test filled in, setters throw
 * 1010 on null text and store into the same fields, and header and cookie writes are appended to
 * lists the test inspects afterwards. Header names match ASCII case-insensitively, with one
 * trailing colon dropped. The three host buffers are vectors that grow on request and never
 * shrink. Reset empties the items but keeps the buffers' room, and the iis and nullWhenEmpty
 * switches change how empty items and an unset KRV ID read.
 */
#include "FakeRequestData.h"

#include <cstring>

#include "whException.h"

namespace krvtest {

namespace {

const vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
const vrxMessageText kUninitialized{1000, "%s"};

// Null texts are a caller's fault in every host; fail loudly so tests see it.
const char* Checked(const char* text, const char* method) {
    if (text == nullptr) {
        throw whException("FakeRequestData", method, __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, "Invalid null string."));
    }
    return text;
}

// Only the letters A to Z are folded and other bytes must match exactly, so "Content-Type" equals
// "content-type".
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A null name becomes empty, and only one colon is dropped: "Expires:" becomes "Expires", "X::"
// becomes "X:".
std::string WithoutColon(const char* name) {
    std::string n = name != nullptr ? name : "";
    if (!n.empty() && n.back() == ':') n.pop_back();
    return n;
}

// Copies value into the caller's buffer when it fits with its terminator; the
// size goes in as the capacity and comes out as the value's length.
bool CopyOut(const std::string& value, char* buffer, std::uint32_t* size) {
    // With value "abc" and *size 4, four bytes are copied and *size becomes 3; with *size 3 it
    // returns false and changes nothing.
    if (buffer == nullptr || size == nullptr || value.size() + 1 > *size) return false;
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    *size = static_cast<std::uint32_t>(value.size());
    return true;
}

// Grows only when there is no room for size plus a terminator, and then zero-fills, discarding old
// text. A 10-byte buffer asked for 5 stays 10 bytes; asked for 20 it becomes 21 zero bytes.
char* Grow(std::vector<char>& buffer, std::size_t size) {
    if (buffer.size() < size + 1) buffer.assign(size + 1, '\0');
    return buffer.data();
}

}  // namespace

FakeRequestData::FakeRequestData(bool bound) {
    if (bound) SetLoaded();
}

FakeRequestData::~FakeRequestData() = default;

const char* FakeRequestData::Item(const std::string& value) const {
    // Either switch makes an empty item read as null; otherwise the pointer is into the field and
    // stays valid until the field changes.
    return ((nullWhenEmpty || iis) && value.empty()) ? nullptr : value.c_str();
}

const std::string* FakeRequestData::OutHeader(const std::string& name) const {
    for (const Header& h : outHeaders) {
        // The first match in write order wins, so after two AddSrcOutHeader calls of one name the
        // earlier value is returned.
        if (SameName(h.name, name)) return &h.value;
    }
    return nullptr;
}

std::size_t FakeRequestData::OutHeaderCount(const std::string& name) const {
    std::size_t n = 0;
    // Counts every same-named entry, which shows the repeats that AddSrcOutHeader appended.
    for (const Header& h : outHeaders) n += SameName(h.name, name) ? 1 : 0;
    return n;
}

void FakeRequestData::SetHeaderParams(const std::string& text) {
    // The terminator is stored too, so GetHeaderParamBufferSize reports the text length plus one.
    headerParamBuffer.assign(text.begin(), text.end());
    headerParamBuffer.push_back('\0');
}

const char* FakeRequestData::GetSrcRequest() {
    return request.c_str();
}
const char* FakeRequestData::GetSrcURIStem() {
    return Item(uriStem);
}
const char* FakeRequestData::GetSrcOrigURIStem() {
    return Item(origUriStem);
}
const char* FakeRequestData::GetSrcURIQuery() {
    return Item(uriQuery);
}
const char* FakeRequestData::GetSrcOrigURIQuery() {
    return Item(origUriQuery);
}
const char* FakeRequestData::GetSrcMethod() {
    return method.c_str();
}
std::time_t FakeRequestData::GetSrcTime() {
    return time;
}
const char* FakeRequestData::GetSrcUserName() {
    return userName.c_str();
}
const char* FakeRequestData::GetSrcInCookie() {
    return Item(inCookie);
}
const char* FakeRequestData::GetSrcOutCookie() {
    // Reads the out-cookie buffer, not the outCookies list, and gives "" until that buffer is
    // allocated.
    return GetOutCookieBuffer();
}
const char* FakeRequestData::GetSrcReferrer() {
    return referrer.c_str();
}
const char* FakeRequestData::GetSrcClientIP() {
    return Item(clientIP);
}
const char* FakeRequestData::GetSrcProtocol() {
    return protocol.c_str();
}
const char* FakeRequestData::GetSrcServerIP() {
    return serverIP.c_str();
}
const char* FakeRequestData::GetSrcUserAgent() {
    return Item(userAgent);
}
int FakeRequestData::GetSrcStatus() {
    return status;
}
bool FakeRequestData::IsSrcSecure() {
    return secure;
}
std::uint32_t FakeRequestData::GetSrcBytes() {
    return bytes;
}
const char* FakeRequestData::GetSrcURI() {
    return uri.c_str();
}
const char* FakeRequestData::GetSrcKRVId() {
    // The throw needs all three conditions: IIS mode, no SetSrcKRVId since the last Reset, and no
    // ID preset by the test.
    if (iis && !krvIdSet_ && krvId.empty()) {
        throw whException("FakeRequestData", "GetSrcKRVId()", __FILE__, __LINE__,
                          vrxFormattedMessage(kUninitialized, "Attempted to retrieve uninitialized data."));
    }
    return krvId.c_str();
}
const char* FakeRequestData::GetSrcOrigPath() {
    return origPath.c_str();
}

void FakeRequestData::SetSrcRequest(const char* m, const char* stem, const char* query, const char* extraQuery) {
    // The raw arguments are recorded first, so they stay visible even when a null method or stem
    // makes the setters below throw.
    lastSetSrcRequest.called = true;
    lastSetSrcRequest.method = m != nullptr ? m : "";
    lastSetSrcRequest.stem = stem != nullptr ? stem : "";
    lastSetSrcRequest.query = query != nullptr ? query : "";
    lastSetSrcRequest.extra = extraQuery != nullptr ? extraQuery : "";

    SetSrcMethod(m);
    SetSrcURIStem(stem);
    // The query loses leading blanks and then one "?"; a non-empty extra
    // query follows after "&" unless the query is empty or ends with one.
    const char* q = query != nullptr ? query : "";
    while (*q == ' ' || *q == '\t') ++q;
    if (*q == '?') ++q;
    std::string composed = q;
    if (extraQuery != nullptr && *extraQuery != '\0') {
        if (!composed.empty() && composed.back() != '&') composed += '&';
        composed += extraQuery;
    }
    SetSrcURIQuery(composed.c_str());
    // The line is rebuilt from the new items, e.g. "GET /x?a=1&b=2", with no "?" when the query
    // ended up empty.
    request = method + " " + uriStem + (uriQuery.empty() ? "" : "?" + uriQuery);
}

void FakeRequestData::SetSrcURIStem(const char* stem) {
    uriStem = Checked(stem, "SetSrcURIStem()");
}
void FakeRequestData::SetSrcURIQuery(const char* query) {
    uriQuery = Checked(query, "SetSrcURIQuery()");
}
void FakeRequestData::SetSrcMethod(const char* m) {
    method = Checked(m, "SetSrcMethod()");
}
void FakeRequestData::SetSrcTime(std::time_t t) {
    time = t;
}
void FakeRequestData::SetSrcUserName(const char* name) {
    userName = Checked(name, "SetSrcUserName()");
}
void FakeRequestData::SetSrcInCookie(const char* cookie) {
    inCookie = Checked(cookie, "SetSrcInCookie()");
}
void FakeRequestData::SetSrcOutCookie(const char* cookie) {
    // Set and Add both append, so every cookie stays in the list in order.
    outCookies.emplace_back(Checked(cookie, "SetSrcOutCookie()"));
}
void FakeRequestData::AddSrcOutCookie(const char* cookie) {
    outCookies.emplace_back(Checked(cookie, "AddSrcOutCookie()"));
}
void FakeRequestData::SetSrcReferrer(const char* r) {
    referrer = Checked(r, "SetSrcReferrer()");
}
void FakeRequestData::SetSrcClientIP(const char* ip) {
    clientIP = Checked(ip, "SetSrcClientIP()");
}
void FakeRequestData::SetSrcProtocol(const char* p) {
    protocol = Checked(p, "SetSrcProtocol()");
}
void FakeRequestData::SetSrcServerIP(const char* ip) {
    serverIP = Checked(ip, "SetSrcServerIP()");
}
void FakeRequestData::SetSrcExpires(const char* value) {
    // Goes through SetSrcOutHeader, so a second Expires replaces the first instead of adding one.
    SetSrcOutHeader("Expires", value);
}
void FakeRequestData::SetSrcStatus(int s) {
    status = s;
}
void FakeRequestData::SetSrcBytes(std::int32_t b) {
    // The signed count is reinterpreted as unsigned, so -1 reads back as 4294967295.
    bytes = static_cast<std::uint32_t>(b);
}

bool FakeRequestData::AddSrcOutHeader(const char* name, const char* value) {
    // Always appends, even for a name already present, and keeps the name as given minus a
    // trailing colon.
    outHeaders.push_back({WithoutColon(Checked(name, "AddSrcOutHeader()")), Checked(value, "AddSrcOutHeader()")});
    return true;
}

bool FakeRequestData::SetSrcOutHeader(const char* name, const char* value) {
    const std::string n = WithoutColon(Checked(name, "SetSrcOutHeader()"));
    // The value is checked before the search, so a null value throws with the list unchanged.
    Checked(value, "SetSrcOutHeader()");
    for (Header& h : outHeaders) {
        if (SameName(h.name, n)) {
            // Only the first same-named header is replaced, and it keeps its original spelling of
            // the name.
            h.value = value;
            return true;
        }
    }
    outHeaders.push_back({n, value});
    return true;
}

void FakeRequestData::SetSrcKRVId(const char* id) {
    krvId = Checked(id, "SetSrcKRVId()");
    krvIdSet_ = true;
}
void FakeRequestData::SetSrcOrigPath(const char* path) {
    origPath = Checked(path, "SetSrcOrigPath()");
}

bool FakeRequestData::GetSrcOutHeader(const char* name, char* buffer, std::uint32_t* size) {
    // A missing header and a buffer too small both give false, and in both cases *size is left as
    // it was.
    const std::string* value = OutHeader(WithoutColon(name));
    return value != nullptr && CopyOut(*value, buffer, size);
}

bool FakeRequestData::GetSrcInHeader(const char* name, char* buffer, std::uint32_t* size) {
    const std::string wanted = WithoutColon(name);
    // The map is ordered by exact name, so among keys that differ only in case the one sorting
    // first answers: "Host" before "host".
    for (const auto& [headerName, value] : inHeaders) {
        if (SameName(headerName, wanted)) return CopyOut(value, buffer, size);
    }
    return false;
}

char* FakeRequestData::AllocOutCookieBuffer(std::size_t size) {
    return Grow(outCookieBuffer, size);
}
// The vector owns the storage, so releasing does nothing; the pointer stays valid until a larger
// allocation or the record's end.
void FakeRequestData::ReleaseOutCookieBuffer(char*) {}
const char* FakeRequestData::GetOutCookieBuffer() {
    return outCookieBuffer.empty() ? "" : outCookieBuffer.data();
}

void FakeRequestData::Reset() {
    // Counts new requests started on this record. The iis, nullWhenEmpty and bound state are left
    // alone, so a record keeps its host mode across requests.
    ++resetCount;
    request.clear();
    uriStem.clear();
    origUriStem.clear();
    uriQuery.clear();
    origUriQuery.clear();
    method.clear();
    time = 0;
    userName.clear();
    inCookie.clear();
    referrer.clear();
    clientIP.clear();
    protocol.clear();
    serverIP.clear();
    userAgent.clear();
    status = 200;
    bytes = 0;
    secure = false;
    uri.clear();
    krvId.clear();
    krvIdSet_ = false;
    origPath.clear();
    inHeaders.clear();
    outHeaders.clear();
    outCookies.clear();
    redirectPending = false;
    noScriptHit = false;
    lastSetSrcRequest = RequestCall();
    // The buffers keep their room, as a host's do; their text is emptied.
    for (std::vector<char>* b : {&outCookieBuffer, &redirectBuffer, &headerParamBuffer}) {
        // Only the first byte is cleared; the old text after it remains but reads as empty.
        if (!b->empty()) (*b)[0] = '\0';
    }
}

char* FakeRequestData::AllocRedirectBuffer(std::size_t size) {
    return Grow(redirectBuffer, size);
}
char* FakeRequestData::GetRedirectBuffer() {
    // Null until AllocRedirectBuffer has run once; after that the same storage is returned, even
    // after Reset.
    return redirectBuffer.empty() ? nullptr : redirectBuffer.data();
}
std::size_t FakeRequestData::GetRedirectBufferSize() {
    // The size includes the terminator's byte: after AllocRedirectBuffer(100) it is 101, or larger
    // if an earlier request asked for more.
    return redirectBuffer.size();
}
void FakeRequestData::ReleaseRedirectBuffer(char*) {}
char* FakeRequestData::AllocHeaderParamBuffer(std::size_t size) {
    return Grow(headerParamBuffer, size);
}
const char* FakeRequestData::GetHeaderParamBuffer() {
    return headerParamBuffer.empty() ? nullptr : headerParamBuffer.data();
}
std::size_t FakeRequestData::GetHeaderParamBufferSize() {
    return headerParamBuffer.size();
}
void FakeRequestData::ReleaseHeaderParamBuffer(char*) {}
void FakeRequestData::SetRedirectPending(bool pending) {
    redirectPending = pending;
}
bool FakeRequestData::IsRedirectPending() {
    return redirectPending;
}
void FakeRequestData::SetNoScriptHit(bool noScript) {
    noScriptHit = noScript;
}
bool FakeRequestData::IsNoScriptHit() {
    return noScriptHit;
}

}  // namespace krvtest
