// Over-long hits in a real httpd 2.4, once with the event MPM and once with prefork: a query
// of 4,000 and of 8,000 characters, a stem of 7,900, an 8 KB User-Agent (one of double quotes,
// which httpd escapes to two bytes each), an 8 KB Cookie header, 700 query pairs and a query of
// bytes that httpd escapes to two and four bytes are each logged once, with every field of
// "#Fields:", and within one pipe write; and 32 connections
// sending long User-Agents of 0xE9 bytes (four bytes each once httpd has escaped them) leave no
// merged or split line.
//
// The rotator may write the lines as httpd escaped them or with httpd's escaping undone: the
// checks undo it themselves (no hit here holds a backslash, so undoing twice changes nothing)
// and count the line as httpd writes it into the pipe; while the file holds httpd's escaped
// form, its length is checked against that count, byte for byte.
//
// httpd cannot run under ThreadSanitizer (its runtime does not load into an uninstrumented
// process), so that build says here that these were skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HttpdServer.h"
#include "LogLines.h"

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(ApacheLongLines, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

using apachetest::HttpClient;
using apachetest::Httpd;

// The tag's stem, query and referrer map to log elements; two request headers become header
// parameters; no cookie server, so that every hit is logged at once.
const char* const kConfig =
    "[auditlog]\ntype = krv\ndebuglevel = 2\n"
    "[logserver]\nlogelementcount = 3\nenableheaderparams = true\nheaderparamslist = Accept,Host\n"
    "[logelementmap0]\nlogelement = KRV_URI\nparameter = krvuri\nrequired = true\n"
    "[logelementmap1]\nlogelement = KRV_QUERY\nparameter = krvqry\nrequired = false\n"
    "[logelementmap2]\nlogelement = KRV_REFERRER\nparameter = krvref\nrequired = false\n"
    "[cookieserver]\nenabled = false\n"
    "[logrotation]\nlogfiledir = %LOGDIR%\n";

// What one pipe write carries whole: the escaped line and its line feed.
constexpr std::size_t kPipeWrite = 4096;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The line as the module made it: httpd's log-item escapes undone.
std::string Unescape(const std::string& line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        const char next = line[i + 1];
        const std::string simple = "\\\"btnrv";
        const std::string bytes = "\\\"\b\t\n\r\v";
        if (simple.find(next) != std::string::npos) {
            out += bytes[simple.find(next)];
            ++i;
        } else if (next == 'x' && i + 3 < line.size() && HexValue(line[i + 2]) >= 0 && HexValue(line[i + 3]) >= 0) {
            out += static_cast<char>(HexValue(line[i + 2]) * 16 + HexValue(line[i + 3]));
            i += 3;
        } else {
            out += line[i];
        }
    }
    return out;
}

// The bytes httpd writes for the line, as observed in its log files: two for a double quote,
// a backslash and the C escapes, four ("\xhh") for other control bytes and bytes from 0x7F.
std::size_t HttpdLength(const std::string& line) {
    std::size_t length = 0;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\r' || c == '\v') {
            length += 2;
        } else if (byte < 0x20 || byte >= 0x7F) {
            length += 4;
        } else {
            length += 1;
        }
    }
    return length;
}

std::size_t Index(const std::vector<std::string>& names, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return names.size();
}

std::string Repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

class ApacheLongLines : public ::testing::TestWithParam<const char*> {};

