// httpd escapes the module's note before it reaches the rotator ("\"" for a quote, "\\" for a
// backslash, "\xhh" for control and high bytes); the rotator undoes that, so that a hit gives
// the same line bytes under Apache as under the IIS filter. A table of hits whose query, user
// agent, referrer and cookie hold quotes, backslashes, UTF-8, a raw 0xE9 and percent signs is
// sent to a real httpd 2.4 (event and prefork) and to the IIS filter in its stand-in server
// with the same configuration; every field the client supplies is logged with the same bytes
// by both, a page value keeps its "%00", and none of httpd's escapes is left in the Apache line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "HttpdServer.h"
#include "IisStandIn.h"
#include "LogLines.h"
#include "TempDir.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheEscape, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

// The same collector configuration for both hosts (the log directory aside).
const std::string kSettings =
    "[auditlog]\ntype = krv\ndebuglevel = 2\n"
    "[logserver]\nlogelementcount = 2\n"
    "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"
    "[logelementmap1]\nlogelement = KRV_REFERRER\nparameter = krvref\n";

const auto* const g_iisRoot = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot(kSettings));

std::string IisLogDir() {
    return krvtest::ConfiguredRoot::RootPath() + "/weblog/";
}

struct Hit {
    const char* name;
    std::string query;  // behind "krvuri=/e/<n>", as sent on the request line
    std::string userAgent;
    std::string referrer;  // the page's referrer, which the tag sends as "krvref"
    std::string cookie;    // sent behind the visitor cookie
};

const std::vector<Hit>& Hits() {
    static const std::vector<Hit> hits = {
        {"quotes", "&q=a\"b\"", "UA \"quoted\" agent", "http://r.example/\"x\"", "c=\"v\""},
        {"backslashes", "&q=a\\b\\\\c", "UA\\back\\slash", "http://r.example/a\\b", "c=v\\w"},
        {"quote and backslash", "&q=\\\"x\\\"", "UA\\back\"slash", "http://r.example/\\\"", "c=\\\""},
        {"UTF-8", "&q=caf\xc3\xa9", "Agent caf\xc3\xa9 \xe2\x82\xac", "http://r.example/caf\xc3\xa9", "c=\xc3\xa9"},
        {"raw 0xE9", "&q=\xe9\xe9", "Agent \xe9", "http://r.example/\xe9", "c=\xe9"},
        {"percent signs", "&q=100%25&r=%", "Agent 100% %41 %xx", "http://r.example/%25%", "c=%25;d=%"},
        {"what looks like httpd's escapes", "&q=\\x41\\n\\t", "UA \\x41 \\\" \\n", "http://r.example/\\x0a", "c=\\xe9"},
        {"all at once", "&q=\"\\\xc3\xa9\xe9%", "\"\\\xc3\xa9\xe9%", "http://r.example/\"\\\xc3\xa9\xe9%",
         "c=\"\\\xc3\xa9\xe9%"},
        // A NUL cannot stand in a decoded value: "%00" stays in the page value as it was sent.
        {"NUL escapes", "&q=a%00b", "Agent %00", "http://r.example/a%00b%00", "c=%00"},
    };
    return hits;
}

// The logged line of each hit of the table, by the hit's number (its "/e/<n>" stem).
std::map<int, std::vector<std::string>> LinesByHit(const std::string& dir) {
    std::map<int, std::vector<std::string>> found;
    for (const std::string& line : krvtest::LogFileLines(dir)) {
        const std::size_t at = line.find(" /e/");
        if (at != std::string::npos) found[std::stoi(line.substr(at + 4))].push_back(line);
    }
    return found;
}

class ApacheEscape : public ::testing::TestWithParam<const char*> {};

