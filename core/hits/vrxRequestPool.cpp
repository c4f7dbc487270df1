/*
 * Hands each thread its own validator through a thread object pool; the maker's non-throwing new
 * returns null when memory runs out.
 */
#include "vrxRequestPool.h"

#include <new>

#include "vrxRequest.h"
#include "vrxThreadObjectPool.h"

namespace {

vrxRequest* MakeRequest() {
    return new (std::nothrow) vrxRequest();
}

// Declared ahead so that the disposer can reach the same pool that is handed that disposer when it
// is built.
vrxThreadObjectPool<vrxRequest>& Pool();

void DisposeRequest(void* request) {
    Pool().Dispose(request);
}

[[gnu::hot]] vrxThreadObjectPool<vrxRequest>& Pool() {
    static vrxThreadObjectPool<vrxRequest> pool("vrxRequestPool", "GetRequest()", "vrxRequest", VRX_RELEASE_REQUEST,
                                                &DisposeRequest, &MakeRequest);
    return pool;
}

}  // namespace

[[gnu::hot]] vrxRequest* vrxRequestPool::GetRequest() {
    return Pool().Get();
}

void vrxRequestPool::ReleaseThreadRequest() {
    Pool().ReleaseThread();
}
