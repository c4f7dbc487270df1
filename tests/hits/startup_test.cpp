// The collector's start-up and shut-down: the controller pool's handle limit and header, the
// threads of a full and of a light start, the renaming of busy files an earlier run left, the
// site list at start-up, and the shut-down of the whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CollectorEnv.h"
#include "FakeRequestData.h"
#include "HitRoad.h"
#include "SiteListFile.h"
#include "Thrown.h"
#include "vrxHeartBeat.h"
#include "vrxHitCountControllerPool.h"
#include "vrxHitCountHeartBeat.h"
#include "vrxHitSettings.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogHelper.h"
#include "vrxSiteMapHeartBeat.h"
#include "vrxStringBuffer.h"

using collectortest::CollectorRoot;
using collectortest::Count;
using krvtest::FileExists;
using krvtest::ReadFile;
using krvtest::WriteFile;

namespace {

constexpr time_t kHitTime = 1084781350;  // 2004-05-17 08:09:10 UTC

}  // namespace

TEST(StartUp, HandleLimitFollowsTheHostedModelAndSplitLogs) {
    struct Case {
        const char* config;
        std::int32_t limit;
    } cases[] = {
        {"maxhandlecount = 7\n", 1},
        {"hostedmodel = true\nmaxhandlecount = 7\n", 1},
        {"hostedmodel = true\nsplitlogs = true\nmaxhandlecount = 7\n", 7},
        {"splitlogs = true\nmaxhandlecount = 7\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        CollectorRoot root(c.config);
        vrxLogHelper::StartUp(false, true);
        EXPECT_TRUE(vrxLogFileControllerPool::IsInitialized());
        EXPECT_EQ(vrxLogFileControllerPool::GetMaxHandleCount(), c.limit);
        vrxLogHelper::ShutDown(false, false);
    }
}

TEST(StartUp, FullStartRunsTheLogHeartBeatAndLeavesBusyFilesOutsideTheHostedServiceModel) {
    CollectorRoot root("");
    WriteFile(root.Path("weblog/ex040517.krvbusy"), "old lines\r\n");
    vrxLogHelper::StartUp(true, false);
    EXPECT_TRUE(vrxHeartBeat::IsStarted());
    EXPECT_FALSE(vrxHitCountHeartBeat::IsStarted());
    EXPECT_FALSE(vrxHitCountControllerPool::IsInitialized());
    EXPECT_EQ(vrxLogFileControllerPool::GetMaxHandleCount(), 1);
    EXPECT_TRUE(FileExists(root.Path("weblog/ex040517.krvbusy")));

    vrxLogHelper::ShutDown(true, false);
    EXPECT_FALSE(vrxHeartBeat::IsStarted());
    EXPECT_FALSE(vrxLogFileControllerPool::IsInitialized());
    vrxLogHelper::ShutDown(true, false);  // a second full shut-down changes nothing
    EXPECT_FALSE(vrxLogFileControllerPool::IsInitialized());
}

TEST(StartUp, LightStartStartsNoThreadCountsNothingAndTouchesNoBusyFile) {
    CollectorRoot root("trackhitcount = true\nhostedmodel = true\n[servicemodel]\nservicemodel = true\n");
    WriteFile(root.Path("weblog/a.krvbusy"), "x");
    WriteFile(root.Path("weblog/empty.krvbusy"), "");
    WriteFile(root.Path("hc/h_2004_05_17_00000.hclfbusy"), "x");
    vrxLogHelper::StartUp(true, true);
    EXPECT_TRUE(vrxLogFileControllerPool::IsInitialized());
    EXPECT_FALSE(vrxHeartBeat::IsStarted());
    EXPECT_FALSE(vrxHitCountHeartBeat::IsStarted());
    EXPECT_FALSE(vrxHitCountControllerPool::IsInitialized());
    EXPECT_EQ(root.Files("weblog"), (std::vector<std::string>{"a.krvbusy", "empty.krvbusy"}));
    EXPECT_EQ(root.Files("hc"), (std::vector<std::string>{"h_2004_05_17_00000.hclfbusy"}));
    vrxLogHelper::ShutDown(false, false);
}

TEST(StartUp, FullStartCountsHitsAndRenamesBusyHitCountFiles) {
    CollectorRoot root("trackhitcount = true\n");
    WriteFile(root.Path("hc/h_2004_05_17_00001.hclfbusy"), "1,2,3\r\n");
    WriteFile(root.Path("hc/h_2004_05_17_00002.hclfbusy"), "");
    vrxLogHelper::StartUp(true, false);
    EXPECT_TRUE(vrxHitCountHeartBeat::IsStarted());
    EXPECT_TRUE(vrxHitCountControllerPool::IsInitialized());
    EXPECT_EQ(root.Files("hc"), (std::vector<std::string>{"h_2004_05_17_00001.hclf"}));
    EXPECT_EQ(root.Read("hc/h_2004_05_17_00001.hclf"), "1,2,3\r\n");

    vrxLogHelper::ShutDown(true, false);
    EXPECT_FALSE(vrxHitCountHeartBeat::IsStarted());
    EXPECT_FALSE(vrxHitCountControllerPool::IsInitialized());
}

TEST(StartUp, BusyLogFilesOfTheStandardAndRealtimeLogsGetTheirFinalNames) {
    CollectorRoot root("hostedmodel = true\n[servicemodel]\nservicemodel = true\n");
    WriteFile(root.Path("weblog/data.krvbusy"), "lines\r\n");
    WriteFile(root.Path("weblog/empty.krvbusy"), "");
    WriteFile(root.Path("weblog/taken.krvbusy"), "newer\r\n");
    WriteFile(root.Path("weblog/taken.log"), "older\r\n");
    WriteFile(root.Path("weblog/hollow.krvbusy"), "kept\r\n");
    WriteFile(root.Path("weblog/hollow.log"), "");
    WriteFile(root.Path("realtime/rt.krvbusy"), "rt\r\n");
    WriteFile(root.Path("shortlag/sl.krvbusy"), "sl\r\n");
    vrxLogHelper::StartUp(false, false);

    EXPECT_EQ(root.Files("weblog"), (std::vector<std::string>{"data.log", "hollow.log", "taken.krvbusy", "taken.log"}));
    EXPECT_EQ(root.Read("weblog/data.log"), "lines\r\n");
    EXPECT_EQ(root.Read("weblog/hollow.log"), "kept\r\n");
    // A log that holds data under the final name is never overwritten.
    EXPECT_EQ(root.Read("weblog/taken.log"), "older\r\n");
    EXPECT_EQ(root.Read("weblog/taken.krvbusy"), "newer\r\n");
    EXPECT_EQ(Count(root.Audit(), "Unable to rename temporary logfile " + root.Path("weblog/taken.krvbusy") + " to " +
                                      root.Path("weblog/taken.log") + "."),
              1u);
    EXPECT_EQ(root.Files("realtime"), (std::vector<std::string>{"rt.log"}));
    // Short-lag files keep their busy names.
    EXPECT_EQ(root.Files("shortlag"), (std::vector<std::string>{"sl.krvbusy"}));
    vrxLogHelper::ShutDown(false, false);
}

TEST(StartUp, AFailedSiteListStopsTheThreadsAlreadyStarted) {
    CollectorRoot root(
        "trackhitcount = true\nhostedmodel = true\n[servicemodel]\nservicemodel = true\n"
        "sitemapenabled = true\nsitemapfullpath = @/missing/smap.txt\nsitemapbackupdir = @/smapbak\n");
    const whException e = krvtest::Thrown([] { vrxLogHelper::StartUp(true, false); });
    EXPECT_EQ(e.GetMessageNumber(), 1000);
    EXPECT_EQ(e.GetMessage(), "Failed to load the SiteMap file.");
    EXPECT_EQ(e.GetClassName(), "vrxLogHelper");
    EXPECT_EQ(e.GetMethodName(), "StartUp()");
    EXPECT_FALSE(vrxHeartBeat::IsStarted());
    EXPECT_FALSE(vrxHitCountHeartBeat::IsStarted());
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "Failed to load sitemap file: " + root.Path("missing/smap.txt")), 1u);
    EXPECT_EQ(Count(audit, "Failed to load backup sitemap file."), 1u);
    // A full start that fails serves nothing, so it promises no attempt from requests.
    EXPECT_EQ(Count(audit, "could not be loaded"), 0u);
    EXPECT_FALSE(vrxLogHelper::IsSiteListMissing());

    // A light start starts nothing either, but serves on without its list: it returns, having
    // said the missing list once, and leaves nothing for its host to report.
    vrxLogHelper::ShutDown(false, false);
    EXPECT_NO_THROW(vrxLogHelper::StartUp(true, true));
    EXPECT_FALSE(vrxHeartBeat::IsStarted());
    EXPECT_TRUE(vrxLogHelper::IsSiteListMissing());
    EXPECT_EQ(Count(root.Audit(), "could not be loaded"), 1u);
}

