// The request record's own behaviour, the bounded copy, the per-thread pool
// mechanism, and the fake record the later suites build on.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeRequestData.h"
#include "vrxRequestData.h"
#include "vrxThreadObjectPool.h"
#include "whException.h"

namespace {

// An unbound record throws message 1013 from CheckValidity, naming vrxRequestData and the method;
// once Bind runs, the same record passes the check and reports itself loaded.
TEST(RequestData, AnUnboundRecordFailsItsValidityCheck) {
    krvtest::FakeRequestData unbound(false);
    try {
        unbound.CheckValidity();
        FAIL() << "no exception";
    } catch (const whException& e) {
        EXPECT_EQ(e.GetMessageNumber(), 1013);
        EXPECT_EQ(e.GetMessage(), "Internal error. The adapter request structure must be loaded prior to use.");
        EXPECT_EQ(e.GetClassName(), "vrxRequestData");
        EXPECT_EQ(e.GetMethodName(), "CheckValidity()");
    }
    unbound.Bind();
    EXPECT_NO_THROW(unbound.CheckValidity());
    EXPECT_TRUE(unbound.IsLoaded());
}

// BoundedCopy writes at most size minus one characters plus a terminator and returns the count
// copied: "abcdefgh" with size 5 gives "abcd" and 4, and a null source gives an empty string and
// 0.
TEST(BoundedCopy, CopiesAtMostSizeMinusOneAndAlwaysTerminates) {
    struct Case {
        const char* source;
        std::size_t size;
        const char* expected;
        std::size_t copied;
    };
    const Case cases[] = {
        {"abcdefgh", 5, "abcd", 4}, {"ab", 5, "ab", 2}, {"abcdefgh", 1, "", 0}, {"", 5, "", 0}, {nullptr, 5, "", 0},
    };
    for (const Case& c : cases) {
        char out[16];
        // Filling with 'X' first makes any write past the terminator visible.
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(BoundedCopy(out, c.source, c.size), c.copied);
        EXPECT_STREQ(out, c.expected);
        // With copied 4 the terminator sits at out[4], so out[5] must still hold the fill byte.
        EXPECT_EQ(out[c.copied + 1], 'X') << "wrote past the terminator";
    }
    // With size 0 there is no room even for a terminator, so the byte must stay untouched.
    char untouched = 'X';
    EXPECT_EQ(BoundedCopy(&untouched, "abc", 0), 0u);
    EXPECT_EQ(untouched, 'X');
}

// ---- The pool mechanism, over objects that record when they die ----

std::mutex g_deathsLock;  // guards g_deaths, written by ending threads
std::vector<std::string> g_deaths;

// Each death is recorded under the lock, because an ending thread destroys its pooled objects on
// that thread while the test thread may be reading g_deaths.
struct Tracked {
    explicit Tracked(std::string n) : name(std::move(n)) {}
    virtual ~Tracked() {
        std::lock_guard<std::mutex> guard(g_deathsLock);
        g_deaths.push_back(name);
    }
    std::string name;
};

bool g_failNextMake = false;  // touched only by the test's own thread

Tracked* MakeRequestLike() {
    return new (std::nothrow) Tracked("request");
}
Tracked* MakeCookieLike() {
    return new (std::nothrow) Tracked("cookie");
}
// Fails exactly once after g_failNextMake is set, clearing the flag so the next call makes an
// object again.
Tracked* MakeMapLike() {
    if (g_failNextMake) {
        g_failNextMake = false;
        return nullptr;
    }
    return new (std::nothrow) Tracked("parsemap");
}

// Declared ahead because each pool needs its disposer's address, while each disposer calls back
// into that pool's accessor.
void DisposeRequestLike(void* object);
void DisposeCookieLike(void* object);
void DisposeMapLike(void* object);

// Each pool is a function-local static; its class, method and type names reappear in its
// exception, as the 1026 test checks.
vrxThreadObjectPool<Tracked>& RequestLike() {
    static vrxThreadObjectPool<Tracked> pool("vrxRequestPool", "GetRequest()", "vrxRequest", VRX_RELEASE_REQUEST,
                                             &DisposeRequestLike, &MakeRequestLike);
    return pool;
}
vrxThreadObjectPool<Tracked>& CookieLike() {
    static vrxThreadObjectPool<Tracked> pool("vrxCookiePool", "GetCookie()", "vrxCookie", VRX_RELEASE_COOKIE,
                                             &DisposeCookieLike, &MakeCookieLike);
    return pool;
}
vrxThreadObjectPool<Tracked>& MapLike() {
    static vrxThreadObjectPool<Tracked> pool("vrxParseMapPool", "GetParseMap()", "vrxParseMap", VRX_RELEASE_PARSEMAP,
                                             &DisposeMapLike, &MakeMapLike);
    return pool;
}
void DisposeRequestLike(void* object) {
    RequestLike().Dispose(object);
}
void DisposeCookieLike(void* object) {
    CookieLike().Dispose(object);
}
void DisposeMapLike(void* object) {
    MapLike().Dispose(object);
}

// Swaps the list out under the lock, returning the deaths so far and leaving none; tests call it
// first to drop deaths left by earlier tests.
std::vector<std::string> TakeDeaths() {
    std::lock_guard<std::mutex> guard(g_deathsLock);
    std::vector<std::string> out;
    out.swap(g_deaths);
    return out;
}

// After join the other thread has ended, so its own cookie must already be dead while this
// thread's is kept.
TEST(ThreadObjectPool, EachThreadGetsItsOwnObjectAndKeepsIt) {
    Tracked* mine = CookieLike().Get();
    EXPECT_EQ(CookieLike().Get(), mine);
    Tracked* theirs = nullptr;
    std::thread t([&theirs] { theirs = CookieLike().Get(); });
    t.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(TakeDeaths(), std::vector<std::string>{"cookie"});  // the ended thread's

    // ReleaseThread destroys only the calling thread's object, and Peek then sees none without
    // making a new one.
    CookieLike().ReleaseThread();
    EXPECT_EQ(CookieLike().Peek(), nullptr);
    EXPECT_EQ(TakeDeaths(), std::vector<std::string>{"cookie"});
    CookieLike().ReleaseThread();  // none left: nothing happens
    EXPECT_TRUE(TakeDeaths().empty());
}

// The objects are fetched as map, cookie, request but must die as request, cookie, map, so the
// order comes from the pools and not from the order of Get.
TEST(ThreadObjectPool, AnEndingThreadReleasesRequestThenCookieThenMap) {
    TakeDeaths();
    std::thread t([] {
        MapLike().Get();
        CookieLike().Get();
        RequestLike().Get();
    });
    t.join();
    EXPECT_EQ(TakeDeaths(), (std::vector<std::string>{"request", "cookie", "parsemap"}));
}

// A host call releases all of the calling thread's objects in the same fixed order; a second call
// finds nothing to release.
TEST(ThreadObjectPool, AHostReleasesAllOfAThreadsObjectsInOrder) {
    TakeDeaths();
    MapLike().Get();
    RequestLike().Get();
    CookieLike().Get();
    vrxThreadObjectPoolBase::ReleaseThreadObjects();
    EXPECT_EQ(TakeDeaths(), (std::vector<std::string>{"request", "cookie", "parsemap"}));
    EXPECT_EQ(MapLike().Peek(), nullptr);
    vrxThreadObjectPoolBase::ReleaseThreadObjects();
    EXPECT_TRUE(TakeDeaths().empty());
}

TEST(ThreadObjectPool, AnObjectThatCannotBeMadeRaises1026AndTheNextGetTriesAgain) {
    // Releasing first makes the next Get call the maker rather than return a kept object.
    MapLike().ReleaseThread();
    g_failNextMake = true;
    try {
        MapLike().Get();
        FAIL() << "no exception";
    } catch (const whException& e) {
        EXPECT_EQ(e.GetMessageNumber(), 1026);
        EXPECT_EQ(e.GetMessage(), "Failed to retrieve the following object type from the pool: vrxParseMap");
        EXPECT_EQ(e.GetClassName(), "vrxParseMapPool");
        EXPECT_EQ(e.GetMethodName(), "GetParseMap()");
    }
    EXPECT_EQ(MapLike().Peek(), nullptr);
    Tracked* made = MapLike().Get();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "parsemap");
    // Releases the object and drains the deaths so later tests start from an empty list.
    MapLike().ReleaseThread();
    TakeDeaths();
}

