// Over-long hits through the IIS filter in the stand-in server: an 8 KB Cookie header (alone,
// and beside a 4 KB User-Agent), an 8 KB User-Agent, a query of 8,000 characters and 700 query
// pairs (short ones, and realistic ones beside a kept 4 KB visitor cookie) are answered with
// the content file and logged once each, with every field of the header's "#Fields:" line,
// within the line's limit of 8,091 characters with its CR LF, and the long field shortened,
// not lost. Every hit says it comes back from the first-visit redirect, so none is redirected.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "IisStandIn.h"
#include "LogLines.h"
#include "TempDir.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n"
                                "[logserver]\nlogelementcount = 3\n"
                                "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"
                                "[logelementmap1]\nlogelement = KRV_QUERY\nparameter = krvqry\n"
                                "[logelementmap2]\nlogelement = KRV_REDIRECT\nparameter = krvredirect\n"));

constexpr char kContent[] = "GIF89a-content";
constexpr std::size_t kLineLimit = 8091;

// Every line (header lines included) of the log files, each with its line end.
std::vector<std::string> AllLines() {
    std::vector<std::string> lines;
    const std::string dir = krvtest::ConfiguredRoot::RootPath() + "/weblog";
    for (const std::string& name : krvtest::ListDir(dir)) {
        const std::string all = krvtest::ReadFile(dir + "/" + name);
        for (std::size_t start = 0; start < all.size();) {
            std::size_t end = all.find('\n', start);
            end = end == std::string::npos ? all.size() : end + 1;
            lines.push_back(all.substr(start, end - start));
            start = end;
        }
    }
    return lines;
}

TEST(LongLinesInStandIn, EveryOverLongHitIsLoggedOnceWithAllItsFields) {
    krvtest::TempDir content;
    krvtest::WriteFile(content / "qz_krv.gif", kContent);
    krvtest::IisStandIn::Options options;
    options.filterPath = KRV_IIS_FILTER_PATH;
    options.contentDir = content.Path();
    krvtest::IisStandIn server(options);
    ASSERT_TRUE(server.Start()) << server.Error();

    std::string pairs = "&krvqry=" + std::string(400, 'q');
    for (int i = 0; i < 700; ++i) pairs += "&p" + std::to_string(i % 10) + "=" + std::to_string(i % 10);
    std::string longPairs;
    for (int i = 0; i < 700; ++i) longPairs += "&p" + std::to_string(i) + "=value" + std::to_string(i);
    // The whole query string the client sends is 8,000 characters.
    const std::string longQuery = "&krvqry=" + std::string(8000 - 42, 'q');
    struct Case {
        std::string stem;
        std::string query;
        std::vector<std::string> headers;
        const char* field;  // the long field, or null
        std::string value;  // what it begins with before any cut
        const char* tail;   // what it ends with after any cut, or null
    } cases[] = {
        {"/long/agent",
         "",
         {"User-Agent: " + std::string(8000, 'a')},
         "cs(User-Agent)",
         std::string(8000, 'a'),
         nullptr},
        {"/long/cookie",
         "",
         {"Cookie: c=" + std::string(8000, 'c')},
         "cs(Cookie)",
         "c=" + std::string(8000, 'c'),
         nullptr},
        {"/long/agent-and-cookie",
         "",
         {"User-Agent: " + std::string(4000, 'a'), "Cookie: c=" + std::string(8000, 'c')},
         "cs(Cookie)",
         "c=" + std::string(8000, 'c'),
         nullptr},
        {"/long/pairs", pairs, {}, "cs-uri-query", std::string(400, 'q') + pairs.substr(408), nullptr},
        {"/long/query8k", longQuery, {}, "cs-uri-query", std::string(8000 - 42, 'q'), "&QZ.co=No"},
        // The query fits the server's 4,096 characters; the page query beside the kept cookie
        // and the collector's values does not.
        {"/long/query-and-kept-cookie",
         "&krvqry=" + std::string(1000, 'q') + "&pad=" + std::string(2900, 'p'),
         {"Cookie: CALDERWYN_ID=" + std::string(4000, 'v')},
         "cs-uri-query",
         std::string(1000, 'q') + "&pad=" + std::string(2900, 'p') + "&QZ.co_d=v",
         "&QZ.co=Yes"},
        // The tag's pairs and the kept cookie together are longer than a line: both are cut
        // to one length, so each keeps its beginning and the collector's values stay behind.
        {"/long/pairs-and-kept-cookie",
         longPairs,
         {"Cookie: CALDERWYN_ID=" + std::string(4000, 'v')},
         "cs-uri-query",
         longPairs.substr(1, 2000),
         "vvvvvvvvvv&QZ.co=Yes"},
    };
    {
        krvtest::HttpClient client(server.Port());
        for (const Case& c : cases) {
            const std::string target = "/krv.gif?krvuri=" + c.stem + "&krvredirect=1" + c.query;
            if (c.query == longQuery) {
                EXPECT_EQ(target.size() - 9, 8000u);
            }
            const krvtest::HttpResponse response = client.Get(target, c.headers);
            EXPECT_EQ(response.status, 200) << c.stem;
            EXPECT_EQ(response.body, kContent) << c.stem;
        }
    }
    server.Stop();

    const std::vector<std::string> names = krvtest::FieldNames(krvtest::ConfiguredRoot::RootPath() + "/weblog");
    std::vector<std::string> lines;
    for (const std::string& line : AllLines()) {
        if (line[0] != '#') lines.push_back(line);
    }
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(lines.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            if (krvtest::LineFields(line)[6] == c.stem) found.push_back(line);
        }
        EXPECT_EQ(found.size(), 1u);
        if (found.size() != 1) continue;
        const std::string& line = found[0];
        EXPECT_LE(line.size(), kLineLimit);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        const std::vector<std::string> fields = krvtest::LineFields(line);
        ASSERT_EQ(fields.size(), names.size()) << line.substr(0, 300);
        const auto at = std::find(names.begin(), names.end(), c.field);
        ASSERT_NE(at, names.end());
        const std::string& kept = fields[static_cast<std::size_t>(at - names.begin())];
        EXPECT_GT(kept.size(), 1000u) << kept.substr(0, 100);
        const std::string tail = c.tail != nullptr ? c.tail : "";
        ASSERT_GE(kept.size(), tail.size());
        EXPECT_EQ(kept.substr(kept.size() - tail.size()), tail);
        const std::size_t compared = std::min(kept.size() - tail.size(), c.value.size());
        EXPECT_EQ(c.value.compare(0, compared, kept, 0, compared), 0) << kept.substr(0, 100);
    }
}

}  // namespace
