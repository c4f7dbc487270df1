// The filter library's entry points: what the web server calls. GetFilterVersion registers
// the filter for three notifications of every request and starts the collector in full (log
// heartbeat, hit counting, and in the hosted service model the site map and the recovery of
// busy files); HttpFilterProc runs each notification on the server's worker thread with that
// thread's own request record; TerminateFilter shuts the collector down. A thread's record and
// working objects go when the thread ends (iisThreadRequestData).
//
// The road of one hit: the pre-processed-headers notification resets the thread's record,
// binds it to the request and collects the configured request headers; the URL-map
// notification points a tracking image at the content file; the send-response notification
// validates the hit, runs the cookie server and then either answers a first visit with the
// redirect that sets the cookie, or writes the log line through the controller of its key,
// adds "Expires" and "P3P" and counts the hit, as logged or, when its line could not be
// written, as not logged.
//
// A line that a log file took is counted as logged at once. The lines that still wait in a write
// buffer when the filter stops on a full disk never reach their file: at the shut-down they are
// counted as not logged instead, so that the hit counts say what the files hold.
//
// No exception leaves an entry point: each stage reports what it catches and lets the server
// answer the request as it would without the filter.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "IsapiFilter.h"
#include "iisRequestData.h"
#include "iisThreadRequestData.h"
#include "vrxCookieServer.h"
#include "vrxExceptionController.h"
#include "vrxHitCountControllerPool.h"
#include "vrxHitSettings.h"
#include "vrxLogFileController.h"
#include "vrxLogHelper.h"
#include "vrxLogRecord.h"
#include "vrxLogServerSettings.h"
#include "vrxLostLines.h"
#include "vrxRequest.h"
#include "vrxRequestPool.h"
#include "vrxiisfilter.h"
#include "whException.h"

#define KRV_FILTER_EXPORT extern "C" __attribute__((visibility("default")))

using namespace isapi;

namespace {

constexpr char kDescription[] = "Glimmerpath Data Collector";
constexpr DWORD kNotifications = SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_URL_MAP |
                                 SF_NOTIFY_SEND_RESPONSE | SF_NOTIFY_SECURE_PORT | SF_NOTIFY_NONSECURE_PORT;
static_assert(kNotifications == 0x85043);
static_assert(sizeof kDescription <= SF_MAX_FILTER_DESC_LEN);

// The status line of the first-visit redirect.
constexpr char kRedirectStatus[] = "303 Object Moved";

// The catch of every entry point: a whException goes to the exception controller under the
// given method text, anything else is one line on standard error.
template <typename Stage>
void Guarded(const char* method, const char* unknownLine, Stage stage) {
    try {
        stage();
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext("", method));
    } catch (...) {
        std::fputs(unknownLine, stderr);
    }
}

// Lines that a log file could not write before it closed (the disk still full at the shut-down):
// their hits were counted as logged when the lines were taken, and are not logged after all.
// Realtime lines are copies of lines that their own log counts.
void CountDroppedLines(const std::string& key, int kind, std::uint64_t lines, const whException& failure) {
    if (kind == vrxLogFileController::kKindRealtime) return;
    vrxLostLines::OfHits().Failed(failure, lines);
    if (!vrxLogServerSettings::GetTrackHitCount()) return;
    const auto hits = static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, UINT32_MAX));
    vrxHitCountControllerPool::UncountLoggedHits(key.c_str(), hits, std::time(nullptr));
}

