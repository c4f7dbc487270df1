/*
 * Implements the IIS request record that the collector core reads and writes for one request.
 * Server variables are read through the bound filter context only when first asked for, and kept
 * in RequestItems, which is allocated once with the record and whose rooms persist from request to
 * request. A value the core sets replaces the read one in the record, while cookies and response
 * headers go straight to the send-response notification. SetContext must come before any read that
 * needs the server, and SetSendResponse before any header or cookie call; otherwise those calls
 * throw. Reset clears every item and drops both pointers.
 */
#include "iisRequestData.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <vector>

#include "vrxDebugLog.h"
#include "vrxLogHelper.h"
#include "vrxLogServerSettings.h"
#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

// The class name and source path go into every whException this file throws.
constexpr const char* kClass = "iisRequestData";
constexpr const char* kSourceFile = "./src/iisrequestdata";

const vrxMessageText kText{1000, "%s"};
const vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
const vrxMessageText kCannotExtend{1025, "Insufficient buffer to extend the string (%s)"};

// Thrown with code 1000 by GetContextSafe and GetSendResponseSafe when the needed notification
// pointer is not bound.
constexpr const char* kNoContext = "The HTTP_FILTER_CONTEXT structure must be set prior to calling this method.";
constexpr const char* kNoSendResponse = "The SendResponse structure must be set prior to calling this method.";
constexpr const char* kNoSendResponseForCookie =
    "The SendResponse/RawData structure must be set prior to calling this method.";

// Room of the server-variable items, terminator included.
constexpr std::size_t kTextRoom = 4096;
// The client IP and protocol items use kShortRoom; kHttpsRoom holds the HTTPS variable, whose "on"
// fits easily; kMethodRoom holds the method that GetSrcURI reads.
constexpr std::size_t kShortRoom = 96;
constexpr std::size_t kHttpsRoom = 10;
constexpr std::size_t kMethodRoom = 16;
// A configured header name with its colon and terminator.
constexpr std::size_t kHeaderNameRoom = 256;

// Every throw here goes through this helper so that the class and source path are the same
// everywhere.
[[noreturn]] void Throw(const char* method, int line, const vrxFormattedMessage& message) {
    throw whException(kClass, method, kSourceFile, line, message);
}

// Returns its argument so that a check can wrap a value inline, as in Assign(Checked(x, m)).
const char* Checked(const char* text, const char* method) {
    if (text == nullptr) Throw(method, __LINE__, vrxFormattedMessage(kIncorrectUsage, "Invalid null string."));
    return text;
}

// Reads one server variable into a caller's buffer; the buffer reads empty when the server
// cannot give the whole value.
bool ReadInto(isapi::HTTP_FILTER_CONTEXT* context, const char* variable, char* buffer, std::size_t room) {
    // Cleared first so that a missing GetServerVariable function leaves an empty text, not stale
    // bytes.
    buffer[0] = '\0';
    isapi::DWORD size = static_cast<isapi::DWORD>(room);
    if (context->GetServerVariable == nullptr || !context->GetServerVariable(context, variable, buffer, &size)) {
        // Cleared again because a failed call may already have written part of a value.
        buffer[0] = '\0';
        return false;
    }
    // The last byte is forced to a terminator, so the text ends within room even if the server
    // filled every byte.
    buffer[room - 1] = '\0';
    return true;
}

// Gives an item room for size characters and its terminator, keeping its text; the room only
// grows, so a thread stops allocating once it has seen its longest value.
void Grow(std::vector<char>& text, std::size_t size) {
    // resize keeps the existing bytes. For example, a size of 10 on a 10-byte vector grows it to
    // 11, and a size of 9 leaves it unchanged.
    if (size >= text.size()) text.resize(size + 1, '\0');
}

