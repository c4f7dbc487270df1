// Memory-mapped files: reserved size at open, cut back at close, resumed at the data end,
// writes across windows and the refusals at the end of the mapping.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "MappedFile.h"
#include "TempDir.h"
#include "Thrown.h"
#include "vrxBufferedMMFile.h"
#include "vrxMemMapFile.h"
#include "whException.h"

namespace {

using krvtest::Thrown;

using krvtest::FileSize;

constexpr int kFlags = vrxBaseFile::kLogFileFlags;
constexpr int kMode = vrxBaseFile::kLogFilePermission;
constexpr std::uint64_t kMiB = 1048576;

std::string Pattern(std::size_t length, char first = 'a') {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(first + i % 26);
    }
    return text;
}

void WriteText(vrxBaseFile& file, const std::string& text) {
    file.Write(text.data(), static_cast<std::uint32_t>(text.size()));
}

// A mapped file whose window is one allocation granularity, so that moving the window on is
// reached with small files.
class SmallWindowFile : public vrxMemMapFile {
public:
    explicit SmallWindowFile(std::uint64_t maxSize) {
        m_windowSize = platform::kAllocationGranularity;
        SetMaxSize(maxSize);
    }
};

class MemMapFileTest : public ::testing::Test {
protected:
    void TearDown() override { platform::FailNextMapViews(0); }
    krvtest::TempDir dir;
    std::string Path(const char* name) const { return dir / name; }
};

TEST_F(MemMapFileTest, MaximumIsRoundedToTheGranularity) {
    vrxBufferedMMFile file(65536, 1000000);
    EXPECT_EQ(file.GetSizeHint(), 1048576u);
    EXPECT_EQ(file.GetBufferSize(), 65536u);
    vrxBufferedMMFile exact(100, kMiB);
    EXPECT_EQ(exact.GetSizeHint(), kMiB);
    EXPECT_EQ(exact.GetBufferSize(), 100u);  // the buffered class takes the size as it comes
    vrxMemMapFile plain;
    plain.SetBufferSize(100);
    EXPECT_EQ(plain.GetBufferSize(), 65536u);
    EXPECT_EQ(vrxMemMapFile::GetAllocationGranularity(), 65536u);
}

TEST_F(MemMapFileTest, NewFileIsReservedAtOpenAndCutAtClose) {
    const std::string path = Path("new.log");
    vrxMemMapFile file;
    file.SetMaxSize(kMiB);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    EXPECT_EQ(FileSize(path), kMiB);
    const std::string data = Pattern(300);
    WriteText(file, data);
    EXPECT_EQ(file.GetBytesWritten(), 300u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(krvtest::ReadFile(path), data);
}

TEST_F(MemMapFileTest, ReopenResumesAtTheDataEnd) {
    const std::string path = Path("resume.log");
    const std::string existing = Pattern(100000);  // more than one chunk, not a multiple of it
    krvtest::WriteFile(path, existing);
    vrxBufferedMMFile file(0, kMiB);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    EXPECT_EQ(file.GetBytesWritten(), 100000u);
    WriteText(file, "tail");
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), existing + "tail");
}

TEST_F(MemMapFileTest, ZeroTailOfAnUncleanEndIsSkipped) {
    struct Case {
        std::string content;
        std::uint64_t dataEnd;
    };
    // A writer that never closed leaves the file at its full reserved size.
    const auto reserved = [](const std::string& data) { return data + std::string(kMiB - data.size(), '\0'); };
    const Case cases[] = {
        {reserved(Pattern(70000)), 70000},  // data ends inside the second chunk
        {reserved(Pattern(65536)), 65536},  // data fills the first chunk exactly
        {reserved(""), 0},                  // zeros only
        {reserved(Pattern(kMiB - 1)), kMiB - 1},
    };
    for (const Case& c : cases) {
        const std::string path = Path("tail.log");
        krvtest::WriteFile(path, c.content);
        vrxBufferedMMFile file(10, kMiB);
        ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
        EXPECT_EQ(file.GetBytesWritten(), c.dataEnd);
        WriteText(file, "+");
        EXPECT_EQ(file.GetBytesWritten(), c.dataEnd + 1);  // pending bytes count too
        file.Close();
        EXPECT_EQ(krvtest::ReadFile(path), c.content.substr(0, c.dataEnd) + "+");
    }
}

TEST_F(MemMapFileTest, NulBytesOfACleanlyClosedFileAreData) {
    // A file below the reserved size was cut at its end: a NUL inside it is no end of data.
    const std::string path = Path("nul.log");
    const std::string existing = std::string("line one\r\n") + '\0' + "line two\r\n" + '\0' + '\0';
    krvtest::WriteFile(path, existing);
    vrxBufferedMMFile file(0, kMiB);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    EXPECT_EQ(file.GetBytesWritten(), existing.size());
    WriteText(file, "next\r\n");
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), existing + "next\r\n");
}

TEST_F(MemMapFileTest, RefusedSecondOpenLeavesTheOpenFileAsItWas) {
    const std::string path = Path("twice.log");
    const std::string data = Pattern(100000);
    vrxBufferedMMFile file(0, kMiB);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    WriteText(file, data);
    EXPECT_EQ(Thrown([&] { file.Open(Path("other.log").c_str(), kFlags, kMode, 0); }).GetMessageNumber(), 1010);
    EXPECT_EQ(file.GetBytesWritten(), data.size());
    WriteText(file, "+");
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), data + "+");
}

