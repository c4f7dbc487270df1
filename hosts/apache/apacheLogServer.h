#pragma once
// The hooks of the Apache module (mod_vrxlogserver). Child init starts the collector once in
// every httpd child; post-read-request binds the thread's request record and validates the
// hit; translate-name serves every ".gif" as the content file; fix-ups run the cookie server,
// parse the tag, and either answer a first visit with the redirect that sets the cookie or
// leave the finished log line in the request note "KRVLogFormat", which httpd's piped log
// hands to vrx_rotate. The module writes no log file itself.
//
// A child whose configuration could not be read at child init serves on without the
// collector; its requests run the start-up once the file can be read (the configuration paces
// its own attempts), and the others decline until it has returned. A child whose site list
// does not load serves on and loads it from its requests; the collector says so in httpd's
// error log, once, then at most once a minute.
//
// Locks: none of its own. Each worker thread uses its own record and per-thread objects;
// settings, pools and caches lock themselves. The start-up's state is two atomics: whether it
// has returned, and which request runs it now.
struct apr_pool_t;
struct server_rec;
struct request_rec;
class apacheRequestData;

class apacheLogServer {
public:
    apacheLogServer() = delete;

    static void RegisterHooks(apr_pool_t* pool);

    static void ChildInit(apr_pool_t* pool, server_rec* server);
    // OK, or DECLINED after an error.
    static int Initialize(request_rec* r);
    // OK when the request was mapped to the content file, else DECLINED.
    static int TranslateName(request_rec* r);
    // OK, or DECLINED after the first-visit redirect, an error, or for a request that the
    // thread's record is not bound to (a subrequest or an internal redirect).
    static int PerformFixup(request_rec* r);

private:
    // The host overrides, then the collector's light start. Throws what they throw (a
    // configuration that cannot be read); the collector counts as started once the start-up
    // has returned.
    static void StartCollector();
    // True once the start-up has returned; until then StartCollector runs on the one request
    // that claims it, and false for the others, which go on at once without the collector
    // rather than before its overrides are in force or while its site list is being read.
    static bool StartCollectorIfPending();
    static void MapContentFile(request_rec* r, const char* contentFile);
    static void CollectHeaderParams(apacheRequestData& record);
};