// Gives a growable buffer room for size characters and its terminator; the text is not kept
// when it grows. Null when the room cannot be had.
char* Room(vrxStringBuffer& buffer, std::size_t size) {
    // A size at or above npos cannot be expressed with its terminator in the buffer's 32-bit
    // capacity, so it is refused.
    if (size >= vrxStringBuffer::npos) return nullptr;
    const auto needed = static_cast<std::uint32_t>(size + 1);
    // The buffer is resized only when its capacity is short, so a thread stops allocating once it
    // has met its largest size; only bad_alloc is turned into null.
    if (buffer.GetCapacity() < needed) {
        try {
            buffer.Resize(needed, false);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return buffer.GetText();
}

}  // namespace

// A fixed-room item. loaded becomes true only after a successful read or a set, so a failed read
// is tried again on the next call.
template <std::size_t N>
struct iisRequestData::VariableItem {
    char text[N];
    bool loaded;
    void Clear() {
        text[0] = '\0';
        loaded = false;
    }
};

// A server-variable item that the client fills (query, user agent, Cookie header): read whole,
// however long, up to kMaxVariableSize, so that the line's budget and not this record decides
// how much of it is logged.
struct iisRequestData::WholeItem {
    // Starts with kTextRoom bytes. Clear only empties the first byte, so a room grown for a long
    // value is kept for later requests.
    std::vector<char> text = std::vector<char>(kTextRoom, '\0');
    bool loaded = false;
    void Clear() {
        text[0] = '\0';
        loaded = false;
    }
    // An empty value and a value that was never read both give null.
    const char* Text() const { return text[0] != '\0' ? text.data() : nullptr; }
    // Copies value in, whole; value may be a part of the item's own text.
    void Assign(const char* value) {
        // When the value needs more room, it is copied into a new vector before the swap, because
        // it may point into the old text. Otherwise memmove handles the overlap.
        const std::size_t length = std::strlen(value);
        if (length >= text.size()) {
            // Copied before the old room goes.
            std::vector<char> grown(value, value + length + 1);
            text.swap(grown);
        } else {
            std::memmove(text.data(), value, length + 1);
        }
        loaded = true;
    }
};

// Everything one request needs, allocated once with the record.
struct iisRequestData::RequestItems {
    // The initial capacities are starting rooms only; Room and Assign grow them as needed.
    vrxStringBuffer outCookie{std::uint32_t{500}};
    vrxStringBuffer request{std::uint32_t{1000}};
    vrxStringBuffer requestLine{std::uint32_t{1000}};
    vrxStringBuffer referrer{std::uint32_t{500}};
    vrxStringBuffer userName{std::uint32_t{100}};
    vrxStringBuffer method;
    vrxStringBuffer krvId;
    vrxStringBuffer origPath;
    vrxStringBuffer serverIP{std::uint32_t{512}};
    vrxStringBuffer redirect{std::uint32_t{1000}};
    vrxStringBuffer headerParams{std::uint32_t{1000}};

    VariableItem<kTextRoom> uriStem;
    VariableItem<kTextRoom> origUriStem;
    WholeItem uriQuery;
    WholeItem origUriQuery;
    VariableItem<kShortRoom> clientIP;
    WholeItem userAgent;
    VariableItem<kShortRoom> protocol;
    WholeItem inCookie;

    char https[kHttpsRoom];
    bool secureRead = false;
    bool secure = false;

    // 200 is the status reported until the core sets another, and Reset restores it for each
    // request.
    int status = 200;
    std::int32_t bytes = 0;
    std::time_t time = 0;
    bool timeSet = false;    // by SetSrcTime
    bool timeTaken = false;  // the clock read once for the request
    bool krvIdSet = false;
    bool requestLineBuilt = false;
    bool redirectPending = false;
    bool noScript = false;
};

// Reset runs here so that a new record starts in the same state as one cleared between requests.
iisRequestData::iisRequestData() : m_items(std::make_unique<RequestItems>()) {
    Reset();
}

iisRequestData::~iisRequestData() = default;

void iisRequestData::SetContext(isapi::HTTP_FILTER_CONTEXT* context) {
    m_context = context;
    SetLoaded();
}

void iisRequestData::SetSendResponse(isapi::HTTP_FILTER_SEND_RESPONSE* notification) {
    m_sendResponse = notification;
}

// Only the notification pointers are dropped; cached values stay until the next Reset. A later
// read that needs the server then throws instead of using a request that is gone.
void iisRequestData::Unbind() {
    m_context = nullptr;
    m_sendResponse = nullptr;
}

isapi::HTTP_FILTER_CONTEXT* iisRequestData::GetContextSafe() {
    if (m_context == nullptr) throw whException(kClass, "GetContextSafe()", kSourceFile, __LINE__, 1000, kNoContext);
    return m_context;
}

template <std::size_t N>
const char* iisRequestData::ReadVariable(VariableItem<N>& item, const char* variable) {
    // A read goes to the server at most once per request. When it fails, loaded stays false and
    // the next call asks again.
    if (!item.loaded) item.loaded = ReadInto(GetContextSafe(), variable, item.text, N);
    return item.text[0] != '\0' ? item.text : nullptr;
}

// The buffer starts at its current room. If the server refuses and reports a larger size, for
// example 6000 against 4096, the vector becomes 6000 bytes and one retry follows.
const char* iisRequestData::ReadWhole(WholeItem& item, const char* variable) {
    if (!item.loaded) {
        isapi::HTTP_FILTER_CONTEXT* context = GetContextSafe();
        // A second try when the server says how much room the value needs; one that would
        // pass the limit reads as none, as the server would have refused the request.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // size is passed in and out, so after a failure it holds the room the server says it
            // needs.
            isapi::DWORD size = static_cast<isapi::DWORD>(item.text.size());
            item.text[0] = '\0';
            if (context->GetServerVariable != nullptr &&
                context->GetServerVariable(context, variable, item.text.data(), &size)) {
                // Terminated at the last byte so the text ends inside the vector even when the
                // server filled it completely.
                item.text.back() = '\0';
                item.loaded = true;
                break;
            }
            item.text[0] = '\0';
            // The loop stops without a retry when no larger room is asked for or the size exceeds
            // kMaxVariableSize. The value then reads null and stays unloaded.
            if (size <= item.text.size() || size > kMaxVariableSize) break;
            try {
                item.text.assign(size, '\0');
            } catch (const std::bad_alloc&) {
                break;
            }
        }
    }
    return item.Text();
}

