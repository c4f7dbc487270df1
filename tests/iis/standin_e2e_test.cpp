// The whole collector inside the stand-in server, as a browser meets it: a first visit is
// answered with the redirect that sets the visitor cookie and is not logged, the return is
// logged with CR LF, a no-script hit gets "Expires", a 303 of the server's own passes
// untouched, a response without the header notification uses its own request, and under load
// from several connections every line is written once and whole and the hit counts add up;
// TerminateFilter closes every file and no busy file is left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "IisStandIn.h"
#include "TempDir.h"

namespace {

// Every test here runs under this configuration. It turns on hit counting and the P3P policy that
// the tests expect back verbatim. It copies Accept and then Host into the logged parameters, in
// that order, and maps krvuri, krvredirect and krvref to log elements.
const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n"
                                "[logserver]\n"
                                "issuep3p = true\np3p = CP=\"NOI DSP\"\n"
                                "trackhitcount = true\n"
                                "enableheaderparams = true\nheaderparamslist = Accept,Host\n"
                                "logelementcount = 3\n"
                                "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"
                                "[logelementmap1]\nlogelement = KRV_REDIRECT\nparameter = krvredirect\n"
                                "[logelementmap2]\nlogelement = KRV_REFERRER\nparameter = krvref\n"));

// The body of qz_krv.gif in the content folder; a response body equal to it shows that the request
// was served from that file.
constexpr char kContent[] = "GIF89a-content";

// Every file of a directory whose name ends with the extension, read whole.
std::string ReadAll(const std::string& dir, const std::string& extension) {
    // Names are taken in the order ListDir gives them. A name must be longer than the extension
    // and end with it, so "x.hclfbusy" is not read as ".hclf".
    std::string all;
    for (const std::string& name : krvtest::ListDir(dir)) {
        if (name.size() > extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
            all += krvtest::ReadFile(dir + "/" + name);
        }
    }
    return all;
}

// The log lines (not the header lines) written so far, each with its line end.
std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    // Only the weblog folder's ".log" files are read, so files still named busy are left out.
    const std::string all = ReadAll(krvtest::ConfiguredRoot::RootPath() + "/weblog", ".log");
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        // The end is moved past the '\n', so each line keeps its "\r\n". A last line without '\n'
        // runs to the end of the text.
        end = end == std::string::npos ? all.size() : end + 1;
        const std::string line = all.substr(start, end - start);
        // Header lines start with '#'. The line is never empty here because start < all.size().
        if (line[0] != '#') lines.push_back(line);
        start = end;
    }
    return lines;
}

std::vector<std::string> LinesWith(const std::string& marker) {
    // The files are read again on every call, so the result is what was on disk at that moment.
    // That is why the tests stop the server before counting lines.
    std::vector<std::string> found;
    for (const std::string& line : LogLines()) {
        if (line.find(marker) != std::string::npos) found.push_back(line);
    }
    return found;
}

// The sum of the logged-hit totals (id "0") of every hit-count file.
long CountedHits() {
    long total = 0;
    // Each comma-separated line holds the id in its fourth field and the total in its fifth.
    // "1,2,3,0,4,…" therefore adds 4.
    std::istringstream lines(ReadAll(krvtest::ConfiguredRoot::RootPath() + "/log", ".hclf"));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
        if (fields.size() > 4 && fields[3] == "0") total += std::atol(fields[4].c_str());
    }
    return total;
}

std::size_t BusyFiles() {
    // Any name containing "busy" counts, in either folder and with any extension.
    std::size_t busy = 0;
    for (const std::string& dir :
         {krvtest::ConfiguredRoot::RootPath() + "/weblog", krvtest::ConfiguredRoot::RootPath() + "/log"}) {
        for (const std::string& name : krvtest::ListDir(dir)) busy += name.find("busy") != std::string::npos ? 1 : 0;
    }
    return busy;
}

// The cookie a Set-Cookie value sets ("name=value", without its attributes).
std::string CookieOf(const std::string& setCookie) {
    // With no ';' the find gives npos, and the whole value is returned.
    return setCookie.substr(0, setCookie.find(';'));
}

