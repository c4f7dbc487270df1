#include "vrxCriticalSection.h"

vrxCriticalSection::~vrxCriticalSection() = default;

// The lock is its own capability: the analysis cannot see the platform mutex underneath.

int vrxCriticalSection::TryLock() KRV_NO_THREAD_SAFETY_ANALYSIS {
    if (kind_ == kNoReentry && mutex_.HeldByCaller()) return 2;
    return mutex_.TryLock() ? 0 : 2;
}

int vrxCriticalSection::Lock() KRV_NO_THREAD_SAFETY_ANALYSIS {
    if (kind_ == kNoReentry && mutex_.HeldByCaller()) return 2;
    mutex_.Lock();
    return 0;
}

int vrxCriticalSection::Unlock() KRV_NO_THREAD_SAFETY_ANALYSIS {
    return mutex_.Unlock() == 0 ? 0 : -1;
}
