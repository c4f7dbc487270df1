// The log file in the hosted service model with memory-mapped files configured: fallback to
// plain files, the busy-name rename at close and the buffered mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ConfiguredRoot.h"
#include "TempDir.h"
#include "vrxLogFile.h"
#include "vrxLogFileName.h"
#include "vrxLogServerSettings.h"
#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

using krvtest::FileSize;

// One mebibyte, the size limit given to mapped files; a mapped file is created at this full size
// as soon as it opens.
constexpr std::uint64_t kMiB = 1048576;
constexpr int kFlags = vrxBaseFile::kLogFileFlags;
constexpr int kMode = vrxBaseFile::kLogFilePermission;

// The installation root, with its configuration, for the whole process.
const auto* const g_root =
    ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot("[logserver]\n"
                                                                    "usememmappedfile = true\n"
                                                                    "hostedmodel = true\n"
                                                                    "bufferflushrate = 60\n"
                                                                    "[servicemodel]\n"
                                                                    "servicemodel = true\n",
                                                                    "3"));

// Each test gets its own temporary folder, so the busy and final names of one test never meet
// those of another.
class LogFileTest : public ::testing::Test {
protected:
    krvtest::TempDir dir;

    // Names the log file and opens it as the controller does.
    static bool OpenAs(vrxLogFile& log, const std::string& path, time_t time = 0) {
        // The name is set to the same path that Open is given; the close-time rename from the busy
        // name starts from this name.
        log.GetFileName().Assign(path.c_str());
        return log.Open(path.c_str(), kFlags, kMode, time);
    }
    // The default hit time of 1000 is what GetLastWriteTime reports after a single write.
    static void Write(vrxLogFile& log, const std::string& text, time_t hitTime = 1000) {
        log.Write(text.data(), static_cast<std::uint32_t>(text.size()), hitTime);
    }
    // The audit file is shared by the whole process, so checks search it for a line rather than
    // compare it whole.
    static std::string Audit() { return krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath()); }
};

TEST_F(LogFileTest, MappedFileIsUsedWhenItHasASize) {
    const std::string busy = dir / "a.krvbusy";
    vrxLogFile log(1024, kMiB);
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kMemoryMapped);
    ASSERT_TRUE(OpenAs(log, busy));
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kMemoryMapped);
    // The busy file is pre-sized to the full limit, yet after the close the final file holds only
    // the 10 bytes written.
    EXPECT_EQ(FileSize(busy), kMiB);
    Write(log, "line one\r\n");
    EXPECT_EQ(log.GetBytesWritten(), 10u);
    EXPECT_EQ(log.GetLastWriteTime(), 1000);
    log.Close();
    EXPECT_FALSE(krvtest::FileExists(busy));
    EXPECT_EQ(krvtest::ReadFile(dir / "a.log"), "line one\r\n");
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kMemoryMapped);
}

TEST_F(LogFileTest, WithoutASizeLimitEveryOpenFallsBackToAPlainFile) {
    const std::string busy = dir / "b.krvbusy";
    // A size limit of 0 leaves nothing to map, so Open switches to a plain file and Close switches
    // back to mapped.
    vrxLogFile log(1024, 0);
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kMemoryMapped);
    ASSERT_TRUE(OpenAs(log, busy));
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kPlainBuffered);
    Write(log, "plain\n");
    log.Close();
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kMemoryMapped);  // the next file tries the mapping again
    EXPECT_EQ(krvtest::ReadFile(dir / "b.log"), "plain\n");

    // And again for the next file.
    ASSERT_TRUE(OpenAs(log, dir / "c.krvbusy"));
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kPlainBuffered);
    log.Close();
}

