#pragma once
// The hooks of the Apache module (mod_vrxlogserver). Child init starts the collector once in
// every httpd child; post-read-request binds the thread's request record and validates the
// hit; translate-name serves every ".gif" as the content file; fix-ups run the cookie server,
// parse the tag, and either answer a first visit with the redirect that sets the cookie or
// leave the finished log line in the request note "KRVLogFormat", which httpd's piped log
// hands to vrx_rotate. The module writes no log file itself.
//
// The start-up runs on a thread of its own, which child init waits for until it has run for
// about a second; a start-up that takes longer (a file on a mount that hangs) goes on while the
// child serves, and says so at debug level 0 (the audit file and httpd's error log), naming the
// file it reads. A child whose configuration could not be read serves on without the
// collector; its requests run the start-up again once the file can be read (the configuration
// paces its own attempts), on its own thread too: the request that claims it and the others
// that come meanwhile wait for it until it has run for a second, and are then either the
// collector's or left to httpd; those that come later go on at once, left to httpd, however
// long it runs. Such a request is wholly httpd's: no hook of the module maps or answers it, so
// that no hit is answered that is not logged. So is every hit of a child of the hosted model
// whose site list has not loaded: the child loads it from its requests, and says so in httpd's
// error log, once, then at most once a minute.
//
// httpd's parent holds SIGTERM and SIGINT blocked while it starts its piped loggers, so that a
// rotator is born with them blocked and no restart's stop signal ends it before it has set them
// aside.
//
// Locks: none of its own. Each worker thread uses its own record and per-thread objects;
// settings, pools and caches lock themselves. The start-up's state is two atomics: whether it
// has returned, and when the start-up that runs now began; a started child reads only the
// first. The requests that the start-up's thread runs beside read none of what it writes: they
// decline before they reach the settings.
#include <cstdint>

struct apr_pool_t;
struct server_rec;
struct request_rec;
class apacheRequestData;

class apacheLogServer {
public:
    apacheLogServer() = delete;

    static void RegisterHooks(apr_pool_t* pool);

    // httpd's parent: SIGTERM and SIGINT blocked while mod_log_config starts the piped
    // loggers, so that each logger is born with them blocked (see the .cpp). OK always.
    static int HoldStopSignals(apr_pool_t* pconf, apr_pool_t* plog, apr_pool_t* ptemp, server_rec* server);
    static int ReleaseStopSignals(apr_pool_t* pconf, apr_pool_t* plog, apr_pool_t* ptemp, server_rec* server);

    static void ChildInit(apr_pool_t* pool, server_rec* server);
    // OK, or DECLINED after an error.
    static int Initialize(request_rec* r);
    // OK when the request was mapped to the content file, else DECLINED (also for a request
    // that post-read-request left to httpd: the collector had not started).
    static int TranslateName(request_rec* r);
    // OK, or DECLINED after the first-visit redirect, an error, or for a request that the
    // thread's record is not bound to (a subrequest or an internal redirect).
    static int PerformFixup(request_rec* r);

private:
    // The host overrides, then the collector's light start. Throws what they throw (a
    // configuration that cannot be read); the collector counts as started once the start-up
    // has returned.
    static void StartCollector();
    // StartCollector on the start-up's thread, its failure reported as `method`'s; then gives
    // up the claim.
    static void RunStart(const char* method);
    // Starts RunStart on a thread of its own; false when no thread could be made.
    static bool LaunchStart(const char* method);
    // Runs the start-up that the caller claimed at `began` (child init, or the request that
    // claimed a late one), and waits for it as AwaitStart does; when it has not returned by
    // then, says what holds it up. True when it has returned with the collector started.
    static bool RunStartAndWait(std::int64_t began, const char* method);
    // True once the start-up has returned; until then it runs on a thread of its own for the
    // one request that claims it, while that request and the others wait for it (AwaitStart).
    // False for a request that goes on without the collector rather than before its overrides
    // are in force or while its site list is being read.
    static bool StartCollectorIfPending();
    // Waits for the start-up that began at `began`, until it has run for about a second (at
    // once for a start-up that has run longer, or none); true when the collector has started.
    static bool AwaitStart(std::int64_t began);
    // False while a process of the hosted model has no site list (see the .cpp).
    static bool HasSiteListIfHosted();
    // Leaves the thread's record bound to no request, for a request that the collector
    // declines before it is started.
    static void Unbind();
    // Whether the thread's record is bound to the request, or to the one that it is a
    // subrequest or an internal redirect of. Throws 1026 when the record cannot be made.
    static bool IsBound(const request_rec* r);
    static void MapContentFile(request_rec* r, const char* contentFile);
    static void CollectHeaderParams(apacheRequestData& record);
};
