// Plain and buffered files: opening, counting, buffering and write failures, on real files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfiguredRoot.h"
#include "FileSizeLimit.h"
#include "PlainFile.h"
#include "TempDir.h"
#include "Thrown.h"
#include "vrxBaseFile.h"
#include "vrxBufferedFile.h"
#include "vrxBufferedMMFile.h"
#include "whException.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\n"));

using krvtest::Thrown;

constexpr int kFlags = vrxBaseFile::kLogFileFlags;
constexpr int kMode = vrxBaseFile::kLogFilePermission;

void WriteText(vrxBaseFile& file, const std::string& text) {
    file.Write(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Closes the descriptor that the process holds on `path`, behind the owner's back.
bool CloseDescriptorOf(const std::string& path) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return false;
    }
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            if (path == target) {
                found = atoi(entry->d_name);
            }
        }
    }
    closedir(dir);
    return found >= 0 && close(found) == 0;
}

class BaseFileTest : public ::testing::Test {
protected:
    void TearDown() override { platform::FailWritesAfter(-1, 0); }
    krvtest::TempDir dir;
    std::string Path(const char* name) const { return dir / name; }
};

TEST_F(BaseFileTest, SecondOpenIsRefusedAndFirstFileStaysOpen) {
    vrxBufferedFile file(0, 0);
    ASSERT_TRUE(file.Open(Path("a.log").c_str(), kFlags, kMode, 0));
    whException e = Thrown([&] { file.Open(Path("b.log").c_str(), kFlags, kMode, 0); });
    EXPECT_EQ(e.GetMessageNumber(), 1010);
    EXPECT_NE(e.GetMessage().find("Attempted to open file: " + Path("b.log")), std::string::npos);
    EXPECT_NE(e.GetMessage().find("Another file is already open: " + Path("a.log")), std::string::npos);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetFileName(), Path("a.log"));
    EXPECT_FALSE(krvtest::FileExists(Path("b.log")));
}

TEST_F(BaseFileTest, WriteToClosedFileIsRefused) {
    for (std::uint32_t bufferSize : {0u, 10u}) {
        vrxBufferedFile file(bufferSize, 0);
        whException e = Thrown([&] { WriteText(file, "abc"); });
        EXPECT_EQ(e.GetMessageNumber(), 1010);
        EXPECT_NE(e.GetMessage().find("Attempted to write to unopen file: "), std::string::npos);
    }
}

TEST_F(BaseFileTest, OpenFailureIsFalseNotAnException) {
    vrxBufferedFile file(0, 0);
    EXPECT_FALSE(file.Open(Path("missing/dir/a.log").c_str(), kFlags, kMode, 0));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Open(Path("absent.log").c_str(), vrxBaseFile::kWriteOnly, kMode, 0));  // no create flag
}

TEST_F(BaseFileTest, TenByteBufferCollectsAndFlushesInOrder) {
    const std::string path = Path("buffered.log");
    vrxBufferedFile file(10, 0);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));

    WriteText(file, "aaaa");
    WriteText(file, "bbbb");
    EXPECT_EQ(krvtest::ReadFile(path), "");
    EXPECT_EQ(file.GetBytesWritten(), 8u);

    WriteText(file, "cccc");  // does not fit: the 8 pending bytes go out first
    EXPECT_EQ(krvtest::ReadFile(path), "aaaabbbb");
    EXPECT_EQ(file.GetBytesWritten(), 12u);

    const std::string longRecord(25, 'L');  // longer than the buffer: straight through
    WriteText(file, longRecord);
    EXPECT_EQ(krvtest::ReadFile(path), "aaaabbbbcccc" + longRecord);
    EXPECT_EQ(file.GetBytesWritten(), 37u);

    WriteText(file, "dd");
    EXPECT_TRUE(file.NeedsFlush(9));
    EXPECT_FALSE(file.NeedsFlush(8));
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), "aaaabbbbcccc" + longRecord + "dd");
}

TEST_F(BaseFileTest, NeedsFlushTellsUnbufferedFromBuffered) {
    vrxBufferedFile unbuffered(0, 0);
    vrxBufferedFile buffered(10, 0);
    EXPECT_TRUE(unbuffered.NeedsFlush(0));
    EXPECT_FALSE(buffered.NeedsFlush(0));
    EXPECT_FALSE(buffered.NeedsFlush(10));
    EXPECT_TRUE(buffered.NeedsFlush(11));
}

