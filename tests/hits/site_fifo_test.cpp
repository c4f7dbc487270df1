// The site list's files where another user can put a FIFO (the backup folder is the web
// server's user's): the list, its working copy and its newest backup, with the list missing or
// unreadable at a start. No load waits on a FIFO: it is refused with its reason and the load
// falls back to its next source. And at debug level 0, a start that serves the sites from an
// older working copy because the list cannot be read says so, with the list's reason and when
// that copy was made.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "BoundedCall.h"
#include "ConfiguredRoot.h"
#include "SiteListFile.h"
#include "TempDir.h"
#include "tsSiteOverview.h"
#include "tsSiteParamMapController.h"
#include "vrxHitSettings.h"

namespace {

// Level 0: only what an operator sees by default reaches the audit file.
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot(
    "[logserver]\nhostedmodel = true\n[servicemodel]\nservicemodel = true\nsitemapenabled = true\n", "0"));

constexpr const char* kRefused = "Not a regular file: a FIFO, a socket or a device";

krvtest::SiteList Version(int v) {
    krvtest::SiteList list;
    for (int i = 0; i < 3; ++i) list.lines.push_back("krv" + std::to_string(i) + ",v" + std::to_string(v) + ",0,,,1");
    return list;
}

std::string ActiveTag() {
    vrxHitSettings s;
    if (!s.IsInSiteMap("krv0")) return "";
    return std::string(s.GetTagId().GetText(), s.GetTagId().GetLength());
}

bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class SiteListFiles : public ::testing::Test {
protected:
    void SetUp() override {
        tsSiteParamMapController::ResetForTesting();
        list = dir / "sites.lst";
        backupDir = dir / "backup";
        working = backupDir + "/smap.lst";
        std::filesystem::create_directories(backupDir);
        tsSiteOverview::Init(list, backupDir, true, false, 0, false);
        auditStart = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath()).size();
    }
    void TearDown() override {
        tsSiteParamMapController::ResetForTesting();
        tsSiteOverview::ResetForTesting();
    }
    std::string NewAudit() {
        const std::string all = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
        const std::string fresh = all.substr(std::min(auditStart, all.size()));
        auditStart = all.size();
        return fresh;
    }

    krvtest::TempDir dir;
    std::string list;
    std::string backupDir;
    std::string working;
    std::size_t auditStart = 0;
};

enum class ListState {
    kFifo,     // a FIFO stands at the list's name
    kMissing,  // nothing does
    kFolder    // a folder does: the list exists but cannot be read
};

struct Case {
    const char* name;
    ListState listState;
    const char* fifo;       // the file of the backup folder that is a FIFO; null: none
    bool validBackup;       // a valid newest backup to fall back to (where it is no FIFO)
    int listCode;           // what the start's load gives
    const char* listWhy;    // in the load's reason
    int backupCode;         // what the fallback to the newest backup gives
    const char* backupWhy;  // in its reason; null: none looked for
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"fifo_at_the_list", ListState::kFifo, nullptr, true, 4500, kRefused, 0, nullptr},
    {"fifo_at_the_working_copy_of_an_unreadable_list", ListState::kFolder, "smap.lst", true, 4500, "Is a directory", 0,
     nullptr},
    {"fifo_at_the_newest_backup_of_a_missing_list", ListState::kMissing, "smap.lst.bak.1", false, -1, nullptr, 4500,
     kRefused},
    {"fifo_at_the_newest_backup_of_an_unreadable_list", ListState::kFolder, "smap.lst.bak.1", false, 4500,
     "Is a directory", 4500, kRefused},
};

class FifoInTheSiteListFiles : public SiteListFiles, public ::testing::WithParamInterface<Case> {};

}  // namespace

