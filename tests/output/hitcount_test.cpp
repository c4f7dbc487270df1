// Hit counting: counters per key in two banks, the unlogged counter, and the hit-count files
// that the flushes write, with and without rotation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "HitCountTestEnv.h"
#include "whException.h"

using hctest::Count;
using hctest::HitCountRoot;
using hctest::Host;
using hctest::Records;

namespace {

constexpr time_t kFirstHit = 1083632523;   // 2004-05-04 01:02:03 UTC
constexpr time_t kLastHit = 1083633599;    // 01:19:59
constexpr time_t kFlushAt = 1083633600;    // 01:20:00
constexpr time_t kHourStart = 1083632400;  // 01:00:00

const std::string kHeader =
    "#entry,flush-time,interval-time,id,raw-count,proc-count,type,server,agent,firsthit-time,lasthit-time\r\n";

std::string FileName(time_t t, const char* ext, const char* counter = "") {
    return Host() + (t == kFirstHit ? "_2004_05_04_03723" : "_unexpected") + counter + "." + ext;
}

void CountHits(const char* key, int n, time_t first, time_t last) {
    vrxHitCountController* counter = vrxHitCountControllerPool::GetHitCountController(key);
    for (int i = 0; i < n; ++i) counter->Increment(i + 1 == n ? last : first + i);
}

}  // namespace

TEST(HitCountFormat, NameLineAndHeader) {
    EXPECT_EQ(vrxHitCountControllerPool::MakeHitCountFileName("/d/", "web1", kFirstHit, "hclf"),
              "/d/web1_2004_05_04_03723.hclf");
    EXPECT_EQ(vrxHitCountControllerPool::MakeHitCountFileName("/d/", "web1", kFirstHit, "hclfbusy", 2),
              "/d/web1_2004_05_04_03723_2.hclfbusy");
    // Seconds of the day keep five digits at midnight and at its last second.
    EXPECT_EQ(vrxHitCountControllerPool::MakeHitCountFileName("", "h", 1083628800, "x"), "h_2004_05_04_00000.x");
    EXPECT_EQ(vrxHitCountControllerPool::MakeHitCountFileName("", "h", 1083715199, "x"), "h_2004_05_04_86399.x");
    EXPECT_EQ(vrxHitCountControllerPool::FormatRecord(1, kFlushAt, kHourStart, "0", 5, "web1", kFirstHit, kLastHit),
              "1,1083633600,1083632400,0,5,5,KRV,web1,web1,1083632523,1083633599\r\n");
    EXPECT_EQ(vrxHitCountControllerPool::GetHeaderText(), kHeader);
}

TEST(HitCountPool, UseBeforeInitialisationIsRefused) {
    HitCountRoot root("", false);
    try {
        vrxHitCountControllerPool::GetHitCountController("NonHosted");
        FAIL() << "no exception";
    } catch (whException& e) {
        EXPECT_EQ(e.GetMessageNumber(), 1010);
        EXPECT_EQ(e.GetMessage(), "Incorrect usage: The hit count controller was not properly initialized.");
    }
}

TEST(HitCountPool, FirstFlushWritesHeaderAndTotalOutsideHostedModel) {
    HitCountRoot root;
    EXPECT_NE(root.Audit().find("Created log file directory"), std::string::npos);
    CountHits("NonHosted", 3, kFirstHit, kFirstHit + 100);
    CountHits("other", 2, kFirstHit + 200, kLastHit);
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);

    ASSERT_EQ(root.Files(), std::vector<std::string>{FileName(kFirstHit, "hclf")});
    EXPECT_EQ(root.Read(FileName(kFirstHit, "hclf")),
              kHeader + "1,1083633600,1083632400,0,5,5,KRV," + Host() + "," + Host() + ",1083632523,1083633599\r\n");
}