TEST_F(LogFileTest, CloseResetsThePeriodState) {
    vrxLogFile log(1024, kMiB);
    ASSERT_TRUE(OpenAs(log, dir / "d.krvbusy"));
    // 1079359509 falls in 2004, so tm_year is 104; after the close the period time is 0, which
    // gives 70, the epoch year.
    log.SetPeriodTime(1079359509);
    log.SetHeaderWritten(true);
    EXPECT_EQ(log.GetPeriodTm().tm_year, 104);
    Write(log, "x");
    log.Close();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.GetPeriodTime(), 0);
    EXPECT_FALSE(log.IsHeaderWritten());
    EXPECT_EQ(log.GetLastWriteTime(), 0);
    EXPECT_EQ(log.GetPeriodTm().tm_year, 70);
}

TEST_F(LogFileTest, EmptyBusyFileIsDeletedAtClose) {
    const std::string busy = dir / "empty.krvbusy";
    vrxLogFile log(1024, 0);
    ASSERT_TRUE(OpenAs(log, busy));
    log.Close();
    // Nothing is left in the folder: the empty busy file is removed rather than renamed to an
    // empty log.
    EXPECT_TRUE(krvtest::ListDir(dir.Path()).empty());
    EXPECT_NE(Audit().find("Zero Length Busy file : " + busy), std::string::npos);
}

TEST_F(LogFileTest, EmptyTargetIsReplacedByTheBusyFile) {
    const std::string busy = dir / "e.krvbusy";
    // An empty file already holds the final name; the close replaces it and notes the zero-length
    // log in the audit.
    krvtest::WriteFile(dir / "e.log", "");
    vrxLogFile log(1024, kMiB);
    ASSERT_TRUE(OpenAs(log, busy));
    Write(log, "new\n");
    log.Close();
    EXPECT_EQ(krvtest::ReadFile(dir / "e.log"), "new\n");
    EXPECT_FALSE(krvtest::FileExists(busy));
    EXPECT_NE(Audit().find("Zero Length Log file : " + dir / "e.log"), std::string::npos);
}

TEST_F(LogFileTest, NonEmptyTargetMakesTheRenameFail) {
    const std::string busy = dir / "f.krvbusy";
    // A final file with content is not overwritten: the rename fails, both files keep their text
    // and the failure is audited.
    krvtest::WriteFile(dir / "f.log", "older\n");
    vrxLogFile log(1024, 0);
    ASSERT_TRUE(OpenAs(log, busy));
    Write(log, "newer\n");
    log.Close();
    EXPECT_EQ(krvtest::ReadFile(dir / "f.log"), "older\n");
    EXPECT_EQ(krvtest::ReadFile(busy), "newer\n");
    EXPECT_NE(Audit().find("Unable to rename temporary logfile " + busy + " to " + dir / "f.log"), std::string::npos);
}

TEST_F(LogFileTest, BusyNameThatIsAlreadyFinal) {
    vrxLogFile log(1024, 0);
    // The file is opened under its final name, so the close has nothing to rename and no rename
    // failure is logged.
    ASSERT_TRUE(OpenAs(log, dir / "g.log"));
    Write(log, "kept\n");
    log.Close();
    EXPECT_EQ(krvtest::ReadFile(dir / "g.log"), "kept\n");
    EXPECT_EQ(Audit().find("Unable to rename temporary logfile " + dir / "g.log"), std::string::npos);
}

TEST_F(LogFileTest, BufferedModeCollectsUntilTheBufferIsFull) {
    const std::string busy = dir / "h.krvbusy";
    // With a buffer of 16 bytes, 5 + 5 bytes fit; the next 7 bytes would make 17, which opens the
    // file.
    vrxLogFile log(16, kMiB);
    log.GetFileName().Assign(busy.c_str());
    log.SetBufferedMode(true);
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kPlainBuffered);

    Write(log, "11111");
    Write(log, "22222");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(krvtest::FileExists(busy));

    Write(log, "3333333");  // does not fit: the file opens and takes the buffer
    EXPECT_TRUE(log.IsOpen());
    // Only the first ten bytes reach the file on that open; the 7 new bytes wait in the buffer.
    EXPECT_EQ(krvtest::ReadFile(busy), "1111122222");

    log.FlushOpen(2000);  // later flushes only write the buffer
    EXPECT_EQ(krvtest::ReadFile(busy), "11111222223333333");
    log.Close();
    EXPECT_EQ(krvtest::ReadFile(dir / "h.log"), "11111222223333333");
    // The close ends buffered mode, so the next file starts as an ordinary one.
    EXPECT_FALSE(log.IsBufferedMode());
}

