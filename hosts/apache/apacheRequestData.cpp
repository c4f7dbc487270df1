#include "apacheRequestData.h"

#include <apr_strings.h>
#include <apr_tables.h>
#include <http_protocol.h>
#include <httpd.h>

#include <cstring>
#include <new>

#include "vrxDebugLog.h"
#include "vrxLogRecord.h"
#include "vrxThreadObjectPool.h"
#include "vrxTlsSlot.h"
#include "whException.h"

namespace {

const vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
const vrxMessageText kNoObject{1026, "Failed to retrieve the following object type from the pool: %s"};

// The core's per-thread objects live under a key of their own, and the order in which two
// keys' destructors run is not defined: release them first, so that the request object, the
// cookie and the parameter map always go before the record that they may still point into.
void ThreadEnded(void* value) {
    vrxThreadObjectPoolBase::ReleaseThreadObjects();
    delete static_cast<apacheRequestData*>(value);
}

vrxTlsSlot& RecordSlot() {
    static vrxTlsSlot slot(true, &ThreadEnded);
    return slot;
}

// A header value copied out when it fits with its terminator; the size goes in as the
// capacity and comes out as the length.
bool CopyHeader(apr_table_t* table, const char* name, char* buffer, std::uint32_t* size) {
    const char* value = table != nullptr ? apr_table_get(table, name) : nullptr;
    if (value == nullptr || buffer == nullptr || size == nullptr) return false;
    const std::size_t length = std::strlen(value);
    if (length + 1 > *size) return false;
    std::memcpy(buffer, value, length + 1);
    *size = static_cast<std::uint32_t>(length);
    return true;
}

}  // namespace

// The header parameters' text starts with room for what a hit usually brings.
apacheRequestData::apacheRequestData() : m_headerParams(4096) {}

apacheRequestData::~apacheRequestData() = default;

namespace {

// The calling thread's first record. Apart from GetInstance, which every hook of every hit
// passes, so that the hooks' code stays small.
[[gnu::noinline]] apacheRequestData* MakeInstance(vrxTlsSlot& slot) {
    auto* record = new (std::nothrow) apacheRequestData();
    if (record == nullptr || slot.SetValue(record) != 0) {
        delete record;
        throw whException("apacheRequestData", "GetInstance()", __FILE__, __LINE__,
                          vrxFormattedMessage(kNoObject, "apacheRequestData"));
    }
    return record;
}

}  // namespace

[[gnu::hot]] apacheRequestData* apacheRequestData::GetInstance() {
    vrxTlsSlot& slot = RecordSlot();
    if (auto* record = static_cast<apacheRequestData*>(slot.GetValue())) return record;
    return MakeInstance(slot);
}

void apacheRequestData::SetRequest(request_rec* r) {
    m_request = r;
    SetLoaded();
    Reset();
}

void apacheRequestData::SetNote(const char* name, const char* value) {
    // A null value is refused by the other form.
    SetNote(name, value, value != nullptr ? std::strlen(value) : 0);
}

void apacheRequestData::SetNote(const char* name, const char* value, std::size_t whole) {
    const std::size_t length = NoteLength(value, whole);
    // The log hook may run after this thread has begun its next request (event MPM), so the
    // note lives in the request's own pool, not in the record.
    m_note = apr_pstrmemdup(m_request->pool, value, length);
    apr_table_setn(m_request->notes, name, m_note);
}

char* apacheRequestData::NoteRoom(void* context, std::size_t size) {
    return static_cast<char*>(apr_palloc(static_cast<apacheRequestData*>(context)->m_request->pool, size));
}

void apacheRequestData::SetNoteInRoom(const char* name, char* value, std::size_t whole) {
    const std::size_t length = NoteLength(value, whole);
    value[length] = '\0';
    m_note = value;
    apr_table_setn(m_request->notes, name, m_note);
}