TEST_F(BaseFileTest, BufferWriteWithoutFileIsWrittenByLaterOpenAndFlush) {
    const std::string path = Path("later.log");
    vrxBufferedFile file(16, 0);
    file.BufferWrite("early", 5);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetBytesWritten(), 5u);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    file.Flush(1234);
    EXPECT_EQ(file.GetLastFlushTime(), 1234);
    EXPECT_EQ(krvtest::ReadFile(path), "early");
    file.BufferWrite("+late", 5);
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), "early+late");
}

TEST_F(BaseFileTest, BufferWriteRefusals) {
    vrxBufferedFile unbuffered(0, 0);
    EXPECT_EQ(Thrown([&] { unbuffered.BufferWrite("x", 1); }).GetMessageNumber(), 1010);

    vrxBaseFile base;
    whException e = Thrown([&] { base.BufferWrite("x", 1); });
    EXPECT_EQ(e.GetMessageNumber(), 1010);
    EXPECT_NE(e.GetMessage().find("does not have a buffer"), std::string::npos);

    vrxBufferedFile small(4, 0);
    small.BufferWrite("abc", 3);
    const whException full = Thrown([&] { small.BufferWrite("de", 2); });
    EXPECT_EQ(full.GetMessageNumber(), 1031);
    EXPECT_NE(full.GetMessage().find("write buffer"), std::string::npos) << full.GetMessage();
    EXPECT_NE(full.GetMessage().find("cannot take 2 more bytes: 3 of its 4 bytes are in use"), std::string::npos)
        << full.GetMessage();
    EXPECT_EQ(Thrown([&] { small.BufferWrite("12345", 5); }).GetMessageNumber(), 1031);
    EXPECT_EQ(small.GetBytesWritten(), 3u);  // refused data is not kept
}

TEST_F(BaseFileTest, CloseResetsCountsAndKeepsName) {
    const std::string path = Path("count.log");
    vrxBufferedFile file(0, 0);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 77));
    EXPECT_EQ(file.GetLastFlushTime(), 77);
    WriteText(file, "12345");
    EXPECT_EQ(file.GetBytesWritten(), 5u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetBytesWritten(), 0u);
    EXPECT_EQ(file.GetLastFlushTime(), 0);
    EXPECT_EQ(file.GetFileName(), path);

    // Reopened for appending; the count starts again at 0.
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    EXPECT_NE(file.GetLastFlushTime(), 0);
    WriteText(file, "678");
    EXPECT_EQ(file.GetBytesWritten(), 3u);
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), "12345678");
}

TEST_F(BaseFileTest, DestructorWritesPendingBytes) {
    const std::string path = Path("dtor.log");
    {
        vrxBufferedFile file(64, 0);
        ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
        WriteText(file, "kept");
    }
    EXPECT_EQ(krvtest::ReadFile(path), "kept");
}

TEST_F(BaseFileTest, BufferSizeChangeWritesPendingFirst) {
    const std::string path = Path("resize.log");
    vrxBufferedFile file(8, 0);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    WriteText(file, "abc");
    file.SetBufferSize(100);
    EXPECT_EQ(krvtest::ReadFile(path), "abc");
    EXPECT_EQ(file.GetBufferSize(), 100u);
    WriteText(file, std::string(50, 'x'));  // fits the new, larger buffer
    EXPECT_EQ(krvtest::ReadFile(path), "abc");
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path).size(), 53u);

    vrxBufferedFile closed(8, 0);
    closed.BufferWrite("abc", 3);
    EXPECT_EQ(Thrown([&] { closed.SetBufferSize(2); }).GetMessageNumber(), 1010);
    EXPECT_EQ(closed.GetBufferSize(), 8u);
}

