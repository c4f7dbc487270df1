// The log file controller on real files: names, rotation by period and size, the header in
// every file, buffered mode, lazy close, the heartbeat's passes and the explicit close.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FileSizeLimit.h"
#include "LogControllerEnv.h"
#include "MappedFile.h"
#include "PlainFile.h"
#include "vrxCriticalSection.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxMemMapFile.h"
#include "whException.h"

using ctltest::ControllerRoot;
using ctltest::Count;
using ctltest::kFullHeader;
using ctltest::kModes;
using ctltest::Local;
using ctltest::Mode;
using ctltest::Record;
using ctltest::WriteRecord;

namespace {

class ControllerModes : public ::testing::TestWithParam<Mode> {};

}  // namespace

// Rotation by size: the write that would pass 1,024 bytes opens "(2)", the next such "(3)",
// and the next period starts without a suffix; every file starts with the header once.
TEST_P(ControllerModes, SizeLimitRotatesWithSequenceAndNewPeriodRestarts) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    const time_t day = Local(2026, 12, 14, 10, 0, 0);
    // 61 bytes of header and 100-byte records: 9 records fit within 1,024 bytes.
    for (int i = 0; i < 25; ++i) WriteRecord("NonHosted", day + i, Record(i));
    WriteRecord("NonHosted", Local(2026, 12, 15, 0, 0, 1), Record(99));
    vrxLogFileControllerPool::ShutDown();

    const std::vector<std::string> expected = {"mzt_dec_14_2026(2).log", "mzt_dec_14_2026(3).log",
                                               "mzt_dec_14_2026.log", "mzt_dec_15_2026.log"};
    ASSERT_EQ(root.Files(), expected);
    std::string all;
    for (const std::string& name : expected) {
        const std::string content = root.Read(name);
        EXPECT_EQ(content.rfind(kFullHeader, 0), 0u) << name;
        EXPECT_EQ(Count(content, ctltest::kRemark), 1u) << name;
        EXPECT_LE(content.size(), 1024u) << name;
        all += content;
    }
    EXPECT_EQ(Count(root.Read("mzt_dec_14_2026.log"), "line "), 9u);
    EXPECT_EQ(Count(root.Read("mzt_dec_14_2026(2).log"), "line "), 9u);
    EXPECT_EQ(Count(root.Read("mzt_dec_14_2026(3).log"), "line "), 7u);
    EXPECT_EQ(root.Read("mzt_dec_15_2026.log"), kFullHeader + Record(99));
    for (int i = 0; i < 25; ++i) EXPECT_EQ(Count(all, Record(i)), 1u) << i;
}

// A record that brings the file to exactly its limit stays in it; the next byte rotates.
TEST_P(ControllerModes, RecordFillingTheFileToItsLimitStaysInIt) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    const std::string first = Record(1);
    const std::string filling = Record(2, 1024 - kFullHeader.size() - first.size());
    WriteRecord("NonHosted", t, first);
    WriteRecord("NonHosted", t + 1, filling);  // a later second: the size test runs
    WriteRecord("NonHosted", t + 2, "3\r\n");
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), kFullHeader + first + filling);
    EXPECT_EQ(root.Read("mzt_dec_14_2026(2).log"), kFullHeader + "3\r\n");
}

// Daily rotation at midnight: two files, each with the header.
TEST_P(ControllerModes, MidnightSplitsIntoTwoFilesEachWithHeader) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily");
    WriteRecord("NonHosted", Local(2026, 12, 14, 23, 59, 59), Record(1));
    WriteRecord("NonHosted", Local(2026, 12, 15, 0, 0, 0), Record(2));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), kFullHeader + Record(1));
    EXPECT_EQ(root.Read("mzt_dec_15_2026.log"), kFullHeader + Record(2));
}