TEST(StartUp, EveryNewLogFileIsDatedByTheWriteThatOpensIt) {
    CollectorRoot root("[logrotation]\nrotationperiod = daily\ngmtrotation = true\n");
    vrxLogHelper::StartUp(false, true);
    const std::string header = vrxLogFileController::GetLogFileHeader();
    const std::string line = "2004-05-17 08:09:10 line\r\n";
    vrxLogFileControllerPool::Write("NonHosted", kHitTime, line.data(), static_cast<std::uint32_t>(line.size()),
                                    kHitTime, 2);
    vrxLogFileControllerPool::Write("NonHosted", kHitTime + 86400, line.data(), static_cast<std::uint32_t>(line.size()),
                                    kHitTime + 86400, 2);
    vrxLogHelper::ShutDown(false, false);

    const std::vector<std::string> files = root.Files("weblog");
    ASSERT_EQ(files.size(), 2u);
    const std::string first = root.Read("weblog/" + files[0]);
    const std::string second = root.Read("weblog/" + files[1]);
    EXPECT_NE(first.find("\r\n#Date: 2004-05-17 08:09:10\r\n"), std::string::npos) << first;
    EXPECT_NE(second.find("\r\n#Date: 2004-05-18 08:09:10\r\n"), std::string::npos) << second;
    // Only the date differs from the header built at start-up.
    ASSERT_EQ(first.size(), header.size() + line.size());
    const std::size_t date = header.find("#Date: ") + 7;
    EXPECT_EQ(first.substr(0, date), header.substr(0, date));
    EXPECT_EQ(first.substr(date + 19, header.size() - date - 19), header.substr(date + 19));
}