template <std::size_t N>
void iisRequestData::SetFixed(VariableItem<N>& item, const char* value, const char* method, const char* element) {
    // A value of N or more characters is reported as a truncated element before it is copied into
    // the fixed room.
    const bool cut = std::strlen(Checked(value, method)) >= N;
    if (cut) vrxDebugLog::LogTruncatedElement(element, value);
    BoundedCopy(item.text, value, N);
    // Marked loaded so that the server variable no longer replaces the value set here.
    item.loaded = true;
}

// ---- vrxRequestData, in slot order ----

const char* iisRequestData::GetSrcRequest() {
    return m_items->request.GetText();
}
const char* iisRequestData::GetSrcURIStem() {
    return ReadVariable(m_items->uriStem, "URL");
}
const char* iisRequestData::GetSrcOrigURIStem() {
    // Reads the same variable as the stem into its own item, so a stem set by the core leaves the
    // original stem intact.
    return ReadVariable(m_items->origUriStem, "URL");
}
const char* iisRequestData::GetSrcURIQuery() {
    return ReadWhole(m_items->uriQuery, "QUERY_STRING");
}
const char* iisRequestData::GetSrcOrigURIQuery() {
    return ReadWhole(m_items->origUriQuery, "QUERY_STRING");
}
const char* iisRequestData::GetSrcMethod() {
    return m_items->method.GetText();
}

std::time_t iisRequestData::GetSrcTime() {
    RequestItems& d = *m_items;
    // The clock is read once per request unless the core set a time. A later SetSrcTime overwrites
    // the value either way.
    if (!d.timeSet && !d.timeTaken) {
        d.time = std::time(nullptr);
        d.timeTaken = true;
    }
    return d.time;
}