// Most lines arrive within seconds already known to lie in the file's period and take the
// short path of a write; the size limit and the order of the lines hold there as on the full
// path, up to the record that would pass the limit, and across the heartbeat closing the file.
TEST_P(ControllerModes, LinesOfOneSecondKeepTheLimitAndTheirOrder) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    // The first record of each second (the seconds t + 0 to t + 7) takes the full path; a file
    // opened in a second is filled in a later one, so that its limit is met on the short path.
    const int firstOfSecond[] = {0, 1, 10, 15, 16, 20, 28, 36, 40};
    for (int second = 0; second < 8; ++second) {
        if (second == 3) vrxLogFileControllerPool::ReleaseInactiveFiles(Local(2026, 12, 15, 0, 0, 1));  // closes it
        for (int n = firstOfSecond[second]; n < firstOfSecond[second + 1]; ++n) {
            WriteRecord("NonHosted", t + second, Record(n));
        }
    }
    vrxLogFileControllerPool::ShutDown();

    const std::vector<std::string> expected = {"mzt_dec_14_2026(2).log", "mzt_dec_14_2026(3).log",
                                               "mzt_dec_14_2026(4).log", "mzt_dec_14_2026(5).log",
                                               "mzt_dec_14_2026.log"};
    ASSERT_EQ(root.Files(), expected);
    // Every file full up to the record that did not fit: 9 records of 100 bytes behind the header.
    std::string all;
    for (const char* name : {"mzt_dec_14_2026.log", "mzt_dec_14_2026(2).log", "mzt_dec_14_2026(3).log",
                             "mzt_dec_14_2026(4).log", "mzt_dec_14_2026(5).log"}) {
        const std::string content = root.Read(name);
        EXPECT_EQ(content.rfind(kFullHeader, 0), 0u) << name;
        EXPECT_LE(content.size(), 1024u) << name;
        all += content.substr(kFullHeader.size());
    }
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += Record(i);
    EXPECT_EQ(all, lines);
}

// A write in the same second as the file's open, or before its period time (clock set back),
// is never rotated by period, but the size limit holds for it in every mode: a plain file as a
// mapped one moves on to the next file of the sequence, and no record is lost.
TEST_P(ControllerModes, SizeLimitHoldsInTheOpeningSecondAndForEarlierTimes) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    const time_t t = Local(2026, 12, 14, 12, 0, 0);
    for (int i = 0; i < 12; ++i) WriteRecord("NonHosted", t, Record(i));        // same second
    for (int i = 12; i < 24; ++i) WriteRecord("NonHosted", t - 60, Record(i));  // clock set back
    vrxLogFileControllerPool::ShutDown();

    std::string all;
    for (const std::string& name : root.Files()) {
        const std::string content = root.Read(name);
        EXPECT_EQ(content.rfind(kFullHeader, 0), 0u) << name;
        EXPECT_LE(content.size(), 1024u) << name;
        EXPECT_EQ(name.rfind("mzt_dec_14_2026", 0), 0u) << name;
        all += content;
    }
    EXPECT_GT(root.Files().size(), 2u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(Count(all, Record(i)), 1u) << i;
}

// A key whose handle is refused collects under the name of its period; when that file is
// already full, the record starts the next file of the sequence instead of passing the limit.
TEST_P(ControllerModes, RefusedHandleOverAFullFileMovesToTheNextSequence) {
    ControllerRoot root(std::string("hostedmodel = true\nsplitlogs = true\n") + GetParam().logserver,
                        "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1", 1);
    const time_t day = Local(2026, 12, 14, 10, 0, 0);
    for (int i = 0; i < 9; ++i) WriteRecord("A", day + i, Record(i));  // 961 of 1,024 bytes
    EXPECT_TRUE(vrxLogFileControllerPool::ReserveHandle("B", false));  // evicts A
    WriteRecord("A", day + 20, Record(9));                             // refused: buffered mode
    vrxLogFileControllerPool::ShutDown();
    EXPECT_LE(root.Read("mzt_A_dec_14_2026.log").size(), 1024u);
    EXPECT_EQ(Count(root.Read("mzt_A_dec_14_2026.log"), "line "), 9u);
    EXPECT_EQ(root.Read("mzt_A_dec_14_2026(2).log"), kFullHeader + Record(9));
}