TEST(StartUp, HeaderNamesTheSwitchedOnFields) {
    {
        CollectorRoot root("");
        vrxLogHelper::StartUp(false, true);
        const std::string header = vrxLogFileController::GetLogFileHeader();
        const std::size_t date = header.find("#Date: ") + 7;
        EXPECT_EQ(header.substr(0, date),
                  "#Remark: KRV-p\r\n#Software: Calderwyn Glimmerpath Data Collector V7.0\r\n#Version: 1.0\r\n"
                  "#Date: ");
        EXPECT_EQ(header.substr(date + 19),
                  "\r\n#Fields: date time c-ip cs-username cs-host cs-method cs-uri-stem cs-uri-query sc-status "
                  "sc-bytes cs-version cs(User-Agent) cs(Cookie) cs(Referer) \r\n");
        vrxLogHelper::ShutDown(false, false);
    }
    {
        CollectorRoot root("hostedmodel = true\n[logfields]\nlogcookie = false\nLOGBYTESSENT = 0\nlogdate = false\n");
        vrxLogHelper::StartUp(false, true);
        const std::string header = vrxLogFileController::GetLogFileHeader();
        EXPECT_EQ(header.substr(header.find("#Fields:")),
                  "#Fields: time c-ip cs-username cs-host cs-method cs-uri-stem cs-uri-query sc-status "
                  "cs-version cs(User-Agent) cs(Referer) krv-id \r\n");
        vrxLogHelper::ShutDown(false, false);
    }
}

