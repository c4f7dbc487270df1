#include "vrxThreadObjectPool.h"

#include <atomic>

namespace {

const vrxMessageText kNoObject{1026, "Failed to retrieve the following object type from the pool: %s"};
const vrxMessageText kInvalidUsage{1010, "Invalid usage: %s"};

// The pools' disposals by thread-end order; written once per pool when it is
// made, read at every thread end, hence atomic.
std::atomic<vrxThreadObjectPoolBase::DisposeFn> g_disposals[VRX_RELEASE_COUNT];

// A thread's objects, by release order. It is the value of the thread-end
// slot, so the system hands it to the slot's cleanup whatever state the
// pools' own slots are in by then. Used only by its own thread.
struct ThreadObjects {
    void* objects[VRX_RELEASE_COUNT] = {};
};

void ReleaseAll(ThreadObjects* record) noexcept {
    for (int order = 0; order < VRX_RELEASE_COUNT; ++order) {
        void* object = record->objects[order];
        if (object == nullptr) continue;
        record->objects[order] = nullptr;
        if (auto dispose = g_disposals[order].load(std::memory_order_acquire)) {
            try {
                dispose(object);
            } catch (...) {
                // A lock failure while a thread ends has nobody to report to.
            }
        }
    }
}

void ThreadEnded(void* value) noexcept {
    auto* record = static_cast<ThreadObjects*>(value);
    ReleaseAll(record);
    delete record;
}

vrxTlsSlot& ThreadEndSlot() {
    static vrxTlsSlot slot(true, &ThreadEnded);
    return slot;
}

}  // namespace

void vrxThreadObjectPoolBase::ReleaseThreadObjects() {
    if (auto* record = static_cast<ThreadObjects*>(ThreadEndSlot().GetValue())) ReleaseAll(record);
}

void vrxThreadObjectPoolBase::Register(vrxThreadObjectReleaseOrder order, DisposeFn dispose) {
    if (order < 0 || order >= VRX_RELEASE_COUNT) return;
    ThreadEndSlot();  // made before any thread can end holding an object
    // A place holds one pool: a second pool there would have its objects deleted as the
    // first pool's type, and each would overwrite the other's note of a thread's object.
    DisposeFn registered = nullptr;
    if (!g_disposals[order].compare_exchange_strong(registered, dispose, std::memory_order_acq_rel) &&
        registered != dispose) {
        throw whException(
            "vrxThreadObjectPool", "Register()", __FILE__, __LINE__,
            vrxFormattedMessage(kInvalidUsage, "Another pool already holds this place in the thread-end order."));
    }
}

bool vrxThreadObjectPoolBase::NoteThreadObject(vrxThreadObjectReleaseOrder order, void* object) {
    if (order < 0 || order >= VRX_RELEASE_COUNT) return false;
    vrxTlsSlot& slot = ThreadEndSlot();
    auto* record = static_cast<ThreadObjects*>(slot.GetValue());
    if (record == nullptr) {
        if (object == nullptr) return true;
        record = new (std::nothrow) ThreadObjects();
        if (record == nullptr) return false;
        if (slot.SetValue(record) != 0) {
            delete record;
            return false;
        }
    }
    record->objects[order] = object;
    return true;
}

void vrxThreadObjectPoolBase::ThrowNoObject(const char* className, const char* methodName, const char* objectName) {
    throw whException(className, methodName, __FILE__, __LINE__, vrxFormattedMessage(kNoObject, objectName));
}