// The load runs in a child process with a generous bound: a load that blocks on a FIFO does not
// meet it. The child writes the codes and reasons into a file.
TEST_P(FifoInTheSiteListFiles, TheStartFallsBackWithoutWaiting) {
    const Case& c = GetParam();
    if (c.listState == ListState::kFifo) {
        ASSERT_EQ(::mkfifo(list.c_str(), 0666), 0);
    }
    if (c.listState == ListState::kFolder) std::filesystem::create_directories(list);
    if (c.validBackup) krvtest::WriteFile(working + ".bak.1", Version(7).Text());
    const std::string fifo = c.fifo != nullptr ? backupDir + "/" + c.fifo : "";
    if (!fifo.empty()) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    }

    const std::string results = dir / "results";
    const krvtest::BoundedResult run = krvtest::RunBounded(
        [&] {
            std::string why;
            std::string backupWhy;
            const int listCode = tsSiteOverview::Load(true, nullptr, true, &why);
            const int backupCode = tsSiteOverview::LoadBackup(&backupWhy);
            krvtest::WriteFile(results, std::to_string(listCode) + "\n" + why + "\n" + std::to_string(backupCode) +
                                            "\n" + backupWhy + "\n" + ActiveTag() + "\n");
            return 0;
        },
        dir / "stderr");
    ASSERT_TRUE(run.finished) << "a load blocked on a FIFO\n" << run.err;
    std::vector<std::string> got;
    const std::string text = krvtest::ReadFile(results);
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        got.push_back(text.substr(at, end - at));
    ASSERT_EQ(got.size(), 5u) << text;
    EXPECT_EQ(got[0], std::to_string(c.listCode));
    if (c.listWhy != nullptr) {
        EXPECT_NE(got[1].find(c.listWhy), std::string::npos) << got[1];
    }
    EXPECT_EQ(got[2], std::to_string(c.backupCode));
    if (c.backupWhy != nullptr) {
        EXPECT_NE(got[3].find(c.backupWhy), std::string::npos) << got[3];
        EXPECT_NE(got[3].find(fifo), std::string::npos) << got[3];
    }
    // The backup's sites when it could be read, else none.
    EXPECT_EQ(got[4], c.backupCode == 0 ? "v7" : "");
    if (!fifo.empty()) {
        EXPECT_TRUE(IsFifo(fifo));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, FifoInTheSiteListFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A start whose list cannot be read serves the sites of the working copy that an earlier load
// left: an operator at the default level learns that the sites are not the list's, why, and how
// old they are.
TEST_F(SiteListFiles, AStartServedFromAnOlderWorkingCopySaysSoAtLevelZero) {
    Version(1).WriteTo(list);
    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    // The working copy as a load made it on 4 March 2026 at 05:06:07, local time.
    std::tm made{};
    made.tm_year = 2026 - 1900;
    made.tm_mon = 2;
    made.tm_mday = 4;
    made.tm_hour = 5;
    made.tm_min = 6;
    made.tm_sec = 7;
    made.tm_isdst = -1;
    const timeval times[2] = {{std::mktime(&made), 0}, {std::mktime(&made), 0}};
    ASSERT_EQ(::utimes(working.c_str(), times), 0);

    // The next start finds the list unreadable (a folder in its place).
    ASSERT_EQ(std::remove(list.c_str()), 0);
    std::filesystem::create_directories(list);
    tsSiteParamMapController::ResetForTesting();
    NewAudit();
    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    EXPECT_EQ(ActiveTag(), "v1");
    const std::string audit = NewAudit();
    EXPECT_NE(audit.find("The site list " + list +
                         " (Is a directory) cannot be read: the sites come from its working "
                         "copy " +
                         working + ", made Mar-04-2026 05:06:07."),
              std::string::npos)
        << audit;

    // A list that is read again says nothing of the kind.
    std::filesystem::remove(list);
    Version(2).WriteTo(list);
    ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    EXPECT_EQ(ActiveTag(), "v2");
    EXPECT_EQ(NewAudit().find("working copy"), std::string::npos);
}
