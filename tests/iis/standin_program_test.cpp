// The stand-in server as the program an operator runs by hand to try the IIS filter: on the
// port given with --port it serves the content folder, the filter logs a returning visitor's
// hit, and the end of its standard input stops it with the files closed; a --port that is no
// port number, or a --content that names no folder, is refused with its name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FreePort.h"
#include "HttpClient.h"
#include "LogLines.h"
#include "TempDir.h"

namespace {

const std::string kProgram = std::string(KRV_BIN_DIR) + "/../tests/iisstandin";

TEST(StandInProgram, ServesOnTheGivenPortAndLogsAHitUntilItsInputEnds) {
    krvtest::TempDir root;
    krvtest::TempDir site;
    krvtest::WriteFile(root / "cfg/krv.cfg",
                       "[auditlog]\ntype = krv\ndebuglevel = 0\n[logserver]\nlogelementcount = 1\n"
                       "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n");
    krvtest::WriteFile(root / "log/.keep", "");
    krvtest::WriteFile(site / "qz_krv.gif", "GIF89a");
    krvtest::WriteFile(site / "index.html", "<html></html>");
    const auto port = static_cast<std::uint16_t>(krvtest::FreeLoopbackPort());
    ASSERT_NE(port, 0);
    const std::string output = root / "output";
    krvtest::ChildProcess standIn(
        {{kProgram, "--content", site.Path(), "--filter", KRV_IIS_FILTER_PATH, "--port", std::to_string(port)},
         {{"QZ_ROOT", root.Path()}},
         true,
         output});
    for (int i = 0; i < 200 && krvtest::ReadFile(output).find("port") == std::string::npos; ++i) ::usleep(25000);
    ASSERT_EQ(krvtest::ReadFile(output), "port " + std::to_string(port) + "\n");

    krvtest::HttpClient client(port);
    EXPECT_EQ(client.Get("/index.html").status, 200);
    const krvtest::HttpResponse first = client.Get("/krv.gif?krvuri=/index.html");
    ASSERT_EQ(first.status, 303);
    const std::string* cookie = first.Header("Set-Cookie");
    ASSERT_NE(cookie, nullptr);
    const krvtest::HttpResponse hit =
        client.Get("/krv.gif?krvuri=/index.html", {"Cookie: " + cookie->substr(0, cookie->find(';'))});
    EXPECT_EQ(hit.status, 200);
    EXPECT_EQ(hit.body, "GIF89a");

    standIn.CloseStdin();
    EXPECT_EQ(standIn.Wait(), 0);
    const std::vector<std::string> lines = krvtest::LogFileLines(root / "weblog");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" /index.html "), std::string::npos) << lines[0];
}

TEST(StandInProgram, RefusesAPortThatIsNoPortNumber) {
    krvtest::TempDir site;
    for (const char* port : {"abc", "0", "65536", "80a"}) {
        const auto [code, out] = krvtest::RunProgram({kProgram, "--content", site.Path(), "--port", port});
        EXPECT_EQ(code, 2) << port;
        EXPECT_NE(out.find(std::string("--port ") + port + " is not a port number"), std::string::npos) << out;
    }
}

// A mistyped content folder would otherwise serve nothing but 404s without a word: the hits
// would never reach the filter's logging road.
TEST(StandInProgram, RefusesAContentPathThatIsNoFolder) {
    krvtest::TempDir site;
    krvtest::WriteFile(site / "qz_krv.gif", "GIF89a");
    const struct {
        std::string path;
        const char* reason;
    } rows[] = {{site / "missing", "No such file or directory"}, {site / "qz_krv.gif", "Not a directory"}};
    for (const auto& row : rows) {
        const auto [code, out] = krvtest::RunProgram({kProgram, "--content", row.path});
        EXPECT_EQ(code, 2) << row.path;
        EXPECT_EQ(out, "iisstandin: --content " + row.path + " is not a folder (" + row.reason + ")\n") << row.path;
    }
}

}  // namespace