TEST_P(ApacheEscape, EveryHitIsLoggedWithTheBytesTheCoreBuiltAsUnderTheIisFilter) {
    // The filter's files of an earlier run of the suite go (the filter has closed them).
    for (const std::string& name : krvtest::ListDir(IisLogDir())) std::filesystem::remove(IisLogDir() + name);
    krvtest::TempDir content;
    krvtest::WriteFile(content / "qz_krv.gif", "GIF89a-content");
    krvtest::IisStandIn::Options options;
    options.filterPath = KRV_IIS_FILTER_PATH;
    options.contentDir = content.Path();
    krvtest::IisStandIn iis(options);
    ASSERT_TRUE(iis.Start()) << iis.Error();

    apachetest::Httpd httpd(GetParam(), kSettings + "[logrotation]\nlogfiledir = %LOGDIR%\n");
    // One visitor cookie for both hosts, issued by httpd's first-visit redirect.
    std::string visitor;
    {
        apachetest::HttpClient client(httpd.Port());
        visitor = apachetest::FirstVisit(client, "/krv.gif?krvuri=/first").first;
        ASSERT_FALSE(visitor.empty()) << httpd.ErrorLog();
    }
    {
        apachetest::HttpClient apache(httpd.Port());
        krvtest::HttpClient filter(iis.Port());
        for (std::size_t n = 0; n < Hits().size(); ++n) {
            const Hit& hit = Hits()[n];
            const std::string target =
                "/krv.gif?krvuri=/e/" + std::to_string(n) + hit.query + "&krvref=" + hit.referrer;
            const std::vector<std::string> headers = {"User-Agent: " + hit.userAgent,
                                                      "Cookie: " + visitor + "; " + hit.cookie};
            EXPECT_EQ(apache.Get(target, headers).status, 200) << hit.name;
            EXPECT_EQ(filter.Get(target, headers).status, 200) << hit.name;
        }
    }
    httpd.Stop();
    iis.Stop();

    const std::vector<std::string> names = krvtest::FieldNames(httpd.LogDir());
    ASSERT_EQ(names, krvtest::FieldNames(IisLogDir()));
    const std::map<int, std::vector<std::string>> apacheLines = LinesByHit(httpd.LogDir());
    const std::map<int, std::vector<std::string>> iisLines = LinesByHit(IisLogDir());
    for (std::size_t n = 0; n < Hits().size(); ++n) {
        const Hit& hit = Hits()[n];
        const auto a = apacheLines.find(static_cast<int>(n));
        const auto i = iisLines.find(static_cast<int>(n));
        ASSERT_TRUE(a != apacheLines.end() && a->second.size() == 1) << hit.name << "\n" << httpd.Audit();
        ASSERT_TRUE(i != iisLines.end() && i->second.size() == 1) << hit.name;
        const std::vector<std::string> apacheFields = krvtest::LineFields(a->second[0]);
        const std::vector<std::string> iisFields = krvtest::LineFields(i->second[0]);
        ASSERT_EQ(apacheFields.size(), names.size()) << hit.name << ": " << a->second[0];
        ASSERT_EQ(iisFields.size(), names.size()) << hit.name << ": " << i->second[0];
        for (const char* field : {"cs-uri-stem", "cs-uri-query", "cs(User-Agent)", "cs(Cookie)", "cs(Referer)"}) {
            const std::size_t at =
                static_cast<std::size_t>(std::find(names.begin(), names.end(), field) - names.begin());
            ASSERT_LT(at, names.size()) << field;
            EXPECT_EQ(apacheFields[at], iisFields[at]) << hit.name << ", " << field;
            EXPECT_NE(apacheFields[at], "-") << hit.name << ", " << field;
        }
        if (hit.referrer.find("%00") != std::string::npos) {
            const std::size_t at =
                static_cast<std::size_t>(std::find(names.begin(), names.end(), "cs(Referer)") - names.begin());
            ASSERT_LT(at, names.size());
            EXPECT_EQ(apacheFields[at], hit.referrer) << hit.name;
            EXPECT_EQ(iisFields[at], hit.referrer) << hit.name;
        }
        // None of httpd's escapes is left in the line.
        for (const char* escape : {"\\\"", "\\\\", "\\x"}) {
            const bool sent = (hit.query + hit.userAgent + hit.referrer + hit.cookie).find(escape) != std::string::npos;
            if (!sent) {
                EXPECT_EQ(a->second[0].find(escape), std::string::npos) << hit.name << ": " << a->second[0];
            }
        }
    }
    EXPECT_EQ(httpd.Troubles(), "");
}

INSTANTIATE_TEST_SUITE_P(Mpm, ApacheEscape, ::testing::Values("event", "prefork"));

#endif

}  // namespace
