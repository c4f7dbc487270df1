// The log file outside the hosted service model, with plain files configured: no mapping and
// no rename at close; names follow the rotation settings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ConfiguredRoot.h"
#include "TempDir.h"
#include "vrxLogFile.h"
#include "vrxLogFileName.h"
#include "vrxLogRotationSettings.h"
#include "vrxStringBuffer.h"

namespace {

// The installation root, with its configuration, for the whole process.
const auto* const g_root =
    ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot("[logserver]\n"
                                                                    "usememmappedfile = false\n"
                                                                    "hostedmodel = true\n"
                                                                    "[servicemodel]\n"
                                                                    "servicemodel = false\n"
                                                                    "[logrotation]\n"
                                                                    "usenumericmonth = true\n"));

TEST(LogFilePlainTest, PlainFileStaysPlainAndKeepsItsName) {
    krvtest::TempDir dir;
    const std::string path = dir / "mzt_03_15_2004.krvbusy";
    vrxLogFile log(8, 1048576);
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kPlainBuffered);
    log.GetFileName().Assign(path.c_str());
    ASSERT_TRUE(log.Open(path.c_str(), vrxBaseFile::kLogFileFlags, vrxBaseFile::kLogFilePermission, 0));
    log.Write("0123456789", 10, 5);
    EXPECT_EQ(log.GetBytesWritten(), 10u);
    log.Close();
    EXPECT_EQ(log.GetFileKind(), vrxLogFile::kPlainBuffered);
    EXPECT_EQ(krvtest::ReadFile(path), "0123456789");  // no busy-name rename outside the service model
    EXPECT_FALSE(krvtest::FileExists(dir / "mzt_03_15_2004.log"));
}

TEST(LogFilePlainTest, NamesFollowTheRotationSettings) {
    struct tm time {};
    time.tm_year = 104;
    time.tm_mon = 2;
    time.tm_mday = 15;
    time.tm_hour = 14;
    vrxStringBuffer name;
    MakeLogFileName("/w/", "mzt", time, vrxLogRotationSettings::PeriodDaily, 1, 0, 2, 30, name, 1);
    EXPECT_STREQ(name.GetText(), "/w/mzt_03_15_2004(2).log");
}

}  // namespace
