#include "iisThreadRequestData.h"

#include <new>

#include "iisRequestData.h"
#include "vrxCriticalSection.h"
#include "vrxThreadObjectPool.h"
#include "vrxTlsSlot.h"

namespace {

// Taken while a thread's record is deleted.
vrxCriticalSection g_holderLock;

void ThreadEnded(void* value) noexcept;

// Each thread's record. The system empties a thread's value before handing it to the cleanup.
vrxTlsSlot g_recordSlot(true, &ThreadEnded);

void DeleteRecord(iisRequestData* record) noexcept {
    vrxLockGuard guard(g_holderLock);
    delete record;
}

void ThreadEnded(void* value) noexcept {
    // The core keeps its own objects under another per-thread slot, and the order in which
    // two slots' cleanups run is not defined: release them here first, in their order, so
    // the record always goes last.
    vrxThreadObjectPoolBase::ReleaseThreadObjects();
    DeleteRecord(static_cast<iisRequestData*>(value));
}

}  // namespace

iisRequestData* GetThreadRequestData() {
    if (auto* record = static_cast<iisRequestData*>(g_recordSlot.GetValue())) return record;
    iisRequestData* record = nullptr;
    try {
        record = new iisRequestData();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (g_recordSlot.SetValue(record) != 0) {
        delete record;
        return nullptr;
    }
    return record;
}

void ReleaseThreadRequestData() {
    vrxLockGuard guard(g_holderLock);
    if (auto* record = static_cast<iisRequestData*>(g_recordSlot.GetValue())) {
        g_recordSlot.SetValue(nullptr);
        delete record;
    }
}
