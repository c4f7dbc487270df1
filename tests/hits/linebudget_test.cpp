// Hits whose values are far longer than a line are logged, every field kept: the tag's many
// pairs, page values as long as a value can be in any field the tag fills, and a kept visitor
// cookie as long as a Cookie header, followed by the collector's own values, run through the
// stages and give a line within the line buffer and within what httpd's pipe takes, with the
// collector's values after the cookie kept whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CollectorEnv.h"
#include "HitRoad.h"
#include "LogLines.h"
#include "vrxQuickString.h"

using collectortest::CollectorRoot;
using hitroad::Elements;
using hitroad::MakeId;
using hitroad::Request;
using hitroad::RunStages;
using krvtest::FakeRequestData;

namespace {

const vrxLogRecord::LineRoom kPipe{4096, 1, true};

std::string Format(FakeRequestData& r, const vrxLogRecord::LineRoom& room) {
    char buffer[vrxLogRecord::kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    vrxLogRecord::FormatLogRecord(line, hitroad::kHitTime, r, false, room);
    return line.GetText();
}

}  // namespace

// Hits whose query fills a whole request line: with many pairs, or with a page value that a
// configured log element writes into the method, user name, server address or protocol field,
// which are the client's values as much as the stem is, and are cut like them.
TEST(LineBudget, HitsWhoseValuesFillTheRequestAreLoggedWithThemCut) {
    CollectorRoot root(Elements() + "[cookieserver]\nenabled = false\n");
    std::string pairs = "u=/many";
    for (int i = 0; i < 700; ++i) pairs += "&p" + std::to_string(i) + "=v" + std::to_string(i);
    std::string controls;
    for (int i = 0; i < 1365; ++i) controls += "%01";
    struct Case {
        const char* what;
        std::string query;
        std::string agent;   // the host's User-Agent, or the default
        std::string cookie;  // the Cookie header
        std::size_t field;   // the field that is cut
        std::string begins;
    } cases[] = {
        {"700 pairs", pairs, "", "", 7, "p0=v0&p1=v1&"},
        {"a method of control bytes", "u=/p&m=" + controls, "", "", 5, "%01%01"},
        // Fixed fields of 4,072 bytes as httpd writes them, had the user name been one.
        {"a long user name beside an agent of high bytes",
         "u=/shop/page.html&q=a%3D1%26b%3D2&r=http://ref.example/&au=" + std::string(4020, 'u') +
             "&sip=192.168.0.1&pv=HTTP/1.1",
         std::string(100, '\xE9'), "QZ_VT=1; id=abc; QZ_VT_S=1", 3, "uuu"},
        {"a long server address", "u=/p&sip=" + std::string(4090, 'h') + "&au=" + std::string(4090, 'u'), "", "", 4,
         "hhh"},
        {"a long protocol", "u=/p&pv=" + std::string(4090, 'v') + "&r=" + std::string(4090, 'r'), "", "", 10, "vvv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRequestData r;
        Request(r, c.query, c.cookie);
        if (!c.agent.empty()) r.userAgent = c.agent;
        ASSERT_TRUE(RunStages(r));
        for (const vrxLogRecord::LineRoom& room : {vrxLogRecord::kLineBufferRoom, kPipe}) {
            const std::string line = Format(r, room);
            const std::vector<std::string> fields = krvtest::LineFields(line);
            ASSERT_EQ(fields.size(), 14u);
            EXPECT_EQ(fields[6].substr(0, 2), c.query.substr(2, 2));  // the stem, of "u=" first
            EXPECT_EQ(fields[c.field].rfind(c.begins, 0), 0u) << fields[c.field].substr(0, 100);
            EXPECT_LE(vrxLogRecord::HttpdEscapedLength(line.data(), line.size()) + room.endLength, room.limit);
        }
    }
}

// A first visit that comes back with a visitor cookie as long as the header allows, in the
// hosted service model (visitor-tracking values) with header parameters. The tag's own pairs
// may carry a pair named like the kept cookie: the piece cut on its own is still the cookie.
TEST(LineBudget, AKeptCookieIsCutOnItsOwnAfterEverythingIsAppended) {
    const std::string id = MakeId("0123456789abcdefghijkl");
    CollectorRoot root(Elements() +
                       "[logserver]\nhostedmodel = true\ntrackfirsttimecookies = true\nenableheaderparams = true\n"
                       "[servicemodel]\nservicemodel = true\n");
    struct Case {
        const char* what;
        std::string query;
        std::string begins;  // the query field's beginning
    } const cases[] = {
        {"the tag's pairs", "u=/p&q=a%3D1&krvredirect=1&krvdat=1084781350123", "a=1&krvdat=1084781350123&QZ.co_d=vvv"},
        {"a pair of the tag's named like the kept cookie",
         "u=/p&q=a%3D1&krvredirect=1&QZ.co_d=tag&krvdat=1084781350123",
         "a=1&QZ.co_d=tag&krvdat=1084781350123&QZ.co_d=vvv"},
    };
    const std::string tail = "&QZ.co=Yes&QZ.vt_s=1&QZ.vt_d=1&QZ.hdr.Accept=text/html";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRequestData r;
        Request(r, c.query, "CALDERWYN_ID=" + std::string(4000, 'v') + "; QZ_VT=1", "/" + id + "/krv.gif");
        r.SetHeaderParams("QZ.hdr.Accept=text/html");
        ASSERT_TRUE(RunStages(r));

        for (const vrxLogRecord::LineRoom& room : {vrxLogRecord::kLineBufferRoom, kPipe}) {
            const std::string line = Format(r, room);
            const std::vector<std::string> fields = krvtest::LineFields(line);
            ASSERT_EQ(fields.size(), 15u) << line.substr(0, 300);
            const std::string& query = fields[7];
            EXPECT_EQ(query.rfind(c.begins, 0), 0u) << query.substr(0, 100);
            ASSERT_GE(query.size(), tail.size());
            EXPECT_EQ(query.substr(query.size() - tail.size()), tail);
            EXPECT_LE(vrxLogRecord::HttpdEscapedLength(line.data(), line.size()) + room.endLength, room.limit);
        }
        // The line buffer has room for the whole cookie; the pipe has not, and there the cookie
        // alone is cut, with the cut reported.
        EXPECT_NE(Format(r, vrxLogRecord::kLineBufferRoom).find("&QZ.co_d=" + std::string(4000, 'v') + "&QZ.co=Yes"),
                  std::string::npos);
        EXPECT_GT(Format(r, vrxLogRecord::kLineBufferRoom).size(), Format(r, kPipe).size());
        EXPECT_NE(root.Audit().find("truncated"), std::string::npos);
    }
}
