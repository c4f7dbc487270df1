#include "vrxSiteMapHeartBeat.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "tsSiteOverview.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxHeartBeatThread.h"
#include "vrxMessageDef.h"
#include "vrxServiceModelSettings.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxSiteMapHeartBeat";

struct HeartBeatState {
    // The thread holds its wait lock only around its test of the stop event and its wait, never
    // during a reload: Stop sets the event and signals under it, so the signal is never lost and
    // Stop never waits behind a reload.
    vrxHeartBeatThread thread{kClassName};
    // Test hook; set only while the heartbeat is stopped.
    std::atomic<std::uint32_t> periodMsOverride{0};
};

// Lives until the process ends: a thread that had to be let go may still touch it.
HeartBeatState& State() {
    static HeartBeatState* state = new HeartBeatState;
    return *state;
}

std::uint32_t PeriodMs() {
    const std::uint32_t custom = State().periodMsOverride.load();
    if (custom > 0) return custom;
    const std::int32_t rate = vrxServiceModelSettings::GetSiteMapReloadRate();
    return static_cast<std::uint32_t>(rate > 0 ? rate : 1) * 60000u;
}

}  // namespace

void vrxSiteMapHeartBeat::Start() {
    std::uint32_t error = 0;
    if (!State().thread.Start(&vrxSiteMapHeartBeat::SiteMapHeartBeat, MESS_SITEMAP_HEARBEAT_RESTART, nullptr, &error) &&
        error != 0) {
        // Said instead of marked started: the site list would otherwise never be reloaded
        // without a word.
        char text[256];
        std::snprintf(text, sizeof text,
                      "vrxSiteMapHeartBeat::Start could not create the site-map heartbeat thread (error %u: %s); "
                      "the site list will not be reloaded until the collector restarts.",
                      static_cast<unsigned>(error), std::strerror(static_cast<int>(error)));
        vrxDebugLog::LogMessage(MESS_ERROR_EXCEPTION, text);
    }
}

bool vrxSiteMapHeartBeat::IsStopping() {
    return State().thread.IsStopping();
}

unsigned vrxSiteMapHeartBeat::SiteMapHeartBeat(void* /*argument*/) {
    HeartBeatState& st = State();
    try {
        const std::uint32_t periodMs = PeriodMs();
        for (;;) {
            {
                vrxLockGuard guard(st.thread.WaitLock());
                if (st.thread.ShouldStop()) break;
                if (!st.thread.WaitTimedOut(periodMs)) continue;  // signalled: back to the stop test
            }
            const std::uint32_t start = platform::TickCount();
            LogPrintf(2, "SiteMapLoad(0) Start\n");
            // The loader reports its own failures; the next period tries again.
            tsSiteOverview::Load(false, &vrxSiteMapHeartBeat::IsStopping);
            LogPrintf(2, "SiteMapLoad(0) time (sec): %4.4f\n",
                      static_cast<double>(platform::TickCount() - start) * 0.001);
        }
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "SiteMapHeartBeat()"));
    } catch (...) {
        std::fputs("Caught unknown exception in vrxSiteMapHeartBeat::SiteMapHeartBeat()\n", stderr);
    }
    return 0;
}

void vrxSiteMapHeartBeat::Stop() {
    // The stopping flag, set first, ends a reload in progress at its next pause.
    State().thread.Stop(&PeriodMs, MESS_SITEMAP_HEARBEAT_BAD_SHUTDOWN);
}

bool vrxSiteMapHeartBeat::IsStarted() {
    return State().thread.IsStarted();
}

void vrxSiteMapHeartBeat::SetPeriodMsForTesting(std::uint32_t periodMs) {
    State().periodMsOverride.store(periodMs);
}

void vrxSiteMapHeartBeat::ResetForTesting() {
    State().thread.ResetForTesting();
}
