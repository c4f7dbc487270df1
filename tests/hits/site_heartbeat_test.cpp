// The site-map heartbeat: start, restart report, stop while waiting, stop during a long
// reload, stop behind a stuck reload, a thread that cannot be created, periodic
// reloads; and lookups from eight threads while the heartbeat reloads and swaps every few
// milliseconds, in the locked and in the lock-free model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "ConfiguredRoot.h"
#include "SiteListFile.h"
#include "TempDir.h"
#include "tsSiteOverview.h"
#include "tsSiteParamMapController.h"
#include "vrxHitSettings.h"
#include "vrxSiteMapHeartBeat.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot(
    "[logserver]\nhostedmodel = true\n[servicemodel]\nservicemodel = true\nsitemapenabled = true\n", "3"));

constexpr const char* kRestart = "Attempted to restart the SiteMapHeartBeat";
constexpr const char* kBadShutdown = "The sitemap heart beat thread was not gracefully shutdown.";
// Upper bound of every wait for the background thread; reached only when something is broken.
constexpr std::uint64_t kPatienceMs = 60000;

// Every row of version v: "krv<i>,t<v>-<i>,<i odd>,rt<v>,<v>,1".
krvtest::SiteList Version(int v, int rows) {
    krvtest::SiteList list;
    for (int i = 0; i < rows; ++i) {
        list.lines.push_back("krv" + std::to_string(i) + ",t" + std::to_string(v) + "-" + std::to_string(i) + "," +
                             std::to_string(i % 2) + ",rt" + std::to_string(v) + "," + std::to_string(v) + ",1");
    }
    return list;
}

std::string Text(const vrxStringBuffer& s) {
    return std::string(s.GetText(), s.GetLength());
}

template <typename Condition>
bool WaitFor(Condition condition) {
    const std::uint64_t end = platform::MonotonicMs() + kPatienceMs;
    while (!condition()) {
        if (platform::MonotonicMs() > end) return false;
        platform::SleepMs(2);
    }
    return true;
}

class SiteMapHeartBeatTest : public ::testing::Test {
protected:
    void SetUp() override {
        vrxSiteMapHeartBeat::ResetForTesting();
        tsSiteParamMapController::ResetForTesting();
        list = dir / "sites.lst";
        auditStart = Audit().size();
    }
    void TearDown() override {
        vrxSiteMapHeartBeat::Stop();
        vrxSiteMapHeartBeat::SetPeriodMsForTesting(0);
        vrxSiteMapHeartBeat::ResetForTesting();
        tsSiteOverview::ResetForTesting();
        tsSiteParamMapController::ResetForTesting();
    }

    // Loads version v as the start-up does, with the given pause and lock model.
    void LoadInitial(const krvtest::SiteList& first, std::int32_t pauseMs = 0, bool lockFree = false) {
        tsSiteOverview::Init(list, dir / "backup", true, false, pauseMs, lockFree);
        first.WriteTo(list);
        ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    }
    static std::string Audit() { return krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath()); }
    std::string NewAudit() const { return Audit().substr(auditStart); }
    static std::string ActiveTag() {
        vrxHitSettings s;
        return s.IsInSiteMap("krv0") ? Text(s.GetTagId()) : std::string();
    }

    krvtest::TempDir dir;
    std::string list;
    std::size_t auditStart = 0;
};

}  // namespace

TEST_F(SiteMapHeartBeatTest, StopWakesAWaitingThreadAtOnce) {
    // A period far beyond the test's time limit: only the signal can end the wait.
    vrxSiteMapHeartBeat::SetPeriodMsForTesting(3600000);
    vrxSiteMapHeartBeat::Start();
    EXPECT_TRUE(vrxSiteMapHeartBeat::IsStarted());
    EXPECT_FALSE(vrxSiteMapHeartBeat::IsStopping());
    vrxSiteMapHeartBeat::Stop();
    EXPECT_FALSE(vrxSiteMapHeartBeat::IsStarted());
    EXPECT_TRUE(vrxSiteMapHeartBeat::IsStopping());
    EXPECT_EQ(NewAudit().find(kBadShutdown), std::string::npos);
}

