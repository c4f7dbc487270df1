#include <gtest/gtest.h>

#include <ctime>
#include <cctype>
#include <string>
#include <vector>

#include "LogTestEnv.h"
#include "vrxAuditRotation.h"
#include "vrxMessageDef.h"
#include "vrxTimeFuncs.h"

using logtest::Count;
using logtest::LogRoot;

namespace {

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
    if (name.size() <= shape.size() + 6 || name.substr(name.size() - 6) != ".audit") return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '#' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i]) return false;
    }
    return true;
}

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
    LogRoot root("[auditlog]\nauditlimitbysize = true\nauditfilename = trail.audit\n");
    vrxDebugLog* log = vrxDebugLog::GetInstance();
    for (int i = 0; i < 3; ++i) {
        krvtest::WriteFile(root / "log/trail.audit", "generation " + std::to_string(i) + "\n");
        std::lock_guard<std::recursive_mutex> guard(qzAuditFile::ClassLock());
        EXPECT_TRUE(log->RotateAuditFile());
    }
    std::vector<std::string> rotated;
    for (const std::string& f : krvtest::ListDir(root / "log")) {
        if (f.rfind("trail-", 0) == 0) rotated.push_back(f);
    }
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
    EXPECT_FALSE(vrxDebugLog::GetInstance()->RotateAuditFile());

    ::testing::internal::CaptureStderr();
    const std::string big(11 * 1024, 'b');
    vrxDebugLog::LogText(1, big.c_str(), big.size());  // crosses the limit: rotation finds no file
    vrxDebugLog::LogMessage(MESS_COOKIE_BAD, "after failed rotation");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("####\nThe following hit contains an invalid cookie: after failed rotation\n"), std::string::npos);
    EXPECT_FALSE(krvtest::FileExists(root.AuditPath()));
    EXPECT_EQ(krvtest::ListDir(root / "log"), std::vector<std::string>{".keep"});
}

}  // namespace
