#include "IisStandIn.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace krvtest {

namespace {

// Header names are compared without regard to case.
bool SameName(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

// Strips one trailing colon, so "Location:" and "Location" name the same header. A null name
// becomes "".
std::string WithoutColon(const char* name) {
    std::string n = name != nullptr ? name : "";
    if (!n.empty() && n.back() == ':') n.pop_back();
    return n;
}

}  // namespace

// Follows the size contract of the filter calls, where needed counts the NUL. For "abc", *size 3
// becomes 4 and the call returns false, while *size 4 copies and returns true. A null value sets
// *size to 0. A null size returns false and writes nothing.
isapi::BOOL CopyIsapiValue(const char* value, void* buffer, isapi::DWORD* size) {
    if (size == nullptr) return isapi::kFalse;
    if (value == nullptr) {
        *size = 0;
        return isapi::kFalse;
    }
    const std::size_t needed = std::strlen(value) + 1;
    if (buffer == nullptr || *size < needed) {
        *size = static_cast<isapi::DWORD>(needed);
        return isapi::kFalse;
    }
    std::memcpy(buffer, value, needed);
    *size = static_cast<isapi::DWORD>(needed);
    return isapi::kTrue;
}

namespace {

// Chooses by the text after the last dot, in any case: "LOGO.GIF" gives image/gif. A path with no
// dot gives application/octet-stream.
const char* ContentType(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (strcasecmp(extension.c_str(), "gif") == 0) return "image/gif";
    if (strcasecmp(extension.c_str(), "htm") == 0 || strcasecmp(extension.c_str(), "html") == 0) return "text/html";
    return "application/octet-stream";
}

}  // namespace

// One per HTTP request, owned through libmicrohttpd's per-request state pointer from LogUri until
// Completed. The returned variable strings point into these fields and last only as long as the
// request.
struct IisStandIn::Request {
    IisStandIn* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::string rawUri;  // as the client sent it, query included
    bool started = false;
    std::string url, query, method, version, clientAddress, port;
    std::vector<std::pair<std::string, std::string>> responseHeaders;
    int status = 200;
    bool rawSent = false;
    std::string rawStatus, rawHeaders;
    isapi::HTTP_FILTER_CONTEXT context{};

    // An HTTP_ name maps to a request header with underscores turned to dashes: HTTP_USER_AGENT
    // looks up "USER-AGENT". Unknown names give null, which CopyIsapiValue reports as size 0.
    const char* Variable(const char* name) const {
        if (std::strcmp(name, "URL") == 0) return url.c_str();
        if (std::strcmp(name, "QUERY_STRING") == 0) return query.c_str();
        if (std::strcmp(name, "REQUEST_METHOD") == 0) return method.c_str();
        if (std::strcmp(name, "SERVER_PROTOCOL") == 0) return version.c_str();
        if (std::strcmp(name, "REMOTE_ADDR") == 0 || std::strcmp(name, "REMOTE_HOST") == 0)
            return clientAddress.c_str();
        if (std::strcmp(name, "LOCAL_ADDR") == 0) return "127.0.0.1";
        if (std::strcmp(name, "SERVER_PORT") == 0) return port.c_str();
        if (std::strcmp(name, "HTTPS") == 0) return "off";
        if (std::strncmp(name, "HTTP_", 5) == 0) {
            std::string header = name + 5;
            for (char& c : header) c = c == '_' ? '-' : c;
            return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, header.c_str());
        }
        return nullptr;
    }
};

// The functions the filter calls back, reaching the request through the context.
struct IisStandInCallbacks {
    static IisStandIn::Request& Of(isapi::HTTP_FILTER_CONTEXT* context) {
        // Valid only after Answer has set ServerContext to the Request.
        return *static_cast<IisStandIn::Request*>(context->ServerContext);
    }

    static isapi::BOOL GetServerVariable(isapi::HTTP_FILTER_CONTEXT* context, const char* name, void* buffer,
                                         isapi::DWORD* size) {
        return CopyIsapiValue(name != nullptr ? Of(context).Variable(name) : nullptr, buffer, size);
    }

    static isapi::BOOL ServerSupportFunction(isapi::HTTP_FILTER_CONTEXT* context, isapi::DWORD request, void* data,
                                             std::uintptr_t argument1, std::uintptr_t) {
        // Only SF_REQ_SEND_RESPONSE_HEADER is supported. data is the status text, such as "302
        // Found", and argument1 points to the header block. Null values fall back to "200 OK" and
        // an empty block.
        if (request != isapi::SF_REQ_SEND_RESPONSE_HEADER) return isapi::kFalse;
        IisStandIn::Request& r = Of(context);
        r.rawSent = true;
        r.rawStatus = data != nullptr ? static_cast<const char*>(data) : "200 OK";
        r.rawHeaders = argument1 != 0 ? reinterpret_cast<const char*>(argument1) : "";
        return isapi::kTrue;
    }