const char* iisRequestData::GetSrcUserName() {
    return m_items->userName.GetText();
}

const char* iisRequestData::GetSrcInCookie() {
    return ReadWhole(m_items->inCookie, "HTTP_COOKIE");
}

const char* iisRequestData::GetSrcOutCookie() {
    return GetOutCookieBuffer();
}
const char* iisRequestData::GetSrcReferrer() {
    return m_items->referrer.GetText();
}
const char* iisRequestData::GetSrcClientIP() {
    return ReadVariable(m_items->clientIP, "REMOTE_ADDR");
}

const char* iisRequestData::GetSrcProtocol() {
    ReadVariable(m_items->protocol, "SERVER_PROTOCOL");
    // Unlike the other fixed items, this returns the text even when it is empty, so the result is
    // never null.
    return m_items->protocol.text;
}

const char* iisRequestData::GetSrcServerIP() {
    return m_items->serverIP.GetText();
}
const char* iisRequestData::GetSrcUserAgent() {
    return ReadWhole(m_items->userAgent, "HTTP_USER_AGENT");
}
int iisRequestData::GetSrcStatus() {
    return m_items->status;
}

bool iisRequestData::IsSrcSecure() {
    RequestItems& d = *m_items;
    // The read is done once; a failed read leaves the text empty, which counts as not secure and
    // is cached like a success.
    if (!d.secureRead) {
        ReadInto(GetContextSafe(), "HTTPS", d.https, kHttpsRoom);
        d.secure = strcasecmp(d.https, "on") == 0;
        d.secureRead = true;
    }
    return d.secure;
}

std::uint32_t iisRequestData::GetSrcBytes() {
    return static_cast<std::uint32_t>(m_items->bytes);
}

const char* iisRequestData::GetSrcURI() {
    RequestItems& d = *m_items;
    // Built once per request from the method and protocol read directly from the server, plus the
    // original stem and query. An example result is "GET /a.htm?x=1 HTTP/1.1", with the "?" part
    // left out when there is no query.
    if (!d.requestLineBuilt) {
        isapi::HTTP_FILTER_CONTEXT* context = GetContextSafe();
        char method[kMethodRoom];
        char protocol[kShortRoom];
        ReadInto(context, "REQUEST_METHOD", method, sizeof method);
        ReadInto(context, "SERVER_PROTOCOL", protocol, sizeof protocol);
        // The line shows the request as the client sent it, whatever the core sets later.
        const char* stem = GetSrcOrigURIStem();
        const char* query = GetSrcOrigURIQuery();
        vrxStringBuffer& line = d.requestLine;
        line.Assign(method);
        line.AppendChar(' ');
        line.Append(stem);
        if (query != nullptr) {
            line.AppendChar('?');
            line.Append(query);
        }
        line.AppendChar(' ');
        line.Append(protocol);
        d.requestLineBuilt = true;
    }
    return d.requestLine.GetText();
}

const char* iisRequestData::GetSrcKRVId() {
    // Throws until SetSrcKRVId has been called for this request, since Reset clears the flag.
    if (!m_items->krvIdSet) {
        Throw("GetSrcKRVId()", __LINE__, vrxFormattedMessage(kText, "Attempted to retrieve uninitialized data."));
    }
    return m_items->krvId.GetText();
}

const char* iisRequestData::GetSrcOrigPath() {
    return m_items->origPath.GetText();
}

// Example: method "GET", stem "/a", query " ?x=1", extra "y=2". FixupURIQuery stores "x=1&y=2", so
// the request text becomes "GET /a?x=1&y=2". The stem in that text is as SetFixed cut it.
void iisRequestData::SetSrcRequest(const char* method, const char* stem, const char* query, const char* extraQuery) {
    SetSrcMethod(method);
    SetSrcURIStem(stem);
    FixupURIQuery(query, extraQuery);
    vrxStringBuffer& request = m_items->request;
    request.Assign(m_items->method);
    request.AppendChar(' ');
    request.Append(m_items->uriStem.text);
    if (const char* query = m_items->uriQuery.Text()) {
        request.AppendChar('?');
        request.Append(query);
    }
}