// The server is built only in StartServer, so a test can change options_ after SetUp and before
// starting.
class CollectorInStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        krvtest::WriteFile(content_ / "qz_krv.gif", kContent);
        options_.filterPath = KRV_IIS_FILTER_PATH;
        options_.contentDir = content_.Path();
        // The server answers /moved.gif with its own 303 to /elsewhere.gif, without the filter
        // making that redirect.
        options_.redirects["/moved.gif"] = "/elsewhere.gif";
    }
    void StartServer() {
        server_ = std::make_unique<krvtest::IisStandIn>(options_);
        ASSERT_TRUE(server_->Start()) << server_->Error();
    }
    void TearDown() override {
        // server_ is still null when a test failed or returned before StartServer.
        if (server_) server_->Stop();
    }
    // A visitor cookie the collector issued, got through a first visit's redirect.
    std::string VisitorCookie() {
        // A separate connection is used. An empty result means no Set-Cookie came back, which
        // callers check with ASSERT_FALSE.
        krvtest::HttpClient client(server_->Port());
        const krvtest::HttpResponse first = client.Get("/krv.gif?krvuri=/cookie.htm");
        const std::string* setCookie = first.Header("Set-Cookie");
        return setCookie != nullptr ? CookieOf(*setCookie) : std::string();
    }

    krvtest::TempDir content_;
    krvtest::IisStandIn::Options options_;
    std::unique_ptr<krvtest::IisStandIn> server_;
};

TEST_F(CollectorInStandIn, AFirstVisitIsRedirectedWithItsCookieAndTheReturnIsLogged) {
    StartServer();
    krvtest::HttpClient client(server_->Port());
    const krvtest::HttpResponse first = client.Get("/krv.gif?krvuri=/first.htm&x=1", {"Accept: image/*"});
    EXPECT_EQ(first.status, 303);
    EXPECT_TRUE(first.body.empty());
    ASSERT_NE(first.Header("Location"), nullptr);
    // The redirect puts krvredirect=1 in front of the original query, and x=1 is kept.
    EXPECT_EQ(*first.Header("Location"), "/krv.gif?krvredirect=1&krvuri=/first.htm&x=1");
    ASSERT_NE(first.Header("Content-Length"), nullptr);
    EXPECT_EQ(*first.Header("Content-Length"), "0");
    ASSERT_NE(first.Header("Set-Cookie"), nullptr);
    EXPECT_EQ(first.Header("Set-Cookie")->rfind("CALDERWYN_ID=", 0), 0u) << *first.Header("Set-Cookie");
    ASSERT_NE(first.Header("P3P"), nullptr);
    EXPECT_EQ(*first.Header("P3P"), "CP=\"NOI DSP\"");
    // This is checked while the server runs; the first visit must leave no line for its page.
    EXPECT_TRUE(LinesWith("/first.htm").empty());

    // Only "name=value" is sent back, as a browser would.
    const std::string cookie = CookieOf(*first.Header("Set-Cookie"));
    const krvtest::HttpResponse back = client.Get(*first.Header("Location"), {"Cookie: " + cookie, "Accept: image/*"});
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.body, kContent);
    EXPECT_EQ(back.Header("Set-Cookie"), nullptr);
    ASSERT_NE(back.Header("P3P"), nullptr);
    // Only the no-script image gets Expires (see the next test).
    EXPECT_EQ(back.Header("Expires"), nullptr);
    // Stopping runs TerminateFilter, so the log files are written before ServedRequests and the
    // lines are read.
    server_->Stop();

    const auto served = server_->ServedRequests();
    ASSERT_EQ(served.size(), 2u);
    // The raw status and headers are what the filter handed the server, before the client parsed
    // them.
    EXPECT_EQ(served[0].rawStatus, "303 Object Moved");
    EXPECT_EQ(served[0].sendResponseResult, isapi::SF_STATUS_REQ_FINISHED);
    EXPECT_NE(served[0].rawHeaders.find("\r\nContent-Length: 0\r\n"), std::string::npos) << served[0].rawHeaders;
    // The header block must end with the empty line that closes it.
    EXPECT_EQ(served[0].rawHeaders.substr(served[0].rawHeaders.size() - 4), "\r\n\r\n");

    const std::vector<std::string> lines = LinesWith("/first.htm");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // The cookie's value is what follows its first '='. For "n=abc" the line must hold
    // "QZ.co_d=abc".
    EXPECT_NE(line.find("QZ.co_d=" + cookie.substr(cookie.find('=') + 1)), std::string::npos) << line;
    EXPECT_NE(line.find("QZ.co=Yes"), std::string::npos) << line;
    // The header parameters follow the configured order Accept, Host.
    EXPECT_NE(line.find("QZ.hdr.Accept=image/*&QZ.hdr.Host=127.0.0.1"), std::string::npos) << line;
    EXPECT_NE(line.find(" 127.0.0.1 "), std::string::npos) << line;
}