DWORD OnPreprocHeaders(HTTP_FILTER_CONTEXT* context, HTTP_FILTER_PREPROC_HEADERS* headers) {
    Guarded("HttpFilterProc(PreprocHeaders)", "Unknown exception caught in ::HttpFilterProc(PreprocHeaders)\n", [&] {
        iisRequestData* record = GetThreadRequestData();
        if (record == nullptr) return;
        record->Reset();
        record->SetContext(context);
        if (vrxLogServerSettings::GetEnableHeaderParams()) record->CollectHeaderParams(headers);
    });
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD OnUrlMap(HTTP_FILTER_URL_MAP* map) {
    Guarded("HttpFilterProc(UrlMap)", "Unknown exception caught in ::HttpFilterProc(UrlMap)\n",
            [&] { vrxiisfilter::RemapURL(map); });
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

DWORD OnSendResponse(HTTP_FILTER_CONTEXT* context, HTTP_FILTER_SEND_RESPONSE* response) {
    DWORD result = SF_STATUS_REQ_NEXT_NOTIFICATION;
    iisRequestData* record = GetThreadRequestData();
    if (record == nullptr) return result;
    // The filter's own redirect, and any other 303, passes untouched.
    if (response->HttpStatus == 303) {
        record->Unbind();
        return result;
    }
    Guarded("HttpFilterProc(SendResponse)", "Unknown exception caught in ::HttpFilterProc(SendResponse)\n", [&] {
        vrxHitSettings hitSettings;
        // A response the server makes without the header notification (an error it answers
        // itself) is a request of its own: nothing of the thread's last request may stand in.
        if (record->GetContext() != context) {
            record->Reset();
            record->SetContext(context);
        }
        record->SetSendResponse(response);
        time_t hitTime = 0;
        const auto count = [&](bool logged) {
            if (!vrxLogServerSettings::GetTrackHitCount()) return;
            if (logged) {
                vrxLogRecord::CountHit(*record, hitTime);
            } else {
                vrxLogRecord::CountUnloggedHit();
            }
        };
        vrxLogHelper::Initialize(*record);
        vrxLogHelper::Initialize(*record, hitSettings, true);
        if (vrxRequestPool::GetRequest()->IsValid()) vrxCookieServer::ProcessCookie(*record, hitSettings, true);
        if (!vrxLogHelper::ParseRequest(*record)) {
            count(false);
            return;
        }
        if (vrxLogServerSettings::GetTrackFirstTimeCookies() &&
            !vrxLogHelper::IsHitOptionSet(*record, kHitOptionNoFirstVisit) && record->IsRedirectPending() &&
            context->ServerSupportFunction != nullptr && vrxCookieServer::BuildRedirect(*record, false)) {
            record->SetRedirectPending(false);
            // The server only reads the status text.
            context->ServerSupportFunction(context, SF_REQ_SEND_RESPONSE_HEADER, const_cast<char*>(kRedirectStatus),
                                           reinterpret_cast<std::uintptr_t>(record->GetRedirectBuffer()), 0);
            result = SF_STATUS_REQ_FINISHED;
            return;
        }
        // A hit whose line is not written (a full disk, a file that cannot open) is answered
        // all the same and counted as not logged; the write reports its failures itself, at a
        // bounded rate.
        bool logged = false;
        try {
            logged = vrxLogRecord::WriteLogRecord(*record, hitSettings, &hitTime);
        } catch (...) {
            count(false);
            throw;
        }
        vrxLogHelper::PerformFixup(*record);
        count(logged);
    });
    record->Unbind();
    return result;
}

}  // namespace

KRV_FILTER_EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* version) {
    if (version == nullptr) return kFalse;
    version->dwFlags = kNotifications;
    version->dwFilterVersion = HTTP_FILTER_REVISION;
    std::snprintf(version->lpszFilterDesc, sizeof version->lpszFilterDesc, "%s", kDescription);
    bool started = false;
    vrxLogFileController::SetDroppedLinesSink(&CountDroppedLines);
    Guarded("GetFilterVersion", "Unknown exception caught in GetFilterVersion\n", [&] {
        vrxLogHelper::StartUp(true, false);
        started = true;
    });
    return started ? kTrue : kFalse;
}

KRV_FILTER_EXPORT DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* context, DWORD notificationType, void* notification) {
    if (context == nullptr || notification == nullptr) return SF_STATUS_REQ_NEXT_NOTIFICATION;
    switch (notificationType) {
        case SF_NOTIFY_PREPROC_HEADERS:
            return OnPreprocHeaders(context, static_cast<HTTP_FILTER_PREPROC_HEADERS*>(notification));
        case SF_NOTIFY_URL_MAP: return OnUrlMap(static_cast<HTTP_FILTER_URL_MAP*>(notification));
        case SF_NOTIFY_SEND_RESPONSE:
            return OnSendResponse(context, static_cast<HTTP_FILTER_SEND_RESPONSE*>(notification));
        default: return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
}

KRV_FILTER_EXPORT BOOL TerminateFilter(DWORD) {
    Guarded("TerminateFilter", "Unknown exception caught in TerminateFilter\n",
            [] { vrxLogHelper::ShutDown(true, false); });
    return kTrue;
}