TEST(HitCountPool, HostedModelWritesEachKeyThenTotalThenUnlogged) {
    HitCountRoot root("hostedmodel = true");
    CountHits("siteA", 2, kFirstHit, kFirstHit + 10);
    CountHits("siteB", 1, kFirstHit + 5, kFirstHit + 5);
    vrxHitCountControllerPool::GetHitCountController("idle");  // no hits: no line
    vrxHitCountControllerPool::CountUnloggedHit(kFirstHit + 1);
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);

    const auto records = Records(root.Read(FileName(kFirstHit, "hclf")));
    ASSERT_EQ(records.size(), 4u);
    const std::vector<std::vector<std::string>> expected = {
        {"1", "siteA", "2", "1083632523", "1083632533"},
        {"2", "siteB", "1", "1083632528", "1083632528"},
        {"3", "0", "3", "1083632523", "1083632533"},
        {"4", "1000000", "1", "1083632524", "1083632524"},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(records[i].size(), 11u);
        EXPECT_EQ(records[i][0], expected[i][0]);
        EXPECT_EQ(records[i][3], expected[i][1]);
        EXPECT_EQ(records[i][4], expected[i][2]);
        EXPECT_EQ(records[i][5], expected[i][2]);
        EXPECT_EQ(records[i][6], "KRV");
        EXPECT_EQ(records[i][9], expected[i][3]);
        EXPECT_EQ(records[i][10], expected[i][4]);
    }
}

TEST(HitCountPool, OnlyUnloggedHitsGiveTheUnloggedLineAlone) {
    HitCountRoot root;
    vrxHitCountControllerPool::GetHitCountController("NonHosted");
    vrxHitCountControllerPool::CountUnloggedHit(kFirstHit);
    vrxHitCountControllerPool::CountUnloggedHit(kLastHit);
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
    ASSERT_EQ(root.Files(), std::vector<std::string>{FileName(kFirstHit, "hclf")});
    const auto records = Records(root.Read(FileName(kFirstHit, "hclf")));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][3], "1000000");
    EXPECT_EQ(records[0][4], "2");
}

TEST(HitCountPool, NoHitsWriteNothingAndCreateNoFile) {
    HitCountRoot root;
    vrxHitCountControllerPool::GetHitCountController("NonHosted");
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
    vrxHitCountControllerPool::Flush(kFlushAt + 1200, kHourStart);
    EXPECT_TRUE(root.Files().empty());
    // And a quiet flush after a file exists adds nothing to it.
    CountHits("NonHosted", 1, kFirstHit, kFirstHit);
    vrxHitCountControllerPool::Flush(kFlushAt + 2400, kHourStart);
    const std::string before = root.Read(FileName(kFirstHit, "hclf"));
    vrxHitCountControllerPool::Flush(kFlushAt + 3600, kHourStart);
    EXPECT_EQ(root.Read(FileName(kFirstHit, "hclf")), before);
}

TEST(HitCountPool, BanksAlternateSoEachHitIsWrittenOnce) {
    HitCountRoot root;
    vrxHitCountController* counter = vrxHitCountControllerPool::GetHitCountController("NonHosted");
    const int first = vrxHitCountControllerPool::GetBank();
    CountHits("NonHosted", 3, kFirstHit, kFirstHit + 2);
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
    EXPECT_NE(vrxHitCountControllerPool::GetBank(), first);
    // The flushed bank is cleared.
    time_t f = 1, l = 1;
    EXPECT_EQ(counter->GetCounts(first, &f, &l, false), 0u);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(l, 0);
    CountHits("NonHosted", 2, kFirstHit + 10, kFirstHit + 11);
    vrxHitCountControllerPool::Flush(kFlushAt + 1200, kHourStart);

    // Without rotation: one file for the process, reopened by every flush, one header.
    const std::string content = root.Read(FileName(kFirstHit, "hclf"));
    EXPECT_EQ(Count(content, "#entry"), 1u);
    const auto records = Records(content);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][4], "3");
    EXPECT_EQ(records[1][0], "2");
    EXPECT_EQ(records[1][1], "1083634800");
    EXPECT_EQ(records[1][4], "2");
    EXPECT_EQ(records[1][9], "1083632533");
}

TEST(HitCountPool, WithoutRotationAnExistingFileIsAppendedWithoutHeader) {
    HitCountRoot root;
    krvtest::WriteFile(root.Dir() + FileName(kFirstHit, "hclf"), "older\r\n");
    CountHits("NonHosted", 1, kFirstHit, kFirstHit);
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
    const std::string content = root.Read(FileName(kFirstHit, "hclf"));
    EXPECT_EQ(content.rfind("older\r\n1,", 0), 0u) << content;
    EXPECT_EQ(Count(content, "#entry"), 0u);
}

