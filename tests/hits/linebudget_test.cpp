// Hits whose values are far longer than a line are logged, every field kept: the tag's many
// pairs and a kept visitor cookie as long as a Cookie header, followed by the collector's own
// values, run through the stages and give a line within the line buffer and within what
// httpd's pipe takes, with the collector's values after the cookie kept whole.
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

TEST(LineBudget, SevenHundredPairsAreLoggedWithTheirQueryCut) {
    CollectorRoot root(Elements() + "[cookieserver]\nenabled = false\n");
    std::string query = "u=/many";
    for (int i = 0; i < 700; ++i) query += "&p" + std::to_string(i) + "=v" + std::to_string(i);
    FakeRequestData r;
    Request(r, query);
    ASSERT_TRUE(RunStages(r));
    for (const vrxLogRecord::LineRoom& room : {vrxLogRecord::kLineBufferRoom, kPipe}) {
        const std::string line = Format(r, room);
        const std::vector<std::string> fields = krvtest::LineFields(line);
        ASSERT_EQ(fields.size(), 14u);
        EXPECT_EQ(fields[6], "/many");
        EXPECT_EQ(fields[7].rfind("p0=v0&p1=v1&", 0), 0u);
        EXPECT_LE(vrxLogRecord::HttpdEscapedLength(line.data(), line.size()) + room.endLength, room.limit);
    }
}

// A first visit that comes back with a visitor cookie as long as the header allows, in the
// hosted service model (visitor-tracking values) with header parameters.
TEST(LineBudget, AKeptCookieIsCutOnItsOwnAfterEverythingIsAppended) {
    const std::string id = MakeId("0123456789abcdefghijkl");
    CollectorRoot root(Elements() +
                       "[logserver]\nhostedmodel = true\ntrackfirsttimecookies = true\nenableheaderparams = true\n"
                       "[servicemodel]\nservicemodel = true\n");
    FakeRequestData r;
    Request(r, "u=/p&q=a%3D1&krvredirect=1&krvdat=1084781350123",
            "CALDERWYN_ID=" + std::string(4000, 'v') + "; QZ_VT=1", "/" + id + "/krv.gif");
    r.SetHeaderParams("QZ.hdr.Accept=text/html");
    ASSERT_TRUE(RunStages(r));

    const std::string tail = "&QZ.co=Yes&QZ.vt_s=1&QZ.vt_d=1&QZ.hdr.Accept=text/html";
    for (const vrxLogRecord::LineRoom& room : {vrxLogRecord::kLineBufferRoom, kPipe}) {
        const std::string line = Format(r, room);
        const std::vector<std::string> fields = krvtest::LineFields(line);
        ASSERT_EQ(fields.size(), 15u) << line.substr(0, 300);
        const std::string& query = fields[7];
        EXPECT_EQ(query.rfind("a=1&krvdat=1084781350123&QZ.co_d=vvv", 0), 0u) << query.substr(0, 100);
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
