// Must draw the clang thread-safety warning: a guarded field read without its lock. If the
// critical section stopped being a capability, `make tsa` would pass without checking anything.
#include "vrxCriticalSection.h"

namespace {

vrxCriticalSection g_lock(0);
int g_count KRV_GUARDED_BY(g_lock) = 0;

}  // namespace

int Locked() {
    vrxLockGuard guard(g_lock);
    return g_count;
}

int Unlocked() {
    return g_count;
}
