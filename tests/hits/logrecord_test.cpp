// The log line of a hit: its fields and their blanks, dashes and numbers, dated by its own
// thread's second while other threads date others; the log-file key of every model, also for
// KRV IDs written in another letter case; the writes to the hit's own log and to its site's
// realtime logs (twice for a key named twice, re-timed on a new second, the others still
// written when one fails); and the hit counts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CollectorEnv.h"
#include "FakeRequestData.h"
#include "HitRoad.h"
#include "LogLines.h"
#include "Thrown.h"
#include "vrxCookieHelper.h"
#include "vrxHitCountController.h"
#include "vrxHitCountControllerPool.h"
#include "vrxHitSettings.h"
#include "vrxKRVIdFormat.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogHelper.h"
#include "vrxLogRecord.h"
#include "vrxQuickString.h"
#include "vrxStringView.h"

using collectortest::CollectorRoot;
using collectortest::Count;
using hitroad::MakeId;
using krvtest::FakeRequestData;

namespace {

using hitroad::kHitTime;  // 2004-05-17 08:09:10 UTC

const char* const kHosted = "hostedmodel = true\n";
const char* const kHostedService = "hostedmodel = true\n[servicemodel]\nservicemodel = true\n";
const char* const kHostedServiceSiteMap =
    "hostedmodel = true\n[servicemodel]\nservicemodel = true\nsitemapenabled = true\n";

// A site's row as the site map copies it in.
vrxHitSettings Listed(const char* priority, const std::string& realtime) {
    vrxHitSettings settings;
    settings.SetSchedulePriority(priority);
    settings.SetRealtimeId(realtime);
    settings.SetInSiteMap(true);
    return settings;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

const std::string kId = MakeId("0123456789abcdefghijkl");

void FillHit(FakeRequestData& r) {
    r.clientIP = "10.1.2.3";
    r.userName = "-";
    r.serverIP = "192.168.0.1";
    r.method = "GET";
    r.uriStem = "/shop/page.html";
    r.uriQuery = "a=1&b=2";
    r.status = 200;
    r.bytes = 0;
    r.protocol = "HTTP/1.1";
    r.userAgent = "Mozilla/4.0 (compatible;\tMSIE 6.0)";
    r.inCookie = "QZ_VT=1; id=abc; QZ_VT_S=1";
    r.referrer = "http://ref.example/";
    r.krvId = kId;
    r.time = kHitTime;
}

std::string Format(FakeRequestData& r, bool lineEnd = true, time_t at = kHitTime) {
    char buffer[vrxLogRecord::kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    vrxLogRecord::FormatLogRecord(line, at, r, lineEnd);
    return line.GetText();
}

std::string Key(FakeRequestData& r, const vrxHitSettings& settings) {
    vrxFixedString64 key;
    vrxLogRecord::GetLogFileKey(r, key, settings);
    return key.GetText();
}

// The only file of a directory of the root, or "" when it holds none or several.
std::string OnlyFile(const CollectorRoot& root, const std::string& directory) {
    const std::vector<std::string> files = root.Files(directory);
    return files.size() == 1 ? root.Read(directory + "/" + files[0]) : "";
}

// Lines of a log file without its header.
std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < file.size()) {
        std::size_t end = file.find("\r\n", at);
        if (end == std::string::npos) end = file.size();
        if (file[at] != '#') lines.push_back(file.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The log output as a light start builds it, without the site list.
void BuildPool() {
    vrxStringBuffer header;
    vrxLogRecord::BuildLogFileHeader(header);
    vrxLogFileControllerPool pool(1, header.GetText(), "");
}

// A clock that gives the hit time once and one second later ever after.
int g_ticks = 0;
time_t TickingClock() {
    return g_ticks++ == 0 ? kHitTime : kHitTime + 1;
}

}  // namespace

TEST(LogRecordLine, FieldsInOrderWithBlanksDashesAndNumbers) {
    CollectorRoot root("");
    FakeRequestData r;
    FillHit(r);
    EXPECT_EQ(Format(r),
              "2004-05-17 08:09:10 10.1.2.3 - 192.168.0.1 GET /shop/page.html a=1&b=2 200 - HTTP/1.1 "
              "Mozilla/4.0+(compatible;+MSIE+6.0) +id=abc http://ref.example/\r\n");
    EXPECT_EQ(Format(r, false).back(), '/');

    struct Case {
        const char* what;
        void (*change)(FakeRequestData&);
        const char* field;  // expected in the line, between blanks
    } cases[] = {
        {"bytes", [](FakeRequestData& h) { h.bytes = 4096; }, " 200 4096 "},
        {"negative status", [](FakeRequestData& h) { h.status = -5; }, " -5 - "},
        {"empty agent", [](FakeRequestData& h) { h.userAgent = ""; }, " HTTP/1.1 - +id=abc "},
        {"blank agent", [](FakeRequestData& h) { h.userAgent = " \t "; }, " HTTP/1.1 - +id=abc "},
        {"only tracking cookies", [](FakeRequestData& h) { h.inCookie = "QZ_VT=1; QZ_VT_S=1; QZ_VT_D=1"; },
         " Mozilla/4.0+(compatible;+MSIE+6.0) - http"},
        {"control bytes in agent",
         [](FakeRequestData& h) {
             h.userAgent =
                 "a\x0B"
                 "b\x1C\x7F";
         },
         " HTTP/1.1 a+b++ +id=abc "},
        {"control bytes in cookie",
         [](FakeRequestData& h) {
             h.inCookie =
                 "a=\x0C"
                 "1";
         },
         ") a=+1 http"},
        {"dash cookie", [](FakeRequestData& h) { h.inCookie = "-"; }, ") - http"},
        {"no cookie", [](FakeRequestData& h) { h.inCookie = ""; }, ") - http"},
        {"other cookies kept", [](FakeRequestData& h) { h.inCookie = "a=1; QZ_VT_D=1; b=2 x"; }, ") a=1;+b=2+x http"},
        {"empty stem and query", [](FakeRequestData& h) { h.uriStem = h.uriQuery = ""; }, " GET - - 200 "},
        // A missing value is "-": two blanks in a row would read as one to a reader.
        {"empty user", [](FakeRequestData& h) { h.userName = ""; }, " 10.1.2.3 - 192.168.0.1 "},
        {"no client address", [](FakeRequestData& h) { h.clientIP = ""; }, " 08:09:10 - - 192.168.0.1 "},
        {"no server address, method or protocol",
         [](FakeRequestData& h) { h.serverIP = h.method = h.protocol = h.referrer = ""; },
         " 10.1.2.3 - - - /shop/page.html a=1&b=2 200 - - Mozilla"},
        {"no referrer", [](FakeRequestData& h) { h.referrer = ""; }, " +id=abc -\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRequestData h;
        FillHit(h);
        c.change(h);
        EXPECT_NE(Format(h).find(c.field), std::string::npos) << Format(h);
    }
}

TEST(LogRecordLine, DatesAndTimesInUtc) {
    CollectorRoot root(
        "[logfields]\nlogclientip = false\nlogusername = false\nlogserverip = false\n"
        "logmethod = false\nloguristem = false\nloguriquery = false\nloghttpstatus = false\n"
        "logBytessent = false\nlogprotocolversion = false\nloguseragent = false\n"
        "logcookie = false\nlogreferer = false\n");
    FakeRequestData r;
    struct Case {
        time_t at;
        const char* line;
    } cases[] = {
        {0, "1970-01-01 00:00:00"},          {kHitTime, "2004-05-17 08:09:10"},     {1078012799, "2004-02-28 23:59:59"},
        {1078012800, "2004-02-29 00:00:00"}, {951868800, "2000-03-01 00:00:00"},    {1104537599, "2004-12-31 23:59:59"},
        {4107542400, "2100-03-01 00:00:00"}, {253402300799, "9999-12-31 23:59:59"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format(r, false, c.at), c.line);
    }
    // Random seconds agree with the C library's calendar.
    for (time_t at = 1; at < 5000000000; at += 7777777) {
        struct tm t {};
        gmtime_r(&at, &t);
        char expected[80];
        std::snprintf(expected, sizeof expected, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
        ASSERT_EQ(Format(r, false, at), expected) << at;
    }
}

// Each thread keeps the date and time texts of the second it dated last: two threads that date
// their lines at once, a day and a second apart, each write only their own.
TEST(LogRecordLine, ThreadsDatingDifferentSecondsEachWriteTheirOwnDate) {
    CollectorRoot root("");
    FakeRequestData first;
    FillHit(first);
    Format(first);  // the settings are loaded before the threads read them
    struct Writer {
        time_t at;
        std::string dated;
        int others = 0;  // lines that carry another date or time
    } writers[] = {{kHitTime, "2004-05-17 08:09:10 "}, {kHitTime + 86400 + 1, "2004-05-18 08:09:11 "}};
    std::latch start(std::size(writers));
    std::vector<std::thread> threads;
    for (Writer& w : writers) {
        threads.emplace_back([&start, &w] {
            FakeRequestData r;
            FillHit(r);
            start.arrive_and_wait();
            for (int n = 0; n < 20000; ++n) {
                if (Format(r, true, w.at).compare(0, w.dated.size(), w.dated) != 0) ++w.others;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Writer& w : writers) EXPECT_EQ(w.others, 0) << w.dated;
}

TEST(LogRecordLine, FieldsFollowTheSwitchesAndTheHostedModel) {
    {
        CollectorRoot root("[logfields]\nlogdate = false\nlogcookie = false\nlogreferer = false\n");
        FakeRequestData r;
        FillHit(r);
        EXPECT_EQ(Format(r),
                  "08:09:10 10.1.2.3 - 192.168.0.1 GET /shop/page.html a=1&b=2 200 - HTTP/1.1 "
                  "Mozilla/4.0+(compatible;+MSIE+6.0)\r\n");
    }
    {
        CollectorRoot root(std::string(kHosted) + "[logfields]\nlogclientip = false\nlogtime = false\n");
        FakeRequestData r;
        FillHit(r);
        EXPECT_EQ(Format(r),
                  "2004-05-17 - 192.168.0.1 GET /shop/page.html a=1&b=2 200 - HTTP/1.1 "
                  "Mozilla/4.0+(compatible;+MSIE+6.0) +id=abc http://ref.example/ " +
                      kId + "\r\n");
    }
}

TEST(LogRecordLine, TheCookieFieldIsTheHeaderAsExtractCookiesLeavesIt) {
    CollectorRoot root(
        "[logfields]\nlogdate = false\nlogtime = false\nlogclientip = false\nlogusername = false\n"
        "logserverip = false\nlogmethod = false\nloguristem = false\nloguriquery = false\n"
        "loghttpstatus = false\nlogBytessent = false\nlogprotocolversion = false\nloguseragent = false\n"
        "logreferer = false\n");
    // Every header of up to four of these pairs: empty and blank pairs, each tracking name in
    // any case and with blanks around it, twice, and names that only begin like one.
    const char* const pairs[] = {"", " ", "QZ_VT=1", " qz_vt_s =2", "QZ_VT_D", "a=1", "QZ_VTx=3", "b\tc"};
    std::vector<std::string> headers = {""};
    for (std::size_t round = 0, from = 0; round < 4; ++round) {
        const std::size_t to = headers.size();
        for (std::size_t i = from; i < to; ++i) {
            for (const char* pair : pairs) headers.push_back(headers[i] + (round > 0 ? ";" : "") + pair);
        }
        from = to;
    }
    FakeRequestData r;
    for (const std::string& header : headers) {
        r.inCookie = header;
        std::string expected = header;
        ExtractCookies(expected.data(), std::vector<const char*>{"QZ_VT", "QZ_VT_S", "QZ_VT_D"}.data(), 3);
        expected.resize(std::strlen(expected.c_str()));
        for (char& c : expected) {
            if (c == ' ' || c == '\t') c = '+';
        }
        if (expected.empty()) expected = "-";
        ASSERT_EQ(Format(r, false), expected) << "header \"" << header << "\"";
    }
}

TEST(LogRecordLine, ACallersBufferOfExactlyTheLinesRoomTakesItAndOneByteLessRefusesIt) {
    CollectorRoot root("");
    FakeRequestData r;
    FillHit(r);
    const std::string line = Format(r);
    // The string's room counts its terminator; the bytes behind its room stay untouched.
    for (const std::size_t room : {line.size() + 1, line.size(), line.size() - 1}) {
        std::vector<char> storage(room + 64, '#');
        vrxQuickString text(storage.data(), static_cast<std::uint32_t>(room));
        if (room > line.size()) {
            vrxLogRecord::FormatLogRecord(text, kHitTime, r, true);
            EXPECT_EQ(text.GetText(), line);
        } else {
            EXPECT_EQ(krvtest::Thrown([&] { vrxLogRecord::FormatLogRecord(text, kHitTime, r, true); }).GetMessage(),
                      "Exceeded an internal buffer size");
        }
        EXPECT_EQ(std::string(storage.data() + room, 64), std::string(64, '#')) << room;
    }
    // A string that grows takes the line through its growth.
    vrxStringBuffer grows(std::uint32_t{8});
    vrxLogRecord::FormatLogRecord(grows, kHitTime, r, true);
    EXPECT_EQ(grows.GetText(), line);
}

// A host that keeps each line in memory of its own gets the line that a buffer gets, cut or not,
// in room of exactly its size and NUL.
TEST(LogRecordLine, ALineInTheHostsRoomIsTheLineOfABuffer) {
    CollectorRoot root("");
    const vrxLogRecord::LineRoom pipe{4096, 1, true};
    struct Case {
        const char* name;
        std::string agent;
        vrxLogRecord::LineRoom room;
        bool lineEnd;
    } cases[] = {
        {"plain", "Mozilla/5.0 (X11)", vrxLogRecord::kLineBufferRoom, true},
        {"for the pipe", "Mozilla/5.0 (X11)", pipe, false},
        {"cut for the pipe", std::string(3000, '\xE9'), pipe, false},
        {"cut in the buffer", std::string(9000, 'a'), vrxLogRecord::kLineBufferRoom, true},
    };
    for (const Case& c : cases) {
        FakeRequestData r;
        FillHit(r);
        r.userAgent = c.agent;
        vrxStringBuffer buffer(vrxLogRecord::kLineBufferSize);
        vrxLogRecord::FormatLogRecord(buffer, kHitTime, r, c.lineEnd, c.room);

        struct Room {
            std::vector<char> storage;
            std::size_t asked = 0;
        } room;
        auto place = [](void* context, std::size_t size) -> char* {
            auto* given = static_cast<Room*>(context);
            given->asked = size;
            given->storage.assign(size + 64, '#');
            return given->storage.data();
        };
        std::size_t length = 0;
        const char* line = vrxLogRecord::FormatLogRecord(place, &room, length, kHitTime, r, c.lineEnd, c.room);
        ASSERT_NE(line, nullptr) << c.name;
        EXPECT_EQ(std::string(line), buffer.GetText()) << c.name;
        EXPECT_EQ(length, buffer.GetLength()) << c.name;
        EXPECT_EQ(room.asked, length + 1) << c.name;
        EXPECT_EQ(std::string(room.storage.data() + room.asked, 64), std::string(64, '#')) << c.name;
    }
    // A host that has no room gets no line.
    FakeRequestData r;
    FillHit(r);
    std::size_t length = 7;
    EXPECT_EQ(vrxLogRecord::FormatLogRecord([](void*, std::size_t) -> char* { return nullptr; }, nullptr, length,
                                            kHitTime, r, true, vrxLogRecord::kLineBufferRoom),
              nullptr);
    EXPECT_EQ(length, 7u);
}

// The line's limit: 8091 characters with its CR LF.
constexpr std::size_t kLimit = vrxLogRecord::kLineBufferSize - 1;

// A query that begins with a kept visitor cookie becomes two pieces, not three: the field
// behind it still stands apart.
TEST(LogRecordBudget, AQueryThatBeginsWithTheKeptCookieKeepsTheNextFieldApart) {
    CollectorRoot root("");
    FakeRequestData r;
    FillHit(r);
    r.uriQuery = "QZ.co_d=abc&QZ.co=No";
    const std::string line = Format(r);
    const std::vector<std::string> fields = krvtest::LineFields(line);
    ASSERT_EQ(fields.size(), 14u) << line;
    EXPECT_EQ(fields[7], "QZ.co_d=abc&QZ.co=No");
    EXPECT_EQ(fields[8], "200");
}

TEST(LogRecordBudget, ALineOfExactlyTheLimitIsKeptAndOneByteMoreIsCut) {
    CollectorRoot root("");
    FakeRequestData r;
    FillHit(r);
    r.referrer = "r";
    const std::size_t base = Format(r).size() - 1;
    r.referrer.assign(kLimit - base, 'r');
    std::string line = Format(r);
    EXPECT_EQ(line.size(), kLimit);
    EXPECT_EQ(krvtest::LineFields(line).back(), r.referrer);
    EXPECT_EQ(root.Audit().find("truncated"), std::string::npos);

    // One more byte: the longest value loses exactly it, every field stays, and the cut is
    // reported as a truncated element.
    r.referrer += 'r';
    line = Format(r);
    EXPECT_EQ(line.size(), kLimit);
    ASSERT_EQ(krvtest::LineFields(line).size(), 14u);
    EXPECT_EQ(krvtest::LineFields(line).back(), r.referrer.substr(0, r.referrer.size() - 1));
    EXPECT_NE(root.Audit().find("truncated"), std::string::npos);
    EXPECT_NE(root.Audit().find("cs(Referer)"), std::string::npos);

    // The fixed fields are never cut: when they alone do not fit, the line is refused.
    r.referrer = "-";
    r.clientIP.assign(kLimit, '1');
    EXPECT_EQ(krvtest::Thrown([&] { Format(r); }).GetMessage(), "Exceeded an internal buffer size");
}

TEST(LogRecordBudget, TheLongestValuesAreCutFirstAndTheFixedNever) {
    CollectorRoot root("");
    // Field indexes of the values that may be cut: stem, query, agent, cookie, referrer.
    const std::size_t cuttable[] = {6, 7, 11, 12, 13};
    struct Case {
        const char* what;
        std::size_t stem, query, agent, cookie, referrer, client;
        std::size_t stemKept = 0, queryKept = 0;  // when given, what the cut leaves of them
    } cases[] = {
        // The common length frees one byte more than needed: the longest value gets it back.
        {"the spare byte goes to the longest", 6000, 5000, 10, 10, 10, 8, 3997, 3996},
        {"one long agent", 10, 10, 9000, 10, 10, 8},
        {"two long values end alike", 10, 5000, 5000, 10, 10, 8},
        {"a long stem and query, a shorter referrer kept", 7900, 4000, 10, 10, 300, 8},
        {"every value long", 3000, 3000, 3000, 3000, 3000, 8},
        {"a long fixed address is kept, the cookie cut", 10, 10, 10, 9000, 10, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRequestData r;
        FillHit(r);
        r.uriStem = "/" + std::string(c.stem - 1, 's');
        r.uriQuery = std::string(c.query, 'q');
        r.userAgent = std::string(c.agent, 'a');
        r.inCookie = "c=" + std::string(c.cookie - 2, 'c');
        r.referrer = std::string(c.referrer, 'r');
        r.clientIP = std::string(c.client, '1');
        const std::string values[] = {r.uriStem, r.uriQuery, r.userAgent, r.inCookie, r.referrer};
        const std::string line = Format(r);
        EXPECT_EQ(line.size(), kLimit);
        const std::vector<std::string> fields = krvtest::LineFields(line);
        ASSERT_EQ(fields.size(), 14u);
        EXPECT_EQ(fields[0] + " " + fields[1], "2004-05-17 08:09:10");
        EXPECT_EQ(fields[2], r.clientIP);
        EXPECT_EQ(fields[5] + fields[8] + fields[9] + fields[10], "GET200-HTTP/1.1");
        // Each value keeps its beginning; the cut ones end at one length, and no value that
        // was left whole was longer than that.
        std::size_t shortestCut = SIZE_MAX, longestCut = 0, longestWhole = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            const std::string& field = fields[cuttable[i]];
            ASSERT_EQ(values[i].compare(0, field.size(), field), 0) << i;
            if (field.size() < values[i].size()) {
                shortestCut = std::min(shortestCut, field.size());
                longestCut = std::max(longestCut, field.size());
            } else {
                longestWhole = std::max(longestWhole, field.size());
            }
        }
        ASSERT_GT(longestCut, 0u);
        EXPECT_LE(longestCut - shortestCut, 1u);
        EXPECT_LE(longestWhole, shortestCut + 1);
        if (c.stemKept != 0) {
            EXPECT_EQ(fields[6].size(), c.stemKept);
            EXPECT_EQ(fields[7].size(), c.queryKept);
        }
    }
}

// The values of the client's beside fixed fields that leave them little room (a long client
// address stands in for them), under the pipe's counting, where a byte from 0x80 up counts
// four, and in the line buffer, where an escape is one unit of three: the cut reaches a line
// that fits whenever the fixed fields fit with a byte for each other field, every field kept.
// The method, user name, server address and protocol come from the tag's query: the client
// can make them long, and they are cut like the other values of the client's.
TEST(LogRecordBudget, TheCutReachesALineThatFitsWheneverTheFixedFieldsFit) {
    CollectorRoot root("");
    const vrxLogRecord::LineRoom pipe{4096, 1, true};
    const vrxLogRecord::LineRoom buffer = vrxLogRecord::kLineBufferRoom;
    const std::string highBytes(100, '\xE9');
    std::string escapes;
    for (int i = 0; i < 100; ++i) escapes += "%41";
    // Field indexes of the values that may be cut.
    const std::size_t cuttable[] = {3, 4, 5, 6, 7, 10, 11, 12, 13};
    struct Case {
        const char* what;
        vrxLogRecord::LineRoom room;
        std::size_t left = 0;  // what the client address leaves for the two long values; 0: its own length
        std::string user = "-", server = "-", method = "-", stem = "/" + std::string(100, 's'), query = "-",
                    protocol = "-", agent = "-", referrer = "-";
        std::vector<std::pair<std::size_t, std::string>> fields = {};  // expected, by index
    } cases[] = {
        // The common length falls below the agent's first byte, which counts four.
        {.what = "an agent of high bytes that keeps one",
         .room = pipe,
         .left = 6,
         .agent = highBytes,
         .fields = {{6, "/s"}, {11, "\xE9"}}},
        {.what = "an agent of high bytes that has no room for one",
         .room = pipe,
         .left = 3,
         .agent = highBytes,
         .fields = {{6, "/s"}, {11, "-"}}},
        {.what = "a query of escapes that keeps one",
         .room = buffer,
         .left = 4,
         .query = escapes,
         .fields = {{6, "/"}, {7, "%41"}}},
        {.what = "a query of escapes that has no room for one",
         .room = buffer,
         .left = 2,
         .query = escapes,
         .fields = {{6, "/"}, {7, "-"}}},
        // The kept visitor cookie and the collector's values behind it are pieces of the query of
        // their own: they give up before the query's first unit does, and with it, so that no "-"
        // stands in front of them.
        {.what = "a query of escapes and a kept cookie, with room for one escape",
         .room = buffer,
         .left = 4,
         .query = escapes + "&QZ.co_d=id%3D42&krvnc=1",
         .fields = {{6, "/"}, {7, "%41"}}},
        {.what = "a query of escapes and a kept cookie, with room for less than an escape",
         .room = buffer,
         .left = 3,
         .query = escapes + "&QZ.co_d=id%3D42&krvnc=1",
         .fields = {{7, "-"}}},
        // A user name of the tag's of 4,020 characters, and an agent of high bytes.
        {.what = "a long user name beside high bytes",
         .room = pipe,
         .user = std::string(4020, 'u'),
         .server = "192.168.0.1",
         .method = "GET",
         .stem = "/shop/page.html",
         .query = "a=1&b=2",
         .protocol = "HTTP/1.1",
         .agent = highBytes,
         .referrer = "http://ref.example/"},
        {.what = "a long user name", .room = pipe, .user = std::string(4095, 'u')},
        {.what = "a long method", .room = pipe, .method = std::string(4095, '\x01')},
        {.what = "a long server address and protocol",
         .room = buffer,
         .server = std::string(4095, 'h'),
         .protocol = std::string(4095, 'p')},
    };
    auto counted = [](const std::string& line, const vrxLogRecord::LineRoom& room) {
        return (room.httpdEscapes ? vrxLogRecord::HttpdEscapedLength(line.data(), line.size()) : line.size()) +
               room.endLength;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRequestData r;
        FillHit(r);
        r.userName = c.user;
        r.serverIP = c.server;
        r.method = c.method;
        r.uriStem = c.stem;
        r.uriQuery = c.query;
        r.protocol = c.protocol;
        r.userAgent = c.agent;
        r.inCookie = "-";
        r.referrer = c.referrer;
        const std::string values[] = {r.userName, r.serverIP,  r.method,   r.uriStem, r.uriQuery,
                                      r.protocol, r.userAgent, r.inCookie, r.referrer};
        char text[vrxLogRecord::kLineBufferSize];
        vrxQuickString line(text, sizeof text);
        if (c.left > 0) {
            // The client address takes what the fixed fields and the short values ("-") leave, less
            // `left`.
            FakeRequestData least = r;
            for (std::string* value : {&least.userName, &least.serverIP, &least.method, &least.uriStem, &least.uriQuery,
                                       &least.protocol, &least.userAgent, &least.referrer}) {
                *value = "x";
            }
            least.clientIP = "1";
            vrxLogRecord::FormatLogRecord(line, kHitTime, least, false, c.room);
            const std::size_t fixed = counted(line.GetText(), c.room) - 1 - std::size(cuttable);
            r.clientIP.assign(c.room.limit - fixed - (std::size(cuttable) - 2) - c.left, '1');
        }
        vrxLogRecord::FormatLogRecord(line, kHitTime, r, false, c.room);
        const std::string written = line.GetText();
        EXPECT_LE(counted(written, c.room), c.room.limit);
        const std::vector<std::string> fields = krvtest::LineFields(written);
        ASSERT_EQ(fields.size(), 14u);
        EXPECT_EQ(fields[0] + " " + fields[1], "2004-05-17 08:09:10");
        EXPECT_EQ(fields[2], r.clientIP);
        EXPECT_EQ(fields[8] + fields[9], "200-");
        // Each value keeps a beginning of its own, or gives up even its first byte for a "-".
        for (std::size_t i = 0; i < std::size(cuttable); ++i) {
            const std::string& field = fields[cuttable[i]];
            ASSERT_FALSE(field.empty()) << i;
            EXPECT_TRUE(values[i].compare(0, field.size(), field) == 0 || field == "-") << i << ": " << field;
        }
        for (const auto& [index, value] : c.fields) EXPECT_EQ(fields[index], value) << index;
    }
}

TEST(LogRecordBudget, ACutNeverSplitsAnEscape) {
    CollectorRoot root("");
    // The cut falls on each of an escape's three bytes in turn.
    for (std::size_t shift = 0; shift < 3; ++shift) {
        SCOPED_TRACE(shift);
        FakeRequestData r;
        FillHit(r);
        r.uriQuery = "x";
        for (int i = 0; i < 3000; ++i) r.uriQuery += "%4" + std::string(1, "1Ab"[i % 3]);
        r.referrer = std::string(10 + shift, 'r');
        const std::string line = Format(r);
        EXPECT_LE(line.size(), kLimit);
        EXPECT_GE(line.size(), kLimit - 2);
        const std::string query = krvtest::LineFields(line)[7];
        EXPECT_EQ(r.uriQuery.compare(0, query.size(), query), 0);
        EXPECT_EQ((query.size() - 1) % 3, 0u) << query.substr(query.size() - 5);
    }
}

TEST(LogRecordBudget, UnderHttpdTheRoomIsWhatItsEscapingLeaves) {
    struct Count {
        const char* text;
        std::size_t escaped;
    } counts[] = {
        {"a ~+%", 5}, {"\"", 2}, {"\\", 2}, {"\b\n\r\t\v", 10}, {"\x01\x1f", 8}, {"\x7f", 4}, {"\x80\xe9\xff", 12},
    };
    for (const Count& c : counts) {
        EXPECT_EQ(vrxLogRecord::HttpdEscapedLength(c.text, std::strlen(c.text)), c.escaped) << c.text;
    }

    CollectorRoot root("");
    const vrxLogRecord::LineRoom pipe{4096, 1, true};
    FakeRequestData r;
    FillHit(r);
    r.userAgent = std::string(3000, '\xE9');
    r.uriQuery = std::string(500, '"');
    r.referrer = std::string(2000, 'r');
    char buffer[vrxLogRecord::kLineBufferSize];
    vrxQuickString text(buffer, sizeof buffer);
    vrxLogRecord::FormatLogRecord(text, kHitTime, r, false, pipe);
    const std::string line = text.GetText();
    const std::size_t escaped = vrxLogRecord::HttpdEscapedLength(line.data(), line.size());
    EXPECT_LE(escaped + 1, 4096u);
    EXPECT_GE(escaped + 1, 4096u - 3);
    const std::vector<std::string> fields = krvtest::LineFields(line);
    ASSERT_EQ(fields.size(), 14u);
    // The agent counts four bytes a character, the query two: each is cut to its share.
    EXPECT_EQ(fields[7], r.uriQuery);
    EXPECT_LT(fields[11].size(), 3000u);
    EXPECT_LT(fields[13].size(), 2000u);
}

TEST(LogRecordBudget, TheCookieFieldIsMeasuredWithoutTheTrackingCookies) {
    CollectorRoot root("");
    for (std::size_t length : {8000u, 20000u}) {
        FakeRequestData r;
        FillHit(r);
        r.inCookie = "QZ_VT_S=" + std::string(length, 'v') + "; keep=1";
        const std::vector<std::string> fields = krvtest::LineFields(Format(r));
        ASSERT_EQ(fields.size(), 14u);
        EXPECT_EQ(fields[12], "+keep=1");
    }
    EXPECT_EQ(root.Audit().find("truncated"), std::string::npos);
}

TEST(LogFileKey, EveryModel) {
    const std::string mixed = "KRV" + kId.substr(3, 10) + Upper(kId.substr(13));
    ASSERT_EQ(CheckKRVIdFormat(mixed.c_str()), KRVID_VALID);
    struct Case {
        const char* config;
        std::string id;
        bool listed;
        const char* priority;
        std::string key;
        int kind;
    } cases[] = {
        {"", kId, false, "0", "NonHosted", 2},
        {kHosted, kId, false, "0", kId, 2},
        // One site, one log: the letter case of the ID in the tag does not make another file.
        {kHosted, mixed, false, "0", kId, 2},
        {kHosted, Upper(kId), false, "0", kId, 2},
        {kHosted, "KRV123456_7A8B", false, "0", "KRV123456_7A8B", 2},
        {kHosted, "krv-short", false, "0", "", 2},
        {kHostedService, kId, false, "0", "StandardLag", 2},
        {kHostedService, kId, true, "1", "StandardLag", 2},
        {kHostedServiceSiteMap, kId, true, "0", "StandardLag", 2},
        {kHostedServiceSiteMap, mixed, true, "1", kId, 1},
        {kHostedServiceSiteMap, kId, false, "1", kId, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " " + c.id + (c.listed ? " listed " : " ") + c.priority);
        CollectorRoot root(c.config);
        FakeRequestData r;
        r.krvId = c.id;
        vrxHitSettings settings;
        settings.SetSchedulePriority(c.priority);
        settings.SetInSiteMap(c.listed);
        EXPECT_EQ(Key(r, settings), c.key);
        EXPECT_EQ(vrxLogRecord::GetLogKind(settings), c.kind);
    }
}

TEST(LogRecordWrite, OwnLogAndRealtimeLogs) {
    CollectorRoot root(kHostedServiceSiteMap);
    BuildPool();
    FakeRequestData r;
    FillHit(r);

    // A short-lag site with a realtime key named twice: its own log and the line twice there.
    vrxHitSettings shortLag = Listed("1", "rtb:rta:rtb");
    vrxLogRecord::SetClockForTesting(TickingClock);
    g_ticks = 0;
    time_t hitTime = 0;
    EXPECT_TRUE(vrxLogRecord::WriteLogRecord(r, shortLag, &hitTime));
    // The realtime lines carry the second in which they were written.
    EXPECT_EQ(hitTime, kHitTime + 1);

    // A decoupled standard-lag site: only its realtime line.
    vrxHitSettings decoupled = Listed("0", "decouple:rtc");
    g_ticks = 0;
    EXPECT_TRUE(vrxLogRecord::WriteLogRecord(r, decoupled));
    vrxLogRecord::SetClockForTesting(nullptr);
    vrxLogHelper::ShutDown(false, false);

    const std::vector<std::string> own = Lines(OnlyFile(root, "shortlag"));
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].substr(0, 20), "2004-05-17 08:09:10 ");
    EXPECT_TRUE(root.Files("weblog").empty());

    const std::vector<std::string> realtime = root.Files("realtime");
    ASSERT_EQ(realtime.size(), 3u);
    std::vector<std::string> rta, rtb, rtc;
    for (const std::string& name : realtime) {
        const std::vector<std::string> lines = Lines(root.Read("realtime/" + name));
        if (name.find("rta") != std::string::npos) rta = lines;
        if (name.find("rtb") != std::string::npos) rtb = lines;
        if (name.find("rtc") != std::string::npos) rtc = lines;
    }
    ASSERT_EQ(rta.size(), 1u);
    EXPECT_EQ(rta[0].substr(0, 20), "2004-05-17 08:09:11 ");
    EXPECT_EQ(rta[0].substr(20), own[0].substr(20));
    ASSERT_EQ(rtb.size(), 2u);
    EXPECT_EQ(rtb[0], rta[0]);
    EXPECT_EQ(rtb[1], rta[0]);
    ASSERT_EQ(rtc.size(), 1u);
}

TEST(LogRecordWrite, ReplayedHitsUseTheirOwnTimeEverywhere) {
    CollectorRoot root(std::string(kHostedServiceSiteMap) + "[logserver]\nreplayinprogress = true\n");
    BuildPool();
    FakeRequestData r;
    FillHit(r);
    r.time = kHitTime - 3600;
    vrxHitSettings settings = Listed("0", "rt");
    vrxLogRecord::SetClockForTesting(TickingClock);
    g_ticks = 0;
    time_t hitTime = 0;
    EXPECT_TRUE(vrxLogRecord::WriteLogRecord(r, settings, &hitTime));
    vrxLogRecord::SetClockForTesting(nullptr);
    EXPECT_EQ(hitTime, kHitTime - 3600);
    vrxLogHelper::ShutDown(false, false);
    const std::vector<std::string> own = Lines(OnlyFile(root, "weblog"));
    const std::vector<std::string> realtime = Lines(OnlyFile(root, "realtime"));
    ASSERT_EQ(own.size(), 1u);
    ASSERT_EQ(realtime.size(), 1u);
    EXPECT_EQ(own[0].substr(0, 20), "2004-05-17 07:09:10 ");
    EXPECT_EQ(realtime[0], own[0]);
}

TEST(LogRecordWrite, AFailingLogCostsTheOthersNothing) {
    FakeRequestData r;
    FillHit(r);
    // A key too long for a file name fails; it sorts before the good one.
    vrxHitSettings settings = Listed("0", std::string(300, 'a') + ":b");
    {
        CollectorRoot root(kHostedServiceSiteMap);
        BuildPool();
        EXPECT_TRUE(vrxLogRecord::WriteLogRecord(r, settings));
        vrxLogHelper::ShutDown(false, false);
        EXPECT_EQ(Lines(OnlyFile(root, "weblog")).size(), 1u);
        EXPECT_EQ(Lines(OnlyFile(root, "realtime")).size(), 1u);
    }
    {
        // The hit's own log failing makes the hit unlogged (false, nothing thrown to the host),
        // after the realtime logs had their line.
        CollectorRoot root(kHostedServiceSiteMap);
        krvtest::WriteFile(root.Path("weblog"), "not a directory");
        BuildPool();
        EXPECT_FALSE(vrxLogRecord::WriteLogRecord(r, settings));
        vrxLogHelper::ShutDown(false, false);
        EXPECT_EQ(Lines(OnlyFile(root, "realtime")).size(), 1u);
    }
}

TEST(LogRecordCount, EverySiteUnderItsOwnLowerCasedKey) {
    CollectorRoot root(std::string(kHostedServiceSiteMap) + "[logserver]\ntrackhitcount = true\n");
    vrxHitCountControllerPool pool(0);
    FakeRequestData r;
    r.krvId = kId;
    vrxLogRecord::CountHit(r, kHitTime);
    r.krvId = Upper(kId);
    vrxLogRecord::CountHit(r, kHitTime + 1);
    vrxLogRecord::CountUnloggedHit();
    time_t first = 0, last = 0;
    const int bank = vrxHitCountControllerPool::GetBank();
    EXPECT_EQ(vrxHitCountControllerPool::GetHitCountController(kId.c_str())->GetCounts(bank, &first, &last, false), 2u);
    EXPECT_EQ(first, kHitTime);
    EXPECT_EQ(last, kHitTime + 1);
    EXPECT_EQ(
        vrxHitCountControllerPool::GetHitCountController(Upper(kId).c_str())->GetCounts(bank, &first, &last, false),
        0u);
    vrxLogHelper::ShutDown(false, false);
}
