#pragma once
// A stand-in for the web server that loads the IIS filter: a small HTTP/1.1 server on a free
// loopback port with a pool of worker threads, which loads a filter library with dlopen, asks
// its version once, runs its notifications for every request as that server does, and calls
// TerminateFilter when it stops. For the suites and the benchmarks only.
//
// Per request, on a worker thread: the pre-processed-headers notification; the URL-map
// notification with a Windows-style physical path under the web root ("C:\inetpub\wwwroot"
// followed by the URL with "\" for "/"), in a buffer of `pathBufferSize` bytes; the file the
// path names is read from `contentDir` (200, or 404); the send-response notification with the
// status; then the answer, or the raw answer the filter sent through ServerSupportFunction.
// Server variables and header values follow the interface's buffer rule: a value that does not
// fit is not copied at all and the needed size is given back.
//
// Locks: `mutex_` guards the records of what was served and what the filter sent raw.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IsapiFilter.h"

struct MHD_Daemon;

namespace krvtest {

// Copies a value under the interface's buffer rule: the whole value and its terminator, or
// nothing and the size it needs (0 for a missing value).
isapi::BOOL CopyIsapiValue(const char* value, void* buffer, isapi::DWORD* size);

// A filter's three entry points: loaded from a library, or given directly by a suite.
struct IisFilterEntryPoints {
    isapi::GetFilterVersionFn getFilterVersion = nullptr;
    isapi::HttpFilterProcFn httpFilterProc = nullptr;
    isapi::TerminateFilterFn terminateFilter = nullptr;
};

class IisStandIn {
public:
    struct Options {
        std::string filterPath;            // the library to load; empty: `entryPoints`, or no filter
        IisFilterEntryPoints entryPoints;  // used when filterPath is empty
        std::string contentDir;            // the folder behind the web root
        std::string physicalRoot = "C:\\inetpub\\wwwroot";
        unsigned threads = 4;
        std::uint16_t port = 0;  // the loopback port to listen on; 0: a free one
        isapi::DWORD pathBufferSize = 260;
        // URLs the server answers itself with "303" and this Location.
        std::map<std::string, std::string> redirects;
        // URLs beginning with this get no pre-processed-headers notification, as for an answer
        // that the server makes before it has read the headers. Empty: none.
        std::string noHeadersPrefix;
        // Keep a Served record of every request (off for long runs such as benchmarks).
        bool recordServed = true;
    };

    // One request as the stand-in served it.
    struct Served {
        std::string url;
        std::string physicalPath;  // after the URL map
        int status = 0;
        std::string rawStatus;  // what the filter sent through ServerSupportFunction, if it did
        std::string rawHeaders;
        isapi::DWORD sendResponseResult = 0;
    };

    explicit IisStandIn(Options options);
    ~IisStandIn();
    IisStandIn(const IisStandIn&) = delete;
    IisStandIn& operator=(const IisStandIn&) = delete;

    // Loads the filter and asks its version (a filter that declines is not used: Start fails),
    // then listens. False with Error() telling why.
    bool Start();
    // Stops listening (the worker threads end), then TerminateFilter and unloading. Twice is once.
    void Stop();

    std::uint16_t Port() const { return port_.load(std::memory_order_relaxed); }
    const std::string& Error() const { return error_; }
    const isapi::HTTP_FILTER_VERSION& FilterVersion() const { return version_; }
    std::vector<Served> ServedRequests() const;

private:
    struct Request;
    friend struct IisStandInCallbacks;
    // Runs the notifications of one request and queues its answer; false when it cannot.
    bool Answer(Request& request);
    bool Notify(Request& request, isapi::DWORD type, void* notification, isapi::DWORD* result);
    std::string ContentPath(const std::string& physicalPath) const;

    Options options_;
    void* library_ = nullptr;
    IisFilterEntryPoints filter_;
    bool filterActive_ = false;
    isapi::HTTP_FILTER_VERSION version_{};
    MHD_Daemon* daemon_ = nullptr;
    // Learnt once the server listens, while its threads may already take a connection: a
    // client that knows the port has been told it after it was stored.
    std::atomic<std::uint16_t> port_{0};
    std::string error_;

    mutable std::mutex mutex_;
    std::vector<Served> served_;  // guarded by mutex_
};

}  // namespace krvtest
