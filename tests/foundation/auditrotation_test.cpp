/*
 * Exercises the audit log's size-triggered rotation. Two tests call the naming and moving helpers
 * directly. The rest build a LogRoot from krv.cfg text, so each starts with fresh process-wide log
 * state, then write through LogPrintf, LogText or LogMessage until rotation happens. Because the
 * second of the rotation is unknown, file names are checked against every name that the seconds
 * between a before and an after reading could give, in local time or UTC. Other tests cover
 * rotations within one second, a vanished file, a configured path elsewhere, and where the reports
 * of the settings go.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "LogTestEnv.h"
#include "vrxAuditRotation.h"
#include "vrxMessageDef.h"
#include "vrxTimeFuncs.h"

using logtest::Count;
using logtest::LogRoot;

namespace {

// Minutes are padded to three digits and run on into two-digit seconds: 30 and 15 give 03015, and
// 5 and 7 give 00507. An empty directory gives a bare name, and name is overwritten on the second
// call.
TEST(AuditRotationName, DateTimeHostAndExtension) {
    std::tm t{};
    t.tm_year = 2004 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 10;
    t.tm_min = 30;
    t.tm_sec = 15;
    std::string name;
    MakeTimestampedAuditFileName("/r/log/", "krv", ".audit", t, "web1", name);
    EXPECT_EQ(name, "/r/log/krv-2004-01-05-10-03015-web1.audit");
    t.tm_hour = 0;
    t.tm_min = 5;
    t.tm_sec = 7;
    MakeTimestampedAuditFileName("", "collector", ".log.txt", t, "h", name);
    EXPECT_EQ(name, "collector-2004-01-05-00-00507-h.log.txt");
}

// An occupied target gets -1, then -2, inserted before the extension. Earlier files keep their
// content, and a missing source yields an empty string.
TEST(AuditRotationMove, SecondMoveToTheSameNameCountsOn) {
    krvtest::TempDir dir;
    const std::string target = dir / "krv-2004-01-05-10-03015-web1.audit";
    krvtest::WriteFile(dir / "a", "first\n");
    EXPECT_EQ(MoveToFreeName(dir / "a", target), target);
    krvtest::WriteFile(dir / "a", "second\n");
    EXPECT_EQ(MoveToFreeName(dir / "a", target), dir / "krv-2004-01-05-10-03015-web1-1.audit");
    krvtest::WriteFile(dir / "a", "third\n");
    EXPECT_EQ(MoveToFreeName(dir / "a", target), dir / "krv-2004-01-05-10-03015-web1-2.audit");
    EXPECT_EQ(krvtest::ReadFile(target), "first\n");
    EXPECT_EQ(krvtest::ReadFile(dir / "krv-2004-01-05-10-03015-web1-1.audit"), "second\n");
    EXPECT_TRUE(MoveToFreeName(dir / "missing", target).empty());
}

// Names that the rotation of a file at any second between before and after may produce.
std::vector<std::string> CandidateNames(std::time_t before, std::time_t after, bool utc, const std::string& prefix) {
    std::vector<std::string> names;
    for (std::time_t t = before; t <= after; ++t) {
        struct tm broken {};
        if (utc) {
            GmTimeSafe(t, &broken);
        } else {
            LocalTimeSafe(t, &broken);
        }
        std::string name;
        MakeTimestampedAuditFileName("", prefix.c_str(), ".audit", broken, vrxLogServerSettings::GetHostName(), name);
        names.push_back(name);
    }
    return names;
}

// True when any listed file equals any candidate.
bool OneOf(const std::vector<std::string>& files, const std::vector<std::string>& candidates) {
    for (const std::string& f : files) {
        for (const std::string& c : candidates) {
            if (f == c) return true;
        }
    }
    return false;
}

// krv-dddd-dd-dd-dd-0dddd-<host>.audit
bool LooksRotated(const std::string& name) {
    const std::string shape = "krv-####-##-##-##-0####-";
    // Requires at least one host character before .audit. The literal 0 is the first of the three
    // minute digits, which is always zero because minutes stay below 60.
    if (name.size() <= shape.size() + 6 || name.substr(name.size() - 6) != ".audit") return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '#' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i]) return false;
    }
    return true;
}

// Writes up to 200 entries of about 110 bytes each, and stops once the directory holds three
// entries: .keep, a rotated file and the new krv.audit.
void FillUntilRotated(const LogRoot& root) {
    const std::string payload(100, 'r');
    for (int i = 0; i < 200 && krvtest::ListDir(root / "log").size() < 3; ++i) {
        LogPrintf(1, "entry %03d %s", i, payload.c_str());
    }
}

TEST(AuditRotation, FileMovesToTimeStampedNameAndNewFileGetsTheEntry) {
    LogRoot root("[auditlog]\nauditlimitbysize = true\nauditlimitbysizemethod = rotate\nauditmaxsize = 10\n");
    const std::time_t before = std::time(nullptr);
    FillUntilRotated(root);
    const std::time_t after = std::time(nullptr);

    const std::vector<std::string> files = krvtest::ListDir(root / "log");
    ASSERT_EQ(files.size(), 3u);  // .keep, the rotated file, the new krv.audit
    EXPECT_TRUE(OneOf(files, CandidateNames(before, after, false, "krv"))) << files[1];
    std::string rotated;
    for (const std::string& f : files) {
        if (f != ".keep" && f != "krv.audit") rotated = f;
    }
    EXPECT_TRUE(LooksRotated(rotated)) << rotated;
    const std::string old = krvtest::ReadFile(root / ("log/" + rotated));
    EXPECT_LE(old.size(), 10u * 1024u + 64u);  // a trace is measured without its time stamp
    EXPECT_NE(old.find("entry 000 "), std::string::npos);
    // The entry that crossed the limit opens the new file.
    const std::string fresh = root.Audit();
    // The new file holds a single line, and that entry is absent from the old file, so the entry
    // that crossed the limit is written once.
    EXPECT_EQ(Count(fresh, "\n"), 1) << fresh;
    EXPECT_EQ(old.find(fresh.substr(fresh.find("entry "))), std::string::npos);
}

TEST(AuditRotation, GmtRotationNamesTheFileInUtc) {
    ::setenv("TZ", "XST-9", 1);  // nine hours east of UTC: local and UTC names always differ
    ::tzset();
    LogRoot root("[auditlog]\nauditlimitbysize = true\nauditmaxsize = 10\n[logrotation]\ngmtrotation = true\n");
    const std::time_t before = std::time(nullptr);
    FillUntilRotated(root);
    const std::time_t after = std::time(nullptr);
    const std::vector<std::string> files = krvtest::ListDir(root / "log");
    EXPECT_TRUE(OneOf(files, CandidateNames(before, after, true, "krv")));
    EXPECT_FALSE(OneOf(files, CandidateNames(before, after, false, "krv")));
}

TEST(AuditRotation, RotationsWithinOneSecondKeepEveryFile) {
    // No size limit is given. The test calls RotateAuditFile itself three times in quick
    // succession, each time under qzAuditFile::ClassLock(), so the rotated names can fall within
    // one second.
    LogRoot root("[auditlog]\nauditlimitbysize = true\nauditfilename = trail.audit\n");
    vrxDebugLog* log = vrxDebugLog::GetInstance();
    for (int i = 0; i < 3; ++i) {
        krvtest::WriteFile(root / "log/trail.audit", "generation " + std::to_string(i) + "\n");
        platform::MutexLock guard(qzAuditFile::ClassLock());
        EXPECT_TRUE(log->RotateAuditFile());
    }
    std::vector<std::string> rotated;
    for (const std::string& f : krvtest::ListDir(root / "log")) {
        if (f.rfind("trail-", 0) == 0) rotated.push_back(f);
    }
    // At least three trail- files that together hold every generation show that no rotation
    // overwrote another.
    ASSERT_GE(rotated.size(), 3u);
    std::string all;
    for (const std::string& f : rotated) all += krvtest::ReadFile(root / ("log/" + f));
    for (int i = 0; i < 3; ++i) EXPECT_NE(all.find("generation " + std::to_string(i)), std::string::npos);
}

TEST(AuditRotation, MissingFileIsNotMovedAndLaterReportsGoToStandardError) {
    LogRoot root("[auditlog]\nauditlimitbysize = true\nauditmaxsize = 10\n");
    LogPrintf(1, "first");
    ASSERT_TRUE(krvtest::FileExists(root.AuditPath()));
    ASSERT_EQ(::unlink(root.AuditPath().c_str()), 0);
    // With the file unlinked, a direct rotation reports failure.
    EXPECT_FALSE(vrxDebugLog::GetInstance()->RotateAuditFile());

    ::testing::internal::CaptureStderr();
    const std::string big(11 * 1024, 'b');
    // The 11 × 1024-byte text crosses the limit while the file is gone. The following message must
    // appear on standard error under "####", and the directory keeps only .keep.
    vrxDebugLog::LogText(1, big.c_str(), big.size());  // crosses the limit: rotation finds no file
    vrxDebugLog::LogMessage(MESS_COOKIE_BAD, "after failed rotation");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("####\nThe following hit contains an invalid cookie: after failed rotation\n"),
              std::string::npos);
    EXPECT_FALSE(krvtest::FileExists(root.AuditPath()));
    EXPECT_EQ(krvtest::ListDir(root / "log"), std::vector<std::string>{".keep"});
}

// An entry that crosses the limit when the rotation finds no file goes to the console once,
// under the console's own "####" line.
TEST(AuditRotation, EntryOfAFailedRotationReachesTheConsoleOnce) {
    LogRoot root("[auditlog]\nauditlimitbysize = true\nauditmaxsize = 10\n");
    const std::string trace(9 * 1024, 't');
    // The 9 × 1024-byte trace creates the file, which is then removed; the 2048-character argument
    // takes the next entry over the limit.
    vrxDebugLog::LogText(1, trace.c_str(), trace.size());
    ASSERT_EQ(::unlink(root.AuditPath().c_str()), 0);
    ::testing::internal::CaptureStderr();
    const std::string argument(2048, 'x');
    vrxDebugLog::LogMessage(MESS_COOKIE_BAD, argument.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto at = err.find("####\nThe following hit contains an invalid cookie: xxx");
    ASSERT_NE(at, std::string::npos) << err.substr(0, 200);
    // The console line must be preceded by a 22-character time stamp; checking at >= kStampLength
    // first keeps the subtraction from wrapping.
    EXPECT_TRUE(at >= logtest::kStampLength && logtest::IsStamp(err, at - logtest::kStampLength)) << err.substr(0, 200);
}

// "auditfilename" may name a path of its own; rotation moves that file, beside it, and the
// log goes on in a new file there.
TEST(AuditRotation, ConfiguredPathIsRotatedWhereItIs) {
    krvtest::TempDir elsewhere;
    const std::string path = elsewhere / "trail.audit";
    // auditfilename is an absolute path in a second temporary directory, outside the root's log
    // directory.
    LogRoot root(("[auditlog]\nauditlimitbysize = true\nauditmaxsize = 10\nauditfilename = " + path + "\n").c_str());
    const std::string payload(100, 'r');
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i) LogPrintf(1, "entry %03d %s", i, payload.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // No entry may fall back to standard error.
    EXPECT_EQ(err.find("entry "), std::string::npos) << err.substr(0, 300);
    const std::vector<std::string> files = krvtest::ListDir(elsewhere.Path());
    int rotated = 0;
    for (const std::string& f : files) {
        if (f.rfind("trail-", 0) == 0 && f.size() > 6 && f.substr(f.size() - 6) == ".audit") ++rotated;
    }
    EXPECT_GE(rotated, 1) << files.size();
    // The last entry lands in the live file at the configured path.
    EXPECT_NE(krvtest::ReadFile(path).find("entry 199 "), std::string::npos);
}

// The first rotation of a process needs the log-server and rotation settings; their warnings
// and reports reach the audit file, not standard error.
TEST(AuditRotation, SettingsReportsOfTheFirstRotationReachTheLog) {
    LogRoot root(
        "[auditlog]\nauditlimitbysize = true\nauditmaxsize = 10\ndebuglevel = 5\n"
        "[logserver]\nbufferflushrate = -5\n");
    ::testing::internal::CaptureStderr();
    FillUntilRotated(root);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Buffer Flush Rate"), std::string::npos) << err.substr(0, 300);
    std::string all;
    // Every file in the log directory is searched, since the report may sit in the rotated file or
    // in the new one.
    for (const std::string& f : krvtest::ListDir(root / "log")) all += krvtest::ReadFile(root / ("log/" + f));
    EXPECT_NE(all.find("The Buffer Flush Rate setting (bufferflushrate) is invalid."), std::string::npos);
}

}  // namespace