TEST_F(BaseFileTest, DiskFullThrowsAndLeavesFileOpen) {
    // A full disk as the system shows it: the first write call fails with ENOSPC. (A device
    // such as /dev/full is no regular file, which is never opened to write to.)
    const std::string path = Path("full.log");
    vrxBufferedFile file(0, 0);
    ASSERT_TRUE(file.Open(path.c_str(), vrxBaseFile::kWriteOnly | vrxBaseFile::kCreate, kMode, 0));
    platform::FailWritesAfter(0, ENOSPC);
    whException e = Thrown([&] { WriteText(file, "record"); });
    EXPECT_EQ(e.GetMessageNumber(), 1030);
    EXPECT_NE(e.GetMessage().find("Out of disk space"), std::string::npos);
    EXPECT_NE(e.GetMessage().find(path), std::string::npos);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.GetBytesWritten(), 0u);
}

TEST_F(BaseFileTest, FlushFailingPartWayGoesOnWithTheRestLater) {
    // The file size limit lets a flush of the buffer write part of it and then fail: the whole
    // records that went out stay, the part of the next is cut off again. Once the room is back,
    // the next flush writes only what is missing: no byte twice, none lost.
    const std::string path = Path("partial.log");
    vrxBufferedFile file(64, 0);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    std::string expected;
    bool failed = false;
    {
        krvtest::FileSizeLimit limit(95);
        for (int i = 0; i < 13 && !failed; ++i) {
            const std::string record = "record " + std::to_string(10 + i) + "\n";  // 10 bytes
            try {
                WriteText(file, record);
                expected += record;
            } catch (const whException&) {
                failed = true;  // the 13th: its flush of 60 bytes stops at byte 95
            }
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(krvtest::ReadFile(path), expected.substr(0, 90));  // three records stay, half of one does not
    file.Flush(0);
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), expected);
}

TEST_F(BaseFileTest, UnbufferedRecordFailingPartWayLeavesNoFragment) {
    // Without a buffer every record is its own write: one cut by the size limit must not leave
    // its start in the file for the next record to be appended to.
    const std::string path = Path("torn.log");
    vrxBufferedFile file(0, 0);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    const std::string record = "a record of thirty bytes ...\r\n";
    ASSERT_EQ(record.size(), 30u);
    {
        krvtest::FileSizeLimit limit(100);
        for (int i = 0; i < 3; ++i) {
            WriteText(file, record);
        }
        EXPECT_EQ(Thrown([&] { WriteText(file, record); }).GetMessageNumber(), 1030);  // 10 bytes fit
    }
    EXPECT_EQ(file.GetBytesWritten(), 90u);
    WriteText(file, "next\r\n");
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), record + record + record + "next\r\n");

    // While another writer shares the file, cutting could take its lines too: after a failure
    // that leaves room (a device error here), the fragment gets a line end instead, and the
    // other writer's next record stays a line of its own.
    const std::string shared = Path("shared.log");
    vrxBufferedFile first(0, 0);
    vrxBufferedFile second(0, 0);
    ASSERT_TRUE(first.Open(shared.c_str(), kFlags, kMode, 0));
    ASSERT_TRUE(second.Open(shared.c_str(), kFlags, kMode, 0));
    WriteText(first, record + record + record);
    platform::FailWritesAfter(10, EIO);
    EXPECT_EQ(Thrown([&] { WriteText(first, record); }).GetMessageNumber(), 1030);
    WriteText(second, "other\r\n");
    first.Close();
    second.Close();
    EXPECT_EQ(krvtest::ReadFile(shared), record + record + record + record.substr(0, 10) + "\r\nother\r\n");
}

TEST_F(BaseFileTest, AFragmentCutBetweenItsCrAndItsLfGetsOnlyTheLf) {
    // A record that failed right behind its CR, while another writer shares the file: the
    // fragment lacks only its LF, and a CR LF would leave a CR in front of the line end.
    const std::string path = Path("cr.log");
    const std::string record = "a record of thirty bytes ...\r\n";
    vrxBufferedFile first(0, 0);
    vrxBufferedFile second(0, 0);
    ASSERT_TRUE(first.Open(path.c_str(), kFlags, kMode, 0));
    ASSERT_TRUE(second.Open(path.c_str(), kFlags, kMode, 0));
    platform::FailWritesAfter(static_cast<long long>(record.size()) - 1, EIO);
    EXPECT_EQ(Thrown([&] { WriteText(first, record); }).GetMessageNumber(), 1030);
    WriteText(second, "other\r\n");
    first.Close();
    second.Close();
    EXPECT_EQ(krvtest::ReadFile(path), record + "other\r\n");
}

