// The module and the rotator in a real httpd 2.4, once with the event MPM and once with
// prefork: every ".gif" is the content file, pages are served as before and leave no line; a
// first visit is redirected with the visitor cookie and the return is logged with the
// request's arrival time; under load from several connections every line reaches the rotated
// files once and whole, long ones included.
//
// httpd cannot run under ThreadSanitizer (its runtime does not load into an uninstrumented
// process), so that build runs the rotator's tests and says here that these were skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpdServer.h"
#include "WallClock.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheEndToEnd, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::FirstVisit;
using apachetest::HttpClient;
using apachetest::Httpd;
using apachetest::Response;

const char* const kConfig =
    "[auditlog]\ntype = krv\ndebuglevel = 2\n"
    "[logrotation]\nlogfiledir = %LOGDIR%\n";

// Tracking with first-visit redirects, the visitor cookie, a P3P header and two request
// headers as parameters; the tag's parameters map to the log elements below. "secure" is on,
// and the module switches it off once per child: this host never issues secure cookies.
const char* const kTrackingConfig =
    "[auditlog]\ntype = krv\ndebuglevel = 2\n"
    "[logserver]\ntrackfirsttimecookies = true\nissuep3p = true\np3p = CP=\"NOI DSP\"\nlogelementcount = 5\n"
    "enableheaderparams = true\nheaderparamslist = Accept,Host\n"
    "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"
    "[logelementmap1]\nlogelement = KRV_QUERY\nparameter = krvqry\nrequired = false\n"
    "[logelementmap2]\nlogelement = KRV_REDIRECT\nparameter = krvredirect\nrequired = false\n"
    "[logelementmap3]\nlogelement = KRV_STATUS\nparameter = krvst\nrequired = false\n"
    "[logelementmap4]\nlogelement = KRV_BYTES\nparameter = krvbytes\nrequired = false\n"
    "[cookieserver]\nenabled = true\nsecure = true\n"
    "[logrotation]\nlogfiledir = %LOGDIR%\n";

// A field of a log line by its name in the header; empty when absent.
std::string Field(const std::vector<std::string>& names, const std::string& line, const std::string& name) {
    const auto at = std::find(names.begin(), names.end(), name);
    const std::vector<std::string> parts = krvtest::LineFields(line);
    const std::size_t index = static_cast<std::size_t>(at - names.begin());
    return (at == names.end() || index >= parts.size()) ? std::string() : parts[index];
}

// The "date time" of a line as seconds since 1970 (UTC).
time_t LineTime(const std::vector<std::string>& names, const std::string& line) {
    std::tm t{};
    std::istringstream in(Field(names, line, "date") + " " + Field(names, line, "time"));
    in >> std::get_time(&t, "%Y-%m-%d %H:%M:%S");
    return in.fail() ? 0 : timegm(&t);
}

class ApacheEndToEnd : public ::testing::TestWithParam<const char*> {};

TEST_P(ApacheEndToEnd, EveryGifIsTheContentFileAndPagesAreServedAsBefore) {
    Httpd httpd(GetParam(), kConfig);
    HttpClient client(httpd.Port());
    for (const char* target : {"/krv.gif", "/any/where/image.GIF?x=1", "/other.GIF", "/njs.gif"}) {
        const Response response = client.Get(target);
        EXPECT_EQ(response.status, 200) << target;
        EXPECT_EQ(response.body, apachetest::ContentGif()) << target;
        // The server's file-system layout stays private.
        EXPECT_EQ(response.Header("location"), nullptr) << target;
    }
    const Response page = client.Get("/page.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html><body>page</body></html>\n");
    EXPECT_EQ(client.Get("/missing.html").status, 404);
    client.Close();
    httpd.Stop();

    EXPECT_TRUE(httpd.LogLines().empty());
    EXPECT_EQ(httpd.Troubles(), "");
}

