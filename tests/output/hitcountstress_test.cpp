// Hit counting under load: eight threads count hits under several keys and unlogged hits
// while the heartbeat flushes on a fast simulated schedule with rotating files; every hit
// must be written exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HitCountTestEnv.h"

namespace {

constexpr int kThreads = 8;
constexpr int kKeys = 4;
constexpr int kMinHits = 2000;
constexpr int kFlushesWhileCounting = 30;
constexpr time_t kPeriod = 120;  // "hitcountflushrate" 2

using hctest::FakeClock;
using hctest::FastWait;
using hctest::g_now;

// Hits counted since the simulated clock last moved. The heartbeat's wait lets a period end
// only once the counting threads have counted in it, so that a loaded machine that parks
// them for a while cannot make the heartbeat race through empty periods.
std::atomic<int> g_hitsThisPeriod{0};
std::atomic<bool> g_countingDone{false};
constexpr int kHitsPerPeriod = 64;

std::uint32_t WaitForHits(std::uint32_t requestedMs) {
    while (g_hitsThisPeriod.load() < kHitsPerPeriod && !g_countingDone.load()) std::this_thread::yield();
    g_hitsThisPeriod.store(0);
    return FastWait(requestedMs);
}

struct Tally {
    std::uint64_t perKey[kKeys] = {};
    std::uint64_t unlogged = 0;
};

}  // namespace

TEST(HitCountStress, EveryHitIsWrittenExactlyOnce) {
    hctest::HitCountRoot root(
        "hostedmodel = true\nhitcountflushrate = 2\nhitcountrotatebyflush = true\nhitcountflushesperrotation = 2");
    constexpr time_t start = 1765706400;  // 2025-12-14 10:00:00 UTC
    g_now = start;
    vrxHitCountHeartBeat::SetClockForTesting(&FakeClock);
    vrxHitCountHeartBeat::SetWaitHookForTesting(&WaitForHits);
    vrxHitCountHeartBeat::Start();

    constexpr time_t end = start + kFlushesWhileCounting * kPeriod;
    std::vector<Tally> tallies(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &tallies] {
            Tally& tally = tallies[t];
            for (int i = 0; i < kMinHits || g_now.load() < end; ++i) {
                const int key = (i + t) % kKeys;
                vrxHitCountControllerPool::GetHitCountController(("site" + std::to_string(key)).c_str())
                    ->Increment(g_now.load());
                ++tally.perKey[key];
                g_hitsThisPeriod.fetch_add(1);
                if (i % 5 == 0) {
                    vrxHitCountControllerPool::CountUnloggedHit(g_now.load());
                    ++tally.unlogged;
                }
            }
        });
    }
    for (std::thread& w : workers) w.join();
    g_countingDone.store(true);
    vrxHitCountHeartBeat::Stop();
    vrxHitCountControllerPool::ShutDown();  // the final flush

    std::map<std::string, std::uint64_t> expected;
    std::uint64_t expectedLogged = 0;
    std::uint64_t expectedUnlogged = 0;
    for (const Tally& tally : tallies) {
        for (int k = 0; k < kKeys; ++k) {
            expected["site" + std::to_string(k)] += tally.perKey[k];
            expectedLogged += tally.perKey[k];
        }
        expectedUnlogged += tally.unlogged;
    }

    std::map<std::string, std::uint64_t> written;
    std::uint64_t totals = 0;
    std::uint64_t unlogged = 0;
    std::set<std::string> entries;
    std::set<std::string> flushTimes;
    const auto files = root.Files();
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find("busy"), std::string::npos);  // every file was closed and moved
        const std::string content = root.Read(name);
        EXPECT_EQ(content.rfind(vrxHitCountControllerPool::GetHeaderText(), 0), 0u);
        for (const auto& record : hctest::Records(content)) {
            ASSERT_EQ(record.size(), 11u);
            EXPECT_TRUE(entries.insert(record[0]).second) << "entry " << record[0] << " twice";
            flushTimes.insert(record[1]);
            const std::uint64_t count = std::stoull(record[4]);
            if (record[3] == "0") {
                totals += count;
            } else if (record[3] == "1000000") {
                unlogged += count;
            } else {
                written[record[3]] += count;
            }
        }
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(totals, expectedLogged);
    EXPECT_EQ(unlogged, expectedUnlogged);
    // The counting really overlapped many flushes.
    EXPECT_GE(flushTimes.size(), static_cast<std::size_t>(kFlushesWhileCounting / 2));
}