void iisRequestData::SetSrcURIStem(const char* stem) {
    SetFixed(m_items->uriStem, stem, "SetSrcURIStem()", "URIStem");
}

void iisRequestData::SetSrcURIQuery(const char* query) {
    m_items->uriQuery.Assign(Checked(query, "SetSrcURIQuery()"));
}

void iisRequestData::SetSrcMethod(const char* method) {
    m_items->method.Assign(Checked(method, "SetSrcMethod()"));
}

void iisRequestData::SetSrcTime(std::time_t t) {
    m_items->time = t;
    m_items->timeSet = true;
}

void iisRequestData::SetSrcUserName(const char* name) {
    m_items->userName.Assign(Checked(name, "SetSrcUserName()"));
}

void iisRequestData::SetSrcInCookie(const char* cookie) {
    // Whole, like the cookie read from the server: the text set is that cookie less a part.
    m_items->inCookie.Assign(Checked(cookie, "SetSrcInCookie()"));
}

void iisRequestData::SetSrcOutCookie(const char* cookie) {
    // The notification is checked before the cookie, so a call without a bound send-response
    // throws that error even for a null cookie. Each call adds one more Set-Cookie header, and a
    // missing AddHeader does nothing.
    isapi::HTTP_FILTER_SEND_RESPONSE* notification = GetSendResponseSafe("SetSrcOutCookie()", kNoSendResponseForCookie);
    Checked(cookie, "SetSrcOutCookie()");
    isapi::HTTP_FILTER_CONTEXT* context = GetContextSafe();
    if (notification->AddHeader != nullptr) notification->AddHeader(context, "Set-Cookie:", cookie);
}

void iisRequestData::AddSrcOutCookie(const char* cookie) {
    SetSrcOutCookie(cookie);
}

void iisRequestData::SetSrcReferrer(const char* referrer) {
    m_items->referrer.Assign(Checked(referrer, "SetSrcReferrer()"));
}

void iisRequestData::SetSrcClientIP(const char* ip) {
    SetFixed(m_items->clientIP, ip, "SetSrcClientIP()", "ClientIP");
}

void iisRequestData::SetSrcProtocol(const char* protocol) {
    SetFixed(m_items->protocol, protocol, "SetSrcProtocol()", "Protocol");
}

void iisRequestData::SetSrcServerIP(const char* ip) {
    m_items->serverIP.Assign(Checked(ip, "SetSrcServerIP()"));
}
void iisRequestData::SetSrcExpires(const char* value) {
    // Goes through SetHeader, so an existing Expires header is replaced rather than duplicated.
    SetSrcOutHeader("Expires", value);
}
void iisRequestData::SetSrcStatus(int status) {
    m_items->status = status;
}
void iisRequestData::SetSrcBytes(std::int32_t bytes) {
    m_items->bytes = bytes;
}

bool iisRequestData::AddSrcOutHeader(const char* name, const char* value) {
    return PassHeader(name, value, true, "AddSrcOutHeader()");
}

bool iisRequestData::SetSrcOutHeader(const char* name, const char* value) {
    return PassHeader(name, value, false, "SetSrcOutHeader()");
}

void iisRequestData::SetSrcKRVId(const char* id) {
    m_items->krvId.Assign(Checked(id, "SetSrcKRVId()"));
    m_items->krvIdSet = true;
}

void iisRequestData::SetSrcOrigPath(const char* path) {
    m_items->origPath.Assign(Checked(path, "SetSrcOrigPath()"));
}

bool iisRequestData::GetSrcOutHeader(const char* name, char* buffer, std::uint32_t* size) {
    // size is passed to GetHeader in and out, and false also covers a missing GetHeader function.
    isapi::HTTP_FILTER_SEND_RESPONSE* notification = GetSendResponseSafe("GetSrcOutHeader()", kNoSendResponse);
    return notification->GetHeader != nullptr && notification->GetHeader(GetContextSafe(), name, buffer, size);
}