TEST_F(BaseFileTest, ABlockFailingPartWayKeepsItsWholeLinesAndCutsOnlyThePartialOne) {
    // Where other processes append too (the piped-log rotator), each write is a block of many
    // lines under the lock between processes. A disk that fills part-way through the block keeps
    // the whole lines that reached it; only the partial line behind them is cut off, and the
    // count of what stayed says how many lines were written.
    struct SharedAppends {
        SharedAppends() { vrxBaseFile::SetSharedAppends(true); }
        ~SharedAppends() { vrxBaseFile::SetSharedAppends(false); }
    } shared;
    const std::string path = Path("block.log");
    vrxBufferedFile file(0, 0);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    std::string block;
    for (int i = 0; i < 10; ++i) block += "line " + std::to_string(i) + " of the block\r\n";  // 21 bytes
    platform::FailWritesAfter(5 * 21 + 8, ENOSPC);
    EXPECT_NE(Thrown([&] { WriteText(file, block); }).GetMessage().find("Out of disk space"), std::string::npos);
    platform::FailWritesAfter(-1, 0);
    EXPECT_EQ(file.GetFailedWriteKept(), 5u * 21);
    EXPECT_EQ(file.GetBytesWritten(), 5u * 21);
    EXPECT_EQ(krvtest::ReadFile(path), block.substr(0, 5 * 21));
    WriteText(file, "next\r\n");
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), block.substr(0, 5 * 21) + "next\r\n");
}

// Process-wide appends shared with other processes, for one test.
struct SharedAppends {
    SharedAppends() { vrxBaseFile::SetSharedAppends(true); }
    ~SharedAppends() { vrxBaseFile::SetSharedAppends(false); }
};

