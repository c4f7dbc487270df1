// The site-list loader: the working copy and its three backups, the unchanged list that is
// skipped unless "sitemapreloadsame", "sitemapcheckstatus" off, lists that fail their checks,
// the fallback to the newest backup, a stopped reload, and the reports of failures: a copy that
// fails while an older working copy is read, a caught exception and the steps' codes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ConfiguredRoot.h"
#include "SiteListFile.h"
#include "TempDir.h"
#include "tsSiteOverview.h"
#include "tsSiteParamMapController.h"
#include "vrxHitSettings.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot(
    "[logserver]\nhostedmodel = true\n[servicemodel]\nservicemodel = true\nsitemapenabled = true\n", "3"));

krvtest::SiteList Version(int v, int rows = 3) {
    krvtest::SiteList list;
    for (int i = 0; i < rows; ++i)
        list.lines.push_back("krv" + std::to_string(i) + ",v" + std::to_string(v) + ",0,,,1");
    return list;
}

bool Listed(const char* id) {
    vrxHitSettings s;
    return s.IsInSiteMap(id);
}

std::string ActiveTag() {
    vrxHitSettings s;
    if (!s.IsInSiteMap("krv0")) return "";
    return std::string(s.GetTagId().GetText(), s.GetTagId().GetLength());
}

class SiteLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        tsSiteParamMapController::ResetForTesting();
        list = dir / "sites.lst";
        backupDir = dir / "backup/deeper";
        working = backupDir + "/smap.lst";
        Init();
        auditStart = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath()).size();
    }
    void TearDown() override {
        tsSiteParamMapController::ResetForTesting();
        tsSiteOverview::ResetForTesting();
    }

    void Init(bool checkStatus = true, bool reloadSame = false) {
        tsSiteOverview::Init(list, backupDir, checkStatus, reloadSame, 0, false);
    }
    // The audit lines written since the last call (or the start of the test).
    std::string NewAudit() {
        const std::string all = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
        const std::string fresh = all.substr(std::min(auditStart, all.size()));
        auditStart = all.size();
        return fresh;
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    krvtest::TempDir dir;
    std::string list;
    std::string backupDir;
    std::string working;
    std::size_t auditStart = 0;
};

}  // namespace

TEST_F(SiteLoaderTest, KeepsTheWorkingCopyAndThreeBackups) {
    ASSERT_FALSE(krvtest::FileExists(backupDir));
    Version(1).WriteTo(list);
    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    // The initial load keeps its working copy and rotates nothing.
    EXPECT_EQ(krvtest::ReadFile(working), Version(1).Text());
    EXPECT_EQ(krvtest::ListDir(backupDir), std::vector<std::string>{"smap.lst"});
    EXPECT_EQ(ActiveTag(), "v1");
    const std::string sum1 = Version(1).ComputedCheckSum();
    std::string audit = NewAudit();
    EXPECT_TRUE(Has(audit, "Info: tsSiteOverview::Load InitialLoad Started: " + list)) << audit;
    EXPECT_TRUE(Has(audit, "Info: tsSiteParamMapController::Swap trying to switch from '' to '" + sum1 + "'\n"));
    EXPECT_TRUE(Has(audit, "Info: tsSiteParamMapController::Swap switching from '' to '" + sum1 + "'\n"));
    EXPECT_TRUE(Has(audit, "tsSiteParamMapController::Swap time (sec): "));

    for (int v = 2; v <= 5; ++v) {
        SCOPED_TRACE(v);
        Version(v).WriteTo(list);
        ASSERT_EQ(tsSiteOverview::Load(false, nullptr), 0);
        EXPECT_EQ(ActiveTag(), "v" + std::to_string(v));
        EXPECT_FALSE(krvtest::FileExists(working));
        for (int back = 1; back <= 3; ++back) {
            const int expected = v - back + 1;
            const std::string path = working + ".bak." + std::to_string(back);
            if (expected >= 2) {
                EXPECT_EQ(krvtest::ReadFile(path), Version(expected).Text()) << path;
            } else {
                EXPECT_FALSE(krvtest::FileExists(path)) << path;
            }
        }
        audit = NewAudit();
        EXPECT_TRUE(Has(audit, "Info: tsSiteOverview::Load  Started: " + list)) << audit;
        EXPECT_TRUE(Has(audit, "Info: tsSiteParamMapController::Swap switching from '" +
                                   Version(v - 1).ComputedCheckSum() + "' to '" + Version(v).ComputedCheckSum() + "'"));
    }
    EXPECT_EQ(krvtest::ListDir(backupDir),
              (std::vector<std::string>{"smap.lst.bak.1", "smap.lst.bak.2", "smap.lst.bak.3"}));
}