// ---- The fake record ----

TEST(FakeRequestData, SetSrcRequestCleansTheQueryAndJoinsTheExtra) {
    struct Case {
        const char* query;
        const char* extra;
        const char* expected;
    };
    const Case cases[] = {
        {" \t?a=1", "QZ.hdr.X=y", "a=1&QZ.hdr.X=y"},
        {"a=1&", "b=2", "a=1&b=2"},
        {"", "b=2", "b=2"},
        {"a=1", "", "a=1"},
        {"??a", nullptr, "?a"},
    };
    for (const Case& c : cases) {
        krvtest::FakeRequestData record;
        record.SetSrcRequest("GET", "/page.html", c.query, c.extra);
        EXPECT_STREQ(record.GetSrcURIQuery(), c.expected) << c.query;
        EXPECT_STREQ(record.GetSrcMethod(), "GET");
        EXPECT_STREQ(record.GetSrcURIStem(), "/page.html");
        EXPECT_TRUE(record.lastSetSrcRequest.called);
    }
}

TEST(FakeRequestData, RecordsHeadersCookiesAndBuffers) {
    krvtest::FakeRequestData record;
    // SetSrcOutHeader replaces a header whose name matches regardless of case, so "p3p" overwrites
    // "P3P"; AddSrcOutHeader keeps both values.
    record.SetSrcOutHeader("P3P", "CP=\"ADM\"");
    record.SetSrcOutHeader("p3p", "CP=\"OUR\"");
    record.SetSrcExpires("Tue, 1 Jan 1980 01:01:01 GMT");
    record.AddSrcOutHeader("X-A", "1");
    record.AddSrcOutHeader("X-A", "2");
    record.SetSrcOutCookie("QZ_VT=1");
    record.AddSrcOutCookie("QZ_VT_S=1");
    ASSERT_NE(record.OutHeader("P3P"), nullptr);
    EXPECT_EQ(*record.OutHeader("P3P"), "CP=\"OUR\"");
    EXPECT_EQ(record.OutHeaderCount("P3P"), 1u);
    EXPECT_EQ(record.OutHeaderCount("x-a"), 2u);
    EXPECT_EQ(*record.OutHeader("Expires"), "Tue, 1 Jan 1980 01:01:01 GMT");
    EXPECT_EQ(record.outCookies, (std::vector<std::string>{"QZ_VT=1", "QZ_VT_S=1"}));

    char buffer[8];
    // The size is in and out: on success it holds the value's length without terminator, 7 for
    // "Mozilla"; the lookup also ignores case and a trailing colon.
    std::uint32_t size = sizeof buffer;
    record.inHeaders["User-Agent"] = "Mozilla";
    EXPECT_TRUE(record.GetSrcInHeader("user-agent:", buffer, &size));
    EXPECT_STREQ(buffer, "Mozilla");
    EXPECT_EQ(size, 7u);
    record.inHeaders["Long"] = "123456789";
    size = sizeof buffer;
    // "123456789" needs ten bytes with its terminator, more than the eight given, so the read
    // fails.
    EXPECT_FALSE(record.GetSrcInHeader("Long", buffer, &size));

    char* redirect = record.AllocRedirectBuffer(2000);
    ASSERT_NE(redirect, nullptr);
    // Asking for 2000 bytes reports 2001.
    EXPECT_EQ(record.GetRedirectBufferSize(), 2001u);
    EXPECT_THROW(record.SetSrcReferrer(nullptr), whException);

    record.SetRedirectPending(true);
    record.SetNoScriptHit(true);
    // Reset clears the flags and outgoing headers and puts the status back to 200 but leaves the
    // record loaded.
    record.Reset();
    EXPECT_FALSE(record.IsRedirectPending());
    EXPECT_FALSE(record.IsNoScriptHit());
    EXPECT_TRUE(record.outHeaders.empty());
    EXPECT_EQ(record.GetSrcStatus(), 200);
    EXPECT_TRUE(record.IsLoaded());
}

}  // namespace
