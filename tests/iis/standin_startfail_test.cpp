// A filter whose start-up fails (here: the hosted service model with a site list that neither
// loads nor has a backup) tells the server so, and the server does not use it.
#include <gtest/gtest.h>

#include <string>

#include "ConfiguredRoot.h"
#include "IisStandIn.h"
#include "TempDir.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot(
    "[auditlog]\ntype = krv\ndebuglevel = 2\n[logserver]\nhostedmodel = true\n"
    "[servicemodel]\nservicemodel = true\nsitemapenabled = true\n"
    "sitemapfullpath = %qz_root%/cfg/missing.txt\nsitemapbackupdir = %qz_root%/cfg/nobackup\n"));

TEST(FilterStartFailure, TheServerIsToldAndTheReasonIsReported) {
    krvtest::TempDir content;
    krvtest::IisStandIn::Options options;
    options.filterPath = KRV_IIS_FILTER_PATH;
    options.contentDir = content.Path();
    krvtest::IisStandIn server(options);
    EXPECT_FALSE(server.Start());
    EXPECT_EQ(server.Error(), "the filter declined to load");
    const std::string audit = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
    EXPECT_NE(audit.find("Failed to load the SiteMap file."), std::string::npos) << audit;
    // The report names the export that failed, not a notification it does not handle.
    EXPECT_NE(audit.find("GetFilterVersion"), std::string::npos) << audit;
    EXPECT_EQ(audit.find("SendResponse"), std::string::npos) << audit;
}

}  // namespace
