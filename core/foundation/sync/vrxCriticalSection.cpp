#include "vrxCriticalSection.h"

vrxCriticalSection::~vrxCriticalSection() = default;

int vrxCriticalSection::TryLock() {
    if (kind_ == kNoReentry && mutex_.HeldByCaller()) return 2;
    return mutex_.TryLock() ? 0 : 2;
}

int vrxCriticalSection::Lock() {
    if (kind_ == kNoReentry && mutex_.HeldByCaller()) return 2;
    mutex_.Lock();
    return 0;
}

int vrxCriticalSection::Unlock() { return mutex_.Unlock() == 0 ? 0 : -1; }