TEST_F(SiteMapHeartBeatTest, StartTwiceKeepsOneThreadAndSaysSo) {
    vrxSiteMapHeartBeat::SetPeriodMsForTesting(3600000);
    vrxSiteMapHeartBeat::Start();
    vrxSiteMapHeartBeat::Start();
    const std::string audit = NewAudit();
    const std::size_t first = audit.find(kRestart);
    EXPECT_NE(first, std::string::npos) << audit;
    EXPECT_EQ(audit.find(kRestart, first + 1), std::string::npos);
    vrxSiteMapHeartBeat::Stop();
    EXPECT_EQ(NewAudit().find(kBadShutdown), std::string::npos);
}

TEST_F(SiteMapHeartBeatTest, StopWithoutAThreadOnlyChangesTheFlags) {
    vrxSiteMapHeartBeat::Stop();
    EXPECT_TRUE(vrxSiteMapHeartBeat::IsStopping());
    EXPECT_FALSE(vrxSiteMapHeartBeat::IsStarted());
    EXPECT_EQ(NewAudit(), "");
}

TEST_F(SiteMapHeartBeatTest, ReloadsTheListEveryPeriod) {
    LoadInitial(Version(1, 5));
    vrxSiteMapHeartBeat::SetPeriodMsForTesting(5);
    vrxSiteMapHeartBeat::Start();
    Version(2, 5).WriteTo(list);
    EXPECT_TRUE(WaitFor([] { return ActiveTag() == "t2-0"; }));
    Version(3, 5).WriteTo(list);
    EXPECT_TRUE(WaitFor([] { return ActiveTag() == "t3-0"; }));
    vrxSiteMapHeartBeat::Stop();
    EXPECT_NE(NewAudit().find("SiteMapLoad(0) time (sec): "), std::string::npos);
}

TEST_F(SiteMapHeartBeatTest, StopEndsALongReloadAtItsNextPause) {
    LoadInitial(Version(1, 5), 10);
    // 20,000 rows at 10 ms per block of about 100: a reload of some four seconds.
    Version(2, 20000).WriteTo(list);
    vrxSiteMapHeartBeat::SetPeriodMsForTesting(1000);
    vrxSiteMapHeartBeat::Start();
    ASSERT_TRUE(WaitFor([this] { return NewAudit().find("SiteMapLoad(0) Start") != std::string::npos; }));
    vrxSiteMapHeartBeat::Stop();
    const std::string audit = NewAudit();
    EXPECT_EQ(audit.find(kBadShutdown), std::string::npos) << audit;
    EXPECT_EQ(audit.find("Error"), std::string::npos) << audit;
    // The reload ended before its swap: the old list still serves.
    EXPECT_EQ(ActiveTag(), "t1-0");
}

// A reload that cannot go on: it waits for the loader, which another load holds and does not
// give up until told (its stop test, asked at its first pause, waits). A FIFO at the list's
// name once made the same wait; it is refused now, without waiting.
TEST_F(SiteMapHeartBeatTest, StopDoesNotHangBehindAStuckReload) {
    LoadInitial(Version(1, 5));
    Version(2, 300).WriteTo(list);
    static std::atomic<bool> held{false};
    static std::atomic<bool> release{false};
    held = false;
    release = false;
    struct Stuck {
        static bool Test() {
            held = true;
            while (!release) platform::SleepMs(5);
            return true;
        }
    };
    std::thread other([] { tsSiteOverview::Load(false, &Stuck::Test); });
    ASSERT_TRUE(WaitFor([] { return held.load(); }));
    vrxSiteMapHeartBeat::SetPeriodMsForTesting(200);
    vrxSiteMapHeartBeat::Start();
    ASSERT_TRUE(WaitFor([this] { return NewAudit().find("SiteMapLoad(0) Start") != std::string::npos; }));
    vrxSiteMapHeartBeat::Stop();
    EXPECT_FALSE(vrxSiteMapHeartBeat::IsStarted());
    EXPECT_NE(NewAudit().find(kBadShutdown), std::string::npos);
    EXPECT_EQ(ActiveTag(), "t1-0");

    // Let the other load end, then wait for the heartbeat's reload behind it to end (it stops at
    // its first pause): the loader lock is free again.
    release = true;
    other.join();
    tsSiteOverview::Init(list, dir / "backup", true, false, 0, false);
    EXPECT_EQ(ActiveTag(), "t1-0");
}