TEST(StartUp, ASiteListThatFailsItsChecksFallsBackToItsBackup) {
    CollectorRoot root(
        "hostedmodel = true\n[servicemodel]\nservicemodel = true\nsitemapenabled = true\n"
        "sitemapfullpath = @/sites/smap.txt\nsitemapbackupdir = @/smapbak\n");
    krvtest::SiteList good;
    good.lines = {"krv1,backup,0,,,1"};
    krvtest::WriteFile(root.Path("smapbak/smap.lst.bak.1"), good.Text());
    krvtest::SiteList bad;
    bad.lines = {"krv1,current,0,,,1"};
    bad.checkSum = "0123";
    bad.WriteTo(root.Path("sites/smap.txt"));

    vrxLogHelper::StartUp(true, false);
    EXPECT_TRUE(vrxSiteMapHeartBeat::IsStarted());
    vrxHitSettings settings;
    ASSERT_TRUE(settings.IsInSiteMap("krv1"));
    EXPECT_EQ(std::string(settings.GetTagId().GetText()), "backup");
    EXPECT_EQ(Count(root.Audit(), "Failed to load sitemap file: " + root.Path("sites/smap.txt") +
                                      "\nUsing backup from directory: " + root.Path("smapbak")),
              1u);
    EXPECT_EQ(Count(root.Audit(), "Failed to load backup sitemap file."), 0u);

    // The full shut-down stops the site-map heartbeat too.
    vrxLogHelper::ShutDown(true, false);
    EXPECT_FALSE(vrxSiteMapHeartBeat::IsStarted());
    EXPECT_FALSE(vrxHeartBeat::IsStarted());
}

namespace {

std::mutex g_hostLock;
std::vector<std::pair<int, std::string>> g_hostLines;  // guarded by g_hostLock

void HostReport(int level, const char* text) {
    std::lock_guard<std::mutex> guard(g_hostLock);
    g_hostLines.emplace_back(level, text);
}

// Whether the process's requests find the site: the request stage that validates a hit.
bool HitIsListed(const std::string& siteId) {
    krvtest::FakeRequestData record;
    record.uriStem = record.origUriStem = "/" + siteId + "/krv.gif";
    record.uriQuery = record.origUriQuery = "krvuri=/page";
    record.clientIP = "10.1.2.3";
    vrxHitSettings settings;
    try {
        vrxLogHelper::Initialize(record);
        vrxLogHelper::Initialize(record, settings, false);
    } catch (const whException& e) {
        ADD_FAILURE() << e.GetMessage() << " " << e.GetClassName() << "::" << e.GetMethodName();
    }
    return settings.GetInSiteMap();
}

// A site ID as the generators write one.
std::string SiteId() {
    return hitroad::MakeId("0123456789abcdefghijkl");
}

// The hosted model with the site list at root/sites/smap.txt, its backups in root/smapbak/.
const char* const kHostedListConfig =
    "hostedmodel = true\nlogelementcount = 1\n[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\n"
    "[servicemodel]\nservicemodel = true\nsitemapenabled = true\n"
    "sitemapfullpath = @/sites/smap.txt\nsitemapbackupdir = @/smapbak\n";

}  // namespace

