#include "vrxCookiePool.h"

#include <new>

#include "vrxCookie.h"
#include "vrxThreadObjectPool.h"

namespace {

// The cookie copies its settings when made; their errors pass on, and only exhausted
// memory becomes the pool's error.
vrxCookie* MakeCookie() {
    try {
        return new vrxCookie();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

vrxThreadObjectPool<vrxCookie>& Pool();

void DisposeCookie(void* cookie) {
    Pool().Dispose(cookie);
}

[[gnu::hot]] vrxThreadObjectPool<vrxCookie>& Pool() {
    static vrxThreadObjectPool<vrxCookie> pool("vrxCookiePool", "GetCookie()", "vrxCookie", VRX_RELEASE_COOKIE,
                                               &DisposeCookie, &MakeCookie);
    return pool;
}

}  // namespace

[[gnu::hot]] vrxCookie* vrxCookiePool::GetCookie() {
    return Pool().Get();
}

void vrxCookiePool::ReleaseThreadCookie() {
    Pool().ReleaseThread();
}
