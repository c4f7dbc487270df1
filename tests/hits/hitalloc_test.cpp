// The per-hit path allocates nothing once a thread's objects are made: every allocation of the
// hits' thread is counted while it runs hits through the stages, the cookie server, the log
// record writer, the fix-ups and the hit count, and while a parameter map is set and reset hit
// after hit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "CollectorEnv.h"
#include "FixedRequestData.h"
#include "HitRoad.h"
#include "vrxCompactPolicyCodec.h"
#include "vrxCookieHelper.h"
#include "vrxParseMap.h"
#include "vrxStringBuffer.h"

namespace {

std::atomic<long> g_allocations{0};
// Only the thread that runs the hits counts: a heartbeat that the start-up began may make its
// first wait's objects whenever the scheduler lets it run, which is no allocation of a hit.
thread_local bool t_counts = false;

}  // namespace

// The replacements pair malloc with free themselves; the compiler cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (t_counts) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (t_counts) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (t_counts) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (t_counts) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

using collectortest::CollectorRoot;
using hitroad::Elements;
using krvtest::FixedRequestData;

// The allocations of the second round of 100 hits through every stage; the first round makes
// the thread's objects and gives the texts of its parameter map their room.
long SecondRoundAllocations(const std::string& stem, const std::string (&cookies)[2], FixedRequestData& r,
                            const std::string& query) {
    long allocations[2] = {0, 0};
    t_counts = true;
    for (int round = 0; round < 2; ++round) {
        const long before = g_allocations.load();
        for (int n = 0; n < 100; ++n) {
            r.Load(stem.c_str(), query.c_str(), cookies[n % 2].c_str(), hitroad::kHitTime);
            r.SetHeaderParams("QZ.hdr.Accept=text/html");
            vrxHitSettings settings;
            vrxLogHelper::Initialize(r);
            vrxLogHelper::Initialize(r, settings, true);
            vrxCookieServer::ProcessCookie(r, settings, true);
            EXPECT_TRUE(vrxLogHelper::ParseRequest(r));
            EXPECT_FALSE(r.IsRedirectPending());
            time_t hitTime = 0;
            vrxLogRecord::WriteLogRecord(r, settings, &hitTime);
            vrxLogHelper::PerformFixup(r);
            vrxLogRecord::CountHit(r, hitTime);
            vrxLogRecord::CountUnloggedHit();
        }
        allocations[round] = g_allocations.load() - before;
    }
    t_counts = false;
    EXPECT_GT(allocations[0], 0);  // the count sees the first round's objects being made
    return allocations[1];
}

TEST(HitAllocations, NoneOnTheRoadOfALoggedHit) {
    std::string id;
    ASSERT_TRUE(vrxCompactPolicyCodec::CompactPolicyToIdentifier("NOI DSP COR", id));
    CollectorRoot root(Elements() +
                       "[logserver]\ntrackhitcount = true\nissuep3p = true\np3pfrom = hitorglobal\n"
                       "enableheaderparams = true\n");
    vrxLogHelper::StartUp(false, false);
    const std::string query = "u=/shop/a%20b.html&q=x%3D1&r=http://ref/&m=GET&s=200&b=512&zz=keep&p3p=" + id +
                              ",/w3c/p3p.xml&sip=10.0.0.9:8080";
    const std::string cookies[] = {"CALDERWYN_ID=10.1.2.3-5.6; other=1", "QZ_VT=1; CALDERWYN_ID=10.1.2.3-5.6"};
    FixedRequestData r;
    EXPECT_EQ(SecondRoundAllocations("/krv.gif", cookies, r, query), 0);
    EXPECT_EQ(std::string(r.GetSrcURIQuery()), "x=1&zz=keep&QZ.co=Yes&QZ.hdr.Accept=text/html");
    EXPECT_EQ(std::string(r.GetSrcServerIP()), "10.0.0.9");
    EXPECT_EQ(std::string(r.GetP3P()).substr(0, 4), "CP=\"");
    vrxLogHelper::ShutDown(false, false);
}

// Signed (version 2) cookies, whose check makes an MD5 digest per hit, and a site's own log
// file, whose key of 30 characters is looked up per line by the log and the hit counts.
TEST(HitAllocations, NoneForSignedCookiesAndASiteKey) {
    CollectorRoot root(Elements() +
                       "[logserver]\ntrackhitcount = true\nhostedmodel = true\nsplitlogs = true\n"
                       "[cookieserver]\ncookieversion = 2\n");
    vrxLogHelper::StartUp(false, false);
    const std::string site = hitroad::MakeId("0123456789abcdefghijkl");
    ASSERT_EQ(site.size(), 30u);
    std::string visitor = "10.1.2.3-5.6";
    vrxCookieHelper::AppendCookieMAC(visitor);
    const std::string cookies[] = {"CALDERWYN_ID=" + visitor + "; other=1", "QZ_VT=1; CALDERWYN_ID=" + visitor};
    FixedRequestData r;
    EXPECT_EQ(SecondRoundAllocations("/" + site + "/krv.gif", cookies, r, "u=/shop/item.html&zz=keep"), 0);
    vrxLogHelper::ShutDown(false, false);
    bool siteFile = false;
    for (const std::string& name : root.Files("weblog")) {
        siteFile = siteFile || name.find(site) != std::string::npos;
    }
    EXPECT_TRUE(siteFile);
}

// A worker's parameter map lives as long as its thread: what one hit sets is forgotten at its
// reset, so that the map's memory stays what the first hit gave it however many hits follow.
TEST(HitAllocations, NoneForAParameterMapSetAndResetHitAfterHit) {
    vrxParseMap map(std::vector<std::string>{"u", "r", "q", "s"});
    vrxStringBuffer rest;
    const char* const query = "u=/shop/a-page-of-the-site.html&zz=keep&r=http://ref.example/page";
    long allocations = 0;
    t_counts = true;
    for (int round = 0; round < 10000; ++round) {
        const long before = g_allocations.load();
        rest.Clear();
        vrxParseMap::ParseString(query, map, rest, '&', '=');
        map.Set("q", "a-value-longer-than-a-short-string", false, false);
        map.Set("s", "200", false, false);
        map.Reset();
        if (round > 0) allocations += g_allocations.load() - before;
    }
    t_counts = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_FALSE(map.IsSet("u"));
}