TEST_F(CollectorInStandIn, ANoScriptHitGetsExpiresAndAServer303PassesUntouched) {
    StartServer();
    const std::string cookie = VisitorCookie();
    ASSERT_FALSE(cookie.empty());
    krvtest::HttpClient client(server_->Port());
    // The cookie from VisitorCookie makes this a return visit, so it is answered and logged
    // instead of redirected.
    const krvtest::HttpResponse noScript = client.Get("/njs.gif?krvuri=/noscript.htm", {"Cookie: " + cookie});
    EXPECT_EQ(noScript.status, 200);
    ASSERT_NE(noScript.Header("Expires"), nullptr);
    // The fixed past value is checked whole.
    EXPECT_EQ(*noScript.Header("Expires"), "Tue, 1 Jan 1980 01:01:01 GMT");

    // This redirect is the server's own, from options_.redirects. The filter adds neither cookie
    // nor P3P to it, and no line is logged.
    const krvtest::HttpResponse moved = client.Get("/moved.gif?krvuri=/moved.htm");
    EXPECT_EQ(moved.status, 303);
    ASSERT_NE(moved.Header("Location"), nullptr);
    EXPECT_EQ(*moved.Header("Location"), "/elsewhere.gif");
    EXPECT_EQ(moved.Header("Set-Cookie"), nullptr);
    EXPECT_EQ(moved.Header("P3P"), nullptr);
    server_->Stop();

    EXPECT_EQ(LinesWith("/noscript.htm").size(), 1u);
    EXPECT_TRUE(LinesWith("/moved.htm").empty());
}

TEST_F(CollectorInStandIn, AResponseWithoutTheHeaderNotificationIsTakenForItsOwnRequest) {
    options_.threads = 1;  // both requests on the same worker thread
    // The server reads no headers for the filter on paths with this prefix.
    options_.noHeadersPrefix = "/direct/";
    StartServer();
    const std::string cookie = VisitorCookie();
    krvtest::HttpClient client(server_->Port());
    EXPECT_EQ(client.Get("/krv.gif?krvuri=/before.htm", {"Cookie: " + cookie}).status, 200);
    // The server answers this one with its own error, having read no headers for the filter.
    EXPECT_EQ(client.Get("/direct/krv.gif?krvuri=/direct.htm", {"Cookie: " + cookie}).status, 404);
    server_->Stop();
    // Each page is logged once. The /direct hit gets its own line instead of being written again
    // as /before.htm.
    EXPECT_EQ(LinesWith("/before.htm").size(), 1u);
    EXPECT_EQ(LinesWith("/direct.htm").size(), 1u);
}

TEST_F(CollectorInStandIn, HeadersThatCannotBeReadAreLeftOutOfTheParameters) {
    StartServer();
    const std::string cookie = VisitorCookie();
    krvtest::HttpClient client(server_->Port());
    // An Accept value longer than the 4095 characters the filter reads is skipped whole.
    EXPECT_EQ(client.Get("/krv.gif?krvuri=/longaccept.htm", {"Cookie: " + cookie, "Accept: " + std::string(5000, 'a')})
                  .status,
              200);
    // With no Accept header at all, the parameter is left out in the same way.
    EXPECT_EQ(client.Get("/krv.gif?krvuri=/noaccept.htm", {"Cookie: " + cookie}).status, 200);
    server_->Stop();
    for (const char* page : {"/longaccept.htm", "/noaccept.htm"}) {
        const std::vector<std::string> lines = LinesWith(page);
        ASSERT_EQ(lines.size(), 1u) << page;
        EXPECT_EQ(lines[0].find("QZ.hdr.Accept"), std::string::npos) << lines[0];
        // With Accept gone, QZ.co=Yes is followed directly by Host and then the space that ends
        // the field.
        EXPECT_NE(lines[0].find("QZ.co=Yes&QZ.hdr.Host=127.0.0.1 "), std::string::npos) << lines[0];
    }
}

TEST_F(CollectorInStandIn, HeaderValuesUpToTheirWholeRoomAreKept) {
    StartServer();
    const std::string cookie = VisitorCookie();
    // These lengths are at or below the 4095 characters that the previous test shows as the limit.
    // The last one fills it exactly.
    const std::size_t lengths[] = {4081, 4082, 4095};
    {
        krvtest::HttpClient client(server_->Port());
        for (const std::size_t length : lengths) {
            const std::string page = "/accept" + std::to_string(length) + ".htm";
            EXPECT_EQ(
                client.Get("/krv.gif?krvuri=" + page, {"Cookie: " + cookie, "Accept: " + std::string(length, 'a')})
                    .status,
                200);
        }
    }
    server_->Stop();
    for (const std::size_t length : lengths) {
        const std::vector<std::string> lines = LinesWith("/accept" + std::to_string(length) + ".htm");
        ASSERT_EQ(lines.size(), 1u) << length;
        // The whole value must sit unchanged between QZ.co=Yes and Host.
        EXPECT_NE(lines[0].find("QZ.co=Yes&QZ.hdr.Accept=" + std::string(length, 'a') + "&QZ.hdr.Host=127.0.0.1 "),
                  std::string::npos)
            << length;
    }
}

