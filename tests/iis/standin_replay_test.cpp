// A replay inside the stand-in server: the tag's client address and time take the place of the
// request's own, but only values the line and the visitor cookie can take. An address that is
// no address text never reaches the Set-Cookie of the first-visit redirect, a time outside
// 1970 to 9999 makes no line and no file; both are reported with the value.
#include <gtest/gtest.h>

#include <string>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "IisStandIn.h"
#include "TempDir.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 1\n"
                                "[logserver]\n"
                                "replayinprogress = true\n"
                                "logelementcount = 4\n"
                                "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"
                                "[logelementmap1]\nlogelement = KRV_REDIRECT\nparameter = krvredirect\n"
                                "[logelementmap2]\nlogelement = KRV_CLIENTIP\nparameter = krvcip\n"
                                "[logelementmap3]\nlogelement = KRV_REPLAYDATE\nparameter = krvrd\n"));

// Every log file's text.
std::string Logs() {
    std::string all;
    for (const std::string& name : krvtest::ListDir(krvtest::ConfiguredRoot::RootPath() + "/weblog")) {
        all += krvtest::ReadFile(krvtest::ConfiguredRoot::RootPath() + "/weblog/" + name);
    }
    return all;
}

class ReplayInStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        krvtest::WriteFile(content_ / "qz_krv.gif", "GIF89a");
        krvtest::IisStandIn::Options options;
        options.filterPath = KRV_IIS_FILTER_PATH;
        options.contentDir = content_.Path();
        server_ = std::make_unique<krvtest::IisStandIn>(options);
        ASSERT_TRUE(server_->Start()) << server_->Error();
    }
    void TearDown() override { server_->Stop(); }

    krvtest::TempDir content_;
    std::unique_ptr<krvtest::IisStandIn> server_;
};

TEST_F(ReplayInStandIn, OnlyValuesTheLineAndTheCookieCanTakeAreReplayed) {
    krvtest::HttpClient client(server_->Port());
    // An address that would choose the cookie's domain.
    const krvtest::HttpResponse hostile = client.Get("/krv.gif?krvuri=/evil.htm&krvcip=1.2.3.4;domain=evil.example");
    const std::string* setCookie = hostile.Header("Set-Cookie");
    EXPECT_EQ(setCookie, nullptr) << *setCookie;
    EXPECT_EQ(hostile.status, 200);
    // Times before 1970 and past 9999, on hits back from the redirect, which are logged.
    for (const char* time : {"-1", "253402300800"}) {
        const krvtest::HttpResponse response =
            client.Get(std::string("/krv.gif?krvredirect=1&krvuri=/time.htm&krvrd=") + time);
        EXPECT_EQ(response.status, 200) << time;
    }
    // Values that are fine: the redirect carries the replayed address in the visitor ID.
    const krvtest::HttpResponse fine = client.Get("/krv.gif?krvuri=/fine.htm&krvcip=2001:db8::7&krvrd=1084781350");
    EXPECT_EQ(fine.status, 303);
    ASSERT_NE(fine.Header("Set-Cookie"), nullptr);
    EXPECT_EQ(fine.Header("Set-Cookie")->rfind("CALDERWYN_ID=2001:db8::7-", 0), 0u) << *fine.Header("Set-Cookie");
    ASSERT_NE(fine.Header("Location"), nullptr);
    const std::string cookie = fine.Header("Set-Cookie")->substr(0, fine.Header("Set-Cookie")->find(';'));
    const krvtest::HttpResponse back = client.Get(*fine.Header("Location"), {"Cookie: " + cookie});
    EXPECT_EQ(back.status, 200);
    server_->Stop();

    const std::string logs = Logs();
    EXPECT_EQ(logs.find("/evil.htm"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("/time.htm"), std::string::npos) << logs;
    EXPECT_NE(logs.find("2004-05-17 08:09:10 2001:db8::7 "), std::string::npos) << logs;
    // One file, of the replayed day.
    ASSERT_EQ(krvtest::ListDir(krvtest::ConfiguredRoot::RootPath() + "/weblog").size(), 1u);
    const std::string audit = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
    EXPECT_NE(audit.find("invalid client address: 1.2.3.4;domain=evil.example"), std::string::npos) << audit;
    EXPECT_NE(audit.find("replay time outside 1970 to 9999: -1"), std::string::npos) << audit;
    EXPECT_NE(audit.find("replay time outside 1970 to 9999: 253402300800"), std::string::npos) << audit;
}

}  // namespace
