/*
 * Wraps a platform TLS key whose cleanup is fixed at construction. Allocate creates the key, and
 * when Allocate or SetValue fails, its code is stored as this object's error and the call returns
 * -1.
 */
#include "vrxTlsSlot.h"

vrxTlsSlot::vrxTlsSlot(bool allocate, Cleanup cleanup) : cleanup_(cleanup) {
    if (allocate) Allocate();
}

vrxTlsSlot::~vrxTlsSlot() = default;

int vrxTlsSlot::Allocate(void*, void*, std::uint32_t* error) {
    const int rc = key_.Create(cleanup_);
    if (rc == 0) return 0;
    SetError(static_cast<std::uint32_t>(rc));
    if (error != nullptr) *error = static_cast<std::uint32_t>(rc);
    return -1;
}

int vrxTlsSlot::SetValue(void* value) {
    const int rc = key_.Set(value);
    if (rc == 0) return 0;
    SetError(static_cast<std::uint32_t>(rc));
    return -1;
}

void* vrxTlsSlot::GetValue() const {
    return key_.Get();
}