TEST_F(BaseFileTest, SharedAppendsCutOffAPieceOfALineThatNoWriterCanStillBeWriting) {
    // The file ends inside a line: a writer of this build was killed part-way through its write
    // (which it held the lock between processes for), or left a fragment it could not cut. With
    // no other writer holding the file open, the piece goes, and the audit file says how many
    // bytes from which offset. Another writer that has the file open may take no such lock (an
    // older build) and be writing that line still: the piece is then ended with a line end, as
    // a line of its own, and the audit file names the file and the offset. A fragment cut
    // between its CR and its LF is a whole line that lacks only the LF: it gets the LF and
    // stays. A piece longer than any line (no line end in the file's last 128 KiB) cannot be
    // told from the lines before it, and every byte stays.
    SharedAppends shared;
    const std::string unended = "whole\r\n" + std::string(140 * 1024, 'u');
    const struct {
        std::string found;
        bool otherWriter;
        std::string after;
        const char* said;  // in the audit file, behind the file's name
    } rows[] = {
        {"", false, "next\r\n", nullptr},
        {"whole\r\n", false, "whole\r\nnext\r\n", nullptr},
        {"line feed only\n", false, "line feed only\nnext\r\n", nullptr},
        {"whole\r\nhead of a li", false, "whole\r\nnext\r\n", " ended inside a line: the 12 bytes from offset 7 on,"},
        {"whole\r\nhead\r", false, "whole\r\nhead\r\nnext\r\n",
         " ended inside a line at offset 7: the piece was ended with a line end and stays as a line of its own, since "
         "it is a whole line that lacks only its line feed"},
        {"head of a first line", false, "next\r\n", " ended inside a line: the 20 bytes from offset 0 on,"},
        {"whole\r\nhead of a li", true, "whole\r\nhead of a li\r\nnext\r\n",
         " ended inside a line at offset 7: the piece was ended with a line end"},
        {"whole\r\nhead\r", true, "whole\r\nhead\r\nnext\r\n", " ended inside a line at offset 7:"},
        {unended, false, unended + "\r\nnext\r\n",
         " ended inside a line at offset 143367: the piece was ended with a line end and stays as a line of its own, "
         "since it holds no line end that could begin it near the end of the file"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string path = Path(("fragment" + std::to_string(n++) + ".log").c_str());
        krvtest::WriteFile(path, row.found);
        const int other = row.otherWriter ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
        if (row.otherWriter) {
            ASSERT_EQ(::flock(other, LOCK_SH), 0);
        }
        const std::size_t said = row.said != nullptr ? krvtest::ConfiguredRoot::AuditOccurrences(path + row.said) : 0;
        vrxBufferedFile file(0, 0);
        ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
        WriteText(file, "next\r\n");
        file.Close();
        if (other >= 0) ::close(other);
        EXPECT_TRUE(krvtest::ReadFile(path) == row.after) << row.found.substr(0, 40);
        if (row.said != nullptr) {
            EXPECT_EQ(krvtest::ConfiguredRoot::AuditOccurrences(path + row.said), said + 1)
                << row.found.substr(0, 40) << "\n"
                << krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
        }
    }
}

TEST_F(BaseFileTest, TwoSharedWritersThatOpenOneNewFileHeadItOnce) {
    // Two writers of other processes (two descriptions of the file here) both find the file
    // moved away, and both open the new one while it is still empty: the first to write heads
    // it, and the other's header is left out rather than written between the first one's lines.
    SharedAppends shared;
    const std::string path = Path("headed.log");
    const std::string header = "#Software: Kervale\r\n#Fields: date time\r\n";
    vrxBufferedFile first(0, 0);
    vrxBufferedFile second(0, 0);
    ASSERT_TRUE(first.Open(path.c_str(), kFlags, kMode, 0));
    ASSERT_TRUE(second.Open(path.c_str(), kFlags, kMode, 0));
    for (vrxBufferedFile* file : {&first, &second}) {
        file->MarkHeader(static_cast<std::uint32_t>(header.size()));
        WriteText(*file, header);
    }
    WriteText(first, "first's line\r\n");
    WriteText(second, "second's line\r\n");
    first.Close();
    second.Close();
    EXPECT_EQ(krvtest::ReadFile(path), header + "first's line\r\nsecond's line\r\n");

    // A writer alone heads its new file.
    const std::string again = Path("again.log");
    vrxBufferedFile file(0, 0);
    ASSERT_TRUE(file.Open(again.c_str(), kFlags, kMode, 0));
    file.MarkHeader(static_cast<std::uint32_t>(header.size()));
    WriteText(file, header);
    WriteText(file, "line\r\n");
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(again), header + "line\r\n");
}

TEST_F(BaseFileTest, AMarkedHeaderHeadsAFileWithLinesOnlyUnderOtherFields) {
    // A header marked for the next write goes into an empty file, and into one whose last
    // "#Fields:" line names other fields (or none, or lies further back than the look reaches);
    // a file whose last "#Fields:" line names the same fields goes on under it. So for a writer
    // alone and for writers that share their appends.
    const std::string header = "#Software: Kervale\r\n#Fields: date time c-ip \r\n";
    const std::string other = "#Software: Kervale\r\n#Fields: date time c-ip krv-id \r\n";
    const std::string body(100 * 1024, 'b');
    const std::string farBody = std::string(5 * 1024 * 1024, 'f') + "\r\n";
    const struct {
        const char* name;
        std::string found;
        bool headed;
    } rows[] = {
        {"empty", "", true},
        {"same fields", header + "line\r\n", false},
        {"same fields spaced otherwise", "#Fields:  date\ttime c-ip\r\nline\r\n", false},
        {"same fields far back", header + body + "\r\n", false},
        {"other fields", other + "line\r\n", true},
        {"other fields last", header + "line\r\n" + other + "line\r\n", true},
        {"same fields last", other + "line\r\n" + header + "line\r\n", false},
        {"fewer fields", "#Fields: date time\r\nline\r\n", true},
        {"no fields line", "line\r\n", true},
        {"the tag inside a line", header + "line #Fields: date\r\n", false},
        {"fields beyond the look", header + farBody, true},
    };
    for (const bool shared : {false, true}) {
        vrxBaseFile::SetSharedAppends(shared);
        int n = 0;
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (shared ? ", shared appends" : ""));
            const std::string path = Path(("headed" + std::to_string(n++) + (shared ? "s" : "") + ".log").c_str());
            krvtest::WriteFile(path, row.found);
            vrxBufferedFile file(0, 0);
            ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
            file.MarkHeader(static_cast<std::uint32_t>(header.size()));
            WriteText(file, header);
            WriteText(file, "next\r\n");
            file.Close();
            const std::string expected = row.found + (row.headed ? header : "") + "next\r\n";
            EXPECT_TRUE(krvtest::ReadFile(path) == expected);
        }
    }
    vrxBaseFile::SetSharedAppends(false);
}

