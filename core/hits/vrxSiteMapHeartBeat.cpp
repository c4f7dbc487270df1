#include "vrxSiteMapHeartBeat.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "tsSiteOverview.h"
#include "vrxCondition.h"
#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxMessageDef.h"
#include "vrxServiceModelSettings.h"
#include "vrxThread.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxSiteMapHeartBeat";

struct HeartBeatState {
    vrxThread thread{vrxThread::kPriorityNormal};
    vrxCriticalSection stateLock{0};
    bool started KRV_GUARDED_BY(stateLock) = false;
    bool stopping KRV_GUARDED_BY(stateLock) = false;
    // Held by the thread only around its test of the stop event and its wait, never during a
    // reload: Stop sets the event and signals under it, so the signal is never lost and Stop
    // never waits behind a reload.
    vrxCriticalSection waitLock{0};
    vrxCondition condition;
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
    HeartBeatState& st = State();
    try {
        vrxLockGuard guard(st.stateLock);
        if (st.started) {
            vrxDebugLog::LogMessage(MESS_SITEMAP_HEARBEAT_RESTART);
            return;
        }
        std::uint32_t error = 0;
        if (st.thread.Start(&vrxSiteMapHeartBeat::SiteMapHeartBeat, nullptr, 0, 0, nullptr, &error) != 0) {
            // Said instead of marked started: the site list would otherwise never be reloaded
            // without a word.
            char text[256];
            std::snprintf(text, sizeof text,
                          "vrxSiteMapHeartBeat::Start could not create the site-map heartbeat thread (error %u: %s); "
                          "the site list will not be reloaded until the collector restarts.",
                          static_cast<unsigned>(error), std::strerror(static_cast<int>(error)));
            vrxDebugLog::LogMessage(MESS_ERROR_EXCEPTION, text);
            return;
        }
        st.started = true;
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "Start()"));
    } catch (...) {
        std::fputs("Caught unknown exception in vrxSiteMapHeartBeat::Start()\n", stderr);
    }
}

bool vrxSiteMapHeartBeat::IsStopping() {
    HeartBeatState& st = State();
    vrxLockGuard guard(st.stateLock);
    return st.stopping;
}

unsigned vrxSiteMapHeartBeat::SiteMapHeartBeat(void* /*argument*/) {
    HeartBeatState& st = State();
    try {
        const std::uint32_t periodMs = PeriodMs();
        for (;;) {
            {
                vrxLockGuard guard(st.waitLock);
                if (st.thread.ShouldStop(nullptr, 0)) break;
                if (st.condition.Wait(st.waitLock, periodMs) == 0) continue;  // signalled: back to the stop test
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
    HeartBeatState& st = State();
    try {
        {
            // From here on a reload in progress ends at its next pause.
            vrxLockGuard guard(st.stateLock);
            st.stopping = true;
        }
        if (st.thread.IsRunning()) {
            {
                vrxLockGuard guard(st.waitLock);
                st.thread.RequestStop();
                st.condition.Signal();
            }
            if (st.thread.Join(nullptr, nullptr, PeriodMs()) != 0) {
                // Signals again, waits three seconds and lets a thread that still runs go.
                st.thread.Terminate();
                vrxDebugLog::LogMessage(MESS_SITEMAP_HEARBEAT_BAD_SHUTDOWN);
            }
        }
        vrxLockGuard guard(st.stateLock);
        st.started = false;
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "Stop()"));
    } catch (...) {
        std::fputs("Caught unknown exception in vrxSiteMapHeartBeat::Stop()\n", stderr);
    }
}

bool vrxSiteMapHeartBeat::IsStarted() {
    HeartBeatState& st = State();
    vrxLockGuard guard(st.stateLock);
    return st.started;
}

void vrxSiteMapHeartBeat::SetPeriodMsForTesting(std::uint32_t periodMs) {
    State().periodMsOverride.store(periodMs);
}

void vrxSiteMapHeartBeat::ResetForTesting() {
    HeartBeatState& st = State();
    vrxLockGuard guard(st.stateLock);
    st.started = false;
    st.stopping = false;
}