TEST(HitCountPool, WithoutRotationARemovedFileIsStartedAgain) {
    HitCountRoot root;
    CountHits("NonHosted", 1, kFirstHit, kFirstHit);
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
    ASSERT_EQ(::unlink((root.Dir() + FileName(kFirstHit, "hclf")).c_str()), 0);
    CountHits("NonHosted", 1, kFirstHit + 3600, kFirstHit + 3600);  // 02:02:03 = 7323 s
    vrxHitCountControllerPool::Flush(kFlushAt + 3600, kHourStart + 3600);
    const std::string name = Host() + "_2004_05_04_07323.hclf";
    ASSERT_EQ(root.Files(), std::vector<std::string>{name});
    EXPECT_EQ(root.Read(name).rfind(kHeader, 0), 0u);
}

TEST(HitCountPool, RotateByFlushClosesEveryThirdFlushAndCountsQuietFlushes) {
    HitCountRoot root("hitcountrotatebyflush = true\nhitcountflushesperrotation = 3");
    EXPECT_EQ(vrxHitCountControllerPool::GetExtension(), "hclfbusy");
    vrxHitCountControllerPool::GetHitCountController("NonHosted");
    vrxHitCountControllerPool::Flush(kFlushAt - 1200, kHourStart);  // no hits, but it counts
    EXPECT_TRUE(root.Files().empty());

    CountHits("NonHosted", 1, kFirstHit, kFirstHit);
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
    ASSERT_EQ(root.Files(), std::vector<std::string>{FileName(kFirstHit, "hclfbusy")});
    CountHits("NonHosted", 2, kFirstHit + 1, kFirstHit + 2);
    vrxHitCountControllerPool::Flush(kFlushAt + 1200, kHourStart);
    // Closed at the third flush and given its plain extension.
    ASSERT_EQ(root.Files(), std::vector<std::string>{FileName(kFirstHit, "hclf")});
    auto records = Records(root.Read(FileName(kFirstHit, "hclf")));
    ASSERT_EQ(records.size(), 2u);

    // The next file takes three flushes with hits.
    for (int i = 0; i < 3; ++i) {
        CountHits("NonHosted", 1, kFirstHit + 3600, kFirstHit + 3600);
        vrxHitCountControllerPool::Flush(kFlushAt + 3600 + i * 1200, kHourStart + 3600);
        const std::string ext = i < 2 ? ".hclfbusy" : ".hclf";
        EXPECT_EQ(root.Files().back(), Host() + "_2004_05_04_07323" + ext) << i;
    }
    records = Records(root.Read(Host() + "_2004_05_04_07323.hclf"));
    EXPECT_EQ(records.size(), 3u);
}

TEST(HitCountPool, LimitBySizeZeroStartsANewFileForEveryFlushWithHits) {
    HitCountRoot root("hitcountlimitbysize = true\nhitcountmaxsize = 0");
    for (int i = 0; i < 3; ++i) {
        CountHits("NonHosted", 1, kFirstHit + i, kFirstHit + i);
        vrxHitCountControllerPool::Flush(kFlushAt + i * 1200, kHourStart);
    }
    const std::vector<std::string> expected = {Host() + "_2004_05_04_03723.hclf", Host() + "_2004_05_04_03724.hclf",
                                               Host() + "_2004_05_04_03725.hclf"};
    ASSERT_EQ(root.Files(), expected);
    for (const std::string& name : expected) {
        EXPECT_EQ(root.Read(name).rfind(kHeader, 0), 0u) << name;
        EXPECT_EQ(Records(root.Read(name)).size(), 1u) << name;
    }
}

TEST(HitCountPool, LimitBySizeRollsOverWhenTheNextFlushWouldExceed) {
    // The smallest limit is 1,024,000 bytes; 500 long keys make a flush of about 600,000.
    HitCountRoot root("hostedmodel = true\nhitcountlimitbysize = true\nhitcountmaxsize = 1");
    const std::string longKey(1100, 'k');
    auto flushAll = [&](time_t hit, time_t flushTime) {
        for (int k = 0; k < 500; ++k) CountHits((longKey + std::to_string(k)).c_str(), 1, hit, hit);
        vrxHitCountControllerPool::Flush(flushTime, kHourStart);
    };
    flushAll(kFirstHit, kFlushAt);
    ASSERT_EQ(root.Files(), std::vector<std::string>{FileName(kFirstHit, "hclfbusy")});
    // The second flush would pass the limit: the first file is closed and a new one takes it.
    flushAll(kFirstHit + 3600, kFlushAt + 1200);
    const std::string second = Host() + "_2004_05_04_07323.hclfbusy";
    ASSERT_EQ(root.Files(), (std::vector<std::string>{FileName(kFirstHit, "hclf"), second}));
    const std::string firstContent = root.Read(FileName(kFirstHit, "hclf"));
    EXPECT_LE(firstContent.size(), 1024000u);
    EXPECT_EQ(Records(firstContent).size(), 501u);
    vrxHitCountControllerPool::ShutDown();
    const auto records = Records(root.Read(Host() + "_2004_05_04_07323.hclf"));
    ASSERT_EQ(records.size(), 501u);
    // Every line formatted takes an entry number, measured or written: 502 to 1002 went to
    // the measure, so the new file starts at 1003.
    EXPECT_EQ(records.front()[0], "1003");
    EXPECT_EQ(records.back()[3], "0");
    EXPECT_EQ(records.back()[4], "500");
}