TEST_F(BaseFileTest, SharedWritersOfTwoFieldSetsEachWriteUnderTheirOwnHeader) {
    // A graceful restart that changed the field set: the old rotator still writes its last
    // lines while the new one heads the file with its fields. Each line stands under the header
    // of its own fields: a writer that finds the other's header behind its last line writes its
    // own again first; behind its own lines, or the other's lines of the same fields, it adds
    // nothing.
    SharedAppends shared;
    const std::string path = Path("overlap.log");
    const std::string oldHeader = "#Software: Kervale\r\n#Fields: date time c-ip \r\n";
    const std::string newHeader = "#Software: Kervale\r\n#Fields: date time c-ip krv-id \r\n";
    vrxBufferedFile older(0, 0);
    vrxBufferedFile newer(0, 0);
    ASSERT_TRUE(older.Open(path.c_str(), kFlags, kMode, 0));
    older.MarkHeader(static_cast<std::uint32_t>(oldHeader.size()));
    WriteText(older, oldHeader);
    WriteText(older, "old 1\r\n");
    ASSERT_TRUE(newer.Open(path.c_str(), kFlags, kMode, 0));
    newer.MarkHeader(static_cast<std::uint32_t>(newHeader.size()));
    WriteText(newer, newHeader);
    WriteText(newer, "new 1\r\n");
    WriteText(older, "old 2\r\n");
    WriteText(older, "old 3\r\n");
    WriteText(newer, "new 2\r\n");
    older.Close();
    WriteText(newer, "new 3\r\n");
    newer.Close();
    EXPECT_EQ(krvtest::ReadFile(path), oldHeader + "old 1\r\n" + newHeader + "new 1\r\n" + oldHeader +
                                           "old 2\r\nold 3\r\n" + newHeader + "new 2\r\nnew 3\r\n");
}

TEST_F(BaseFileTest, AFlockKeptAsARecordLockIsLetGoWhereAppendsAreShared) {
    // Where the file system keeps flocks as record locks (NFS and SMB emulate them so), a shared
    // flock held for as long as the file is open would hold off the append locks of the other
    // processes: the open lets it go there, and takes it everywhere else. The emulation shows to
    // another open of the file as a read lock over the whole file, as this one does; the open
    // looks for it only on a file system that may emulate, which the local one here is taken for.
    SharedAppends shared;
    struct Emulation {
        Emulation() { vrxBaseFile::SetFlockEmulationForTesting(true); }
        ~Emulation() { vrxBaseFile::SetFlockEmulationForTesting(false); }
    } emulation;
    for (const bool emulated : {false, true}) {
        const std::string path = Path(emulated ? "emulated.log" : "local.log");
        krvtest::WriteFile(path, "");
        const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        struct flock readLock {};
        readLock.l_type = F_RDLCK;
        readLock.l_whence = SEEK_SET;
        if (emulated) {
            ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &readLock), 0) << std::strerror(errno);
        }
        vrxBufferedFile file(0, 0);
        ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
        const int mapping = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(mapping, 0);
        const int refused = ::flock(mapping, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        EXPECT_EQ(refused, emulated ? 0 : EWOULDBLOCK) << (emulated ? "emulated" : "local");
        ::close(mapping);
        ::close(other);
        WriteText(file, "line\r\n");
        file.Close();
    }
}

