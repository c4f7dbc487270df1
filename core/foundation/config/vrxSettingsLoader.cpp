#include "vrxSettingsLoader.h"

#include <exception>
#include <string>
#include <vector>

#include "ThreadSafety.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxExceptionController.h"
#include "whException.h"

namespace {

struct HeldWarning {
    const vrxMessageDef* entry;
    std::string args[5];
    bool given[5];
    bool settled;  // its load has finished
};

// The warnings of the load running on this thread, or null when none runs here.
thread_local std::vector<HeldWarning>* t_heldWarnings = nullptr;

void WriteWarning(const HeldWarning& w) {
    const char* a[5];
    for (int i = 0; i < 5; ++i) a[i] = w.given[i] ? w.args[i].c_str() : nullptr;
    vrxDebugLog::LogMessage(*w.entry, a[0], a[1], a[2], a[3], a[4]);
}

}  // namespace

vrxSettingsLoader::vrxSettingsLoader(LoadFunction load, ReportFunction report) noexcept
    : load_(load), report_(report) {}

void vrxSettingsLoader::LoadUnlessLoaded() {
    // Every section reads the configuration file: while it cannot be loaded and its next
    // attempt is not due, the getter fails at once instead of queueing for the class lock.
    vrxEnv::ThrowIfRetryNotDue();

    std::vector<HeldWarning> held;
    std::exception_ptr failure;
    bool loadedHere = false;
    {
        platform::MutexLock guard(lock_);
        if (loaded_.load(std::memory_order_acquire) || loading_) return;
        loadedHere = true;

        std::vector<HeldWarning>* outer = t_heldWarnings;
        loading_ = true;
        t_heldWarnings = &held;
        try {
            load_();
        } catch (...) {
            failure = std::current_exception();
        }
        loading_ = false;
        t_heldWarnings = outer;
        if (failure) {
            // This load's own warnings go; those of classes it loaded on the way stay.
            std::erase_if(held, [](const HeldWarning& w) { return !w.settled; });
        } else {
            loaded_.store(true, std::memory_order_release);
        }
        for (HeldWarning& w : held) w.settled = true;
        if (outer != nullptr) {
            // A load nested in another class's load: its warnings wait for the outer one.
            for (HeldWarning& w : held) outer->push_back(std::move(w));
            held.clear();
        }
    }

    // Written with the class lock free: the debug log may need this very class.
    for (const HeldWarning& w : held) {
        try {
            WriteWarning(w);
        } catch (const whException& e) {
            vrxExceptionController::ProcessException(e, vrxMethodContext("vrxSettingsLoader", "EnsureLoaded()"));
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (loadedHere && report_ != nullptr) {
        try {
            report_();
        } catch (const whException& e) {
            vrxExceptionController::ProcessException(e, vrxMethodContext("vrxSettingsLoader", "EnsureLoaded()"));
        }
    }
}

void vrxSettingsLoader::Warn(const vrxMessageDef& entry, const char* a1, const char* a2, const char* a3, const char* a4,
                             const char* a5) {
    HeldWarning w{&entry, {}, {}, false};
    const char* in[5] = {a1, a2, a3, a4, a5};
    for (int i = 0; i < 5; ++i) {
        w.given[i] = in[i] != nullptr;
        if (in[i] != nullptr) w.args[i] = in[i];
    }
    if (t_heldWarnings != nullptr) {
        t_heldWarnings->push_back(std::move(w));
        return;
    }
    WriteWarning(w);
}

void vrxSettingsLoader::ResetForTesting() noexcept {
    platform::MutexLock guard(lock_);
    loaded_.store(false, std::memory_order_release);
}