TEST_F(MemMapFileTest, FilesThatCannotBeMapped) {
    const std::string big = Path("big.log");
    krvtest::WriteFile(big, Pattern(70000));
    vrxMemMapFile tooBig;
    tooBig.SetMaxSize(65536);
    EXPECT_FALSE(tooBig.Open(big.c_str(), kFlags, kMode, 0));
    EXPECT_FALSE(tooBig.IsOpen());
    EXPECT_EQ(FileSize(big), 70000u);  // left as it was found

    vrxBufferedMMFile noLimit(100, 0);  // size limit off: nothing can be mapped
    EXPECT_FALSE(noLimit.Open(Path("empty.log").c_str(), kFlags, kMode, 0));
    EXPECT_FALSE(noLimit.Open(big.c_str(), kFlags, kMode, 0));
    EXPECT_EQ(FileSize(big), 70000u);

    vrxMemMapFile missing;
    missing.SetMaxSize(kMiB);
    EXPECT_FALSE(missing.Open(Path("absent.log").c_str(), vrxBaseFile::kWriteOnly, kMode, 0));
}

TEST_F(MemMapFileTest, OneOpenerAtATime) {
    const std::string path = Path("shared.log");
    vrxMemMapFile first;
    vrxMemMapFile second;
    first.SetMaxSize(kMiB);
    second.SetMaxSize(kMiB);
    ASSERT_TRUE(first.Open(path.c_str(), kFlags, kMode, 0));
    EXPECT_FALSE(second.Open(path.c_str(), kFlags, kMode, 0));
    EXPECT_EQ(Thrown([&] { first.Open(path.c_str(), kFlags, kMode, 0); }).GetMessageNumber(), 1010);
    first.Close();
    EXPECT_TRUE(second.Open(path.c_str(), kFlags, kMode, 0));
}

TEST_F(MemMapFileTest, WritesStopAtTheMaximum) {
    const std::string path = Path("full.log");
    vrxMemMapFile file;
    file.SetMaxSize(65536);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    const std::string most = Pattern(65530);
    WriteText(file, most);

    whException e = Thrown([&] { WriteText(file, "1234567"); });  // one byte too many
    EXPECT_EQ(e.GetMessageNumber(), 1010);
    EXPECT_NE(e.GetMessage().find("Attempted to write to passed eof, file: " + path), std::string::npos);
    EXPECT_EQ(file.GetBytesWritten(), 65530u);

    WriteText(file, "123456");  // ends exactly at the maximum
    EXPECT_EQ(file.GetBytesWritten(), 65536u);
    EXPECT_NE(Thrown([&] { WriteText(file, "x"); }).GetMessage().find("passed eof"), std::string::npos);
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), most + "123456");

    vrxMemMapFile full;  // a full file has no room left to map
    full.SetMaxSize(65536);
    EXPECT_FALSE(full.Open(path.c_str(), kFlags, kMode, 0));
}

TEST_F(MemMapFileTest, WritesCrossWindows) {
    const std::string path = Path("windows.log");
    SmallWindowFile file(4 * 65536);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    std::string expected;
    for (int i = 0; i < 6; ++i) {
        const std::string piece = Pattern(40000, static_cast<char>('A' + i));
        WriteText(file, piece);
        expected += piece;
    }
    EXPECT_EQ(file.GetBytesWritten(), 240000u);
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), expected);

    // Reopened in the middle of the fourth window, the writes go on from there.
    SmallWindowFile again(4 * 65536);
    ASSERT_TRUE(again.Open(path.c_str(), kFlags, kMode, 0));
    WriteText(again, "end");
    again.Close();
    EXPECT_EQ(krvtest::ReadFile(path), expected + "end");
}

TEST_F(MemMapFileTest, FailedRemapClosesTheFileAndDropsTheRecord) {
    const std::string path = Path("remap.log");
    SmallWindowFile file(4 * 65536);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    const std::string before = Pattern(60000);
    WriteText(file, before);

    platform::FailNextMapViews(1);
    whException e = Thrown([&] { WriteText(file, Pattern(10000, 'Z')); });  // crosses into the next window
    EXPECT_EQ(e.GetMessageNumber(), 1010);
    EXPECT_NE(e.GetMessage().find("passed eof"), std::string::npos);
    EXPECT_FALSE(file.IsOpen());

    // No write goes through a missing view; the file holds the records before the failure.
    EXPECT_NE(Thrown([&] { WriteText(file, "later"); }).GetMessage().find("unopen file"), std::string::npos);
    EXPECT_EQ(krvtest::ReadFile(path), before);
}

TEST_F(MemMapFileTest, BufferedWritesAndLongRecords) {
    const std::string path = Path("buffered.log");
    vrxBufferedMMFile file(10, kMiB);
    ASSERT_TRUE(file.Open(path.c_str(), kFlags, kMode, 0));
    WriteText(file, "aaaa");
    WriteText(file, "bbbb");
    EXPECT_EQ(file.GetBytesWritten(), 8u);
    EXPECT_FALSE(file.NeedsFlush(2));
    EXPECT_TRUE(file.NeedsFlush(3));
    const std::string longRecord(25, 'L');
    WriteText(file, longRecord);  // pending first, then the record straight through
    WriteText(file, "cc");
    EXPECT_EQ(file.GetBytesWritten(), 35u);
    file.Flush(0);
    file.Close();
    EXPECT_EQ(krvtest::ReadFile(path), "aaaabbbb" + longRecord + "cc");

    vrxBufferedMMFile closed(10, kMiB);
    closed.BufferWrite("early", 5);  // collected with no file open
    ASSERT_TRUE(closed.Open(path.c_str(), kFlags, kMode, 0));
    closed.Close();
    EXPECT_EQ(krvtest::ReadFile(path), "aaaabbbb" + longRecord + "cc" + "early");
}

}  // namespace