TEST_F(BaseFileTest, AFlockIsKeptOnALocalFileSystemWhileAnotherWriterHoldsTheAppendLock) {
    // Another writer appends while this one opens the file: its append lock (a record write lock
    // over the whole file) hides whatever lies behind it, however long it is held. A local file
    // system keeps flocks apart from record locks, so the shared flock stays: a mapping is
    // refused, and no other writer takes itself for the file's only one.
    SharedAppends shared;
    const std::string path = Path("appending.log");
    krvtest::WriteFile(path, "a line\r\n");
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &whole), 0) << std::strerror(errno);
    vrxBufferedFile file(0, 0);
    std::thread opener([&] { EXPECT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    opener.join();
    whole.l_type = F_UNLCK;
    ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &whole), 0);
    const int exclusive = ::flock(other, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    EXPECT_EQ(exclusive, EWOULDBLOCK);
    ::close(other);
    WriteText(file, "next\r\n");
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), "a line\r\nnext\r\n");
}

TEST_F(BaseFileTest, OnlyFileSystemsThatMayEmulateFlocksAreLookedAt) {
    const struct {
        long long type;
        bool emulates;
    } rows[] = {
        {0x6969, true},         // NFS
        {0x517B, true},         // SMB
        {0xFF534D42, true},     // CIFS
        {-0x00ACB2BELL, true},  // CIFS as a signed 32-bit f_type gives it
        {0xFE534D42, true},     // SMB2
        {0x01021997, true},     // 9p
        {0x0BD00BD0, true},     // Lustre
        {0xEF53, false},        // ext2, ext3, ext4
        {0x01021994, false},    // tmpfs
        {0x58465342, false},    // XFS
        {0x9123683E, false},    // Btrfs
        {0x794C7630, false},    // overlayfs
        {0x65735546, false},    // FUSE: flocks kept by the file system's own program
        {0, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vrxBaseFile::MayKeepFlocksAsRecordLocks(row.type), row.emulates) << std::hex << row.type;
    }
}

TEST_F(BaseFileTest, AFileThatAMappingHoldsIsRefusedUntilItLetsGo) {
    // A mapping holds its file by an exclusive flock and cuts it back to its own data when it
    // closes: a line appended behind it meanwhile would be cut away although its write worked.
    // So a file held so is not opened, whether appends are shared or not, and is left as it was;
    // once the flock is let go, the open works.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared appends" : "appends of this process only");
        vrxBaseFile::SetSharedAppends(shared);
        const std::string path = Path(shared ? "shared.log" : "own.log");
        const std::string before = "#Fields: date time\r\nthe mapping's line\r\n";
        krvtest::WriteFile(path, before);
        const int mapping = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(mapping, 0);
        ASSERT_EQ(::flock(mapping, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
        vrxBufferedFile file(0, 0);
        EXPECT_FALSE(file.Open(path.c_str(), kFlags, kMode, 0));
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(Thrown([&] { WriteText(file, "refused\r\n"); }).GetMessageNumber(), 1010);
        EXPECT_EQ(krvtest::ReadFile(path), before);
        ASSERT_EQ(::flock(mapping, LOCK_UN), 0);
        ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
        WriteText(file, "line\r\n");
        file.Close();
        ::close(mapping);
        EXPECT_EQ(krvtest::ReadFile(path), before + "line\r\n");
    }
    vrxBaseFile::SetSharedAppends(false);
}

TEST_F(BaseFileTest, ASharedAppendWaitsForTheLockBetweenProcesses) {
    // Another process (here another open file description) holds the append lock over the whole
    // file: the write waits for it rather than appending beside that writer's line.
    SharedAppends shared;
    const std::string path = Path("locked.log");
    vrxBufferedFile file(0, 0);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    const int other = open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &whole), 0);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        WriteText(file, "line\r\n");
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(written.load());
    EXPECT_EQ(krvtest::ReadFile(path), "");
    whole.l_type = F_UNLCK;
    EXPECT_EQ(fcntl(other, F_OFD_SETLK, &whole), 0);
    writer.join();
    close(other);
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), "line\r\n");
}

TEST_F(BaseFileTest, BadHandleAfterAPartialFlushWritesNoByteTwice) {
    // The bytes that reached the file before the handle went bad leave the buffer although the
    // close resets the count; the reopened file gets only the rest.
    const std::string path = Path("badpartial.log");
    vrxBufferedFile file(64, 0);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        const std::string record = "record " + std::to_string(10 + i) + "\n";
        WriteText(file, record);
        expected += record;
    }
    platform::FailWritesAfter(25, EBADF);
    EXPECT_NE(Thrown([&] { file.Flush(0); }).GetMessage().find("Bad file handle"), std::string::npos);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(krvtest::ReadFile(path), expected.substr(0, 25));
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), expected);
}