std::size_t apacheRequestData::NoteLength(const char* value, std::size_t whole) {
    if (value == nullptr) {
        throw whException("apacheRequestData", "SetNote()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, "Invalid null string."));
    }
    // The module formats its line to fit; this guards any other note the same way, in one
    // pass, and only over a note long enough to need it.
    const std::size_t length = vrxLogRecord::HttpdEscapedFit(value, whole, kNoteRoom.limit - kNoteRoom.endLength);
    if (length < whole) vrxDebugLog::LogTruncatedElement("Note", value);
    return length;
}

// Inline: the setters below are its only callers, and a function of its own would be one more
// line of code for a hit to fetch.
inline const char* apacheRequestData::Copy(const char* text) const {
    if (text != nullptr && text[0] == '-' && text[1] == '\0') return "-";
    return apr_pstrdup(m_request->pool, text);
}

// ---- Slots 1-21 ----
const char* apacheRequestData::GetSrcRequest() {
    return m_request->the_request;
}
const char* apacheRequestData::GetSrcURIStem() {
    return m_set.uriStem ? m_set.uriStem : m_request->uri;
}
const char* apacheRequestData::GetSrcOrigURIStem() {
    return m_request->parsed_uri.path;
}
const char* apacheRequestData::GetSrcURIQuery() {
    return m_set.uriQuery ? m_set.uriQuery : m_request->args;
}
const char* apacheRequestData::GetSrcOrigURIQuery() {
    return m_request->parsed_uri.query;
}
const char* apacheRequestData::GetSrcMethod() {
    return m_set.method ? m_set.method : m_request->method;
}
std::time_t apacheRequestData::GetSrcTime() {
    return m_set.hasTime ? m_set.time : static_cast<std::time_t>(apr_time_sec(m_request->request_time));
}
const char* apacheRequestData::GetSrcUserName() {
    return m_set.userName ? m_set.userName : m_request->user;
}
const char* apacheRequestData::GetSrcInCookie() {
    if (m_set.inCookie) return m_set.inCookie;
    if (!m_cookieHeaderRead) {
        m_cookieHeader = apr_table_get(m_request->headers_in, "Cookie");
        m_cookieHeaderRead = true;
    }
    return m_cookieHeader;
}
const char* apacheRequestData::GetSrcOutCookie() {
    return apr_table_get(m_request->headers_out, "Set-Cookie");
}
const char* apacheRequestData::GetSrcReferrer() {
    return m_set.referrer ? m_set.referrer : apr_table_get(m_request->headers_in, "Referer");
}
// The address of the user agent as httpd 2.4 knows it (behind a proxy, what mod_remoteip
// found), not the connection's peer, so that visitor IDs never embed a proxy's address.
const char* apacheRequestData::GetSrcClientIP() {
    return m_request->useragent_ip;
}
const char* apacheRequestData::GetSrcProtocol() {
    return m_set.protocol ? m_set.protocol : m_request->protocol;
}
const char* apacheRequestData::GetSrcServerIP() {
    return m_set.serverIP ? m_set.serverIP : m_request->connection->local_ip;
}
const char* apacheRequestData::GetSrcUserAgent() {
    return apr_table_get(m_request->headers_in, "User-Agent");
}
int apacheRequestData::GetSrcStatus() {
    return m_set.hasStatus ? m_set.status : m_request->status;
}
bool apacheRequestData::IsSrcSecure() {
    const char* scheme = ap_http_scheme(m_request);
    return scheme != nullptr && strncasecmp(scheme, "https", 5) == 0;
}
std::uint32_t apacheRequestData::GetSrcBytes() {
    return m_set.hasBytes ? m_set.bytes : static_cast<std::uint32_t>(m_request->bytes_sent);
}
const char* apacheRequestData::GetSrcURI() {
    return m_request->unparsed_uri;
}
const char* apacheRequestData::GetSrcKRVId() {
    return m_krvId.GetText();
}
const char* apacheRequestData::GetSrcOrigPath() {
    return "";
}

// ---- Slots 22-41 ----
[[gnu::hot]] void apacheRequestData::SetSrcRequest(const char* method, const char* stem, const char* query,
                                                   const char* extra) {
    SetSrcMethod(method);
    SetSrcURIStem(stem);
    FixupURIQuery(query, extra);
}
void apacheRequestData::SetSrcURIStem(const char* stem) {
    m_set.uriStem = Copy(stem);
}
void apacheRequestData::SetSrcURIQuery(const char* query) {
    m_set.uriQuery = Copy(query);
}
void apacheRequestData::SetSrcMethod(const char* method) {
    m_set.method = Copy(method);
}
void apacheRequestData::SetSrcTime(std::time_t t) {
    m_set.hasTime = true;
    m_set.time = t;
}
void apacheRequestData::SetSrcUserName(const char* name) {
    m_set.userName = Copy(name);
}
void apacheRequestData::SetSrcInCookie(const char* cookie) {
    m_set.inCookie = Copy(cookie);
}
// A conditional request would be answered 304 without the cookie; the cookie value comes
// from the request's pool (AllocOutCookieBuffer) or is constant, so it is not copied.
void apacheRequestData::SetSrcOutCookie(const char* cookie) {
    apr_table_unset(m_request->headers_in, "If-Modified-Since");
    apr_table_setn(m_request->headers_out, "Set-Cookie", cookie);
}
void apacheRequestData::AddSrcOutCookie(const char* cookie) {
    apr_table_unset(m_request->headers_in, "If-Modified-Since");
    // Copied: the visitor-tracking cookies come one after the other from one buffer of the
    // cookie server's, which does not outlive the call.
    apr_table_add(m_request->headers_out, "Set-Cookie", cookie);
}
void apacheRequestData::SetSrcReferrer(const char* referrer) {
    m_set.referrer = Copy(referrer);
}
void apacheRequestData::SetSrcClientIP(const char*) {}
void apacheRequestData::SetSrcProtocol(const char* protocol) {
    m_set.protocol = Copy(protocol);
}
void apacheRequestData::SetSrcServerIP(const char* ip) {
    m_set.serverIP = Copy(ip);
}
void apacheRequestData::SetSrcExpires(const char* value) {
    apr_table_setn(m_request->headers_out, "Expires", value);
}
void apacheRequestData::SetSrcStatus(int status) {
    m_set.hasStatus = true;
    m_set.status = status;
}
void apacheRequestData::SetSrcBytes(std::int32_t bytes) {
    m_set.hasBytes = true;
    m_set.bytes = static_cast<std::uint32_t>(bytes);
}
bool apacheRequestData::AddSrcOutHeader(const char* name, const char* value) {
    apr_table_add(m_request->headers_out, name, value);
    return true;
}
bool apacheRequestData::SetSrcOutHeader(const char* name, const char* value) {
    apr_table_set(m_request->headers_out, name, value);
    return true;
}
void apacheRequestData::SetSrcKRVId(const char* id) {
    m_krvId.Assign(id);
}
void apacheRequestData::SetSrcOrigPath(const char*) {}

// ---- Slots 42-43 ----
bool apacheRequestData::GetSrcOutHeader(const char* name, char* buffer, std::uint32_t* size) {
    return CopyHeader(m_request->headers_out, name, buffer, size);
}
bool apacheRequestData::GetSrcInHeader(const char* name, char* buffer, std::uint32_t* size) {
    return CopyHeader(m_request->headers_in, name, buffer, size);
}

// ---- Slots 44-59 ----
char* apacheRequestData::AllocOutCookieBuffer(std::size_t size) {
    return static_cast<char*>(apr_palloc(m_request->pool, size));
}
void apacheRequestData::ReleaseOutCookieBuffer(char*) {}
const char* apacheRequestData::GetOutCookieBuffer() {
    return nullptr;
}
void apacheRequestData::Reset() {
    m_note = nullptr;
    m_redirectPending = false;
    m_noScriptHit = false;
    m_redirectBuffer = nullptr;
    m_redirectBufferSize = 0;
    m_headerParamBuffer = nullptr;
    m_headerParamBufferSize = 0;
    m_krvId.Clear();
    m_set = Overrides();
    m_cookieHeader = nullptr;
    m_cookieHeaderRead = false;
}
char* apacheRequestData::AllocRedirectBuffer(std::size_t size) {
    m_redirectBuffer = static_cast<char*>(apr_palloc(m_request->pool, size));
    m_redirectBufferSize = size;
    return m_redirectBuffer;
}
char* apacheRequestData::GetRedirectBuffer() {
    return m_redirectBuffer;
}
std::size_t apacheRequestData::GetRedirectBufferSize() {
    return m_redirectBufferSize;
}
void apacheRequestData::ReleaseRedirectBuffer(char*) {}
char* apacheRequestData::AllocHeaderParamBuffer(std::size_t size) {
    m_headerParamBuffer = static_cast<char*>(apr_palloc(m_request->pool, size));
    m_headerParamBufferSize = size;
    return m_headerParamBuffer;
}
const char* apacheRequestData::GetHeaderParamBuffer() {
    return m_headerParamBuffer;
}
std::size_t apacheRequestData::GetHeaderParamBufferSize() {
    return m_headerParamBufferSize;
}
void apacheRequestData::ReleaseHeaderParamBuffer(char*) {}
void apacheRequestData::SetRedirectPending(bool pending) {
    m_redirectPending = pending;
}
bool apacheRequestData::IsRedirectPending() {
    return m_redirectPending;
}
void apacheRequestData::SetNoScriptHit(bool noScript) {
    m_noScriptHit = noScript;
}
bool apacheRequestData::IsNoScriptHit() {
    return m_noScriptHit;
}

void apacheRequestData::FixupURIQuery(const char* query, const char* extra) {
    const char* q = query != nullptr ? query : "";
    while (*q == ' ' || *q == '\t') ++q;
    if (*q == '?') ++q;
    const bool hasExtra = extra != nullptr && *extra != '\0';
    if (hasExtra) {
        // Joined by known lengths: the extra text is the tag's other pairs, often most of
        // the query.
        const std::size_t length = std::strlen(q);
        const std::size_t joint = (length > 0 && q[length - 1] != '&') ? 1 : 0;
        const std::size_t extraLength = std::strlen(extra);
        auto* joined = static_cast<char*>(apr_palloc(m_request->pool, length + joint + extraLength + 1));
        std::memcpy(joined, q, length);
        if (joint != 0) joined[length] = '&';
        std::memcpy(joined + length + joint, extra, extraLength + 1);
        m_set.uriQuery = joined;
    } else {
        m_set.uriQuery = Copy(*q != '\0' ? q : "-");
    }
}
