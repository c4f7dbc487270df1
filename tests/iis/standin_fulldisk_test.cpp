// The collector inside the stand-in server when its log disk fills up: the log folder is a
// small tmpfs of its own, filled while clients send hits. Every hit is still answered; a hit
// whose line cannot be written is counted as not logged (never as logged), the failure is
// reported once and then as a count rather than once per hit, and once space is freed every
// hit is logged again. What the hit-count files say adds up with what the log files hold.
//
// Mounting needs root and the right to mount in the container; without them the test skips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "IisStandIn.h"
#include "LogLines.h"
#include "SmallDisk.h"
#include "TempDir.h"

namespace {

using krvtest::Occurrences;

const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n"
                                "[logserver]\ntrackhitcount = true\nwritebuffersize = 4096\n"
                                "logelementcount = 1\n"
                                "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"));

// Sends tracked hits for pages "/<phase>-<n>.htm" from a few connections; gives how many were
// answered 200.
int SendHits(std::uint16_t port, const std::string& cookie, const std::string& phase, int count) {
    constexpr int kClients = 4;
    std::vector<int> answered(kClients, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            krvtest::HttpClient client(port);
            for (int n = c; n < count; n += kClients) {
                const std::string page = "/" + phase + "-" + std::to_string(n) + ".htm";
                if (client.Get("/krv.gif?krvuri=" + page, {cookie}).status == 200) ++answered[c];
            }
        });
    }
    for (std::thread& t : clients) t.join();
    int sum = 0;
    for (int a : answered) sum += a;
    return sum;
}

TEST(CollectorOnAFullDisk, LostHitsAreCountedAsNotLoggedAndReportedAtABoundedRate) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
    const std::string webLog = krvtest::ConfiguredRoot::RootPath() + "/weblog";
    krvtest::SmallDisk disk(webLog, "256k");
    if (!disk.IsMounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);

    krvtest::TempDir content;
    krvtest::WriteFile(content / "qz_krv.gif", "GIF89a-content");
    krvtest::IisStandIn::Options options;
    options.filterPath = KRV_IIS_FILTER_PATH;
    options.contentDir = content.Path();
    options.recordServed = false;
    krvtest::IisStandIn server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    std::string cookie;
    {
        krvtest::HttpClient client(server.Port());
        const krvtest::HttpResponse first = client.Get("/krv.gif?krvuri=/cookie.htm");
        ASSERT_NE(first.Header("Set-Cookie"), nullptr);
        cookie = "Cookie: " + first.Header("Set-Cookie")->substr(0, first.Header("Set-Cookie")->find(';'));
    }

    constexpr int kBefore = 20;
    constexpr int kFull = 400;
    constexpr int kAfter = 60;
    EXPECT_EQ(SendHits(server.Port(), cookie, "before", kBefore), kBefore);
    disk.Fill();
    EXPECT_EQ(SendHits(server.Port(), cookie, "full", kFull), kFull) << "a hit was not answered on a full disk";
    disk.Free();
    EXPECT_EQ(SendHits(server.Port(), cookie, "after", kAfter), kAfter);
    server.Stop();

    long logged[3] = {0, 0, 0};
    for (const std::string& line : krvtest::LogFileLines(webLog)) {
        if (line.find(" /before-") != std::string::npos) ++logged[0];
        if (line.find(" /full-") != std::string::npos) ++logged[1];
        if (line.find(" /after-") != std::string::npos) ++logged[2];
    }
    EXPECT_EQ(logged[0], kBefore);
    EXPECT_LT(logged[1], kFull) << "the disk never filled";
    EXPECT_EQ(logged[2], kAfter) << "every hit after space came back is logged";
    const long lost = kFull - logged[1];

    // The hit counts say what the files hold: logged hits are in them, the others are counted
    // apart.
    EXPECT_EQ(krvtest::ConfiguredRoot::HitCount("0"), logged[0] + logged[1] + logged[2]);
    EXPECT_EQ(krvtest::ConfiguredRoot::HitCount("1000000"), lost);

    // One report of the failure, and one of its end with the count, not one per hit.
    const std::string audit = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
    EXPECT_EQ(Occurrences(audit, "HttpFilterProc(SendResponse)"), 0u) << audit.substr(0, 4000);
    EXPECT_GE(Occurrences(audit, "Out of disk space"), 1u) << audit.substr(0, 4000);
    EXPECT_LE(Occurrences(audit, "Out of disk space"), 3u) << audit.substr(0, 4000);
    EXPECT_NE(audit.find("Write Resumed -- " + std::to_string(lost) + " hits not logged in all"), std::string::npos)
        << audit.substr(0, 4000);
}

}  // namespace