TEST_F(LogFileTest, FirstHeartbeatOpensABufferedModeFile) {
    const std::string busy = dir / "i.krvbusy";
    vrxLogFile log(64, 0);
    log.GetFileName().Assign(busy.c_str());
    log.SetBufferedMode(true);
    Write(log, "waiting\n", 0);
    // The first check opens the file and writes the buffer even though the record's hit time was
    // 0.
    log.CheckFlush(5000);
    EXPECT_EQ(krvtest::ReadFile(busy), "waiting\n");
    EXPECT_NE(log.GetLastWriteTime(), 0);  // dated by the flush

    Write(log, "more\n");
    // 5030 is only 30 seconds after 5000, below the configured rate of 60, so the buffer is held;
    // at 5060 it is written.
    log.CheckFlush(5030);  // before "bufferflushrate" has passed
    EXPECT_EQ(krvtest::ReadFile(busy), "waiting\n");
    log.CheckFlush(5060);
    EXPECT_EQ(krvtest::ReadFile(busy), "waiting\nmore\n");
    log.Close();
}

TEST_F(LogFileTest, FlushOpenOutsideBufferedModeWritesNothing) {
    const std::string busy = dir / "j.krvbusy";
    vrxLogFile log(64, 0);
    ASSERT_TRUE(OpenAs(log, busy));
    Write(log, "pending");
    // Outside buffered mode, FlushOpen writes nothing and only audits the state; the text reaches
    // the file at Close.
    log.FlushOpen(100);
    EXPECT_EQ(krvtest::ReadFile(busy), "");
    EXPECT_NE(Audit().find("failed to flush its buffer (FlushBuffer()) due to an unexpected controller state: " + busy),
              std::string::npos);
    log.Close();
    EXPECT_EQ(krvtest::ReadFile(dir / "j.log"), "pending");
}

TEST_F(LogFileTest, BufferedModeFileThatCannotOpenKeepsItsRecords) {
    // The folder does not exist yet, so the open inside FlushOpen throws error 1029 naming the
    // controller class.
    const std::string busy = dir / "missing/k.krvbusy";
    vrxLogFile log(64, 0);
    log.GetFileName().Assign(busy.c_str());
    log.SetBufferedMode(true);
    Write(log, "held");
    try {
        log.FlushOpen(100);
        ADD_FAILURE() << "no exception";
    } catch (const whException& e) {
        EXPECT_EQ(e.GetMessageNumber(), 1029);
        EXPECT_EQ(e.GetMessage(), "Failed to open the following file: " + busy + " (No such file or directory)");
        EXPECT_EQ(e.GetClassName(), "vrxLogFileController");
    }
    // The failed open keeps the 4 buffered bytes, and they are written once the folder exists.
    EXPECT_EQ(log.GetBytesWritten(), 4u);
    mkdir((dir / "missing").c_str(), 0777);
    log.FlushOpen(200);
    EXPECT_EQ(krvtest::ReadFile(busy), "held");
    log.Close();
}

TEST_F(LogFileTest, HostedServiceNamesIgnorePeriodAndSequence) {
    struct tm time {};
    time.tm_year = 104;
    time.tm_mon = 2;
    time.tm_mday = 15;
    time.tm_hour = 14;
    time.tm_min = 5;
    time.tm_sec = 9;
    const std::string expected =
        std::string("/w/krv-2004-03-15-14-00509-") + vrxLogServerSettings::GetHostName() + ".krvbusy";
    // Every period value from 0 to 8, also passed as the sequence, yields the same hosted name
    // built only from the time and host.
    for (int period = 0; period <= 8; ++period) {
        vrxStringBuffer name;
        MakeLogFileName("/w/", "krv", time, period, 1, 0, 2, 30, name, period);
        EXPECT_EQ(std::string(name.GetText()), expected) << period;
    }
}

}  // namespace