TEST_P(ApacheLongLines, EveryOverLongHitIsLoggedOnceWithAllItsFieldsInOnePipeWrite) {
    std::string pairs;
    for (int i = 0; i < 700; ++i) pairs += "&p" + std::to_string(i) + "=v" + std::to_string(i);
    struct Case {
        std::string stem;  // marks the hit's line
        std::string query;
        std::vector<std::string> headers;
        std::string field;  // the field that is too long
        std::string value;  // what it holds before the cut
    } cases[] = {
        {"/long/q4000", "&krvqry=" + std::string(4000, 'q'), {}, "cs-uri-query", std::string(4000, 'q')},
        {"/long/q8000", "&krvqry=" + std::string(8000, 'q'), {}, "cs-uri-query", std::string(8000, 'q')},
        {"/long/stem/" + std::string(7889, 's'), "", {}, "cs-uri-stem", "/long/stem/" + std::string(7889, 's')},
        {"/long/agent", "", {"User-Agent: " + std::string(8000, 'a')}, "cs(User-Agent)", std::string(8000, 'a')},
        {"/long/quotes", "", {"User-Agent: " + Repeat("a\"", 4000)}, "cs(User-Agent)", Repeat("a\"", 4000)},
        {"/long/cookie", "", {"Cookie: c=" + std::string(8000, 'c')}, "cs(Cookie)", "c=" + std::string(8000, 'c')},
        {"/long/pairs", pairs, {}, "cs-uri-query", pairs.substr(1)},
        // Bytes that httpd escapes to two and to four bytes; the query's own form may differ
        // (the core may escape control bytes itself), so only its length is looked at.
        {"/long/escapes", "&krvqry=" + Repeat("%01%0B%7F%22%E9a", 400), {}, "cs-uri-query", ""},
    };

    Httpd httpd(GetParam(), kConfig);
    {
        HttpClient client(httpd.Port());
        for (const Case& c : cases) {
            const apachetest::Response response = client.Get("/krv.gif?krvuri=" + c.stem + c.query, c.headers);
            EXPECT_EQ(response.status, 200) << c.stem.substr(0, 20);
            EXPECT_EQ(response.body, apachetest::ContentGif());
        }
    }
    httpd.Stop();

    const std::vector<std::string> names = krvtest::FieldNames(httpd.LogDir());
    ASSERT_EQ(names.size(), 14u) << httpd.Audit();
    const std::vector<std::string> lines = httpd.LogLines();
    EXPECT_EQ(lines.size(), std::size(cases)) << httpd.Audit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem.substr(0, 20));
        const std::string marker = c.stem.substr(0, 12);
        std::vector<std::string> found;
        for (const std::string& line : lines) {
            const std::vector<std::string> fields = krvtest::LineFields(Unescape(line));
            if (fields.size() > 6 && fields[Index(names, "cs-uri-stem")].rfind(marker, 0) == 0) {
                found.push_back(line);
            }
        }
        ASSERT_EQ(found.size(), 1u);
        const std::string line = Unescape(found[0]);
        EXPECT_LE(found[0].size() + 1, kPipeWrite);
        EXPECT_LE(HttpdLength(line) + 1, kPipeWrite);
        // While the file holds httpd's escaped form, it shows what httpd made of the line.
        if (found[0] != line) {
            EXPECT_EQ(found[0].size(), HttpdLength(line));
        }
        const std::vector<std::string> fields = krvtest::LineFields(line);
        ASSERT_EQ(fields.size(), names.size()) << line.substr(0, 300);
        for (const std::string& field : fields) EXPECT_FALSE(field.empty());
        // The long value keeps its beginning (a query that fits is followed by the header
        // parameters), and only what did not fit is gone.
        const std::string& kept = fields[Index(names, c.field)];
        EXPECT_GT(kept.size(), 500u);
        const std::size_t compared = std::min(kept.size(), c.value.size());
        EXPECT_EQ(c.value.compare(0, compared, kept, 0, compared), 0) << kept.substr(0, 100);
        EXPECT_EQ(fields[Index(names, "sc-status")], "200");
        EXPECT_EQ(fields[Index(names, "cs-method")], "GET");
    }
    EXPECT_NE(httpd.Audit().find("truncated"), std::string::npos);
    EXPECT_EQ(httpd.Troubles(), "");
}

TEST_P(ApacheLongLines, ThirtyTwoConnectionsOfHighByteAgentsLeaveNoMergedOrSplitLine) {
    constexpr int kConnections = 32;
    constexpr int kHitsPerConnection = 15;
    const std::string agent(2000, '\xE9');
    Httpd httpd(GetParam(), kConfig);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
        threads.emplace_back([&, c] {
            HttpClient client(httpd.Port());
            for (int i = 0; i < kHitsPerConnection; ++i) {
                const std::string target = "/krv.gif?krvuri=/hi/" + std::to_string(c) + "/" + std::to_string(i);
                if (client.Get(target, {"User-Agent: " + agent}).status != 200) ++failures;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    httpd.Stop();

    const std::vector<std::string> names = krvtest::FieldNames(httpd.LogDir());
    ASSERT_EQ(names.size(), 14u) << httpd.Audit();
    bool allCrLf = false;
    const std::vector<std::string> lines = httpd.LogLines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    std::map<std::string, int> seen;
    for (const std::string& raw : lines) {
        const std::string line = Unescape(raw);
        const std::vector<std::string> fields = krvtest::LineFields(line);
        ASSERT_EQ(fields.size(), names.size()) << raw.substr(0, 200);
        EXPECT_LE(HttpdLength(line) + 1, kPipeWrite);
        if (raw != line) {
            EXPECT_EQ(raw.size(), HttpdLength(line));
        }
        const std::string& userAgent = fields[Index(names, "cs(User-Agent)")];
        EXPECT_GT(userAgent.size(), 500u);
        EXPECT_EQ(agent.compare(0, userAgent.size(), userAgent), 0);
        ++seen[fields[Index(names, "cs-uri-stem")]];
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kConnections * kHitsPerConnection));
    for (int c = 0; c < kConnections; ++c) {
        for (int i = 0; i < kHitsPerConnection; ++i) {
            const std::string stem = "/hi/" + std::to_string(c) + "/" + std::to_string(i);
            EXPECT_EQ(seen[stem], 1) << stem;
        }
    }
    EXPECT_EQ(httpd.Troubles(), "");
}

INSTANTIATE_TEST_SUITE_P(Mpm, ApacheLongLines, ::testing::Values("event", "prefork"));

#endif

}  // namespace