// Writes that arrive with earlier times than the period (requests racing for the clock) skip
// the size test of a plain log; lines collected in buffered mode under mapped logs still keep
// every file within the limit.
TEST(LogFileController, BufferedModeUnderMappedLogsKeepsTheLimitForEarlierTimes) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096\nusememmappedfile = true",
                        "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1", 1);
    const time_t day = Local(2026, 12, 14, 10, 0, 0);
    WriteRecord("A", day, Record(0));                                          // A holds the only handle
    for (int i = 1; i <= 20; ++i) WriteRecord("B", day + 100 - i, Record(i));  // refused: buffered mode
    vrxLogFileControllerPool::ShutDown();
    std::size_t lines = 0;
    for (const std::string& name : root.Files()) {
        if (name.rfind("mzt_B_", 0) != 0) continue;
        const std::string content = root.Read(name);
        EXPECT_LE(content.size(), 1024u) << name;
        lines += Count(content, "line ");
    }
    EXPECT_EQ(lines, 20u);
}

INSTANTIATE_TEST_SUITE_P(Files, ControllerModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

TEST(LogFileController, FirstWriteCreatesTheDirectoryAndReportsIt) {
    ControllerRoot root("", "");
    WriteRecord("NonHosted", Local(2026, 12, 14, 9, 0, 0), Record(1));
    struct stat st {};
    EXPECT_EQ(::stat(root.WebLog().c_str(), &st), 0);
    EXPECT_NE(root.Audit().find("Created log file directory " + root.WebLog()), std::string::npos);
}

TEST(LogFileController, HeaderCarriesTheRemarkOnceAndMustBeSetFirst) {
    ctltest::ForgetState();
    EXPECT_THROW(vrxLogFileController::GetLogFileHeader(), whException);
    EXPECT_THROW(vrxLogFileController::SetLogFileHeader(nullptr), whException);
    vrxLogFileController::SetLogFileHeader("#Fields: a\r\n");
    vrxLogFileController::SetLogFileHeader("#Fields: other\r\n");  // the first one stays
    for (int i = 0; i < 3; ++i) EXPECT_EQ(vrxLogFileController::GetLogFileHeader(), "#Remark: KRV-p\r\n#Fields: a\r\n");
    vrxLogFileController::ResetHeaderForTesting();
}

TEST(LogFileController, EmptyHeaderWritesOnlyTheRemark) {
    ControllerRoot root("writebuffersize = 0", "rotationperiod = none", 2000, "");
    WriteRecord("NonHosted", Local(2026, 12, 14, 9, 0, 0), Record(1));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt.log"), std::string(ctltest::kRemark) + Record(1));
}

// Period "None" never rotates by time; the heartbeat's check leaves the file alone and the
// next write appends to it without a second header.
TEST(LogFileController, PeriodNoneNeverRotates) {
    ControllerRoot root("writebuffersize = 0", "rotationperiod = none");
    WriteRecord("NonHosted", Local(2026, 1, 1, 0, 0, 0), Record(1));
    vrxLogFileControllerPool::ReleaseInactiveFiles(Local(2027, 6, 1, 0, 0, 0));
    WriteRecord("NonHosted", Local(2027, 6, 1, 0, 0, 1), Record(2));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Files(), std::vector<std::string>{"mzt.log"});
    EXPECT_EQ(root.Read("mzt.log"), kFullHeader + Record(1) + Record(2));
}