// A light start (an httpd child) whose list is missing serves on without it; its requests try
// the list again at most once a second, never waiting, and log again as soon as it loads. The
// failure is said once (audit file and the host's own log), and the recovery too.
TEST(StartUp, ALightStartWithoutItsListLoadsItFromItsRequestsOnceASecond) {
    CollectorRoot root(kHostedListConfig);
    g_hostLines.clear();
    vrxLogHelper::SetHostReport(&HostReport);
    const std::string site = SiteId();
    vrxLogHelper::StartUp(true, true);
    EXPECT_TRUE(vrxLogHelper::IsSiteListMissing());
    const auto failed = std::chrono::steady_clock::now();

    // Tried from requests, but not before a second has passed: requests within it go on at
    // once, unlisted, even though the list is back.
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(HitIsListed(site));
    krvtest::SiteList list;
    list.lines = {site + ",tag,0,,,1"};
    list.WriteTo(root.Path("sites/smap.txt"));
    EXPECT_FALSE(HitIsListed(site));
    EXPECT_TRUE(vrxLogHelper::IsSiteListMissing());
    EXPECT_LT(std::chrono::steady_clock::now() - failed, std::chrono::milliseconds(900));

    std::this_thread::sleep_until(failed + std::chrono::milliseconds(1050));
    EXPECT_TRUE(HitIsListed(site));
    EXPECT_FALSE(vrxLogHelper::IsSiteListMissing());

    const std::string audit = root.Audit();
    const std::string notLoaded = "The site list " + root.Path("sites/smap.txt") +
                                  " could not be loaded (code -1: the list does not exist), nor its newest backup";
    EXPECT_EQ(Count(audit, notLoaded), 1u) << audit;
    EXPECT_EQ(
        Count(audit, "The site list " + root.Path("sites/smap.txt") + " is loaded: this process logs hits again."), 1u)
        << audit;
    std::lock_guard<std::mutex> guard(g_hostLock);
    ASSERT_EQ(g_hostLines.size(), 2u);
    EXPECT_EQ(g_hostLines[0].first, 0);
    EXPECT_NE(g_hostLines[0].second.find(notLoaded), std::string::npos) << g_hostLines[0].second;
    EXPECT_EQ(g_hostLines[1].first, 1);
    EXPECT_NE(g_hostLines[1].second.find("is loaded"), std::string::npos) << g_hostLines[1].second;
}

// A host that has waited a second for its start-up says what holds it up: the file it reads, in
// the host's log and the audit file; while that file is the configuration, in the host's log
// alone, since the audit file's place is in it and asking for it would wait for that read.
TEST(StartUp, AStartUpHeldUpSaysWhichFileItReads) {
    CollectorRoot root(kHostedListConfig);
    vrxLogHelper::StartUp(true, true);
    const std::string pid = "(pid " + std::to_string(::getpid()) + ")";
    struct Case {
        bool configuration;
        std::string said;
        std::size_t inAudit;
    } cases[] = {
        {true, "it is held up reading the configuration file " + root.Path("cfg/krv.cfg") + ".", 0},
        {false, "it is held up at a step other than reading its files.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        {
            std::lock_guard<std::mutex> guard(g_hostLock);
            g_hostLines.clear();
        }
        vrxLogHelper::SetHostReport(&HostReport);
        vrxLogHelper::NoteReadingConfiguration(c.configuration);
        vrxLogHelper::ReportStartUpHeldUp();
        vrxLogHelper::NoteReadingConfiguration(false);
        {
            std::lock_guard<std::mutex> guard(g_hostLock);
            ASSERT_EQ(g_hostLines.size(), 1u);
            EXPECT_EQ(g_hostLines[0].first, 0);
            EXPECT_NE(g_hostLines[0].second.find(c.said), std::string::npos) << g_hostLines[0].second;
            EXPECT_NE(g_hostLines[0].second.find(pid), std::string::npos) << g_hostLines[0].second;
        }
        EXPECT_EQ(Count(root.Audit(), c.said), c.inAudit) << root.Audit();
    }
}

