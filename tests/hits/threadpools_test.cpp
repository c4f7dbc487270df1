// The per-thread pools of the request path: one object of each kind per thread, reused until
// released; the parameter map built from the log elements whatever the order of start-up;
// one pool per place in the thread-end order.
#include <gtest/gtest.h>

#include <thread>

#include "Thrown.h"
#include "hits_test_support.h"
#include "vrxCookie.h"
#include "vrxCookiePool.h"
#include "vrxParseMap.h"
#include "vrxParseMapPool.h"
#include "vrxRequest.h"
#include "vrxRequestPool.h"
#include "vrxThreadObjectPool.h"

namespace {

class ThreadPools : public krvtest::HitsTest {
protected:
    void TearDown() override {
        vrxRequestPool::ReleaseThreadRequest();
        vrxCookiePool::ReleaseThreadCookie();
        vrxParseMapPool::ReleaseThreadParseMap();
    }
};

// The same checks for both pools: one object per thread, a new one after a release.
template <class T>
void ExpectOnePerThread(T* (*get)(), void (*release)()) {
    T* mine = get();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(get(), mine);
    T* other = nullptr;
    std::thread worker([&] {
        other = get();
        EXPECT_EQ(get(), other);
    });  // the worker's object goes with the worker
    worker.join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, mine);
    release();
    release();  // nothing left: does nothing
    T* fresh = get();
    ASSERT_NE(fresh, nullptr);
    release();
}

TEST_F(ThreadPools, EachThreadHasItsOwnRequestAndCookie) {
    ExpectOnePerThread<vrxRequest>(&vrxRequestPool::GetRequest, &vrxRequestPool::ReleaseThreadRequest);
    ExpectOnePerThread<vrxCookie>(&vrxCookiePool::GetCookie, &vrxCookiePool::ReleaseThreadCookie);

    vrxRequest* request = vrxRequestPool::GetRequest();
    EXPECT_TRUE(request->IsValid());
    vrxCookie* cookie = vrxCookiePool::GetCookie();
    EXPECT_TRUE(cookie->IsNew());
    EXPECT_EQ(cookie->GetName(), "CALDERWYN_ID");
}

TEST_F(ThreadPools, TheParameterMapHoldsTheLogElementsNames) {
    Configure(krvtest::kElementSections);
    vrxParseMap* map = vrxParseMapPool::GetParseMapReset();
    for (const char* name : {"uri", "query", "ref", "krvredirect", "cfg"}) EXPECT_TRUE(map->Contains(name)) << name;
    EXPECT_EQ(map->Size(), 5u);
}

// A thread that asks for its map before the elements can be read must not keep an empty map
// (every later hit would miss its required elements without a word): it gets none, and gets
// the full map once the elements are there.
TEST_F(ThreadPools, AThreadAskingBeforeTheElementsAreKnownGetsTheFullMapLater) {
    Configure("");  // no KRV_URI: the elements cannot be read
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(krvtest::Thrown([] { vrxParseMapPool::GetParseMap(); }).GetMessageNumber(), 1027);
    }
    Configure(krvtest::kElementSections);
    vrxParseMap* map = vrxParseMapPool::GetParseMap();
    EXPECT_TRUE(map->Contains("uri"));
    EXPECT_EQ(map->Size(), 5u);
}

struct Other {
    virtual ~Other() = default;
};
Other* MakeOther() {
    return new Other;
}
void DisposeOther(void* object) {
    delete static_cast<Other*>(object);
}

// Two pools at one place would each delete the other's objects as their own type.
TEST_F(ThreadPools, ASecondPoolForAPlaceIsRefused) {
    vrxCookiePool::GetCookie();  // the cookie pool holds its place
    const whException e = krvtest::Thrown([] {
        vrxThreadObjectPool<Other> pool("OtherPool", "Get()", "Other", VRX_RELEASE_COOKIE, &DisposeOther, &MakeOther);
    });
    EXPECT_EQ(e.GetMessageNumber(), 1010);
    // The cookie pool goes on as before, also at a thread's end.
    std::thread worker([] { EXPECT_NE(vrxCookiePool::GetCookie(), nullptr); });
    worker.join();
}

}  // namespace
