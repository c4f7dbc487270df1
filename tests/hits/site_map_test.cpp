// The site parameter map: lookups before and after loads, exact site IDs and duplicate rows,
// the once-per-hit fill of the hit settings, swaps, a stopped refill, and realtime keys that
// are dropped from their row when they could leave the realtime log directory.
#include <gtest/gtest.h>

#include <string>

#include "ConfiguredRoot.h"
#include "SiteListFile.h"
#include "TempDir.h"
#include "tsSiteParamMapController.h"
#include "vrxHitSettings.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot(
    "[logserver]\nhostedmodel = true\n[servicemodel]\nservicemodel = true\nsitemapenabled = true\n", "3"));

std::string Text(const vrxStringBuffer& s) {
    return std::string(s.GetText(), s.GetLength());
}

class SiteMapTest : public ::testing::Test {
protected:
    void SetUp() override { tsSiteParamMapController::ResetForTesting(); }
    void TearDown() override { tsSiteParamMapController::ResetForTesting(); }

    // Reads a list into the inactive map; swaps it in when the read succeeded.
    std::int32_t Load(const krvtest::SiteList& list, bool lockFree = false, tsStopTest stop = nullptr) {
        list.WriteTo(dir / "list.lst");
        tsSiteListReader reader(dir / "list.lst");
        EXPECT_EQ(reader.Open(), 0);
        const std::int32_t rc = tsSiteParamMapController::Read(reader, true, 0, stop);
        if (rc == 0) tsSiteParamMapController::Swap(lockFree);
        return rc;
    }

    static bool Find(const char* id, vrxHitSettings* out = nullptr) {
        vrxHitSettings s;
        const bool found = s.IsInSiteMap(id);
        if (out != nullptr) *out = s;
        return found;
    }

    krvtest::TempDir dir;
};

krvtest::SiteList List(std::vector<std::string> lines) {
    krvtest::SiteList list;
    list.lines = std::move(lines);
    return list;
}

}  // namespace

TEST_F(SiteMapTest, MissesEverythingBeforeTheFirstLoad) {
    EXPECT_FALSE(Find("krv1"));
    EXPECT_EQ(tsSiteParamMapController::GetActiveCheckSum(), "");
    EXPECT_EQ(tsSiteParamMapController::GetActiveRowCount(), 0u);
}

TEST_F(SiteMapTest, FindsExactSiteIdsAndTheLastOfDuplicateRows) {
    ASSERT_EQ(Load(List({"krvA,first,1,rt1,-5,1", "krvB,b,0,,,0", "krvA,second,0,rt2:rt1,+2,0", ",tagOnly,1,,,",
                         "null,NULL,1,,,", "", "   "})),
              0);
    // Both rows of krvA and the row of a tag alone are kept; rows without either ID are not.
    EXPECT_EQ(tsSiteParamMapController::GetActiveRowCount(), 4u);
    vrxHitSettings s;
    ASSERT_TRUE(Find("krvA", &s));
    EXPECT_EQ(Text(s.GetTagId()), "second");
    EXPECT_EQ(s.GetSchedulePriority(), 2);
    EXPECT_EQ(Text(s.GetTimezone()), "+2");
    EXPECT_FALSE(s.AreCookiesEnabled());
    EXPECT_EQ(s.GetRealtimeIds().size(), 2u);
    EXPECT_EQ(s.GetRealtimeIds()[0], "rt1");
    EXPECT_TRUE(s.GetInSiteMap());
    for (const char* id : {"KRVA", "krva", "krvA ", "krv", "tagOnly", "", "null"}) EXPECT_FALSE(Find(id)) << id;
}

