// The rotator's account of lines it cannot write, on a clock the test sets (milliseconds): a
// failure is reported once, however often the file is tried again or fills up again; a try at
// most once a second; the count of dropped lines at most once a minute while the failure
// lasts; and once more when writes have worked for a second (a minute after the report
// before it when the failure came back within a minute of such a report), or when the input
// ends.
#include <gtest/gtest.h>

#include <string>

#include "ConfiguredRoot.h"
#include "DiskFull.h"
#include "LogLines.h"
#include "TempDir.h"
#include "vrxDroppedLines.h"
#include "whException.h"

namespace {

const auto* const g_root =
    ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n"));

using krvtest::DiskFull;

std::size_t Occurrences(const std::string& text) {
    return krvtest::ConfiguredRoot::AuditOccurrences(text);
}

TEST(DroppedLinesTest, AFailureIsReportedOnceThenItsCountAtMostOnceAMinuteAndAtItsEnd) {
    const std::size_t failures = Occurrences("Out of disk space");
    vrxDroppedLines dropped;
    EXPECT_TRUE(dropped.MayTry(0));
    dropped.Failed(DiskFull(), 10, 1000);
    EXPECT_TRUE(dropped.IsFailing());
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);

    // Tried again at most once a second; each failed try is counted, not reported.
    EXPECT_FALSE(dropped.MayTry(1999));
    dropped.Skipped(5, 1999);
    EXPECT_TRUE(dropped.MayTry(2000));
    for (std::int64_t t = 2000; t < 61000; t += 1000) dropped.Failed(DiskFull(), 1, t);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
    EXPECT_EQ(Occurrences("lines dropped so far"), 0u);

    // A minute after the failure, the count; not again within the next minute.
    dropped.Skipped(2, 61000);
    EXPECT_EQ(Occurrences("Write Failure -- 76 lines dropped so far"), 1u);
    dropped.Skipped(3, 62000);
    dropped.Skipped(3, 120999);
    EXPECT_EQ(Occurrences("lines dropped so far"), 1u);
    dropped.Skipped(1, 121000);
    EXPECT_EQ(Occurrences("Write Failure -- 83 lines dropped so far"), 1u);

    // Writing works again: the count in all, once, when writes have worked for a second.
    dropped.Succeeded(122000);
    EXPECT_FALSE(dropped.IsFailing());
    EXPECT_TRUE(dropped.MayTry(122001));
    dropped.Succeeded(122999);
    EXPECT_EQ(Occurrences("Write Resumed"), 0u);
    dropped.Succeeded(123000);
    EXPECT_EQ(Occurrences("Write Resumed -- 83 lines dropped in all"), 1u);
    // A disk that fills up again within a minute of that report is the same trouble: not
    // reported again, and its count comes a minute after the report before it.
    dropped.Failed(DiskFull(), 2, 130000);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 1);
    EXPECT_FALSE(dropped.MayTry(130500));
    dropped.Succeeded(131000);
    dropped.Succeeded(182999);
    EXPECT_EQ(Occurrences("Write Resumed"), 1u);
    dropped.Succeeded(183000);
    dropped.Succeeded(184000);
    dropped.Finish();
    EXPECT_EQ(Occurrences("Write Resumed -- 2 lines dropped in all"), 1u);
    EXPECT_EQ(Occurrences("Write Resumed"), 2u);
    EXPECT_EQ(Occurrences("lines dropped so far"), 2u);

    // A new failure is a new report; the input's end reports what it dropped since.
    dropped.Failed(DiskFull(), 4, 300000);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 2);
    dropped.Finish();
    EXPECT_EQ(Occurrences("Write Failure -- 4 lines dropped so far"), 1u);
    dropped.Finish();
    EXPECT_EQ(Occurrences("lines dropped so far"), 3u);

    // Writing that works again shortly before the input ends is reported at the end, with the
    // lines of its failure (a failure after the end's report is a new one).
    dropped.Failed(DiskFull(), 3, 400000);
    EXPECT_EQ(Occurrences("Out of disk space"), failures + 3);
    dropped.Skipped(2, 400500);
    dropped.Succeeded(400900);
    EXPECT_EQ(Occurrences("Write Resumed"), 2u);
    dropped.Finish();
    EXPECT_EQ(Occurrences("Write Resumed -- 5 lines dropped in all"), 1u);
}

// A start that fails before the first line is read (a configuration that cannot be read) drops
// nothing: when writing works, there is no count to give, and a resume would follow no failure
// where the start's report went elsewhere (standard error, before the audit file was known).
// Once it has dropped a line, its end gives the count as any failure's does.
TEST(DroppedLinesTest, AFailureThatDroppedNoLineEndsWithoutAResume) {
    const std::size_t resumed = Occurrences("Write Resumed");
    vrxDroppedLines quiet;
    quiet.Failed(DiskFull(), 0, 1000000);
    quiet.Succeeded(1002000);
    EXPECT_FALSE(quiet.IsFailing());
    quiet.Succeeded(1004000);
    quiet.Finish();
    EXPECT_EQ(Occurrences("Write Resumed"), resumed);
    EXPECT_EQ(Occurrences("Write Resumed -- 0 lines"), 0u);

    vrxDroppedLines counted;
    counted.Failed(DiskFull(), 0, 2000000);
    counted.Skipped(3, 2000500);
    counted.Succeeded(2002000);
    counted.Succeeded(2003000);
    EXPECT_EQ(Occurrences("Write Resumed -- 3 lines dropped in all"), 1u);
}

}  // namespace
