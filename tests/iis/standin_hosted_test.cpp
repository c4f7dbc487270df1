// The filter library in the stand-in server in the hosted model: every URL is flattened onto
// the web root that the first request shows, a tracking image onto the content file.
#include <gtest/gtest.h>

#include <string>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "IisStandIn.h"
#include "TempDir.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n[logserver]\nhostedmodel = true\n"));

TEST(HostedFilterInStandIn, FlattensSiteUrlsOntoTheWebRoot) {
    krvtest::TempDir content;
    krvtest::WriteFile(content / "qz_krv.gif", "GIF89a-content");
    krvtest::WriteFile(content / "page.htm", "<html></html>");
    krvtest::IisStandIn::Options options;
    options.filterPath = KRV_IIS_FILTER_PATH;
    options.contentDir = content.Path();
    options.threads = 1;  // the first request sets the web root before the others arrive
    krvtest::IisStandIn server(options);
    ASSERT_TRUE(server.Start()) << server.Error();

    krvtest::HttpClient client(server.Port());
    EXPECT_EQ(client.Get("/krv.gif").body, "GIF89a-content");
    EXPECT_EQ(client.Get("/KRV123/krv.gif").body, "GIF89a-content");
    EXPECT_EQ(client.Get("/KRV123/page.htm").body, "<html></html>");
    EXPECT_EQ(client.Get("/KRV123/..").status, 404);
    server.Stop();

    const auto served = server.ServedRequests();
    ASSERT_EQ(served.size(), 4u);
    EXPECT_EQ(served[0].physicalPath, "C:\\inetpub\\wwwroot\\qz_krv.gif");
    EXPECT_EQ(served[1].physicalPath, "C:\\inetpub\\wwwroot\\qz_krv.gif");
    EXPECT_EQ(served[2].physicalPath, "C:\\inetpub\\wwwroot\\page.htm");
}

}  // namespace