// The heartbeat's file check closes a file whose period has ended; the next write opens the
// new period's file. An evicted or released file that is reopened in a later period starts
// that period's names without a suffix.
TEST(LogFileController, FileCheckClosesEndedPeriodAndNextPeriodStartsWithoutSuffix) {
    ControllerRoot root("writebuffersize = 4096\nusememmappedfile = true",
                        "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    const time_t day = Local(2026, 12, 14, 10, 0, 0);
    for (int i = 0; i < 12; ++i) WriteRecord("NonHosted", day + i, Record(i));  // reaches "(2)"
    // While open, a mapped file is as long as its mapping; closing cuts it to its data.
    EXPECT_GT(root.Read("mzt_dec_14_2026(2).log").size(), 1024u);
    vrxLogFileControllerPool::ReleaseInactiveFiles(day + 60);  // same day: stays open
    EXPECT_GT(root.Read("mzt_dec_14_2026(2).log").size(), 1024u);
    vrxLogFileControllerPool::ReleaseInactiveFiles(Local(2026, 12, 15, 0, 0, 5));
    EXPECT_EQ(root.Read("mzt_dec_14_2026(2).log"), kFullHeader + Record(9) + Record(10) + Record(11));
    WriteRecord("NonHosted", Local(2026, 12, 15, 0, 0, 6), Record(12));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_15_2026.log"), kFullHeader + Record(12));
}

TEST(LogFileController, ReplayKeepsFilesOpenAtTheFileCheck) {
    ControllerRoot root("writebuffersize = 4096\nusememmappedfile = true\nreplayinprogress = true",
                        "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    WriteRecord("NonHosted", Local(2026, 12, 14, 10, 0, 0), Record(1));
    vrxLogFileControllerPool::ReleaseInactiveFiles(Local(2026, 12, 20, 0, 0, 0));
    EXPECT_GT(root.Read("mzt_dec_14_2026.log").size(), 1024u);  // still mapped, so still open
}

// A replay that mixes two streams of hits, one with the seconds of the open file and one with
// seconds before its first: the late lines take the full way (their time lies before the
// file's), but they do not take the others' fast path away with them.
TEST(LogFileController, LateLinesOfAReplayLeaveTheOthersTheirFastPath) {
    ControllerRoot root("writebuffersize = 65536\nreplayinprogress = true", "rotationperiod = daily");
    const time_t opened = Local(2026, 12, 14, 10, 0, 0);
    constexpr int kPairs = 200;
    std::uint64_t full = 0;
    {
        vrxLogFileControllerPool::Lease controller = vrxLogFileControllerPool::Acquire("NonHosted");
        const auto write = [&](time_t t, int n) {
            const std::string record = Record(n);
            controller->Write(t, record.data(), static_cast<std::uint32_t>(record.size()), t, 2);
        };
        write(opened, 0);
        const std::uint64_t before = controller->GetFullWrites();
        for (int i = 0; i < kPairs; ++i) {
            write(opened + 5, 1 + 2 * i);
            write(opened - 100, 2 + 2 * i);
        }
        full = controller->GetFullWrites() - before;
    }
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(Count(root.Read("mzt_dec_14_2026.log"), "line "), 2u * kPairs + 1);
    EXPECT_LE(full, kPairs + 1u) << "of " << 2 * kPairs << " writes";
}

// With lazy close, the rotated file stays open (its buffer unwritten) until the next flush
// pass closes it; the new file gets one header.
TEST(LogFileController, LazyCloseParksTheRotatedFileUntilTheFlushPass) {
    ControllerRoot root("writebuffersize = 4096\nuselazyfileclose = true\nbufferflushrate = 60",
                        "rotationperiod = daily");
    WriteRecord("NonHosted", Local(2026, 12, 14, 23, 59, 59), Record(1));
    WriteRecord("NonHosted", Local(2026, 12, 15, 0, 0, 1), Record(2));
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), "");  // parked, buffer not yet written
    vrxLogFileControllerPool::FlushControllers(Local(2026, 12, 15, 0, 0, 2));
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), kFullHeader + Record(1));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_15_2026.log"), kFullHeader + Record(2));
}

// The pool's eviction needs the descriptor back at once: it closes the file parked for lazy
// close too, whose lines then reach it without waiting for the flush pass.
TEST(LogFileController, EvictionClosesTheParkedFileAtOnce) {
    ControllerRoot root("writebuffersize = 4096\nuselazyfileclose = true\nbufferflushrate = 60",
                        "rotationperiod = daily");
    WriteRecord("NonHosted", Local(2026, 12, 14, 23, 59, 59), Record(1));
    WriteRecord("NonHosted", Local(2026, 12, 15, 0, 0, 1), Record(2));
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), "");  // parked, its buffer not yet written
    EXPECT_TRUE(vrxLogFileControllerPool::Acquire("NonHosted")->ReleaseHandle());
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), kFullHeader + Record(1));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_15_2026.log"), kFullHeader + Record(2));
}

