#pragma once
// The static facade through which a host runs the collector: start-up and shut-down of the
// whole core (log output, hit counting, the heartbeats and the site list), and the stages that
// carry one tracked request from validation to its log line and response headers.
//
// Locks: start-up and shut-down run on one thread of the host, before the first request that
// the collector serves and after the last one (the Apache module's requests meanwhile leave
// their hits to httpd); the pools, heartbeats and site-list loader lock themselves. The one
// attempt to load a missing site list (a light start's, or a request's) holds the attempt lock,
// which guards what the last failed attempt found; a request takes it by a try and never waits
// for it, and it is taken before the loader lock. The reading lock guards the name of the file
// that the start-up reads now; it is held only to set or copy that name, never during a read,
// so that a host that waits for a start-up hung in a read still learns what it waits for. The
// stages work on the calling thread's request record and per-thread objects; the shared state
// they reach (log elements, policy cache, settings) locks itself.
#include <cstdint>

#include "vrxHitOption.h"

class vrxParseMap;
class vrxRequestData;
class vrxHitSettings;
class vrxStringBuffer;

class vrxLogHelper {
public:
    vrxLogHelper() = delete;

    // A full start (lightStart false) builds the log output, starts the log heartbeat when
    // asked, sets up hit counting with its heartbeat, loads the site list in the hosted service
    // model and renames busy files left by an earlier run. A light start only builds the log
    // output and, in the hosted service model with the site map, loads the site list.
    // Throws the errors of the settings and the pools. When neither the list nor its backup
    // loads, a full start stops the heartbeats it had started and throws 1000 "Failed to load
    // the SiteMap file."; a light start returns normally, its process serving on without a
    // list, which its requests load again (RetrySiteListIfDue): the list that does not load is
    // said once, then at most once a minute while it lasts, in the audit file and through the
    // host's report, and the host has nothing more to say of it.
    static void StartUp(bool startHeartBeat, bool lightStart);

    // Where the host's operator looks (httpd's error log): one line of text per report of the
    // site list, with its message level (0 error, 1 warning), besides the audit file. Set
    // before the start-up; null for none.
    using HostReport = void (*)(int level, const char* text);
    static void SetHostReport(HostReport report);
    // In a process whose light start could not load the site list: tries the list again (and
    // then its newest backup), at most once a second in the process, on the one request that
    // claims the attempt; no other request waits for it (nor for an attempt still running),
    // and none sleeps. A list and backup unchanged since the last failed attempt (device,
    // inode, size, times) are not read again: a list that stays bad costs a stat a second.
    // Said again when it loads. Otherwise one atomic read. Initialize(record, hitSettings,
    // report) calls it.
    static void RetrySiteListIfDue();
    // True while such a process has no list: a host that cannot count its hits leaves them to
    // the web server meanwhile, so that none is answered as logged.
    static bool IsSiteListMissing();
    // For a host that waits for its start-up no longer than a second (a file of it may be on a
    // mount that does not answer): the host says that the start-up reads the configuration
    // file now, around its own first settings read, which loads that file; the start-up says
    // the site list and its newest backup itself.
    static void NoteReadingConfiguration(bool reading);
    // Says at debug level 0, in the audit file and through the host's report, that the start-up
    // has not ended after a second, and which file it is reading, when it is reading one. While
    // that is the configuration file, through the host's report alone: the audit file's place
    // and the debug level are in that file, and asking for them would wait for the read.
    static void ReportStartUpHeldUp();
    // Forgets a missing list, its pacing and reports, and the host's report (tests only).
    static void ResetSiteListRetryForTesting();
    // The full form stops the log heartbeat (when asked), closes every log file, stops hit
    // counting after its last flush and stops the site-map heartbeat; the light form only the
    // site-map heartbeat. A second full shut-down changes nothing. Throws the first failure
    // to close a log file, after everything else has been stopped.
    static void ShutDown(bool stopHeartBeat, bool lightStart);

    // Busy files of the log directories ("log") and of the hit-count directory.
    static void RecoverBusyLogFiles();
    static void RecoverBusyHitCountFiles();
    // Every "*.<busy>" file of the directory: empty ones are deleted, the others renamed to
    // "<base>.<final>" unless a non-empty file holds that name (reported, and the busy file
    // stays). Failures are reported, never thrown.
    static void RecoverBusyFiles(const char* directory, const char* busyExtension, const char* finalExtension);

    // ---- The stages of one hit, in the order a host calls them ----

    // A new hit: the thread's validator reset, its visitor cookie cleared, its parameter map
    // emptied. Errors are reported and thrown on.
    static void Initialize(vrxRequestData& record);
    // Validates the request (tracking path, truncation, KRV ID and site list, which fills
    // hitSettings); report allows the messages of a bad path and of a cut-off hit. A process
    // without its site list tries to load it first (RetrySiteListIfDue). Errors are
    // reported, the hit is marked invalid, and the error is thrown on.
    static void Initialize(vrxRequestData& record, vrxHitSettings& hitSettings, bool report);
    // Splits the query into the parameter map, adds the collector's own values ("QZ.co...",
    // "QZ.vt_...", the header parameters) to the extra query text, checks the required
    // elements and overwrites the record's page fields with the tag's values, escaped so that
    // no value splits a log field or line (blanks as "%20", other control bytes and DEL as
    // "%XX"). While a replay is in progress the record also takes the replayed client address
    // and time; an address that is no address text, or a time outside 1970 to 9999, makes the
    // hit invalid (reported, the record left as it was). True when the hit is to be logged.
    // The extra text has no limit of its own: the line's budget cuts what does not fit.
    // Errors are thrown.
    static bool ParseRequest(vrxRequestData& record);
    // "Expires" in the past for a no-script hit, and the P3P header when configured (into
    // p3p instead of the record when given). Errors are reported and thrown on.
    static void PerformFixup(vrxRequestData& record, vrxStringBuffer* p3p = nullptr);

    // The per-hit option bits of KRV_CFG (hexadecimal) hold the option; only with "cfgbyhit".
    // Before the query is parsed the raw query is searched instead.
    static bool IsHitOptionSet(vrxRequestData& record, vrxHitOption option);
    // The raw query holds a non-empty KRV_REDIRECT value.
    static bool HasRedirectParam(vrxRequestData& record);
    // The client's time in seconds from "krvdat" (milliseconds) of the raw query.
    static bool GetKrvdatTime(vrxRequestData& record, std::uint32_t& seconds);

    // "&" when text is not empty, then the parameter.
    static void AppendParam(vrxStringBuffer& text, const char* parameter);
    // "&" when text is not empty, then "QZ.hdr.", the name, "=" and the value with every byte
    // that could end the parameter, split a log field or fold a header escaped (space as "+";
    // double quote, "%", "&", ",", ";", "=", tab, other control bytes and DEL as "%XX").
    static void AppendHeaderParam(vrxStringBuffer& text, const char* name, const char* value);

    // The server address without its port: "a.b.c.d:port" gives "a.b.c.d", "[v6]:port" gives
    // "v6"; any other text stays whole (an IPv6 address holds ":" itself). Into out, which has
    // room for size characters with the terminator; false when nothing changes.
    static bool StripServerPort(const char* address, char* out, std::uint32_t size);
};

// Loads the site list, falling back to its newest backup: 0 when a list is active, else the
// code of the last load tried.
std::int32_t SiteMapLoad();
