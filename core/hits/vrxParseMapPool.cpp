#include "vrxParseMapPool.h"

#include <atomic>
#include <new>

#include "vrxThreadObjectPool.h"

namespace {

// Set at start-up, read by every thread's first Get.
std::atomic<vrxParseMapPool::NameSource> g_nameSource{nullptr};

vrxParseMap* MakeParseMap() {
    // The name source's own errors (a configuration without its required
    // elements) pass on; only exhausted memory becomes the pool's error.
    const vrxParseMapPool::NameSource source = g_nameSource.load(std::memory_order_acquire);
    const std::vector<std::string> names = source != nullptr ? source() : std::vector<std::string>();
    try {
        return new (std::nothrow) vrxParseMap(names);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

vrxThreadObjectPool<vrxParseMap>& Pool();

void DisposeParseMap(void* map) { Pool().Dispose(map); }

vrxThreadObjectPool<vrxParseMap>& Pool() {
    static vrxThreadObjectPool<vrxParseMap> pool("vrxParseMapPool", "GetParseMap()", "vrxParseMap",
                                                 VRX_RELEASE_PARSEMAP, &DisposeParseMap, &MakeParseMap);
    return pool;
}

}  // namespace

void vrxParseMapPool::SetNameSource(NameSource source) {
    g_nameSource.store(source, std::memory_order_release);
}

vrxParseMap* vrxParseMapPool::GetParseMap() { return Pool().Get(); }

vrxParseMap* vrxParseMapPool::GetParseMapReset() {
    vrxParseMap* map = GetParseMap();
    map->Reset();
    return map;
}

void vrxParseMapPool::ReleaseThreadParseMap() { Pool().ReleaseThread(); }