    // Request headers, before the server acts on them; they are not changed here.
    static isapi::BOOL GetRequestHeader(isapi::HTTP_FILTER_CONTEXT* context, const char* name, void* buffer,
                                        isapi::DWORD* size) {
        const std::string n = WithoutColon(name);
        return CopyIsapiValue(MHD_lookup_connection_value(Of(context).connection, MHD_HEADER_KIND, n.c_str()), buffer,
                              size);
    }
    // Serves both the set and add slots of the headers notification, so a filter cannot change
    // request headers here.
    static isapi::BOOL RefuseHeader(isapi::HTTP_FILTER_CONTEXT*, const char*, const char*) { return isapi::kFalse; }

    // Response headers, before the server sends them.
    static isapi::BOOL GetResponseHeader(isapi::HTTP_FILTER_CONTEXT* context, const char* name, void* buffer,
                                         isapi::DWORD* size) {
        const std::string n = WithoutColon(name);
        for (const auto& [headerName, value] : Of(context).responseHeaders) {
            if (SameName(headerName, n.c_str())) return CopyIsapiValue(value.c_str(), buffer, size);
        }
        return CopyIsapiValue(nullptr, buffer, size);
    }
    static isapi::BOOL SetResponseHeader(isapi::HTTP_FILTER_CONTEXT* context, const char* name, const char* value) {
        if (name == nullptr || value == nullptr) return isapi::kFalse;
        const std::string n = WithoutColon(name);
        auto& headers = Of(context).responseHeaders;
        // Removes every header of that name before setting it. An empty value only removes.
        std::erase_if(headers, [&](const auto& h) { return SameName(h.first, n.c_str()); });
        if (*value != '\0') headers.emplace_back(n, value);
        return isapi::kTrue;
    }
    static isapi::BOOL AddResponseHeader(isapi::HTTP_FILTER_CONTEXT* context, const char* name, const char* value) {
        if (name == nullptr || value == nullptr) return isapi::kFalse;
        // Appends even when the name is already there, so a header can be sent twice.
        Of(context).responseHeaders.emplace_back(WithoutColon(name), value);
        return isapi::kTrue;
    }

    // Before the request is parsed: keeps the URI as sent, for the query.
    static void* LogUri(void*, const char* uri, MHD_Connection*) {
        // libmicrohttpd calls this before Dispatch, and the pointer returned becomes *state in
        // Dispatch and Completed. The raw URI still holds the query, which url does not.
        auto* request = new IisStandIn::Request();
        request->rawUri = uri != nullptr ? uri : "";
        return request;
    }

    static void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<IisStandIn::Request*>(*state);
        *state = nullptr;
    }

    static MHD_Result Dispatch(void* self, MHD_Connection* connection, const char* url, const char* method,
                               const char* version, const char*, std::size_t* uploadSize, void** state) {
        auto* request = static_cast<IisStandIn::Request*>(*state);
        if (request == nullptr) return MHD_NO;
        // The first call only records the request. libmicrohttpd calls again, once per body chunk
        // and once more with uploadSize 0, which is when Answer runs.
        if (!request->started) {
            request->started = true;
            request->server = static_cast<IisStandIn*>(self);
            request->connection = connection;
            request->url = url != nullptr ? url : "";
            request->method = method != nullptr ? method : "";
            request->version = version != nullptr ? version : "";
            return MHD_YES;  // the body, if any, comes next
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;  // bodies are not used
            return MHD_YES;
        }
        return request->server->Answer(*request) ? MHD_YES : MHD_NO;
    }
};

IisStandIn::IisStandIn(Options options) : options_(std::move(options)) {}

IisStandIn::~IisStandIn() {
    Stop();
}

