// mod_vrxlogserver: the collector inside httpd 2.4. A tracked hit runs through three hooks on
// the worker thread that serves it: post-read-request binds the thread's record and validates;
// translate-name serves the content file for every ".gif"; fix-ups run the cookie server and
// the parsing, and then either turn a first visit into a 302 that sets the visitor cookie or
// leave the log line in the note "KRVLogFormat". httpd's piped log ("%{KRVLogFormat}n") takes
// the note to vrx_rotate, which writes the log files; requests without a note log "-", which
// the rotator drops.
#include "apacheLogServer.h"

// httpd's headers need httpd.h first.
// clang-format off
#include <httpd.h>
#include <apr_strings.h>
#include <http_config.h>
#include <http_core.h>
#include <http_protocol.h>
#include <http_request.h>
// clang-format on

#include <http_log.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "apacheRequestData.h"
#include "qzAuditSettings.h"
#include "vrxCookieServer.h"
#include "vrxCookieSettings.h"
#include "vrxEnv.h"
#include "vrxExceptionController.h"
#include "vrxLogHelper.h"
#include "vrxLogRecord.h"
#include "vrxLogServerSettings.h"
#include "vrxRequest.h"
#include "vrxRequestPool.h"
#include "vrxServiceModelSettings.h"
#include "vrxStringBuffer.h"
#include "vrxUtility.h"
#include "whException.h"

// The module record (mod_vrxlogserver.cpp), whose index httpd's log gives the module's lines.
extern "C" {
APLOG_USE_MODULE(vrxlogserver);
}

namespace {

const char* const kClassName = "apacheLogServer";

// The server that child init was given: its error log takes the collector's reports. Written
// once by child init, before the child serves a request.
const server_rec* g_server = nullptr;
// The overrides have been forced and the start-up has returned: the site list is loaded, or
// known to be missing (the requests then load it themselves). Set by the start-up's thread,
// never while the start-up still runs, so that no hit is checked against a list that is still
// being read.
std::atomic<bool> g_started{false};
// When the start-up that runs now began (child init's, or the one that a request claimed
// later), in nanoseconds of the steady clock; 0 while none runs. Set by whoever claims the
// start-up, cleared by the start-up's thread when it returns. The claim and its time are one
// value, so that a waiting request never measures its wait from another start-up's time.
std::atomic<std::int64_t> g_startBegan{0};
// How long after a start-up began child init, the request that claimed it and the other
// requests of the child wait for it, and how often they look. A start-up takes milliseconds;
// one that reads a large site list may take longer, and one whose files hang (a network mount)
// may never return: it goes on on its own thread, and a request that comes after the wait is
// over goes on at once, left to httpd, rather than waiting its own second.
constexpr std::chrono::milliseconds kStartWait{1000};
constexpr std::chrono::milliseconds kStartLook{2};

// Now, in nanoseconds of the steady clock; never 0, which says that no start-up runs.
std::int64_t SteadyNanos() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), 1);
}

// The stop signals that HoldStopSignals blocked, none of which was blocked before it. Touched
// only by httpd's parent, on its one thread, while it reads its configuration: no lock.
sigset_t g_heldStops;
bool g_holdingStops = false;

// Where an httpd operator looks: the collector's report, as one line of httpd's error log.
void ReportToErrorLog(int level, const char* text) {
    ap_log_error(APLOG_MARK, level == 0 ? APLOG_ERR : APLOG_WARNING, 0, g_server, "%s", text);
}

// Reports an exception that left a hook as the collector reports every host's failures.
void Report(const char* method) {
    try {
        throw;
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, method));
    } catch (...) {
        std::fprintf(stderr, "Unknown exception caught in apacheLogServer::%s\n", method);
    }
}

}  // namespace

