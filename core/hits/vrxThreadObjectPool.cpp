#include "vrxThreadObjectPool.h"

#include <atomic>

namespace {

const vrxMessageText kNoObject{1026, "Failed to retrieve the following object type from the pool: %s"};

// The pools' releases by thread-end order; written once per pool when it is
// made, read at every thread end, hence atomic.
std::atomic<vrxThreadObjectPoolBase::ReleaseFn> g_releases[VRX_RELEASE_COUNT];

void ThreadEnded(void*) noexcept {
    try {
        vrxThreadObjectPoolBase::ReleaseThreadObjects();
    } catch (...) {
        // A thread that is ending has nobody left to report to.
    }
}

// One slot whose cleanup releases all of a thread's objects in their order;
// the pools' own slots have no cleanup, so they still hold their objects
// while it runs.
vrxTlsSlot& ThreadEndSlot() {
    static vrxTlsSlot slot(true, &ThreadEnded);
    return slot;
}

char g_armed;  // the non-null marker stored in the thread-end slot

}  // namespace

void vrxThreadObjectPoolBase::ReleaseThreadObjects() {
    for (auto& release : g_releases) {
        if (ReleaseFn fn = release.load(std::memory_order_acquire)) fn();
    }
}

void vrxThreadObjectPoolBase::Register(vrxThreadObjectReleaseOrder order, ReleaseFn release) {
    if (order < 0 || order >= VRX_RELEASE_COUNT) return;
    g_releases[order].store(release, std::memory_order_release);
}

void vrxThreadObjectPoolBase::ArmThreadEnd() {
    vrxTlsSlot& slot = ThreadEndSlot();
    if (slot.GetValue() == nullptr) slot.SetValue(&g_armed);
}

void vrxThreadObjectPoolBase::ThrowNoObject(const char* className, const char* methodName,
                                            const char* objectName) {
    throw whException(className, methodName, __FILE__, __LINE__, vrxFormattedMessage(kNoObject, objectName));
}