TEST(HitCountPool, EmptyTargetIsReplacedAndEmptyBusyFileIsDropped) {
    HitCountRoot root("hitcountrotatebyflush = true\nhitcountflushesperrotation = 2");
    CountHits("NonHosted", 1, kFirstHit, kFirstHit);
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
    // An empty file of the target name appears while the busy file is open: it is replaced.
    krvtest::WriteFile(root.Dir() + FileName(kFirstHit, "hclf"), "");
    vrxHitCountControllerPool::Flush(kFlushAt + 1200, kHourStart);
    ASSERT_EQ(root.Files(), std::vector<std::string>{FileName(kFirstHit, "hclf")});
    EXPECT_EQ(Records(root.Read(FileName(kFirstHit, "hclf"))).size(), 1u);

    // A busy file emptied under the pool is deleted at close rather than moved.
    CountHits("NonHosted", 1, kFirstHit + 3600, kFirstHit + 3600);
    vrxHitCountControllerPool::Flush(kFlushAt + 3600, kHourStart + 3600);
    const std::string busy = Host() + "_2004_05_04_07323.hclfbusy";
    ASSERT_EQ(root.Files().back(), busy);
    ASSERT_EQ(::unlink((root.Dir() + busy).c_str()), 0);
    krvtest::WriteFile(root.Dir() + busy, "");
    vrxHitCountControllerPool::ShutDown();
    EXPECT_EQ(root.Files(), std::vector<std::string>{FileName(kFirstHit, "hclf")});
}

// A name that is taken stays taken while the bank keeps its first hit time: the flush moves on
// to a counted name instead of failing at every flush.
TEST(HitCountPool, RotationNameCollisionMovesToACountedName) {
    HitCountRoot root("hitcountrotatebyflush = true\nhitcountflushesperrotation = 1");
    krvtest::WriteFile(root.Dir() + FileName(kFirstHit, "hclfbusy"), "left over\r\n");
    krvtest::WriteFile(root.Dir() + FileName(kFirstHit, "hclf", "_1"), "older\r\n");
    CountHits("NonHosted", 4, kFirstHit, kFirstHit + 3);
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
    // The same first hit time again (a late hit of the same second).
    CountHits("NonHosted", 1, kFirstHit, kFirstHit);
    vrxHitCountControllerPool::Flush(kFlushAt + 1200, kHourStart);

    const std::vector<std::string> expected = {FileName(kFirstHit, "hclfbusy"), FileName(kFirstHit, "hclf", "_1"),
                                               FileName(kFirstHit, "hclf", "_2"), FileName(kFirstHit, "hclf", "_3")};
    ASSERT_EQ(root.Files(), expected);
    EXPECT_EQ(root.Read(expected[0]), "left over\r\n");
    EXPECT_EQ(root.Read(expected[1]), "older\r\n");
    EXPECT_EQ(Records(root.Read(expected[2]))[0][4], "4");
    EXPECT_EQ(Records(root.Read(expected[3]))[0][4], "1");
}

