// The filter library in the stand-in server, outside the hosted model: loading and version,
// the content file served for a tracking image, and a path buffer too small for it.
#include <gtest/gtest.h>

#include <string>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "IisStandIn.h"
#include "TempDir.h"

namespace {

// Only the audit log is configured, with an empty logserver section.
const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n[logserver]\n"));

constexpr char kContent[] = "GIF89a-content";

// Options() builds fresh options on each call, so a test can change its own copy.
class FilterInStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // A request for /krv.gif is served from qz_krv.gif; page.htm is served under its own name.
        krvtest::WriteFile(content_ / "qz_krv.gif", kContent);
        krvtest::WriteFile(content_ / "page.htm", "<html></html>");
    }
    krvtest::IisStandIn::Options Options() const {
        krvtest::IisStandIn::Options options;
        options.filterPath = KRV_IIS_FILTER_PATH;
        options.contentDir = content_.Path();
        return options;
    }

    krvtest::TempDir content_;
};

TEST_F(FilterInStandIn, RegistersItsNotificationsAndServesTheContentFile) {
    krvtest::IisStandIn server(Options());
    ASSERT_TRUE(server.Start()) << server.Error();
    // The values the filter reported at load are compared whole.
    EXPECT_EQ(server.FilterVersion().dwFlags, 0x85043u);
    EXPECT_EQ(server.FilterVersion().dwFilterVersion, 0x40000u);
    EXPECT_STREQ(server.FilterVersion().lpszFilterDesc, "Glimmerpath Data Collector");

    krvtest::HttpClient client(server.Port());
    const krvtest::HttpResponse gif = client.Get("/krv.gif");
    EXPECT_EQ(gif.status, 200);
    EXPECT_EQ(gif.body, kContent);
    const krvtest::HttpResponse page = client.Get("/page.htm");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<html></html>");
    server.Stop();

    const auto served = server.ServedRequests();
    ASSERT_EQ(served.size(), 2u);
    // The physical path is what the filter left after UrlMap. /krv.gif became qz_krv.gif under the
    // fixed root, and page.htm kept its name.
    EXPECT_EQ(served[0].physicalPath, "C:\\inetpub\\wwwroot\\qz_krv.gif");
    EXPECT_EQ(served[1].physicalPath, "C:\\inetpub\\wwwroot\\page.htm");
}

TEST_F(FilterInStandIn, APathBufferTooSmallForTheContentFileIsReportedAndLeftAlone) {
    krvtest::IisStandIn::Options options = Options();
    // "C:\inetpub\wwwroot\" (19) + "qz_krv.gif" (10) needs 30 bytes.
    options.pathBufferSize = 29;
    krvtest::IisStandIn server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    krvtest::HttpClient client(server.Port());
    // The path stays at krv.gif, which the content folder lacks, so the server answers 404.
    EXPECT_EQ(client.Get("/krv.gif").status, 404);
    server.Stop();
    ASSERT_EQ(server.ServedRequests().size(), 1u);
    EXPECT_EQ(server.ServedRequests()[0].physicalPath, "C:\\inetpub\\wwwroot\\krv.gif");
    const std::string audit = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
    // The shortage is audited under the UrlMap notification.
    EXPECT_NE(audit.find("Not enough memory to remap the URL."), std::string::npos) << audit;
    EXPECT_NE(audit.find("HttpFilterProc(UrlMap)"), std::string::npos);
}

}  // namespace
