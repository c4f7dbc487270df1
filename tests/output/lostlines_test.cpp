// The count of log lines that writers of many threads could not write, on a clock the test sets
// (milliseconds): the failure is reported once, however often it recurs; the count of lines
// lost at most once a minute while it lasts; once more when writing works again, a second after
// the last failure, or at the end; a failure that comes and goes makes a few reports a minute
// at most; threads that fail at once make one report; and one key that keeps failing while the
// others write neither ends the failure nor slows their writes.
#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "ConfiguredRoot.h"
#include "DiskFull.h"
#include "LogLines.h"
#include "TempDir.h"
#include "vrxLostLines.h"
#include "vrxMessageDef.h"
#include "whException.h"

namespace {

const auto* const g_root =
    ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n"));

using krvtest::DiskFull;

std::size_t Occurrences(const std::string& text) {
    return krvtest::ConfiguredRoot::AuditOccurrences(text);
}

// The counts of every report of a failure's end so far, added up.
long ResumedCountsAdded() {
    return krvtest::ResumedCountsAdded(krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath()));
}

}  // namespace

TEST(LostLinesTest, AFailureIsReportedOnceThenItsCountAtMostOnceAMinuteAndAtItsEnd) {
    const std::size_t failures = Occurrences("Out of disk space");
    vrxLostLines lost(MESS_LOG_HITS_NOT_LOGGED, MESS_LOG_WRITE_RESUMED, "vrxLogRecord", "WriteLogRecord");
    lost.Succeeded(500);  // nothing to report
    lost.Failed(DiskFull(), 1, 1000);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
    EXPECT_EQ(Occurrences("Current Method: vrxLogRecord::WriteLogRecord"), failures + 1);

    // Every hit after it fails too: counted, not reported.
    for (std::int64_t t = 1001; t < 61000; t += 100) lost.Failed(DiskFull(), 1, t);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
    EXPECT_EQ(Occurrences("hits not logged so far"), 0u);
    EXPECT_EQ(lost.LostSoFar(), 601u);

    // A minute after the failure, the count; not again within the next minute.
    lost.Failed(DiskFull(), 1, 61000);
    EXPECT_EQ(Occurrences("Write Failure -- 602 hits not logged so far"), 1u);
    lost.Failed(DiskFull(), 1, 120999);
    EXPECT_EQ(Occurrences("hits not logged so far"), 1u);
    lost.Failed(DiskFull(), 1, 121000);
    EXPECT_EQ(Occurrences("Write Failure -- 604 hits not logged so far"), 1u);

    // Writing works again: the count in all, once, when writes have worked for a second. A
    // failure before then (a write squeezed into the last free bytes) is the same one: not
    // reported again, its hits join the count.
    lost.Succeeded(121500);
    EXPECT_EQ(Occurrences("Write Resumed"), 0u);
    lost.Failed(DiskFull(), 2, 121600);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
    lost.Succeeded(122000);
    lost.Succeeded(122999);
    EXPECT_EQ(Occurrences("Write Resumed"), 0u);
    lost.Succeeded(123000);
    lost.Succeeded(123100);
    EXPECT_EQ(Occurrences("Write Resumed -- 606 hits not logged in all"), 1u);
    EXPECT_EQ(Occurrences("Write Resumed"), 1u);

    // A failure within a minute of that report is the same trouble: not reported at its start,
    // and its end is reported a minute after the report before it.
    lost.Failed(DiskFull(), 2, 125000);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
    lost.Succeeded(126000);
    lost.Succeeded(182999);
    EXPECT_EQ(Occurrences("Write Resumed"), 1u);
    lost.Succeeded(183000);
    EXPECT_EQ(Occurrences("Write Resumed -- 2 hits not logged in all"), 1u);
    EXPECT_EQ(Occurrences("Write Resumed"), 2u);

    // A new failure is a new report; the end reports what it lost since, once.
    lost.Failed(DiskFull(), 4, 300000);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 2);
    lost.Finish();
    lost.Finish();
    EXPECT_EQ(Occurrences("Write Failure -- 4 hits not logged so far"), 1u);
    // ... and a failure after the end is new again.
    lost.Failed(DiskFull(), 1, 300100);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 3);
    lost.Succeeded(300200);
    lost.Finish();
    EXPECT_EQ(Occurrences("Write Resumed -- 1 hits not logged in all"), 1u);
}