TEST_F(BaseFileTest, BadHandleClosesTheFile) {
    const std::string path = Path("bad.log");
    vrxBufferedFile file(0, 0);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    ASSERT_TRUE(CloseDescriptorOf(path));
    whException e = Thrown([&] { WriteText(file, "x"); });
    EXPECT_EQ(e.GetMessageNumber(), 1030);
    EXPECT_NE(e.GetMessage().find("Bad file handle. Resetting the internal controller."), std::string::npos);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_NE(Thrown([&] { WriteText(file, "x"); }).GetMessage().find("unopen file"), std::string::npos);
}

TEST_F(BaseFileTest, DescriptorZeroIsAFile) {
    // With standard input closed, the next open gets descriptor 0; it is a file like any other.
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    close(0);
    const std::string path = Path("zero.log");
    bool opened;
    {
        vrxBufferedFile file(0, 0);
        opened = file.Open(path.c_str(), kFlags, kMode, 0);
        if (opened) {
            WriteText(file, "on zero");
            file.Close();
        }
    }
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_TRUE(opened);
    EXPECT_EQ(krvtest::ReadFile(path), "on zero");
}

TEST_F(BaseFileTest, ConcurrentWritersKeepRecordsWhole) {
    // Writers of several threads share one file object; its lock keeps every record whole.
    constexpr int kThreads = 4;
    constexpr int kRecords = 500;
    const std::string record = "0123456789abcdefghijklmnopqrstuvwxyz\n";
    std::unique_ptr<vrxBaseFile> files[] = {std::make_unique<vrxBufferedFile>(1000, 0),
                                            std::make_unique<vrxBufferedMMFile>(1000, 4 * 1048576)};
    for (int f = 0; f < 2; ++f) {
        const std::string path = Path(f == 0 ? "threads-plain.log" : "threads-mapped.log");
        vrxBaseFile& file = *files[f];
        ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&] {
                for (int i = 0; i < kRecords; ++i) {
                    WriteText(file, record);
                }
            });
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
        EXPECT_EQ(file.GetBytesWritten(), record.size() * kThreads * kRecords);
        file.Close();
        std::string expected;
        for (int i = 0; i < kThreads * kRecords; ++i) {
            expected += record;
        }
        EXPECT_TRUE(krvtest::ReadFile(path) == expected) << path;
    }
}

extern "C" void IgnoreSignal(int) {}

TEST_F(BaseFileTest, InterruptedAndShortWritesAreCompleted) {
    // A pipe drained in small pieces while signals (without restart) keep interrupting the
    // writer: the write call returns short counts and EINTR, and every byte must still arrive.
    // Nothing but a regular file is opened to write to, so the open file's descriptor is made
    // the pipe's behind the object's back.
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    std::string payload(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>('a' + i % 26);
    }
    std::string received;
    std::thread reader([&] {
        const int fd = pipeEnds[0];
        char chunk[3000];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) != 0) {
            if (n > 0) {
                received.append(chunk, static_cast<std::size_t>(n));
            }
        }
        close(fd);
    });

    std::atomic<bool> done{false};
    pthread_t writerThread = pthread_self();
    std::thread signaller([&] {
        while (!done.load()) {
            pthread_kill(writerThread, SIGUSR1);
            sched_yield();
        }
    });

    vrxBufferedFile file(0, 0);
    bool opened = file.Open(Path("pipe.log").c_str(), vrxBaseFile::kWriteOnly | vrxBaseFile::kCreate, kMode, 0);
    if (opened) opened = dup2(pipeEnds[1], file.GetDescriptor()) >= 0;
    close(pipeEnds[1]);  // the reader ends when the file closes
    if (opened) {
        file.Write(payload.data(), static_cast<std::uint32_t>(payload.size()));
        EXPECT_EQ(file.GetBytesWritten(), payload.size());
    }
    file.Close();
    done = true;
    signaller.join();
    reader.join();
    close(pipeEnds[0]);
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(received == payload) << "received " << received.size() << " of " << payload.size() << " bytes";
}

}  // namespace
