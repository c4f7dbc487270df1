// The module and the rotator in a real httpd 2.4, once with the event MPM and once with
// prefork: every ".gif" is the content file, pages are served as before and leave no line.
//
// httpd cannot run under ThreadSanitizer (its runtime does not load into an uninstrumented
// process), so that build runs the rotator's tests and says here that these were skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpdServer.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheEndToEnd, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::Httpd;
using apachetest::HttpClient;
using apachetest::Response;

const char* const kConfig =
    "[auditlog]\ntype = krv\ndebuglevel = 2\n"
    "[logrotation]\nlogfiledir = %LOGDIR%\n";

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

INSTANTIATE_TEST_SUITE_P(Mpm, ApacheEndToEnd, ::testing::Values("event", "prefork"));

#endif

}  // namespace