// An evicted file is closed at once, never parked, so its name can be opened again at once;
// the two objects of a controller never write one file (with mapping, a parked one would cut
// the other's data when it closed).
TEST(LogFileController, ReopeningAParkedNameClosesItFirst) {
    ControllerRoot root("writebuffersize = 4096\nusememmappedfile = true\nuselazyfileclose = true",
                        "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 64");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    WriteRecord("NonHosted", t, Record(1));
    EXPECT_TRUE(vrxLogFileControllerPool::Acquire("NonHosted")->ReleaseHandle());  // closed at once, not parked
    WriteRecord("NonHosted", t + 1, Record(2));
    WriteRecord("NonHosted", t + 2, Record(3));
    vrxLogFileControllerPool::FlushControllers(t + 100);
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), kFullHeader + Record(1) + Record(2) + Record(3));
}

// A plain file reopened after an eviction counts what it already holds towards its limit.
TEST(LogFileController, ReopenedPlainFileKeepsItsLimit) {
    ControllerRoot root("writebuffersize = 0", "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    vrxLogFileControllerPool::Lease controller = vrxLogFileControllerPool::Acquire("NonHosted");
    for (int i = 0; i < 20; ++i) {
        WriteRecord("NonHosted", t + i, Record(i));
        controller->ReleaseHandle();
    }
    controller.Release();
    vrxLogFileControllerPool::ShutDown();
    for (const std::string& name : root.Files()) EXPECT_LE(root.Read(name).size(), 1024u) << name;
    EXPECT_EQ(root.Files().size(), 3u);
}

// In the hosted model with split logs and a full pool, a new key's first write goes into
// buffered mode; its records reach the file at the flush pass, under one header.
TEST(LogFileController, RefusedHandleCollectsInBufferedModeWithOneHeader) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096\nbufferflushrate = 1",
                        "rotationperiod = daily", 1);
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    WriteRecord("A", t, Record(1));
    WriteRecord("B", t, Record(2));  // refused: buffered mode, nothing on disk yet
    WriteRecord("B", t + 1, Record(3));
    EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "A");
    EXPECT_FALSE(krvtest::FileExists(root.WebLog() + "mzt_B_dec_14_2026.log"));
    vrxLogFileControllerPool::FlushControllers(t + 10);
    EXPECT_EQ(root.Read("mzt_B_dec_14_2026.log"), kFullHeader + Record(2) + Record(3));
    WriteRecord("B", t + 11, Record(4));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_B_dec_14_2026.log"), kFullHeader + Record(2) + Record(3) + Record(4));
    EXPECT_EQ(root.Read("mzt_A_dec_14_2026.log"), kFullHeader + Record(1));
}

// A key that collects its lines without a handle opens its file again when they fill its
// buffer, in the second in which its name is due to be looked at: the fast path ends before that
// second, so that the next line of it looks and reaches the file made again after a deletion,
// rather than the deleted file until the period ends.
TEST(LogFileController, AFileOpenedOutOfBufferedModeIsFollowedWhenDeleted) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096\nbufferflushrate = 600",
                        "rotationperiod = daily", 1);
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    const std::string named = root.WebLog() + "mzt_B_dec_14_2026.log";
    WriteRecord("B", t, Record(0));                                    // the name is due in the second t + 1
    EXPECT_TRUE(vrxLogFileControllerPool::ReserveHandle("A", false));  // evicts B
    int n = 1;
    for (; krvtest::ReadFile(named).size() == kFullHeader.size() + 100 && n < 100; ++n) {
        WriteRecord("B", t + 1, Record(n));  // collected, then written to the file opened again
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the name is looked at once a second
    ASSERT_EQ(std::remove(named.c_str()), 0);
    WriteRecord("B", t + 1, Record(n));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_B_dec_14_2026.log"), kFullHeader + Record(n - 1) + Record(n));
}