TEST_P(ApacheEndToEnd, AFirstVisitIsRedirectedWithTheCookieAndTheReturnIsLogged) {
    Httpd httpd(GetParam(), kTrackingConfig);
    HttpClient client(httpd.Port());

    // The tag reports a status and a byte count of the page: they go into the line, never
    // into this response.
    const std::string hit = "/krv.gif?krvuri=/page.html&krvqry=a%3D1&krvst=404&krvbytes=99999";
    const auto [cookie, location] = FirstVisit(client, hit);
    ASSERT_FALSE(cookie.empty()) << httpd.ErrorLog() << httpd.Audit();
    EXPECT_NE(location.find("krvredirect=1"), std::string::npos) << location;
    EXPECT_EQ(location.rfind("/krv.gif?", 0), 0u) << location;

    const time_t before = krvtest::SecondBefore();
    const Response back = client.Get(location, {"Cookie: " + cookie, "Accept: image/gif, */*"});
    const Response again = client.Get("/krv.gif?krvuri=/other.html", {"Cookie: " + cookie});
    const time_t after = krvtest::SecondAfter();
    for (const Response* r : {&back, &again}) {
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, apachetest::ContentGif());
        ASSERT_NE(r->Header("p3p"), nullptr);
        EXPECT_EQ(*r->Header("p3p"), "CP=\"NOI DSP\"");
        EXPECT_EQ(r->Header("set-cookie"), nullptr);
    }

    // Neither a hit without the required element nor a page is logged; both are served.
    const Response invalid = client.Get("/krv.gif?krvqry=b", {"Cookie: " + cookie});
    EXPECT_EQ(invalid.status, 200);
    EXPECT_EQ(invalid.body, apachetest::ContentGif());
    EXPECT_EQ(invalid.Header("p3p"), nullptr);
    EXPECT_EQ(client.Get("/page.html", {"Cookie: " + cookie}).status, 200);
    client.Close();
    httpd.Stop();

    bool allCrLf = false;
    const std::vector<std::string> lines = httpd.LogLines(&allCrLf);
    const std::vector<std::string> names = krvtest::FieldNames(httpd.LogDir());
    ASSERT_EQ(lines.size(), 2u) << httpd.Audit();
    EXPECT_TRUE(allCrLf);
    EXPECT_EQ(Field(names, lines[0], "cs-uri-stem"), "/page.html") << lines[0];
    EXPECT_EQ(Field(names, lines[0], "sc-status"), "404") << lines[0];
    EXPECT_NE(Field(names, lines[0], "cs-uri-query").find("QZ.co=Yes"), std::string::npos) << lines[0];
    EXPECT_NE(Field(names, lines[0], "cs-uri-query").find("QZ.hdr.Accept=image/gif%2C+*/*&QZ.hdr.Host=127.0.0.1"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(Field(names, lines[1], "cs-uri-stem"), "/other.html") << lines[1];
    for (const std::string& line : lines) {
        EXPECT_EQ(krvtest::LineFields(line).size(), names.size()) << line;
        EXPECT_GE(LineTime(names, line), before) << line;
        EXPECT_LE(LineTime(names, line), after) << line;
    }

    // The children's and the rotator's reports share one audit file (only the children load
    // the cookie settings; only the rotator reads the pipe).
    const std::string audit = httpd.Audit();
    EXPECT_NE(audit.find("The following cookie setting values have been loaded"), std::string::npos) << audit;
    EXPECT_NE(audit.find("Input Ended -- Reading Piped Logs"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("ERROR"), std::string::npos) << audit;
    EXPECT_EQ(httpd.Troubles(), "");
}

// Several connections at once, tracked hits mixed with pages and invalid hits, some hits with
// lines far longer than one pipe write, a size limit that rotates the files, and a graceful
// restart of httpd (and so of the rotator) between the two rounds.
TEST_P(ApacheEndToEnd, UnderLoadEveryLineReachesTheRotatedFilesOnceAndWhole) {
    std::string config = kTrackingConfig;
    config += "limitbysize = true\nmaxlogfilesize = 64\n";
    Httpd httpd(GetParam(), config);
    std::string cookie;
    {
        HttpClient client(httpd.Port());
        cookie = FirstVisit(client, "/krv.gif?krvuri=/first.html").first;
        ASSERT_FALSE(cookie.empty()) << httpd.ErrorLog() << httpd.Audit();
    }

    constexpr int kConnections = 6;
    constexpr int kHitsPerConnection = 500;
    const std::string longQuery(5000, 'q');
    std::atomic<int> failures{0};
    auto round = [&](int from, int to) {
        std::vector<std::thread> threads;
        for (int c = 0; c < kConnections; ++c) {
            threads.emplace_back([&, c] {
                HttpClient client(httpd.Port());
                for (int i = from; i < to; ++i) {
                    std::string target = "/krv.gif?krvuri=/p/" + std::to_string(c) + "/" + std::to_string(i);
                    if (i % 50 == 7) target += "&krvqry=" + longQuery;
                    if (client.Get(target, {"Cookie: " + cookie}).status != 200) ++failures;
                    if (i % 10 == 3 && client.Get("/page.html").status != 200) ++failures;
                    if (i % 10 == 5 && client.Get("/krv.gif?nothing=1", {"Cookie: " + cookie}).status != 200)
                        ++failures;
                }
            });
        }
        for (std::thread& t : threads) t.join();
    };
    // The size limit is tested only for writes in a later second than a file's first one:
    // the second round starts once the clock has moved on.
    const time_t started = std::time(nullptr);
    round(0, kHitsPerConnection / 2);
    httpd.GracefulRestart();
    while (std::time(nullptr) < started + 2) ::usleep(50000);
    round(kHitsPerConnection / 2, kHitsPerConnection);
    EXPECT_EQ(failures.load(), 0);
    httpd.Stop();

    bool allCrLf = false;
    const std::vector<std::string> lines = httpd.LogLines(&allCrLf);
    const std::vector<std::string> names = krvtest::FieldNames(httpd.LogDir());
    EXPECT_TRUE(allCrLf);
    EXPECT_GT(httpd.LogFiles().size(), 1u);
    std::map<std::string, int> seen;
    for (const std::string& line : lines) {
        const std::string stem = Field(names, line, "cs-uri-stem");
        ++seen[stem];
        if (Field(names, line, "cs-uri-query").find(longQuery.substr(0, 3000)) != std::string::npos) {
            // Cut to what one pipe write carries with its line end, and still one line.
            EXPECT_EQ(line.size(), 4095u) << stem;
        } else {
            EXPECT_EQ(krvtest::LineFields(line).size(), names.size()) << line.substr(0, 200);
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kConnections * kHitsPerConnection));
    for (int c = 0; c < kConnections; ++c) {
        for (int i = 0; i < kHitsPerConnection; ++i) {
            const std::string stem = "/p/" + std::to_string(c) + "/" + std::to_string(i);
            EXPECT_EQ(seen[stem], 1) << stem;
        }
    }
    EXPECT_EQ(seen["/first.html"], 0);  // the first visit was redirected, not logged
    EXPECT_NE(httpd.Audit().find("truncated"), std::string::npos);
    // The rotator of the first configuration and that of the second each ended.
    const std::string audit = httpd.Audit();
    const std::size_t firstEnd = audit.find("Input Ended");
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_NE(audit.find("Input Ended", firstEnd + 1), std::string::npos);
    EXPECT_EQ(audit.find("Read Failure"), std::string::npos);
    EXPECT_EQ(httpd.Troubles(), "");
}

INSTANTIATE_TEST_SUITE_P(Mpm, ApacheEndToEnd, ::testing::Values("event", "prefork"));

#endif

}  // namespace