TEST(HitCountPool, FailedFlushKeepsItsCountsAndShutDownStillEnds) {
    HitCountRoot root;
    vrxHitCountController* counter = vrxHitCountControllerPool::GetHitCountController("NonHosted");
    CountHits("NonHosted", 2, kFirstHit, kFirstHit + 1);
    // The directory turns into a file: nothing can be created there.
    ASSERT_EQ(::rmdir(root.Dir().c_str()), 0);
    krvtest::WriteFile(root.Root() + "/hc", "in the way");
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
    EXPECT_NE(root.Audit().find("Failed to open the following file: " + root.Dir() + FileName(kFirstHit, "hclf")),
              std::string::npos);

    // The bank keeps its counts for its next flush; the final flush fails too and ShutDown ends anyway.
    CountHits("NonHosted", 1, kFirstHit + 2, kFirstHit + 2);  // the other bank
    vrxHitCountControllerPool::ShutDown();
    EXPECT_FALSE(vrxHitCountControllerPool::IsInitialized());
    EXPECT_THROW(vrxHitCountControllerPool::GetHitCountController("NonHosted"), whException);
    // A writer that still holds its counter may count into it without harm.
    counter->Increment(kFirstHit + 5);

    // Started again with a usable directory, the pool works.
    ASSERT_EQ(::unlink((root.Root() + "/hc").c_str()), 0);
    vrxHitCountControllerPool pool(0);
    CountHits("NonHosted", 1, kFirstHit, kFirstHit);
    vrxHitCountControllerPool::ShutDown();
    EXPECT_EQ(root.Files().size(), 1u);
}

TEST(HitCountPool, FailedFlushIsWrittenByTheNextFlushOfItsBank) {
    HitCountRoot root;
    CountHits("NonHosted", 2, kFirstHit, kFirstHit + 1);
    ASSERT_EQ(::rmdir(root.Dir().c_str()), 0);
    krvtest::WriteFile(root.Root() + "/hc", "in the way");
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);  // fails: counts stay in bank 0
    ASSERT_EQ(::unlink((root.Root() + "/hc").c_str()), 0);
    ASSERT_EQ(::mkdir(root.Dir().c_str(), 0700), 0);
    CountHits("NonHosted", 1, kFirstHit + 10, kFirstHit + 10);      // bank 1
    vrxHitCountControllerPool::Flush(kFlushAt + 1200, kHourStart);  // writes bank 1
    vrxHitCountControllerPool::Flush(kFlushAt + 2400, kHourStart);  // writes bank 0
    const auto records = Records(root.Read(Host() + "_2004_05_04_03733.hclf"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][4], "1");
    EXPECT_EQ(records[1][4], "2");
    EXPECT_EQ(records[1][9], "1083632523");
}

TEST(HitCountPool, ShutDownWritesTheCountsThatAFailedFlushLeftInTheOtherBank) {
    HitCountRoot root;
    CountHits("NonHosted", 2, kFirstHit, kFirstHit + 1);
    ASSERT_EQ(::rmdir(root.Dir().c_str()), 0);
    krvtest::WriteFile(root.Root() + "/hc", "in the way");
    vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);  // fails: counts stay in bank 0
    ASSERT_EQ(::unlink((root.Root() + "/hc").c_str()), 0);
    ASSERT_EQ(::mkdir(root.Dir().c_str(), 0700), 0);
    CountHits("NonHosted", 1, kFirstHit + 10, kFirstHit + 10);  // bank 1
    vrxHitCountControllerPool::ShutDown();                      // the last flush of either bank
    const auto records = Records(root.Read(Host() + "_2004_05_04_03733.hclf"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][4], "1");
    EXPECT_EQ(records[1][4], "2");
}

TEST(HitCountPool, LoggedHitsTakenBackCountAsNotLogged) {
    struct Case {
        const char* key;  // whose hits are taken back
        std::uint32_t hits;
        const char* total;     // the total line's count, or null when there is none
        const char* unlogged;  // the unlogged line's count
    };
    const Case cases[] = {
        {"NonHosted", 2, "1", "2"},      // from the key's counter
        {"NonHosted", 5, nullptr, "5"},  // more than the bank holds: it gives what it has
        {"shared", 2, "3", "2"},         // no counter of that name: they stay logged too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + std::to_string(c.hits));
        HitCountRoot root;
        CountHits("NonHosted", 3, kFirstHit, kFirstHit + 10);
        vrxHitCountControllerPool::UncountLoggedHits(c.key, c.hits, kFirstHit + 20);
        vrxHitCountControllerPool::Flush(kFlushAt, kHourStart);
        const std::vector<std::string> files = root.Files();
        ASSERT_EQ(files.size(), 1u);
        const auto records = Records(root.Read(files[0]));
        ASSERT_EQ(records.size(), c.total != nullptr ? 2u : 1u);
        if (c.total != nullptr) {
            EXPECT_EQ(records[0][3], "0");
            EXPECT_EQ(records[0][4], c.total);
        }
        EXPECT_EQ(records.back()[3], "1000000");
        EXPECT_EQ(records.back()[4], c.unlogged);
        EXPECT_EQ(records.back()[9], "1083632543");
    }
}