TEST_F(SiteMapHeartBeatTest, SaysWhenTheThreadCannotBeCreated) {
    // A default stack larger than the address space: creating any thread fails.
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 52), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    vrxSiteMapHeartBeat::Start();
    pthread_setattr_default_np(&saved);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);

    EXPECT_FALSE(vrxSiteMapHeartBeat::IsStarted());
    EXPECT_NE(NewAudit().find("could not create the site-map heartbeat thread"), std::string::npos) << NewAudit();
    // Nothing is left half started: a later start works.
    vrxSiteMapHeartBeat::SetPeriodMsForTesting(3600000);
    vrxSiteMapHeartBeat::Start();
    EXPECT_TRUE(vrxSiteMapHeartBeat::IsStarted());
}

class SiteMapSwapStressTest : public SiteMapHeartBeatTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SiteMapSwapStressTest, EveryLookupSeesOneWholeList) {
    constexpr int kRows = 300;
    constexpr int kThreads = 8;
    constexpr int kVersions = 12;
    const bool lockFree = GetParam();
    // A list that failed its check would leave every lookup a miss and every wait below to its
    // full patience: stop here instead.
    const krvtest::SiteList first = Version(0, kRows);
    ASSERT_NO_FATAL_FAILURE(LoadInitial(first, 1, lockFree));
    ASSERT_EQ(tsSiteParamMapController::GetActiveCheckSum(), first.ComputedCheckSum());
    vrxSiteMapHeartBeat::SetPeriodMsForTesting(2);
    vrxSiteMapHeartBeat::Start();

    std::atomic<bool> done{false};
    std::atomic<long> lookups{0};
    std::atomic<long> misses{0};
    std::atomic<long> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; !done.load(); i = (i + 7) % kRows) {
                const std::string id = "krv" + std::to_string(i);
                vrxHitSettings s;
                if (!s.IsInSiteMap(id)) {
                    ++misses;
                    continue;
                }
                // Every field must come from the same version of the same row.
                const std::string v = Text(s.GetTimezone());
                if (Text(s.GetTagId()) != "t" + v + "-" + std::to_string(i) || s.GetRealtimeIds().size() != 1 ||
                    s.GetRealtimeIds()[0] != "rt" + v || s.GetSchedulePriority() != (i % 2 ? 1 : 2) ||
                    Text(s.GetKRVId()) != id)
                    ++torn;
                ++lookups;
            }
        });
    }
    for (int v = 1; v <= kVersions; ++v) {
        SCOPED_TRACE(v);
        const krvtest::SiteList next = Version(v, kRows);
        next.WriteTo(list);
        const bool swapped =
            WaitFor([&] { return tsSiteParamMapController::GetActiveCheckSum() == next.ComputedCheckSum(); });
        EXPECT_TRUE(swapped);
        if (!swapped) break;  // the later versions would only wait as long again
    }
    done = true;
    for (std::thread& t : threads) t.join();
    // Stop joins for one period: give it more than the few milliseconds of a reload.
    vrxSiteMapHeartBeat::SetPeriodMsForTesting(60000);
    vrxSiteMapHeartBeat::Stop();

    EXPECT_GT(lookups.load(), 0);
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(NewAudit().find(kBadShutdown), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(LockModels, SiteMapSwapStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "LockFree" : "Locked"; });