bool iisRequestData::GetSrcInHeader(const char* name, char* buffer, std::uint32_t* size) {
    // Incoming headers are read through the same send-response GetHeader as outgoing ones, so this
    // also needs SetSendResponse first.
    isapi::HTTP_FILTER_SEND_RESPONSE* notification = GetSendResponseSafe("GetSrcInHeader()", kNoSendResponse);
    return notification->GetHeader != nullptr && notification->GetHeader(GetContextSafe(), name, buffer, size);
}

char* iisRequestData::AllocOutCookieBuffer(std::size_t size) {
    // Null when no room can be had. The release functions do nothing because the record keeps
    // owning its buffers.
    return Room(m_items->outCookie, size);
}
void iisRequestData::ReleaseOutCookieBuffer(char*) {}
const char* iisRequestData::GetOutCookieBuffer() {
    return m_items->outCookie.GetText();
}

void iisRequestData::Reset() {
    RequestItems& d = *m_items;
    // Clear empties each buffer but keeps its room, so a hit does not allocate again.
    for (vrxStringBuffer* b : {&d.outCookie, &d.request, &d.requestLine, &d.referrer, &d.userName, &d.method, &d.krvId,
                               &d.origPath, &d.serverIP, &d.redirect, &d.headerParams}) {
        b->Clear();
    }
    d.uriStem.Clear();
    d.origUriStem.Clear();
    d.uriQuery.Clear();
    d.origUriQuery.Clear();
    d.clientIP.Clear();
    d.userAgent.Clear();
    d.protocol.Clear();
    d.inCookie.Clear();
    d.https[0] = '\0';
    d.secureRead = false;
    d.secure = false;
    d.status = 200;
    d.bytes = 0;
    d.time = 0;
    d.timeSet = false;
    d.timeTaken = false;
    d.krvIdSet = false;
    d.requestLineBuilt = false;
    d.redirectPending = false;
    d.noScript = false;
    // Dropped here too, so a record that has been reset needs SetContext again before any server
    // read.
    m_context = nullptr;
    m_sendResponse = nullptr;
}

char* iisRequestData::AllocRedirectBuffer(std::size_t size) {
    return Room(m_items->redirect, size);
}
char* iisRequestData::GetRedirectBuffer() {
    return m_items->redirect.GetText();
}
std::size_t iisRequestData::GetRedirectBufferSize() {
    // The capacity of the room, not the length of the text it holds.
    return m_items->redirect.GetCapacity();
}
void iisRequestData::ReleaseRedirectBuffer(char*) {}
char* iisRequestData::AllocHeaderParamBuffer(std::size_t size) {
    return Room(m_items->headerParams, size);
}

const char* iisRequestData::GetHeaderParamBuffer() {
    // Filled through its storage, so the text itself says whether there is any.
    const char* text = m_items->headerParams.GetText();
    return text[0] != '\0' ? text : nullptr;
}

std::size_t iisRequestData::GetHeaderParamBufferSize() {
    return m_items->headerParams.GetCapacity();
}
void iisRequestData::ReleaseHeaderParamBuffer(char*) {}
void iisRequestData::SetRedirectPending(bool pending) {
    m_items->redirectPending = pending;
}
bool iisRequestData::IsRedirectPending() {
    return m_items->redirectPending;
}
void iisRequestData::SetNoScriptHit(bool noScript) {
    m_items->noScript = noScript;
}
bool iisRequestData::IsNoScriptHit() {
    return m_items->noScript;
}

// ---- the record's own ----

