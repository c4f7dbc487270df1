#pragma once
// A per-thread pointer slot. A cleanup given to the constructor runs for the value of each
// thread that ends with one stored (the slot is emptied first).
#include <cstdint>

#include "TlsKey.h"
#include "vrxSystemObject.h"

class vrxTlsSlot final : public vrxSystemObject {
public:
    using Cleanup = void (*)(void*);

    explicit vrxTlsSlot(bool allocate = true, Cleanup cleanup = nullptr);
    ~vrxTlsSlot() override;

    // 0, or -1 with the error stored and returned through error when given.
    virtual int Allocate(void* reserved1 = nullptr, void* reserved2 = nullptr, std::uint32_t* error = nullptr);
    // Stores the calling thread's pointer: 0 or -1.
    virtual int SetValue(void* value);
    // The calling thread's pointer; null when none was stored.
    virtual void* GetValue() const;

    bool IsAllocated() const { return key_.Created(); }

private:
    const Cleanup cleanup_;
    platform::TlsKey key_;
};