bool IisStandIn::Start() {
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here, not
    // during a request.
    if (!options_.filterPath.empty()) {
        library_ = ::dlopen(options_.filterPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            error_ = std::string("cannot load the filter: ") + ::dlerror();
            return false;
        }
        filter_.getFilterVersion =
            reinterpret_cast<isapi::GetFilterVersionFn>(::dlsym(library_, isapi::kGetFilterVersionName));
        filter_.httpFilterProc =
            reinterpret_cast<isapi::HttpFilterProcFn>(::dlsym(library_, isapi::kHttpFilterProcName));
        filter_.terminateFilter =
            reinterpret_cast<isapi::TerminateFilterFn>(::dlsym(library_, isapi::kTerminateFilterName));
    } else {
        filter_ = options_.entryPoints;
    }
    // A filter counts only when both GetFilterVersion and HttpFilterProc are present. With
    // neither, the server runs without a filter, and terminateFilter may be null either way.
    if (filter_.getFilterVersion != nullptr || filter_.httpFilterProc != nullptr) {
        if (filter_.getFilterVersion == nullptr || filter_.httpFilterProc == nullptr) {
            error_ = "the filter lacks an entry point";
            Stop();
            return false;
        }
        // The server revision is set before the call. The filter fills dwFlags, which Notify
        // checks for each notification type.
        version_.dwServerFilterVersion = isapi::HTTP_FILTER_REVISION;
        if (!filter_.getFilterVersion(&version_)) {
            error_ = "the filter declined to load";
            filter_.terminateFilter = nullptr;  // a filter that did not load is not terminated
            Stop();
            return false;
        }
        filterActive_ = true;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A port of 0 lets the system choose one, which is read back after the daemon starts. Requests
    // run on a pool of options_.threads threads.
    daemon_ = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &IisStandInCallbacks::Dispatch, this,
                               MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_THREAD_POOL_SIZE, options_.threads,
                               MHD_OPTION_URI_LOG_CALLBACK, &IisStandInCallbacks::LogUri, nullptr,
                               MHD_OPTION_NOTIFY_COMPLETED, &IisStandInCallbacks::Completed, nullptr,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(256 * 1024),
                               MHD_OPTION_CONNECTION_LIMIT, 1000u, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        error_ = options_.port != 0
                     ? "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + " (is the port taken?)"
                     : "cannot listen on loopback";
        Stop();
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    // Atomic because Answer reads it on the worker threads.
    port_.store(info != nullptr ? info->port : 0, std::memory_order_relaxed);
    return true;
}

// Order matters: the daemon stops first, so no worker is inside the filter when TerminateFilter
// runs or the library is unloaded. A second call finds nothing left to stop.
void IisStandIn::Stop() {
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);  // joins the worker threads, whose per-thread objects go with them
        daemon_ = nullptr;
    }
    if (filterActive_ && filter_.terminateFilter != nullptr) filter_.terminateFilter(0);
    filterActive_ = false;
    filter_ = IisFilterEntryPoints();
    if (library_ != nullptr) {
        ::dlclose(library_);
        library_ = nullptr;
    }
}

std::vector<IisStandIn::Served> IisStandIn::ServedRequests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return served_;
}

// result defaults to SF_STATUS_REQ_NEXT_NOTIFICATION, so a filter that did not ask for this type
// in dwFlags never changes the flow. The return value tells whether the filter was called.
bool IisStandIn::Notify(Request& request, isapi::DWORD type, void* notification, isapi::DWORD* result) {
    *result = isapi::SF_STATUS_REQ_NEXT_NOTIFICATION;
    if (!filterActive_ || (version_.dwFlags & type) == 0) return false;
    *result = filter_.httpFilterProc(&request.context, type, notification);
    return true;
}

// The path must start with physicalRoot in any case, followed by a backslash. With root "C:\site",
// "C:\Site\img\a.gif" gives contentDir + "/img/a.gif". Anything else gives "", which becomes a
// 404.
std::string IisStandIn::ContentPath(const std::string& physicalPath) const {
    const std::string& root = options_.physicalRoot;
    if (physicalPath.size() <= root.size() || strncasecmp(physicalPath.c_str(), root.c_str(), root.size()) != 0 ||
        physicalPath[root.size()] != '\\') {
        return std::string();
    }
    std::string relative = physicalPath.substr(root.size());
    for (char& c : relative) c = c == '\\' ? '/' : c;
    // The stand-in serves nothing outside its folder, whatever the path says.
    if (relative.find("/..") != std::string::npos || relative.find(':') != std::string::npos) return std::string();
    return options_.contentDir + relative;
}

