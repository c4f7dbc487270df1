#pragma once
// The web-server filter interface that the IIS host speaks: the structures a server hands a
// filter for each notification, the callbacks those structures carry, and the numbers both
// sides agree on. Written for this collector from what its filter uses; a server (or the
// test stand-in) fills the structures and the filter only calls through them.
//
// Every callback gets the request's context as its first argument, so that a server can find
// its own state for the request (ServerContext). Texts are NUL-terminated single-byte strings.
//
// Buffer rule of every callback that copies a value out (GetServerVariable, GetHeader): the
// size goes in as the buffer's capacity in bytes and, on success, comes out as the bytes
// written, terminator included. A value that does not fit is not copied at all, not even in
// part: the call fails and the size comes out as the bytes the value needs. A value that does
// not exist fails with the size set to 0.
#include <cstdint>

namespace isapi {

using DWORD = std::uint32_t;
using BOOL = int;
constexpr BOOL kTrue = 1;
constexpr BOOL kFalse = 0;

// The filter interface revision 4.0, as a filter reports it in HTTP_FILTER_VERSION.
constexpr DWORD HTTP_FILTER_REVISION = 0x40000;
// The description's room, terminator included.
constexpr DWORD SF_MAX_FILTER_DESC_LEN = 257;

// Notification flags a filter asks for in dwFlags; the same numbers name the notification
// type passed to HttpFilterProc.
constexpr DWORD SF_NOTIFY_SECURE_PORT = 0x00000001;
constexpr DWORD SF_NOTIFY_NONSECURE_PORT = 0x00000002;
constexpr DWORD SF_NOTIFY_SEND_RESPONSE = 0x00000040;
constexpr DWORD SF_NOTIFY_END_OF_REQUEST = 0x00000080;
constexpr DWORD SF_NOTIFY_LOG = 0x00000200;
constexpr DWORD SF_NOTIFY_URL_MAP = 0x00001000;
constexpr DWORD SF_NOTIFY_AUTHENTICATION = 0x00002000;
constexpr DWORD SF_NOTIFY_PREPROC_HEADERS = 0x00004000;
// Where the filter stands among several filters of the same notification.
constexpr DWORD SF_NOTIFY_ORDER_LOW = 0x00020000;
constexpr DWORD SF_NOTIFY_ORDER_MEDIUM = 0x00040000;
constexpr DWORD SF_NOTIFY_ORDER_HIGH = 0x00080000;

// What HttpFilterProc tells the server to do next.
constexpr DWORD SF_STATUS_REQ_FINISHED = 0x08000000;            // the filter answered the request
constexpr DWORD SF_STATUS_REQ_FINISHED_KEEP_CONN = 0x08000001;  // the same, keeping the connection
constexpr DWORD SF_STATUS_REQ_NEXT_NOTIFICATION = 0x08000002;   // carry on as without the filter
constexpr DWORD SF_STATUS_REQ_HANDLED_NOTIFICATION = 0x08000003;
constexpr DWORD SF_STATUS_REQ_ERROR = 0x08000004;

// ServerSupportFunction requests.
// Sends the response's status line and header block now: the data argument is the status
// text ("303 Object Moved"), the first number argument the header block (lines ending in
// CR LF, the last one empty), the second is unused. The server sends no response of its own
// for the request afterwards.
constexpr DWORD SF_REQ_SEND_RESPONSE_HEADER = 0;

struct HTTP_FILTER_CONTEXT;

// Copies a server variable ("URL", "QUERY_STRING", "HTTP_COOKIE", ...) under the buffer rule.
using GetServerVariableFn = BOOL (*)(HTTP_FILTER_CONTEXT* context, const char* name, void* buffer, DWORD* size);
// A request the filter makes of the server; see the SF_REQ_ numbers.
using ServerSupportFunctionFn = BOOL (*)(HTTP_FILTER_CONTEXT* context, DWORD request, void* data,
                                         std::uintptr_t argument1, std::uintptr_t argument2);
// Header access of the header notifications. Names carry their colon ("Cookie:").
// GetHeader copies a header's value under the buffer rule. SetHeader replaces every header of
// the name (an empty value removes it); AddHeader adds one more. Both give kFalse when the
// server refuses the header.
using GetHeaderFn = BOOL (*)(HTTP_FILTER_CONTEXT* context, const char* name, void* buffer, DWORD* size);
using SetHeaderFn = BOOL (*)(HTTP_FILTER_CONTEXT* context, const char* name, const char* value);
using AddHeaderFn = BOOL (*)(HTTP_FILTER_CONTEXT* context, const char* name, const char* value);

// Handed to the filter's GetFilterVersion once, when the server loads it.
struct HTTP_FILTER_VERSION {
    DWORD dwServerFilterVersion;  // filled by the server
    DWORD dwFilterVersion;        // filled by the filter: HTTP_FILTER_REVISION
    char lpszFilterDesc[SF_MAX_FILTER_DESC_LEN];
    DWORD dwFlags;  // filled by the filter: the notifications it wants and its order
};

// One request, as every notification of it sees it.
struct HTTP_FILTER_CONTEXT {
    DWORD cb;              // size of this structure
    DWORD Revision;        // the server's interface revision
    void* ServerContext;   // the server's own state for the request
    BOOL fIsSecurePort;    // the request came over a secure port
    void* pFilterContext;  // free for the filter, per connection
    GetServerVariableFn GetServerVariable;
    ServerSupportFunctionFn ServerSupportFunction;
};

// SF_NOTIFY_PREPROC_HEADERS: the request's headers, before the server has acted on them.
struct HTTP_FILTER_PREPROC_HEADERS {
    GetHeaderFn GetHeader;
    SetHeaderFn SetHeader;
    AddHeaderFn AddHeader;
};

// SF_NOTIFY_URL_MAP: the URL and the physical path the server has mapped it to. The filter may
// rewrite the path in place, within cbPathBuff bytes (terminator included).
struct HTTP_FILTER_URL_MAP {
    const char* pszURL;
    char* pszPhysicalPath;
    DWORD cbPathBuff;
};

// SF_NOTIFY_SEND_RESPONSE: the response's headers, before the server sends them.
struct HTTP_FILTER_SEND_RESPONSE {
    GetHeaderFn GetHeader;
    SetHeaderFn SetHeader;
    AddHeaderFn AddHeader;
    DWORD HttpStatus;  // the response's status code
};

// The filter's exports, as the server finds them by name.
using GetFilterVersionFn = BOOL (*)(HTTP_FILTER_VERSION* version);
using HttpFilterProcFn = DWORD (*)(HTTP_FILTER_CONTEXT* context, DWORD notificationType, void* notification);
using TerminateFilterFn = BOOL (*)(DWORD flags);

constexpr const char* kGetFilterVersionName = "GetFilterVersion";
constexpr const char* kHttpFilterProcName = "HttpFilterProc";
constexpr const char* kTerminateFilterName = "TerminateFilter";

}  // namespace isapi