TEST_F(SiteMapTest, FillsTheHitSettingsOncePerHit) {
    ASSERT_EQ(Load(List({"krv1,t1,1,a:b,-5,1"})), 0);
    vrxHitSettings hit;
    EXPECT_FALSE(hit.IsInSiteMap("krv2"));
    EXPECT_FALSE(hit.GetInSiteMap());
    EXPECT_EQ(hit.GetSchedulePriority(), 2);
    EXPECT_TRUE(hit.GetKRVId().IsEmpty());
    ASSERT_TRUE(hit.IsInSiteMap("krv1"));
    EXPECT_EQ(Text(hit.GetKRVId()), "krv1");
    EXPECT_EQ(hit.GetSchedulePriority(), 1);
    EXPECT_TRUE(hit.AreCookiesEnabled());
    // The second call of the hit makes no lookup: it holds even after the map has changed.
    tsSiteParamMapController::ResetForTesting();
    EXPECT_TRUE(hit.IsInSiteMap("krv1"));
    EXPECT_EQ(hit.GetRealtimeIds().size(), 2u);

    // A miss is not remembered: once the site is listed, the same record finds it.
    vrxHitSettings later;
    EXPECT_FALSE(later.IsInSiteMap("krv2"));
    ASSERT_EQ(Load(List({"krv2,t2,0,,,"})), 0);
    EXPECT_TRUE(later.IsInSiteMap("krv2"));
}

TEST_F(SiteMapTest, SwapsBackAndForthAndKeepsServingAfterAStoppedRefill) {
    const krvtest::SiteList first = List({"krv1,t1,,,,"});
    const krvtest::SiteList second = List({"krv2,t2,,,,"});
    ASSERT_EQ(Load(first), 0);
    ASSERT_EQ(Load(second), 0);
    EXPECT_EQ(tsSiteParamMapController::GetActiveCheckSum(), second.ComputedCheckSum());
    EXPECT_EQ(tsSiteParamMapController::GetInactiveCheckSum(), first.ComputedCheckSum());
    EXPECT_TRUE(tsSiteParamMapController::IsSameCheckSum(second.ComputedCheckSum()));
    EXPECT_FALSE(Find("krv1"));

    // Two swaps without a refill make the older list active again.
    tsSiteParamMapController::Swap(false);
    EXPECT_TRUE(Find("krv1"));
    tsSiteParamMapController::Swap(false);
    EXPECT_TRUE(Find("krv2"));

    // A refill that its stop test ends after the first block leaves the active list serving.
    krvtest::SiteList big;
    for (int i = 0; i < 250; ++i) big.lines.push_back("big" + std::to_string(i) + ",t,,,,");
    static int asked;
    asked = 0;
    struct Stop {
        static bool Now() { return ++asked, true; }
    };
    EXPECT_EQ(Load(big, false, &Stop::Now), 4510);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Find("krv2"));
    EXPECT_FALSE(Find("big0"));
    EXPECT_EQ(tsSiteParamMapController::GetActiveCheckSum(), second.ComputedCheckSum());
}

TEST_F(SiteMapTest, LockFreeSwapsServeTheSameRows) {
    ASSERT_EQ(Load(List({"krv1,t1,,,,"}), true), 0);
    EXPECT_TRUE(Find("krv1"));
    // Once lock-free, a locked swap leaves lookups lock-free and still correct.
    ASSERT_EQ(Load(List({"krv2,t2,,,,"}), false), 0);
    EXPECT_TRUE(Find("krv2"));
    EXPECT_FALSE(Find("krv1"));
}

TEST_F(SiteMapTest, DropsRealtimeKeysThatCouldLeaveTheRealtimeDirectoryWithAReport) {
    ASSERT_EQ(Load(List({"krv1,t1,0,../../etc/x:good:a b:decouple,,", "krv2,t2,0,..:decouple,,"})), 0);
    vrxHitSettings s;
    ASSERT_TRUE(Find("krv1", &s));
    ASSERT_EQ(s.GetRealtimeIds().size(), 1u);
    EXPECT_EQ(s.GetRealtimeIds()[0], "good");
    EXPECT_TRUE(s.IsDecoupled());
    // Without a key left, the site's hits go to its usual log again.
    vrxHitSettings other;
    ASSERT_TRUE(Find("krv2", &other));
    EXPECT_TRUE(other.GetRealtimeIds().empty());
    EXPECT_FALSE(other.IsDecoupled());

    const std::string audit = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
    EXPECT_NE(audit.find("dropped the realtime key '../../etc/x' of site 'krv1'"), std::string::npos) << audit;
    EXPECT_NE(audit.find("dropped the realtime key 'a b' of site 'krv1'"), std::string::npos);
    EXPECT_NE(audit.find("dropped the realtime key '..' of site 'krv2'"), std::string::npos);
}