[[gnu::cold, gnu::noinline]] void apacheLogServer::StartCollector() {
    {
        // The first settings read loads the configuration file: if it hangs, the report of the
        // held-up start-up names it.
        vrxLogHelper::NoteReadingConfiguration(true);
        struct Read {
            ~Read() { vrxLogHelper::NoteReadingConfiguration(false); }
        } read;
        vrxLogServerSettings::SetWriteBufferSize(0);
        vrxLogServerSettings::SetTrackHitCount(false);
        qzAuditSettings::SetLimitBySizeMethod("truncate");
        vrxLogServerSettings::SetSplitLogs(false);
        vrxServiceModelSettings::SetBusyExtension("log");
        // Secure cookies are never issued by this host. Switched off here, once and before
        // the first request that the collector serves, rather than by each thread's record
        // while others read it.
        if (vrxCookieSettings::GetSecure()) vrxCookieSettings::SetSecure(false);
    }
    // A site list that does not load is no failure here: the start-up has said so (audit file
    // and httpd's error log), and the requests load it themselves.
    vrxLogHelper::StartUp(true, true);
    g_started.store(true, std::memory_order_release);
}

// The body of the start-up's thread; gives up the claim when the start-up has returned, after
// g_started is set.
void apacheLogServer::RunStart(const char* method) {
    try {
        StartCollector();
    } catch (...) {
        Report(method);
    }
    g_startBegan.store(0, std::memory_order_release);
}

// A thread of its own for the start-up, so that one hung in a read (a mount that does not
// answer) holds neither child init nor a request for longer than the wait. It is detached: a
// child that exits ends it, wherever it hangs. It takes none of the signals that httpd's MPM
// handles on its own threads (a graceful restart, a stop), only those that a fault raises.
bool apacheLogServer::LaunchStart(const char* method) {
    sigset_t blocked;
    sigset_t before;
    sigfillset(&blocked);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&blocked, fault);
    if (pthread_sigmask(SIG_SETMASK, &blocked, &before) != 0) return false;
    bool launched = true;
    try {
        std::thread([method] { RunStart(method); }).detach();
    } catch (...) {
        launched = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return launched;
}

// Runs the start-up that the caller claimed at `began` and waits for it as the other requests
// do; when it has not returned by then, says what holds it up, once for each start-up.
[[gnu::cold, gnu::noinline]] bool apacheLogServer::RunStartAndWait(std::int64_t began, const char* method) {
    // Without a thread (the system has none to give), it runs here, as long as it takes.
    if (!LaunchStart(method)) RunStart(method);
    const bool started = AwaitStart(began);
    if (!started && g_startBegan.load(std::memory_order_acquire) == began) vrxLogHelper::ReportStartUpHeldUp();
    return started;
}

bool apacheLogServer::StartCollectorIfPending() {
    if (g_started.load(std::memory_order_acquire)) return true;
    std::int64_t idle = 0;
    const std::int64_t began = SteadyNanos();
    if (!g_startBegan.compare_exchange_strong(idle, began, std::memory_order_acq_rel)) {
        return AwaitStart(idle);  // the claim that came first
    }
    // While the configuration cannot be read, the claim fails at once with the last failure,
    // before the host's settings are forced again.
    try {
        vrxEnv::ThrowIfRetryNotDue();
    } catch (...) {
        g_startBegan.store(0, std::memory_order_release);
        throw;
    }
    return RunStartAndWait(began, "Initialize()");
}

// Short sleeps rather than a condition: only child init and the requests that come during a
// child's start-up get here, and the start-up itself stays free of any lock of the module's.
[[gnu::cold, gnu::noinline]] bool apacheLogServer::AwaitStart(std::int64_t began) {
    const std::int64_t deadline = began + std::chrono::nanoseconds(kStartWait).count();
    // Until that start-up returns, gives up, or has run for the wait: another start-up (a later
    // attempt) is not waited for.
    while (began != 0 && g_startBegan.load(std::memory_order_acquire) == began && SteadyNanos() < deadline) {
        std::this_thread::sleep_for(kStartLook);
    }
    // The start-up sets g_started before it gives up its claim.
    return g_started.load(std::memory_order_acquire);
}

void apacheLogServer::ChildInit(apr_pool_t*, server_rec* server) {
    g_server = server;
    vrxLogHelper::SetHostReport(&ReportToErrorLog);
    // No request of the child has come yet: child init's claim is the first.
    const std::int64_t began = SteadyNanos();
    g_startBegan.store(began, std::memory_order_release);
    try {
        RunStartAndWait(began, "ChildInit()");
    } catch (...) {
        Report("ChildInit()");
    }
}