bool IisStandIn::Answer(Request& request) {
    const std::size_t mark = request.rawUri.find('?');
    // The query comes from the raw URI, since libmicrohttpd hands Dispatch the path without it.
    request.query = mark == std::string::npos ? "" : request.rawUri.substr(mark + 1);
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(request.connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
        char text[INET6_ADDRSTRLEN] = "";
        const sockaddr* address = info->client_addr;
        if (address->sa_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        } else if (address->sa_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
        }
        request.clientAddress = text;
    }
    request.port = std::to_string(port_.load(std::memory_order_relaxed));
    request.context.cb = sizeof request.context;
    request.context.Revision = isapi::HTTP_FILTER_REVISION;
    request.context.ServerContext = &request;
    request.context.fIsSecurePort = isapi::kFalse;
    request.context.GetServerVariable = &IisStandInCallbacks::GetServerVariable;
    request.context.ServerSupportFunction = &IisStandInCallbacks::ServerSupportFunction;

    Served served;
    served.url = request.url;
    isapi::DWORD result = isapi::SF_STATUS_REQ_NEXT_NOTIFICATION;
    bool finished = false;

    // URLs under noHeadersPrefix skip the preprocessing-headers notification.
    if (options_.noHeadersPrefix.empty() ||
        request.url.compare(0, options_.noHeadersPrefix.size(), options_.noHeadersPrefix) != 0) {
        isapi::HTTP_FILTER_PREPROC_HEADERS headers{&IisStandInCallbacks::GetRequestHeader,
                                                   &IisStandInCallbacks::RefuseHeader,
                                                   &IisStandInCallbacks::RefuseHeader};
        Notify(request, isapi::SF_NOTIFY_PREPROC_HEADERS, &headers, &result);
        // With FINISHED or FINISHED_KEEP_CONN, the filter has taken over the request. No content
        // is looked up and no send-response notification is made.
        finished = result == isapi::SF_STATUS_REQ_FINISHED || result == isapi::SF_STATUS_REQ_FINISHED_KEEP_CONN;
    }

    std::string body;
    if (!finished) {
        const auto redirect = options_.redirects.find(request.url);
        if (redirect != options_.redirects.end()) {
            request.status = 303;
            request.responseHeaders.emplace_back("Location", redirect->second);
        } else {
            // Slashes after the root become backslashes: root "C:\site" and url "/img/a.gif" give
            // "C:\site\img\a.gif".
            std::string physical = options_.physicalRoot + request.url;
            for (std::size_t i = options_.physicalRoot.size(); i < physical.size(); ++i) {
                if (physical[i] == '/') physical[i] = '\\';
            }
            std::vector<char> path(options_.pathBufferSize, '\0');
            // The path and its NUL must fit in pathBufferSize. Otherwise the URL map is skipped,
            // physicalPath stays empty, and the answer is a 404.
            if (physical.size() < path.size()) {
                std::memcpy(path.data(), physical.c_str(), physical.size() + 1);
                isapi::HTTP_FILTER_URL_MAP map{request.url.c_str(), path.data(), options_.pathBufferSize};
                Notify(request, isapi::SF_NOTIFY_URL_MAP, &map, &result);
                // Forces a terminator in case the filter wrote up to the end of the buffer.
                path.back() = '\0';
                served.physicalPath = path.data();
            }
            const std::string file = ContentPath(served.physicalPath);
            std::ifstream in(file, std::ios::binary);
            if (!file.empty() && in) {
                std::ostringstream content;
                content << in.rdbuf();
                body = content.str();
                request.responseHeaders.emplace_back("Content-Type", ContentType(file));
            } else {
                request.status = 404;
                body = "Not Found";
                request.responseHeaders.emplace_back("Content-Type", "text/plain");
            }
        }
        // The filter sees the status chosen so far and may change the response headers through the
        // three callbacks.
        isapi::HTTP_FILTER_SEND_RESPONSE response{
            &IisStandInCallbacks::GetResponseHeader, &IisStandInCallbacks::SetResponseHeader,
            &IisStandInCallbacks::AddResponseHeader, static_cast<isapi::DWORD>(request.status)};
        Notify(request, isapi::SF_NOTIFY_SEND_RESPONSE, &response, &result);
        served.sendResponseResult = result;
    }

    MHD_Response* response = nullptr;
    if (request.rawSent) {
        // The filter's own answer: its status line and header block, and no body.
        served.rawStatus = request.rawStatus;
        served.rawHeaders = request.rawHeaders;
        // atoi of "302 Found" gives 302. The header block is split on '\n', with any trailing '\r'
        // dropped, and lines without a colon are skipped.
        request.status = std::atoi(request.rawStatus.c_str());
        response = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
        std::istringstream lines(request.rawHeaders);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t colon = line.find(':');
            if (line.empty() || colon == std::string::npos) continue;
            const std::string name = line.substr(0, colon);
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            // The length is the server's to send; it sends the same 0 for the empty body.
            if (SameName(name, "Content-Length")) continue;
            MHD_add_response_header(response, name.c_str(), line.c_str() + v);
        }
    } else if (finished) {
        // A filter that finished the request without sending its own headers gets an empty 500.
        request.status = 500;
        response = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
    } else {
        // MUST_COPY is needed because body is a local that is gone before libmicrohttpd sends it.
        response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
        for (const auto& [name, value] : request.responseHeaders) {
            MHD_add_response_header(response, name.c_str(), value.c_str());
        }
    }
    served.status = request.status;
    // The record is kept under the mutex because several worker threads can answer at once.
    if (options_.recordServed) {
        std::lock_guard<std::mutex> guard(mutex_);
        served_.push_back(std::move(served));
    }
    if (response == nullptr) return false;
    const MHD_Result queued = MHD_queue_response(request.connection, static_cast<unsigned>(request.status), response);
    // Dropping this reference after queueing is fine, because a queued response holds its own
    // reference.
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

}  // namespace krvtest