void iisRequestData::CollectHeaderParams(isapi::HTTP_FILTER_PREPROC_HEADERS* headers) {
    // The record's own text, which keeps its room from request to request: escaping may make
    // a value three times as long, and no value that was read is dropped for want of room.
    vrxStringBuffer& text = m_items->headerParams;
    // Emptied first so that an early return leaves no parameters from the previous request.
    text.Clear();
    if (headers == nullptr || headers->GetHeader == nullptr) return;
    isapi::HTTP_FILTER_CONTEXT* context = GetContextSafe();
    char name[kHeaderNameRoom];
    char value[kMaxHeaderValueLength + 1];
    for (const std::string& header : vrxLogServerSettings::GetHeaderParamsList()) {
        // The name, its colon and the terminator must fit the 256-byte array: a 254-character name
        // just fits, while longer ones are skipped silently.
        if (header.size() + 2 > sizeof name) continue;
        std::memcpy(name, header.data(), header.size());
        name[header.size()] = ':';
        name[header.size() + 1] = '\0';
        value[0] = '\0';
        isapi::DWORD size = sizeof value;  // the whole room for every header, whatever the last one took
        if (!headers->GetHeader(context, name, value, &size)) continue;
        // Terminated at the array's last byte, whatever the server wrote.
        value[kMaxHeaderValueLength] = '\0';
        vrxLogHelper::AppendHeaderParam(text, header.c_str(), value);
    }
}

void iisRequestData::FixupURIQuery(const char* query, const char* extra) {
    // A null or empty query is stored as an empty text, which Text() then reports as null.
    if (query == nullptr || *query == '\0') {
        SetSrcURIQuery("");
    } else {
        while (*query == ' ' || *query == '\t') ++query;
        if (*query == '?') ++query;
        SetSrcURIQuery(query);
    }
    if (extra == nullptr || *extra == '\0') return;
    std::vector<char>& stored = m_items->uriQuery.text;
    std::size_t length = std::strlen(stored.data());
    const std::size_t extraLength = std::strlen(extra);
    // The query grows to hold the extra text: a line too long for both is shortened when it
    // is formatted, so the hit is still logged.
    try {
        // Room is reserved for the "&" even when none is added; a failed allocation is thrown as
        // code 1025.
        Grow(stored, length + 1 + extraLength);
    } catch (const std::bad_alloc&) {
        Throw("FixupURIQuery()", __LINE__, vrxFormattedMessage(kCannotExtend, "m_pURIQuery"));
    }
    // An "&" is added only between a non-empty query and the extra text, and not after one already
    // present: "a=1&" plus "b" gives "a=1&b", and "" plus "b" gives "b".
    if (length > 0 && stored[length - 1] != '&') stored[length++] = '&';
    std::memcpy(stored.data() + length, extra, extraLength + 1);
}

bool iisRequestData::PassHeader(const char* name, const char* value, bool add, const char* method) {
    isapi::HTTP_FILTER_SEND_RESPONSE* notification = GetSendResponseSafe(method, kNoSendResponse);
    Checked(name, method);
    Checked(value, method);
    const std::size_t length = std::strlen(name);
    // The limit keeps the name, its colon and the terminator within nameWithColon, which is
    // kMaxHeaderNameLength + 2 bytes long.
    if (length > kMaxHeaderNameLength) {
        Throw(method, __LINE__, vrxFormattedMessage(kIncorrectUsage, "Header name too long."));
    }
    char nameWithColon[kMaxHeaderNameLength + 2];
    std::memcpy(nameWithColon, name, length);
    nameWithColon[length] = ':';
    nameWithColon[length + 1] = '\0';
    isapi::HTTP_FILTER_CONTEXT* context = GetContextSafe();
    // add chooses AddHeader, which adds another header, over SetHeader, which replaces an existing
    // one. When the chosen function is missing, the call returns false and passes nothing.
    isapi::SetHeaderFn pass = add ? notification->AddHeader : notification->SetHeader;
    return pass != nullptr && pass(context, nameWithColon, value);
}

isapi::HTTP_FILTER_SEND_RESPONSE* iisRequestData::GetSendResponseSafe(const char* method, const char* text) {
    // Thrown with code 1000 and the caller's method and text, so the report names the call that
    // came too early.
    if (m_sendResponse == nullptr) throw whException(kClass, method, kSourceFile, __LINE__, 1000, text);
    return m_sendResponse;
}