// In the hosted model without split logs every site's controller writes the same file. While
// one of them holds it mapped, the others must not write behind the mapping, where the cut at
// its close would remove their lines: they are refused with the open error instead, and the
// records of each writer that is let in all stay in the file.
TEST(LogFileController, SharedNameIsNeverWrittenBehindAMapping) {
    ControllerRoot root("hostedmodel = true\nwritebuffersize = 0\nusememmappedfile = true",
                        "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    WriteRecord("S1", t, Record(1));
    bool refused = false;
    try {
        WriteRecord("S2", t + 1, Record(2));
    } catch (const whException& e) {
        refused = e.GetMessageNumber() == 1029;
    }
    WriteRecord("S1", t + 2, Record(3));
    vrxLogFileControllerPool::ShutDown();
    const std::string content = root.Read("mzt_dec_14_2026.log");
    EXPECT_EQ(Count(content, Record(1)), 1u);
    EXPECT_EQ(Count(content, Record(3)), 1u);
    if (!refused) {
        EXPECT_EQ(Count(content, Record(2)), 1u) << "a write reported as done is not in the file";
    }
}

// Several sites writing the one shared name all get their lines into it, mapping configured or not.
TEST(LogFileController, SharedNameIsWrittenByEveryKey) {
    ControllerRoot root("hostedmodel = true\nwritebuffersize = 0\nusememmappedfile = true",
                        "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1024");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    const char* const sites[] = {"S1", "S2", "S3", "S4"};
    int refused = 0;
    for (int i = 0; i < 100; ++i) {
        try {
            WriteRecord(sites[i % 4], t + i / 4, Record(i));
        } catch (const whException&) {
            ++refused;
        }
    }
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(refused, 0);
    const std::string content = root.Read("mzt_dec_14_2026.log");
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Count(content, Record(i)), 1u) << i;
}

// A mapping that cannot move its window on closes the file with a full write buffer. Those
// buffered lines reach the file: with the plain file that the next write falls back to, or at
// shut-down when no write follows. Only the record whose write met the failure is refused
// (and reported); every line written without an error is in the file once.
TEST(LogFileController, FailedRemapKeepsTheBufferedLines) {
    for (const bool writesGoOn : {true, false}) {
        SCOPED_TRACE(writesGoOn ? "writes go on" : "shut down next");
        ControllerRoot root("writebuffersize = 65536\nusememmappedfile = true",
                            "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 204800");
        const time_t t = Local(2026, 12, 14, 10, 0, 0);
        constexpr std::size_t kRecordSize = 4000;
        constexpr std::uint64_t kWindow = vrxMemMapFile::kWindowSize;
        std::vector<int> written;
        int refused = 0;
        std::uint64_t total = 0;
        bool failing = false;
        for (int i = 0; total < kWindow + 8 * 65536 && (writesGoOn || refused == 0); ++i) {
            if (!failing && total > kWindow - 4 * 65536) {
                platform::FailNextMapViews(1000);  // the remap and every mapped reopen fail from here
                failing = true;
            }
            try {
                WriteRecord("NonHosted", t, Record(i, kRecordSize));
                written.push_back(i);
            } catch (const whException&) {
                ++refused;
            }
            total += kRecordSize;
        }
        vrxLogFileControllerPool::ShutDown();
        platform::FailNextMapViews(0);
        EXPECT_EQ(refused, 1);
        const std::string content = root.Read("mzt_dec_14_2026.log");
        std::vector<int> found;
        for (std::size_t at = content.find("line "); at != std::string::npos; at = content.find("line ", at + 1)) {
            found.push_back(std::stoi(content.substr(at + 5, 10)));
        }
        EXPECT_EQ(found, written);
    }
}