[[gnu::hot]] int apacheLogServer::Initialize(request_rec* r) {
    try {
        if (!StartCollectorIfPending() || !HasSiteListIfHosted()) {
            Unbind();
            return DECLINED;
        }
    } catch (...) {
        Report("Initialize()");
        Unbind();
        return DECLINED;
    }
    try {
        apacheRequestData* record = apacheRequestData::GetInstance();
        // Binding resets the record: nothing of the thread's previous request (a redirect
        // mark, the no-script flag, buffers of a pool that is gone) may reach this one.
        record->SetRequest(r);
        vrxLogHelper::Initialize(*record);
        vrxLogHelper::Initialize(*record, record->FreshHitSettings(), true);
        return OK;
    } catch (...) {
        // The request stays the collector's: it is marked invalid, gets the content file, and
        // is not logged, as every hit that fails validation.
        Report("Initialize()");
        return DECLINED;
    }
}

// A process of the hosted model whose site list has not loaded (its start-up could not load it)
// loads it now when an attempt is due; until one has loaded, no hit can be logged, and every
// hit is left to httpd rather than answered with the image. One atomic read otherwise.
bool apacheLogServer::HasSiteListIfHosted() {
    vrxLogHelper::RetrySiteListIfDue();
    return !vrxLogHelper::IsSiteListMissing();
}

// The thread's previous request may have had the same address: a keep-alive connection's next
// request is often built where the last one was. The record then names no request at all, so
// that the later hooks cannot take this one for the collector's. A record that cannot be made
// names none either: the later hooks fail to make it too.
void apacheLogServer::Unbind() {
    try {
        apacheRequestData::GetInstance()->SetRequest(nullptr);
    } catch (...) {
    }
}

// A subrequest or an internal redirect is the collector's when the request it was made for
// is: those are mapped as before, and their fix-ups decline.
bool apacheLogServer::IsBound(const request_rec* r) {
    const request_rec* bound = apacheRequestData::GetInstance()->GetRequest();
    while (r->main != nullptr) r = r->main;
    for (; r != nullptr; r = r->prev) {
        if (r == bound) return true;
    }
    return false;
}

[[gnu::hot]] int apacheLogServer::TranslateName(request_rec* r) {
    try {
        if (!vrxUtility::HasExtension(r->uri, "gif")) return DECLINED;
        // A request that post-read-request left to httpd (the collector had not started) would
        // be answered with the image and never logged.
        if (!IsBound(r)) return DECLINED;
        MapContentFile(r, vrxLogServerSettings::GetContentFileName().c_str());
        return OK;
    } catch (...) {
        Report("TranslateName()");
        return DECLINED;
    }
}

// The response names no file-system path: the document root stays the server's business.
// The path is joined once per thread, document root and content file, and each ".gif" gets a
// copy of it in its own pool: httpd may keep the name after the thread has moved on.
void apacheLogServer::MapContentFile(request_rec* r, const char* contentFile) {
    struct Joined {
        std::string path;
        std::size_t rootLength = 0;
    };
    thread_local Joined joined;
    const char* root = ap_document_root(r);
    const std::size_t rootLength = std::strlen(root);
    const std::string_view path(joined.path);
    if (rootLength != joined.rootLength || path.size() < rootLength ||
        std::memcmp(path.data(), root, rootLength) != 0 || path.substr(rootLength) != contentFile) {
        joined.path.assign(root, rootLength).append(contentFile);
        joined.rootLength = rootLength;
    }
    r->filename = apr_pstrmemdup(r->pool, joined.path.data(), joined.path.size());
}

[[gnu::hot]] int apacheLogServer::PerformFixup(request_rec* r) {
    try {
        apacheRequestData* record = apacheRequestData::GetInstance();
        // Subrequests and internal redirects run fix-ups without post-read-request: the
        // record still belongs to the request that the thread read.
        if (record->GetRequest() != r) return DECLINED;
        record->RereadCookieHeader();
        vrxRequest* request = vrxRequestPool::GetRequest();
        if (request->IsValid()) vrxCookieServer::ProcessCookie(*record, record->FreshHitSettings(), true);
        if (vrxLogServerSettings::GetEnableHeaderParams()) CollectHeaderParams(*record);
        if (!vrxLogHelper::ParseRequest(*record)) {
            request->MarkInvalid();
            return OK;
        }
        if (vrxLogServerSettings::GetTrackFirstTimeCookies() &&
            !vrxLogHelper::IsHitOptionSet(*record, kHitOptionNoFirstVisit) && record->IsRedirectPending() &&
            vrxCookieServer::BuildRedirect(*record, true)) {
            record->SetRedirectPending(false);
            r->status = HTTP_MOVED_TEMPORARILY;
            request->MarkInvalid();
            return DECLINED;
        }
        vrxLogHelper::PerformFixup(*record);
        // Formatted for httpd's pipe: the line keeps every field and reaches the rotator in
        // one piece, however long the client's values and however httpd escapes them.
        std::size_t length = 0;
        char* line = vrxLogRecord::FormatLogRecord(&apacheRequestData::NoteRoom, record, length, record->GetSrcTime(),
                                                   *record, false, apacheRequestData::kNoteRoom);
        record->SetNoteInRoom("KRVLogFormat", line, length);
        return OK;
    } catch (...) {
        Report("PerformFixup()");
        return DECLINED;
    }
}

