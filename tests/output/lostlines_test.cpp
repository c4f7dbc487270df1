// The count of log lines that writers of many threads could not write, on a clock the test sets
// (milliseconds): the failure is reported once, however often it recurs; the count of lines
// lost at most once a minute while it lasts; once more when writing works again, a minute after
// the report before it or at the end; and threads that fail at once make one report.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ConfiguredRoot.h"
#include "LogLines.h"
#include "TempDir.h"
#include "vrxLostLines.h"
#include "vrxMessageDef.h"
#include "whException.h"

namespace {

const auto* const g_root =
    ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n"));

constexpr vrxMessageText kWriteFailed{1030, "A write to file (%s) failed. Out of disk space"};

whException DiskFull() {
    return whException("vrxBaseFile", "Write()", __FILE__, __LINE__, vrxFormattedMessage(kWriteFailed, "x.log"));
}

std::size_t Occurrences(const std::string& text) {
    return krvtest::Occurrences(krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath()), text);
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

    // Writing works again: the count in all, once, a minute after the report before it. A
    // failure before then is the same one: not reported again, its hits join the count.
    lost.Succeeded(121500);
    EXPECT_EQ(Occurrences("Write Resumed"), 0u);
    lost.Failed(DiskFull(), 2, 125000);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
    lost.Succeeded(126000);
    lost.Succeeded(180999);
    EXPECT_EQ(Occurrences("Write Resumed"), 0u);
    lost.Succeeded(181000);
    lost.Succeeded(182000);
    EXPECT_EQ(Occurrences("Write Resumed -- 606 hits not logged in all"), 1u);
    EXPECT_EQ(Occurrences("Write Resumed"), 1u);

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