TEST(LogFileController, KeyWithPathSeparatorIsRefused) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true", "rotationperiod = daily");
    EXPECT_THROW(WriteRecord("../escape", Local(2026, 12, 14, 10, 0, 0), Record(1)), whException);
    EXPECT_FALSE(krvtest::FileExists(root.Root() + "/mzt_.._escape_dec_14_2026.log"));
    EXPECT_TRUE(root.Files().empty());
}

TEST(LogFileController, WritesAfterCloseAreRefused) {
    ControllerRoot root("writebuffersize = 0", "rotationperiod = daily");
    vrxLogFileControllerPool::Lease controller = vrxLogFileControllerPool::Acquire("NonHosted");
    WriteRecord("NonHosted", Local(2026, 12, 14, 10, 0, 0), Record(1));
    controller->Close();
    controller->Close();  // nothing more to do
    EXPECT_TRUE(controller->IsClosed());
    const std::string r = Record(2);
    EXPECT_THROW(controller->Write(Local(2026, 12, 14, 10, 0, 1), r.data(), 100, 0, 2), whException);
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), kFullHeader + Record(1));
}

// A failed open loses only the write that needed it; the next write tries again.
// Every write to a file that cannot open fails for the same cause: each is thrown to its
// writer, but the audit file gets one report of it, not one per line of every site.
TEST(LogFileController, RepeatedOpenFailureIsReportedOnce) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 0", "rotationperiod = daily");
    int thrown = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string key = "S" + std::to_string(i % 20);
        krvtest::WriteFile(root.WebLog() + "mzt_" + key + "_dec_14_2026.log/blocker", "");
        try {
            WriteRecord(key.c_str(), Local(2026, 12, 14, 10, 0, 0), Record(i));
        } catch (const whException&) {
            ++thrown;
        }
    }
    EXPECT_EQ(thrown, 200);
    EXPECT_EQ(Count(root.Audit(), "Failed to open the following file: "), 1u);
}

TEST(LogFileController, OpenFailureIsThrownAndTheNextWriteRetries) {
    ControllerRoot root("writebuffersize = 0", "rotationperiod = daily");
    krvtest::WriteFile(root.WebLog() + "mzt_dec_14_2026.log/blocker", "");  // a directory in the way
    EXPECT_THROW(WriteRecord("NonHosted", Local(2026, 12, 14, 10, 0, 0), Record(1)), whException);
    EXPECT_NE(root.Audit().find("Failed to open the following file: " + root.WebLog() + "mzt_dec_14_2026.log"),
              std::string::npos);
    WriteRecord("NonHosted", Local(2026, 12, 15, 10, 0, 0), Record(2));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_15_2026.log"), kFullHeader + Record(2));
}

// A full buffer is set aside and written after the write lock is let go. When that write
// fails, nothing is lost or reported twice: the next write that needs the file writes those
// bytes first, and that write is the one that reports the failure and refuses its record.
TEST(LogFileController, FailedHandOffIsWrittenAgainByTheNextWrite) {
    ControllerRoot root("writebuffersize = 2048", "rotationperiod = daily");  // the smallest buffer
    const auto record = [](int n) { return Record(n, 1000); };
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    WriteRecord("NonHosted", t, record(1));
    vrxLogFileControllerPool::FlushControllers(time(nullptr) + 3600);
    const std::string opened = root.Read("mzt_dec_14_2026.log");
    ASSERT_EQ(opened, kFullHeader + record(1));
    {
        krvtest::FileSizeLimit full(opened.size());
        WriteRecord("NonHosted", t, record(2));
        WriteRecord("NonHosted", t, record(3));
        WriteRecord("NonHosted", t, record(4));  // sets 2 and 3 aside; their write fails unseen
        WriteRecord("NonHosted", t, record(5));
        EXPECT_THROW(WriteRecord("NonHosted", t, record(6)), whException);  // 2 and 3 again: refused
    }
    WriteRecord("NonHosted", t, record(7));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"),
              kFullHeader + record(1) + record(2) + record(3) + record(4) + record(5) + record(7));
}