// A process killed between its copy and the rename leaves its copy behind: the next load that
// makes a copy removes those more than ten minutes old, and keeps a younger one, which may be
// another process's load in progress, and every other file.
TEST_F(SiteLoaderTest, ALoadRemovesCopiesThatEndedProcessesLeft) {
    Version(1).WriteTo(list);
    const std::string old = working + ".copy.Ab12Cd";
    const std::string fresh = working + ".copy.Ef34Gh";
    const std::string other = working + ".copy.notes";
    for (const std::string& path : {old, fresh, other}) krvtest::WriteFile(path, "left\n");
    // Eleven minutes ago, and one minute ago.
    const auto setAge = [](const std::string& path, time_t seconds) {
        const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    setAge(old, 11 * 60);
    setAge(other, 11 * 60);
    setAge(fresh, 60);

    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    EXPECT_EQ(krvtest::ListDir(backupDir),
              (std::vector<std::string>{"smap.lst", "smap.lst.copy.Ef34Gh", "smap.lst.copy.notes"}));
}

TEST_F(SiteLoaderTest, SkipsAnUnchangedListUnlessTold) {
    Version(1).WriteTo(list);
    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    NewAudit();
    ASSERT_EQ(tsSiteOverview::Load(false, nullptr), 0);
    std::string audit = NewAudit();
    EXPECT_TRUE(
        Has(audit, "Info: tsSiteOverview::Load  IsSameCheckSum: File is the same checksum as the current one " + list))
        << audit;
    EXPECT_FALSE(Has(audit, "Swap"));
    // Nothing rotated: the working copy is still there, and the other map is still empty.
    EXPECT_TRUE(krvtest::FileExists(working));
    EXPECT_FALSE(krvtest::FileExists(working + ".bak.1"));
    EXPECT_EQ(tsSiteParamMapController::GetInactiveCheckSum(), "");

    Init(true, true);
    ASSERT_EQ(tsSiteOverview::Load(false, nullptr), 0);
    audit = NewAudit();
    EXPECT_FALSE(Has(audit, "IsSameCheckSum"));
    const std::string sum = Version(1).ComputedCheckSum();
    EXPECT_TRUE(Has(audit, "Swap switching from '" + sum + "' to '" + sum + "'")) << audit;
    EXPECT_TRUE(krvtest::FileExists(working + ".bak.1"));
}

TEST_F(SiteLoaderTest, WithoutTheStatusCheckReadsAndSwapsEveryTimeAndChecksAfterTheRead) {
    Init(false, false);
    Version(1).WriteTo(list);
    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    ASSERT_EQ(tsSiteOverview::Load(false, nullptr), 0);
    const std::string sum = Version(1).ComputedCheckSum();
    EXPECT_EQ(tsSiteParamMapController::GetActiveCheckSum(), sum);
    EXPECT_EQ(tsSiteParamMapController::GetInactiveCheckSum(), sum);
    EXPECT_FALSE(Has(NewAudit(), "IsSameCheckSum"));

    // A list that fails its check after the read is not swapped in.
    krvtest::SiteList bad = Version(2);
    bad.checkSum = sum;
    bad.WriteTo(list);
    EXPECT_EQ(tsSiteOverview::Load(false, nullptr), 4504);
    EXPECT_EQ(ActiveTag(), "v1");
    EXPECT_TRUE(
        Has(NewAudit(), "Error: tsSiteOverview::Load  reader.CheckFile Failed: " + list + ": Invalid Checksum"));

    // A step that fails reports the mode, the list and its code.
    krvtest::WriteFile(list, "krv9,t9\r\n" + Version(3).Text());
    EXPECT_EQ(tsSiteOverview::Load(false, nullptr), 4508);
    EXPECT_TRUE(Has(NewAudit(), "Error: tsSiteOverview::Load  Read Failed:  " + list + ": 4508\n"));
    EXPECT_EQ(ActiveTag(), "v1");
}

TEST_F(SiteLoaderTest, ListsThatFailTheirChecksChangeNothing) {
    Version(1).WriteTo(list);
    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    Version(2).WriteTo(list);
    ASSERT_EQ(tsSiteOverview::Load(false, nullptr), 0);
    const std::string backup = krvtest::ReadFile(working + ".bak.1");
    NewAudit();

    struct Case {
        const char* name;
        krvtest::SiteList list;
        std::int32_t code;
        const char* text;
    };
    krvtest::SiteList wrongSum = Version(3);
    wrongSum.checkSum = Version(1).ComputedCheckSum();
    krvtest::SiteList noSum = Version(3);
    noSum.withCheckSum = false;
    krvtest::SiteList wrongCount = Version(3);
    wrongCount.lineCount = "4";
    const Case cases[] = {
        {"wrong checksum", wrongSum, 4504, "Invalid Checksum"},
        {"no checksum", noSum, 4503, "No Checksum"},
        {"wrong line count", wrongCount, 4505, "Wrong Length"},
        {"no data line", Version(3, 0), 4502, "Empty File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.list.WriteTo(list);
        EXPECT_EQ(tsSiteOverview::Load(false, nullptr), c.code);
        const std::string audit = NewAudit();
        EXPECT_TRUE(Has(audit, "Error: tsSiteOverview::Load  reader.CheckFile Failed: " + list + ": " + c.text + "\n"))
            << audit;
        EXPECT_EQ(ActiveTag(), "v2");
        EXPECT_EQ(krvtest::ReadFile(working + ".bak.1"), backup);
        EXPECT_FALSE(krvtest::FileExists(working + ".bak.3"));
    }
}

TEST_F(SiteLoaderTest, FallsBackToTheNewestBackup) {
    EXPECT_EQ(tsSiteOverview::LoadBackup(), 4500);
    krvtest::WriteFile(working + ".bak.1", Version(7).Text());
    krvtest::SiteList bad = Version(1);
    bad.checkSum = "0123";
    bad.WriteTo(list);
    EXPECT_EQ(tsSiteOverview::Load(true, nullptr), 4504);
    EXPECT_TRUE(Has(NewAudit(),
                    "Error: tsSiteOverview::Load InitialLoad reader.CheckFile Failed: " + list + ": Invalid Checksum"));
    EXPECT_FALSE(Listed("krv0"));
    EXPECT_EQ(tsSiteOverview::LoadBackup(), 0);
    EXPECT_EQ(ActiveTag(), "v7");
}

TEST_F(SiteLoaderTest, ReportsAMissingListAndCreatesTheBackupDirectory) {
    EXPECT_EQ(tsSiteOverview::Load(true, nullptr), -1);
    EXPECT_TRUE(Has(NewAudit(), "Error: tsSiteOverview::Load InitialLoad CopyCurrent Failed: " + list + "\n"));
    EXPECT_TRUE(krvtest::FileExists(backupDir));

    // A backup directory that cannot be made: a file stands in its way.
    krvtest::WriteFile(dir / "file", "x");
    tsSiteOverview::Init(list, dir / "file/sub", true, false, 0, false);
    Version(1).WriteTo(list);
    EXPECT_EQ(tsSiteOverview::Load(true, nullptr), 1);
    EXPECT_TRUE(Has(NewAudit(), "Error: tsSiteOverview::Load InitialLoad CheckDirectory Failed: " + dir / "file/sub"));
}

TEST_F(SiteLoaderTest, SaysAtEveryReloadThatTheListCouldNotBeCopied) {
    Version(1).WriteTo(list);
    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    // A socket in place of the list: it exists, but nobody (not even root) can open it.
    ASSERT_EQ(::unlink(list.c_str()), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(list.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, list.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    NewAudit();
    for (int reload = 0; reload < 2; ++reload) {
        SCOPED_TRACE(reload);
        // The older working copy is still read, so the collector keeps serving it...
        EXPECT_EQ(tsSiteOverview::Load(false, nullptr), 0);
        EXPECT_EQ(ActiveTag(), "v1");
        // ...but the failed copy is said every time.
        const std::string audit = NewAudit();
        EXPECT_TRUE(Has(audit, "Error: tsSiteOverview::Load  CopyCurrent Failed: " + list + "\n")) << audit;
        EXPECT_TRUE(Has(audit, "IsSameCheckSum"));
    }
    ::close(sock);
}

TEST_F(SiteLoaderTest, ReportsACaughtExceptionWithItsNumber) {
    krvtest::SiteList list5000;
    list5000.fields = "krvid,tagid";
    list5000.lines = {"krv1,t1", "krv2," + std::string(5000, 't')};
    list5000.WriteTo(list);
    EXPECT_EQ(tsSiteOverview::Load(true, nullptr), 1000);
    const std::string audit = NewAudit();
    EXPECT_TRUE(Has(
        audit, "Error: tsSiteOverview::Load InitialLoad Failed:  " + list + ": 1000: Exceeded an internal buffer size"))
        << audit;
    EXPECT_FALSE(Listed("krv1"));

    // The backup load says it too.
    krvtest::WriteFile(working + ".bak.1", list5000.Text());
    EXPECT_EQ(tsSiteOverview::LoadBackup(), 1000);
    const std::string backupAudit = NewAudit();
    EXPECT_TRUE(Has(backupAudit, "Error: tsSiteOverview::LoadBackup Failed:  " + working +
                                     ".bak.1: 1000: Exceeded an internal buffer size"))
        << backupAudit;
}

TEST_F(SiteLoaderTest, AStoppedReloadEndsQuietly) {
    Version(1).WriteTo(list);
    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    NewAudit();
    struct Stop {
        static bool Now() { return true; }
    };
    for (const bool checkStatus : {true, false}) {
        SCOPED_TRACE(checkStatus);
        Init(checkStatus, true);
        Version(2, 250).WriteTo(list);
        EXPECT_EQ(tsSiteOverview::Load(false, &Stop::Now), 4510);
        EXPECT_FALSE(Has(NewAudit(), "Error"));
        EXPECT_EQ(ActiveTag(), "v1");
        EXPECT_FALSE(krvtest::FileExists(working + ".bak.1"));
    }
}

// httpd's children start at once, each loading the same list into the same folder under its
// own process's lock. Every one of them must read the whole list (a copy another process
// truncates or rewrites under a reader reads as "Empty File" or "Invalid Checksum"), and the
// working copy left behind is a whole list, with no copy of a single load left over.
TEST_F(SiteLoaderTest, ProcessesLoadingAtOnceEachReadTheWholeList) {
    constexpr int kProcesses = 12;
    constexpr int kRounds = 6;
    const krvtest::SiteList sites = Version(1, 1000);
    sites.WriteTo(list);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // The processes wait at a pipe, so that their loads begin together.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> loaders;
        for (int p = 0; p < kProcesses; ++p) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(gate[1]);
                char byte;
                (void)!::read(gate[0], &byte, 1);
                const std::int32_t rc = tsSiteOverview::Load(true, nullptr);
                ::_exit(rc != 0 ? 1 : tsSiteParamMapController::GetActiveRowCount() != 1000 ? 2 : 0);
            }
            loaders.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        int failed = 0;
        for (const pid_t pid : loaders) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
        }
        EXPECT_EQ(failed, 0) << NewAudit();
        EXPECT_EQ(krvtest::ListDir(backupDir), std::vector<std::string>{"smap.lst"});
        EXPECT_EQ(krvtest::ReadFile(working), sites.Text());
    }
}
