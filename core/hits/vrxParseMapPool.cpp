#include "vrxParseMapPool.h"

#include <atomic>
#include <new>

#include "vrxLogElementMap.h"
#include "vrxThreadObjectPool.h"

namespace {

std::vector<std::string> LogElementNames() {
    return vrxLogElementMap::GetParamNames();
}

// The log elements unless a test installs names of its own; read by every
// thread's first Get. There is no state without names: a map is never built
// before the elements have been read, whatever the order of start-up.
std::atomic<vrxParseMapPool::NameSource> g_nameSource{&LogElementNames};

vrxParseMap* MakeParseMap() {
    // The name source's own errors (a configuration without its required
    // elements) pass on and leave the slot empty, so that the next hit tries
    // again; only exhausted memory becomes the pool's error.
    const std::vector<std::string> names = g_nameSource.load(std::memory_order_acquire)();
    try {
        return new vrxParseMap(names);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

vrxThreadObjectPool<vrxParseMap>& Pool();

void DisposeParseMap(void* map) {
    Pool().Dispose(map);
}

[[gnu::hot]] vrxThreadObjectPool<vrxParseMap>& Pool() {
    static vrxThreadObjectPool<vrxParseMap> pool("vrxParseMapPool", "GetParseMap()", "vrxParseMap",
                                                 VRX_RELEASE_PARSEMAP, &DisposeParseMap, &MakeParseMap);
    return pool;
}

}  // namespace

void vrxParseMapPool::SetNameSource(NameSource source) {
    g_nameSource.store(source != nullptr ? source : &LogElementNames, std::memory_order_release);
}

[[gnu::hot]] vrxParseMap* vrxParseMapPool::GetParseMap() {
    return Pool().Get();
}

vrxParseMap* vrxParseMapPool::GetParseMapReset() {
    vrxParseMap* map = GetParseMap();
    map->Reset();
    return map;
}

void vrxParseMapPool::ReleaseThreadParseMap() {
    Pool().ReleaseThread();
}