// A full buffer set aside whose hand-off write meets a bad descriptor, with the next record
// collected behind it: the eviction that closes the file keeps both buffers (only empty ones
// are given back), and the file opened again writes them, in order, before the records after.
TEST(LogFileController, LinesWaitingInAClosedFileKeepTheirBuffers) {
    ControllerRoot root("writebuffersize = 2048", "rotationperiod = daily");  // the smallest buffer
    const auto record = [](int n) { return Record(n, 1000); };
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    WriteRecord("NonHosted", t, record(1));
    vrxLogFileControllerPool::FlushControllers(time(nullptr) + 3600);
    WriteRecord("NonHosted", t, record(2));
    WriteRecord("NonHosted", t, record(3));
    platform::FailWritesAfter(0, EBADF);
    WriteRecord("NonHosted", t, record(4));  // sets 2 and 3 aside; their write meets the bad descriptor
    platform::FailWritesAfter(-1, 0);
    EXPECT_TRUE(vrxLogFileControllerPool::Acquire("NonHosted")->ReleaseHandle());
    WriteRecord("NonHosted", t, record(5));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"),
              kFullHeader + record(1) + record(2) + record(3) + record(4) + record(5));
}

// In the hosted service model a realtime write goes to the realtime directory under a
// time-stamped busy name carrying its key, rotates by the realtime rate, and each file takes
// its ".log" name when it is closed.
TEST(LogFileController, ServiceModelRealtimeFilesRotateByRateAndLoseTheBusyName) {
    ControllerRoot root(
        "hostedmodel = true\nwritebuffersize = 0\n[servicemodel]\nservicemodel = true\n"
        "rotationraterealtime = 5\nrealtimelogfiledir = %qz_root%/realtime/",
        "rotationperiod = daily");
    const std::string dir = root.Root() + "/realtime/";
    WriteRecord("R1", Local(2026, 12, 14, 10, 0, 0), Record(1), 3);
    WriteRecord("R1", Local(2026, 12, 14, 10, 4, 59), Record(2), 3);
    WriteRecord("R1", Local(2026, 12, 14, 10, 5, 0), Record(3), 3);
    std::vector<std::string> names = krvtest::ListDir(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind("krv-R1-2026-12-14-10-00000-", 0), 0u) << names[0];
    EXPECT_EQ(names[0].substr(names[0].size() - 4), ".log") << names[0];  // closed at the rotation
    EXPECT_EQ(names[1].rfind("krv-R1-2026-12-14-10-00500-", 0), 0u) << names[1];
    EXPECT_EQ(names[1].substr(names[1].size() - 8), ".krvbusy") << names[1];  // still being written
    EXPECT_EQ(krvtest::ReadFile(dir + names[0]), kFullHeader + Record(1) + Record(2));
    vrxLogFileControllerPool::ShutDown();
    names = krvtest::ListDir(dir);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].substr(names[1].size() - 4), ".log") << names[1];
    EXPECT_EQ(krvtest::ReadFile(dir + names[1]), kFullHeader + Record(3));
    EXPECT_TRUE(root.Files().empty());  // nothing in the standard directory
}

// An evicted key whose next write falls in a new period and is refused a handle collects under
// the new period's first name, without the old period's suffix.
TEST(LogFileController, EvictedKeyStartsTheNewPeriodWithoutSuffixInBufferedMode) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096",
                        "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1", 1);
    const time_t day = Local(2026, 12, 14, 10, 0, 0);
    for (int i = 0; i < 12; ++i) WriteRecord("A", day + i, Record(i));  // reaches "(2)"
    EXPECT_TRUE(vrxLogFileControllerPool::ReserveHandle("B", false));   // evicts A
    WriteRecord("A", Local(2026, 12, 15, 10, 0, 0), Record(12));        // refused: buffered mode
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_A_dec_15_2026.log"), kFullHeader + Record(12));
    EXPECT_FALSE(krvtest::FileExists(root.WebLog() + "mzt_A_dec_15_2026(2).log"));
}