// While the list stays missing, a request tries it once a second at most, and the report comes
// once, then at most once a minute: a few attempts add nothing to the audit file.
TEST(StartUp, AListThatStaysMissingIsSaidOnce) {
    CollectorRoot root(kHostedListConfig);
    vrxLogHelper::StartUp(true, true);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        for (int i = 0; i < 10; ++i) EXPECT_FALSE(HitIsListed(SiteId()));
    }
    EXPECT_TRUE(vrxLogHelper::IsSiteListMissing());
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "could not be loaded (code -1"), 1u) << audit;
    // The start-up's own steps are said as before; the requests' attempts say none.
    EXPECT_EQ(Count(audit, "CopyCurrent Failed"), 1u) << audit;
    EXPECT_EQ(Count(audit, "Failed to load backup sitemap file."), 1u) << audit;
}

namespace {

// The inode of a file, or 0 when there is none.
ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A list that is there but bad stays bad while nobody touches it: the attempts of the requests
// do not read it again (each read makes a copy that becomes the working copy "smap.lst", a new
// file), and a list that is fixed is loaded within about a second.
TEST(StartUp, ABadListLeftInPlaceIsNotReadAgainUntilItChanges) {
    CollectorRoot root(kHostedListConfig);
    const std::string site = SiteId();
    krvtest::SiteList bad;
    bad.lines = {site + ",tag,0,,,1"};
    bad.checkSum = "0123";
    bad.WriteTo(root.Path("sites/smap.txt"));
    vrxLogHelper::StartUp(true, true);
    ASSERT_TRUE(vrxLogHelper::IsSiteListMissing());
    const std::string working = root.Path("smapbak/smap.lst");
    const ino_t read = InodeOf(working);
    ASSERT_NE(read, 0u);

    for (int attempt = 0; attempt < 2; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(HitIsListed(site));
        EXPECT_EQ(InodeOf(working), read) << "attempt " << attempt << " read the unchanged list again";
    }
    EXPECT_EQ(root.Files("smapbak"), (std::vector<std::string>{"smap.lst"}));

    // Fixed: the next attempt reads it, on whichever of the requests' threads claims it.
    krvtest::SiteList good;
    good.lines = bad.lines;
    good.WriteTo(root.Path("sites/smap.txt"));
    const auto fixed = std::chrono::steady_clock::now();
    std::vector<std::thread> requests;
    for (int t = 0; t < 4; ++t) {
        requests.emplace_back([&] {
            while (!HitIsListed(site) && std::chrono::steady_clock::now() - fixed < std::chrono::milliseconds(1500)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    for (std::thread& t : requests) t.join();
    EXPECT_FALSE(vrxLogHelper::IsSiteListMissing()) << "not loaded 1.5 s after it was fixed";
    EXPECT_NE(InodeOf(working), read);
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "could not be loaded (code 4504"), 1u) << audit;
    EXPECT_EQ(Count(audit, "is loaded: this process logs hits again."), 1u) << audit;
}

// A bad list mended in place with its size and modification time kept (as "cp -p" over it
// does): only its change time tells it from the bad one, and the next attempt reads it.
TEST(StartUp, AListMendedInPlaceWithItsTimesKeptIsReadAgain) {
    CollectorRoot root(kHostedListConfig);
    const std::string site = SiteId();
    const std::string path = root.Path("sites/smap.txt");
    krvtest::SiteList good;
    good.lines = {site + ",tag,0,,,1"};
    krvtest::SiteList bad = good;
    bad.checkSum = good.ComputedCheckSum();
    bad.checkSum[0] = bad.checkSum[0] == '0' ? '1' : '0';
    bad.WriteTo(path);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    vrxLogHelper::StartUp(true, true);
    ASSERT_TRUE(vrxLogHelper::IsSiteListMissing());

    std::this_thread::sleep_for(std::chrono::milliseconds(1050));  // the attempt is due, the change time moves on
    WriteFile(path, good.Text());
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    EXPECT_TRUE(HitIsListed(site));
    EXPECT_FALSE(vrxLogHelper::IsSiteListMissing());
}

namespace {

// Puts a socket at path: it exists, but nobody, not even root, can open it (it is refused as "Not
// a regular file: a FIFO, a socket or a device"). Gives the socket's descriptor.
int SocketAt(const std::string& path) {
    ::unlink(path.c_str());
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (sock < 0 || path.size() >= sizeof address.sun_path) return -1;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return sock;
}

// The host's lines of a light start made by the user nobody, in a child process, and a word when
// the child failed.
int g_childReport = -1;
void ChildHostReport(int, const char* text) {
    (void)!::write(g_childReport, text, std::strlen(text));
}
std::string LightStartAsNobody() {
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        g_childReport = pipe[1];
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        vrxLogHelper::SetHostReport(&ChildHostReport);
        try {
            vrxLogHelper::StartUp(true, true);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (the child failed)";
    return text;
}

}  // namespace

// A list that cannot be opened says why: the code 4500 with the system's reason, and the same for
// a newest backup that cannot be opened. An earlier list that failed its checks left its working
// copy, which the load reads when the list cannot be copied: its failure is not the list's.
TEST(StartUp, AListThatCannotBeOpenedSaysWhy) {
    struct Case {
        const char* name;
        const char* earlierList;  // the list an earlier start loaded, or null
        bool unreadableByNobody;  // else a socket stands in place of the list
        const char* reason;
        bool full = false;  // the IIS filter's start, which does not start without a list
    };
    const Case cases[] = {
        {"a socket, no working copy", nullptr, false, "Not a regular file: a FIFO, a socket or a device"},
        {"a socket after a list of no data line", "#Fields: krvid\n#LineCount: 0\n", false,
         "Not a regular file: a FIFO, a socket or a device"},
        {"a socket, full start", nullptr, false, "Not a regular file: a FIFO, a socket or a device", true},
        {"a list the user nobody cannot read", nullptr, true, "Permission denied"},
        {"a list the user nobody cannot read, after a bad list", "#Fields: krvid\n#LineCount: 0\n", true,
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectorRoot root(kHostedListConfig);
        const std::string list = root.Path("sites/smap.txt");
        krvtest::SiteList good;
        good.lines = {SiteId() + ",tag,0,,,1"};
        if (c.earlierList != nullptr) {
            WriteFile(list, c.earlierList);
            vrxLogHelper::StartUp(true, true);
            collectortest::ForgetState();
            ASSERT_TRUE(FileExists(root.Path("smapbak/smap.lst")));
        }
        const std::string expected = "The site list " + list + (c.full ? " cannot" : " could not") +
                                     " be loaded (code 4500: the list cannot be opened: " + c.reason +
                                     "), nor its newest backup (code 4500: " + root.Path("smapbak/smap.lst.bak.1") +
                                     " cannot be opened: No such file or directory)";
        std::string said;
        int sock = -1;
        if (c.unreadableByNobody) {
            WriteFile(list, good.Text());
            ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
            // Everything else on the way is open to nobody, and the folders it writes are its own.
            for (const char* dir : {"", "/sites", "/cfg"}) ASSERT_EQ(::chmod((root.Root() + dir).c_str(), 0755), 0);
            for (const char* dir : {"log", "smapbak"}) {
                ::mkdir(root.Path(dir).c_str(), 0755);
                ASSERT_EQ(::chown(root.Path(dir).c_str(), 65534, 65534), 0);
            }
            ::unlink(root.Path("log/krv.audit").c_str());
            said = LightStartAsNobody();
        } else {
            WriteFile(list, "");  // makes its folder
            sock = SocketAt(list);
            ASSERT_GE(sock, 0);
            if (c.full) {
                EXPECT_THROW(vrxLogHelper::StartUp(true, false), whException);
            } else {
                vrxLogHelper::StartUp(true, true);
            }
            said = root.Audit();
        }
        EXPECT_EQ(Count(said, expected), 1u) << said;
        if (sock >= 0) ::close(sock);
    }
}