TEST_F(CollectorInStandIn, AQueryThatOutgrowsTheServersRoomWithTheCollectorsValuesIsStillLogged) {
    StartServer();
    const std::string cookie = VisitorCookie();
    krvtest::HttpClient client(server_->Port());
    // The query fits the server's 4,096 characters; with the header parameters the collector
    // adds behind it, it does not. The hit is logged whole and gets its headers.
    const krvtest::HttpResponse response =
        client.Get("/krv.gif?krvuri=/overfull.htm&pad=" + std::string(4065, 'p'), {"Cookie: " + cookie});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kContent);
    EXPECT_NE(response.Header("P3P"), nullptr);
    server_->Stop();
    const std::vector<std::string> lines = LinesWith("/overfull.htm");
    ASSERT_EQ(lines.size(), 1u);
    // The query ends in '&' in the log because the header parameters follow it.
    const std::size_t query = lines[0].find(" pad=" + std::string(4065, 'p') + "&");
    ASSERT_NE(query, std::string::npos) << lines[0].substr(0, 200);
    // The search starts at the query, so Host must come after the padding and not earlier in the
    // line.
    EXPECT_NE(lines[0].find("QZ.hdr.Host=", query), std::string::npos) << lines[0].substr(query + 4060, 200);
    const std::string audit = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
    // No failure of the SendResponse notification may be audited.
    EXPECT_EQ(audit.find("HttpFilterProc(SendResponse)"), std::string::npos) << audit;
}

TEST_F(CollectorInStandIn, UnderLoadEveryLineIsWrittenOnceAndWholeAndTheCountsAddUp) {
    // A busy hit-count file that an earlier run left behind.
    krvtest::WriteFile(krvtest::ConfiguredRoot::RootPath() + "/log/leftover_2004_05_04_03723.hclfbusy",
                       "1,2,3,0,4,4,KRV,h,h,5,6\r\n");
    // The leftover ends in "busy", not ".hclf", so its count of 4 is not included here.
    const long countedBefore = CountedHits();
    options_.threads = 4;
    StartServer();
    // Starting the filter renames the busy leftover to ".hclf", so its 4 hits are counted from now
    // on.
    EXPECT_TRUE(krvtest::FileExists(krvtest::ConfiguredRoot::RootPath() + "/log/leftover_2004_05_04_03723.hclf"));
    // The cookie is fetched once before the threads start and only read by them.
    const std::string cookie = VisitorCookie();
    constexpr int kClients = 8;
    constexpr int kRequests = 60;
    // Each thread writes only its own slot, so no lock is needed.
    std::vector<int> failures(kClients, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([this, c, &cookie, &failures] {
            krvtest::HttpClient client(server_->Port());
            for (int i = 0; i < kRequests; ++i) {
                const std::string page = "/load-" + std::to_string(c) + "-" + std::to_string(i) + ".htm";
                if (client.Get("/krv.gif?krvuri=" + page, {"Cookie: " + cookie}).status != 200) ++failures[c];
            }
        });
    }
    // All clients finish before Stop, so every answered hit reaches the filter before
    // TerminateFilter.
    for (std::thread& t : clients) t.join();
    server_->Stop();
    for (int f : failures) EXPECT_EQ(f, 0);

    std::multiset<std::string> pages;
    std::size_t fields = 0;
    for (const std::string& line : LinesWith("/load-")) {
        // Every line ends in CR LF, and every line has as many space-separated fields as the
        // first. A line cut or mixed with another would break one of these.
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        std::istringstream split(line);
        std::vector<std::string> parts;
        for (std::string part; split >> part;) parts.push_back(part);
        if (fields == 0) fields = parts.size();
        EXPECT_EQ(parts.size(), fields) << line;
        for (const std::string& part : parts) {
            // A multiset keeps duplicates, so a line written twice shows up in the counts below.
            if (part.rfind("/load-", 0) == 0) pages.insert(part);
        }
    }
    // 8 clients × 60 requests = 480 pages.
    EXPECT_EQ(pages.size(), static_cast<std::size_t>(kClients * kRequests));
    for (int c = 0; c < kClients; ++c) {
        for (int i = 0; i < kRequests; ++i) {
            EXPECT_EQ(pages.count("/load-" + std::to_string(c) + "-" + std::to_string(i) + ".htm"), 1u);
        }
    }
    // Every logged hit was counted, and TerminateFilter left no file busy.
    EXPECT_EQ(CountedHits() - countedBefore - 4, kClients * kRequests + 0L);
    // Files that TerminateFilter left open would still carry "busy" in their names.
    EXPECT_EQ(BusyFiles(), 0u);
}

}  // namespace