// The configured request headers as "QZ.hdr." parameters, in the record's header-parameter
// buffer, where the parsing stage finds them. A header that is missing or does not fit the
// 4,096-character buffer is left out.
void apacheLogServer::CollectHeaderParams(apacheRequestData& record) {
    vrxStringBuffer& text = record.HeaderParamText();
    text.Clear();
    char value[4096];
    for (const std::string& name : vrxLogServerSettings::GetHeaderParamsList()) {
        std::uint32_t size = sizeof value;
        if (record.GetSrcInHeader(name.c_str(), value, &size)) {
            vrxLogHelper::AppendHeaderParam(text, name.c_str(), value);
        }
    }
    if (text.GetLength() == 0) return;
    char* buffer = record.AllocHeaderParamBuffer(text.GetLength() + 2);
    std::memcpy(buffer, text.GetText(), text.GetLength() + 1);
}

// httpd's parent starts its piped loggers (the rotator among them) while it opens its logs, and
// a graceful restart's SIGTERM may reach a logger in its first milliseconds, before its main
// runs and sets the signal aside, which would end it with the lines already in its pipe. A
// blocked signal survives fork and exec: the logger is born with it pending rather than
// delivered, and the rotator discards it as it sets it aside.
int apacheLogServer::HoldStopSignals(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec*) {
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (g_holdingStops || pthread_sigmask(SIG_BLOCK, &stops, &before) != 0) return OK;
    // What httpd had blocked itself stays so.
    sigemptyset(&g_heldStops);
    for (const int stop : {SIGTERM, SIGINT}) {
        if (sigismember(&before, stop) == 0) sigaddset(&g_heldStops, stop);
    }
    g_holdingStops = true;
    return OK;
}

// Once the loggers have started, httpd's parent takes its stop signals again: one that came
// meanwhile is delivered now.
int apacheLogServer::ReleaseStopSignals(apr_pool_t*, apr_pool_t*, apr_pool_t*, server_rec*) {
    if (!g_holdingStops) return OK;
    g_holdingStops = false;
    pthread_sigmask(SIG_UNBLOCK, &g_heldStops, nullptr);
    return OK;
}

void apacheLogServer::RegisterHooks(apr_pool_t*) {
    // Around the piped loggers that mod_log_config starts, whatever its place among the
    // open_logs hooks; post_config, which every start and restart runs next, releases the
    // signals too, should a hook between the two have ended the open_logs run. Children are
    // made after post_config and inherit no held signal.
    static const char* const logConfig[] = {"mod_log_config.c", nullptr};
    ap_hook_open_logs(&apacheLogServer::HoldStopSignals, nullptr, logConfig, APR_HOOK_REALLY_FIRST);
    ap_hook_open_logs(&apacheLogServer::ReleaseStopSignals, logConfig, nullptr, APR_HOOK_REALLY_LAST);
    ap_hook_post_config(&apacheLogServer::ReleaseStopSignals, nullptr, nullptr, APR_HOOK_REALLY_FIRST);
    ap_hook_child_init(&apacheLogServer::ChildInit, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_post_read_request(&apacheLogServer::Initialize, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_translate_name(&apacheLogServer::TranslateName, nullptr, nullptr, APR_HOOK_MIDDLE);
    ap_hook_fixups(&apacheLogServer::PerformFixup, nullptr, nullptr, APR_HOOK_MIDDLE);
}
