#pragma once
// The static facade through which a host runs the collector: start-up and shut-down of the
// whole core (log output, hit counting, the heartbeats and the site list), and the stages that
// carry one tracked request from validation to its log line and response headers.
//
// Locks: none of its own. Start-up and shut-down run on the host's own thread before the first
// and after the last request; the pools, heartbeats and site-list loader lock themselves. The
// stages work on the calling thread's request record and per-thread objects; the shared state
// they reach (log elements, policy cache, settings) locks itself.
#include <cstdint>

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
    // Throws the errors of the settings and the pools, and 1000 "Failed to load the SiteMap
    // file." when neither the list nor its backup loads; a full start then stops the
    // heartbeats it had started before it throws.
    static void StartUp(bool startHeartBeat, bool lightStart);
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
};

// Loads the site list, falling back to its newest backup: 0 when a list is active, else the
// code of the last load tried.
std::int32_t SiteMapLoad();