// A disk that fills and is freed over and over, every four seconds for five minutes: a few
// reports a minute at most, and the counts that they give add up to every hit lost.
TEST(LostLinesTest, AFailureThatComesAndGoesMakesAFewReportsAMinute) {
    const std::size_t failures = Occurrences("Out of disk space");
    const std::size_t resumed = Occurrences("Write Resumed");
    const std::size_t counts = Occurrences("hits not logged so far");
    const long addedBefore = ResumedCountsAdded();
    vrxLostLines lost(MESS_LOG_HITS_NOT_LOGGED, MESS_LOG_WRITE_RESUMED, "vrxLogRecord", "WriteLogRecord");
    constexpr std::int64_t kStartMs = 5000000;
    std::uint64_t lostHits = 0;
    for (std::int64_t t = kStartMs; t < kStartMs + 300000; t += 4000) {
        lost.Failed(DiskFull(), 3, t);
        lostHits += 3;
        for (std::int64_t w = t + 100; w < t + 4000; w += 100) lost.Succeeded(w);
    }
    lost.Finish();
    const std::size_t reports = Occurrences("Out of disk space") - failures + Occurrences("Write Resumed") - resumed +
                                Occurrences("hits not logged so far") - counts;
    EXPECT_LE(reports, 5u * 3);
    EXPECT_GE(Occurrences("Write Resumed") - resumed, 5u);
    EXPECT_EQ(static_cast<std::uint64_t>(ResumedCountsAdded() - addedBefore), lostHits);
}

// Many threads meet the failure at once: one report, and every lost line counted.
TEST(LostLinesTest, ThreadsThatFailAtOnceMakeOneReportAndOneCount) {
    const std::size_t failures = Occurrences("Out of disk space");
    vrxLostLines lost(MESS_LOG_HITS_NOT_LOGGED, MESS_LOG_WRITE_RESUMED, "vrxLogRecord", "WriteLogRecord");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&lost] {
            for (int i = 0; i < 1000; ++i) {
                lost.Failed(DiskFull(), 1);
                lost.Succeeded();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
    lost.Finish();
    EXPECT_EQ(Occurrences("Write Resumed -- 8000 hits not logged in all"), 1u);
}

// Split logs: one site's file fails on every write while seven threads write other sites, on a
// clock that moves 50 ms a round for three minutes. The failure stays one failure with one
// count a minute: no other site's write says that writing works again (which would make the
// failing site's next hit a new failure), and none of those writes takes the lock. Once the
// failing site is mended, the first write a minute after the last count ends the failure.
TEST(LostLinesTest, OneKeyThatKeepsFailingIsOneFailureAndTheOthersWritesTakeNoLock) {
    const std::size_t failures = Occurrences("Out of disk space");
    const std::size_t resumed = Occurrences("Write Resumed");
    const std::size_t counts = Occurrences("hits not logged so far");
    vrxLostLines lost(MESS_LOG_HITS_NOT_LOGGED, MESS_LOG_WRITE_RESUMED, "vrxLogRecord", "WriteLogRecord");
    constexpr int kWriters = 8;  // the first one writes the failing site
    constexpr int kRounds = 3700;
    constexpr int kWritesPerRound = 20;
    constexpr std::int64_t kStepMs = 50;
    constexpr std::int64_t kStartMs = 1000000;
    std::barrier<> round(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                const std::int64_t now = kStartMs + r * kStepMs;
                for (int i = 0; i < kWritesPerRound; ++i) {
                    if (w == 0) {
                        lost.Failed(DiskFull(), 1, now);
                    } else {
                        lost.Succeeded(now);
                    }
                }
                round.arrive_and_wait();
            }
        });
    }
    for (std::thread& t : writers) t.join();
    constexpr std::uint64_t kLost = std::uint64_t{kRounds} * kWritesPerRound;
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
    EXPECT_EQ(Occurrences("Write Resumed"), resumed);
    EXPECT_EQ(Occurrences("hits not logged so far"), counts + 3);  // at 60 s, 120 s and 180 s
    EXPECT_EQ(lost.LostSoFar(), kLost);
    EXPECT_EQ(lost.LockedSuccesses(), 0u);

    // The failing site is mended: once writes have worked for a second, that is said.
    const std::int64_t lastFailure = kStartMs + (kRounds - 1) * kStepMs;
    for (std::int64_t t = lastFailure + kStepMs; t < lastFailure + vrxLostLines::kQuietMs; t += kStepMs) {
        lost.Succeeded(t);
    }
    EXPECT_EQ(Occurrences("Write Resumed"), resumed);
    lost.Succeeded(lastFailure + vrxLostLines::kQuietMs + kStepMs);
    EXPECT_EQ(Occurrences("Write Resumed -- " + std::to_string(kLost) + " hits not logged in all"), 1u);
    EXPECT_EQ(Occurrences("Write Resumed"), resumed + 1);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
}
