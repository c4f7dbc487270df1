// The per-request stages: hits run through validation and parsing give exact log lines (the
// tag's values in the page fields, escaped so that no value splits a field or the line; the
// unknown pairs and the collector's own values as the query's tail); the replayed client
// address and time, and the replayed values that make a hit invalid; the per-hit option bits;
// the response fix-ups ("Expires", P3P from the hit or the configuration); the raw-query
// look-ups; the header parameters and the server address without its port.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "CollectorEnv.h"
#include "HitRoad.h"
#include "Thrown.h"
#include "vrxCompactPolicyCodec.h"
#include "vrxQuickString.h"

using collectortest::CollectorRoot;
using hitroad::Elements;
using hitroad::Line;
using hitroad::Request;
using hitroad::RunStages;
using krvtest::FakeRequestData;

namespace {

const std::string kNoCookies = "[cookieserver]\nenabled = false\n";
const char* const kDate = "2004-05-17 08:09:10 10.1.2.3 ";

}  // namespace

TEST(Stages, HitsGiveTheirLines) {
    CollectorRoot root(Elements() + kNoCookies);
    struct Case {
        const char* query;
        const char* line;  // after the date, time and client address
    } cases[] = {
        {"u=/shop/a%20b.html&q=x%3D1&r=http://ref/&m=POST&au=bob&s=404&sip=10.0.0.9&pv=HTTP/1.0&b=512&zz=keep",
         "bob 10.0.0.9 POST /shop/a%20b.html x=1&zz=keep 404 512 HTTP/1.0 Mozilla/4.0+(compatible) - http://ref/"},
        // Nothing but the stem: the defaults.
        {"u=/p", "- - GET /p - 200 - - Mozilla/4.0+(compatible) - -"},
        {"u=/p&s=0&b=-5", "- - GET /p - 200 - - Mozilla/4.0+(compatible) - -"},
        {"u=/p&s=-5&b=12x", "- - GET /p - 200 12 - Mozilla/4.0+(compatible) - -"},
        {"u=/p&s=%20%20", "- - GET /p - 200 - - Mozilla/4.0+(compatible) - -"},
        // Unknown pairs keep their place and form as the query's tail; a known one given twice too.
        {"a=1&u=/p&q=k=v&b%20c=2&u=/other", "- - GET /p k=v&a=1&b%20c=2&u=/other 200 - - Mozilla/4.0+(compatible) - -"},
        // Blanks, tabs, CR and LF of every page value are escaped, the method's too: a decoded
        // line end would otherwise forge a line of its own.
        {"u=/a%09b&r=x%20y&au=a%0Db&pv=HTTP%0A1&m=GET%0D%0A2004-05-17%2000:00:00%20x",
         "a%20b - GET%202004-05-17%2000:00:00%20x /a%20b - 200 - HTTP%201 Mozilla/4.0+(compatible) - x%20y"},
        // The server address loses its port only where one can be told from the address.
        {"u=/p&sip=10.0.0.9:8080", "- 10.0.0.9 GET /p - 200 - - Mozilla/4.0+(compatible) - -"},
        {"u=/p&sip=%5B2001:db8::1%5D:443", "- 2001:db8::1 GET /p - 200 - - Mozilla/4.0+(compatible) - -"},
        {"u=/p&sip=2001:db8::1", "- 2001:db8::1 GET /p - 200 - - Mozilla/4.0+(compatible) - -"},
        {"u=/p&sip=web%201:80", "- web%201:80 GET /p - 200 - - Mozilla/4.0+(compatible) - -"},
        // The query as the host gave it may hold raw blanks and line ends too: the tag's other
        // pairs are escaped like page values before they join the query field.
        {"u=/p&z=a\nb&y=c\td&x=e\r\nf g",
         "- - GET /p z=a%20b&y=c%20d&x=e%20f%20g 200 - - Mozilla/4.0+(compatible) - -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        FakeRequestData r;
        Request(r, c.query);
        ASSERT_TRUE(RunStages(r));
        EXPECT_EQ(Line(r), std::string(kDate) + c.line);
    }
}

// What the host itself gives (a folded header can carry a line end) stays one field of one line.
TEST(Stages, HeaderTextsKeepTheirField) {
    CollectorRoot root(Elements() + kNoCookies);
    FakeRequestData r;
    Request(r, "u=/p", "a=1;\r\n b=2\t3");
    r.userAgent = "Mozilla/4.0\r\n (folded)\nx";
    ASSERT_TRUE(RunStages(r));
    EXPECT_EQ(Line(r), std::string(kDate) + "- - GET /p - 200 - - Mozilla/4.0+++(folded)+x a=1;+++b=2+3 -");
}

// A host that knows no client address: the field is "-", not empty.
TEST(Stages, AHitWithoutAClientAddressLogsADash) {
    CollectorRoot root(Elements() + kNoCookies);
    for (const bool iis : {false, true}) {
        SCOPED_TRACE(iis ? "IIS" : "Apache");
        FakeRequestData r;
        r.nullWhenEmpty = iis;
        Request(r, "u=/p");
        r.clientIP = "";
        ASSERT_TRUE(RunStages(r));
        EXPECT_EQ(Line(r), "2004-05-17 08:09:10 - - - GET /p - 200 - - Mozilla/4.0+(compatible) - -");
    }
}

TEST(Stages, InvalidHitsAreNotLogged) {
    CollectorRoot root(Elements() + kNoCookies);
    FakeRequestData r;
    Request(r, "u=/p", "", "/krv.png");
    EXPECT_FALSE(RunStages(r));
    Request(r, "q=1");  // no KRV_URI
    EXPECT_FALSE(RunStages(r));
    Request(r, "u=/p&QZ.tu=12");
    EXPECT_TRUE(RunStages(r));
    Request(r, "u=/p&z=1&QZ.tu=1");
    EXPECT_FALSE(RunStages(r));
    // A long extra text is no reason to drop the hit: the line's budget cuts it.
    Request(r, "u=/p&z=" + std::string(5000, 'z'));
    EXPECT_TRUE(RunStages(r));
}

// Vertical tab, form feed and the separators 0x1C-0x1F end a line for common readers (Python's
// splitlines), other control bytes split fields for them: every control byte and DEL of a page
// value reaches the line as "%XX", while blanks keep their "%20".
TEST(Stages, ControlBytesOfPageValuesAreEscaped) {
    CollectorRoot root(Elements() + kNoCookies);
    struct Case {
        std::string query;
        const char* line;  // after the date, time and client address
    } cases[] = {
        {"u=/a%0Bb&q=x%0Cy&r=http://r/%1C&m=GET%1D&au=a%1Eb&pv=HTTP/1.1%7F",
         "a%1Eb - GET%1D /a%0Bb x%0Cy 200 - HTTP/1.1%7F Mozilla/4.0+(compatible) - http://r/%1C"},
        {"u=/a%01%1F%7F%09%0D%0Ab%20c", "- - GET /a%01%1F%7F%20%20b%20c - 200 - - Mozilla/4.0+(compatible) - -"},
        // The server address is read raw, the tag's other pairs stay raw: their bytes as well.
        {std::string("u=/p&sip=h\x1F") + "x&z=a\x0B" + "b&y=\x7F",
         "- h%1Fx GET /p z=a%0Bb&y=%7F 200 - - Mozilla/4.0+(compatible) - -"},
        // Bytes past ASCII are text and stay.
        {"u=/%C3%A9", "- - GET /\xC3\xA9 - 200 - - Mozilla/4.0+(compatible) - -"},
        // A NUL cannot stand in a value: "%00" stays as it came, not the end of the value.
        {"u=/a%00b&q=x%00%00y&r=http://r/%00&m=GET%00&au=%00a&pv=HTTP/1.1%00&zz=%00",
         "%00a - GET%00 /a%00b x%00%00y&zz=%00 200 - HTTP/1.1%00 Mozilla/4.0+(compatible) - http://r/%00"},
        {"u=/a%00%20b%01", "- - GET /a%00%20b%01 - 200 - - Mozilla/4.0+(compatible) - -"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        FakeRequestData r;
        Request(r, c.query);
        ASSERT_TRUE(RunStages(r));
        const std::string line = Line(r);
        EXPECT_EQ(line, std::string(kDate) + c.line);
        for (const char byte : line) {
            EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) << static_cast<int>(byte);
        }
    }
    // A value escaped to its limit stops before an escape that no longer fits.
    FakeRequestData r;
    Request(r, "u=/" + std::string(4090, 'a') + "\x0B\x0B");
    ASSERT_TRUE(RunStages(r));
    EXPECT_EQ(r.uriStem, "/" + std::string(4090, 'a') + "%0B");
}

TEST(Stages, ReplayedHitsTakeTheirClientAndTime) {
    CollectorRoot root(Elements() + kNoCookies + "[logserver]\nreplayinprogress = true\n");
    FakeRequestData r;
    for (const char* address : {"1.2.3.4", "2001:db8::1", "::ffff:1.2.3.4"}) {
        SCOPED_TRACE(address);
        Request(r, std::string("u=/p&cip=") + address + "&rd=1084777750");
        ASSERT_TRUE(RunStages(r));
        EXPECT_EQ(r.clientIP, address);
        EXPECT_EQ(r.time, 1084777750);
    }
    // Without them the host's own.
    Request(r, "u=/p&cip=%20");
    ASSERT_TRUE(RunStages(r));
    EXPECT_EQ(r.clientIP, "10.1.2.3");
    EXPECT_EQ(r.time, hitroad::kHitTime);
    // The first and the last second that a line's date and a file's name can show.
    for (const auto& [text, time] : {std::pair{"0", time_t{0}}, std::pair{"253402300799", time_t{253402300799}}}) {
        Request(r, std::string("u=/p&rd=") + text);
        ASSERT_TRUE(RunStages(r));
        EXPECT_EQ(r.time, time);
    }
}

// A replayed value that the line or the visitor cookie cannot take makes the hit invalid, and
// the report names it (escaped): a client address that is no address text could choose the
// cookie's attributes, a time outside 1970 to 9999 empties the date fields or names a file
// with a year of seven digits.
TEST(Stages, ReplayedValuesTheLineCannotTakeMakeTheHitInvalid) {
    CollectorRoot root(Elements() + kNoCookies + "[logserver]\nreplayinprogress = true\n");
    const std::string ones46(46, '1'), ones100(100, '1'), ones4000(4000, '1');
    struct Case {
        std::string query;
        std::string report;
    } cases[] = {
        {"cip=1.2.3.4;domain=evil.example", "an invalid client address: 1.2.3.4;domain=evil.example"},
        // Longer than any address text, as long as a value can be.
        {"cip=" + ones46, "an invalid client address: " + ones46},
        {"cip=" + ones100, "an invalid client address: " + ones100},
        {"cip=" + ones4000, "an invalid client address: " + ones4000},
        {"cip=" + ones46 + "%25eth0", "an invalid client address: " + ones46 + "%eth0"},
        {"cip=1.2.3.4%0D%0Aforged", "an invalid client address: 1.2.3.4\\r\\nforged"},
        {"cip=1.2.3", "an invalid client address: 1.2.3"},
        {"cip=256.1.1.1", "an invalid client address: 256.1.1.1"},
        {"cip=host.example", "an invalid client address: host.example"},
        {"cip=2001:db8::1:", "an invalid client address: 2001:db8::1:"},
        {"cip=[::1]", "an invalid client address: [::1]"},
        {"rd=-1", "a replay time outside 1970 to 9999: -1"},
        {"rd=253402300800", "a replay time outside 1970 to 9999: 253402300800"},
        {"rd=99999999999999999999", "a replay time outside 1970 to 9999: 99999999999999999999"},
        {"rd=-62135596800", "a replay time outside 1970 to 9999: -62135596800"},
        // Read as far as it goes, such a value would date the line 1970-01-01 00:00:00 or 00:00:12.
        {"rd=abc", "a replay time that is not a decimal number: abc"},
        {"rd=12abc", "a replay time that is not a decimal number: 12abc"},
        {"rd=-", "a replay time that is not a decimal number: -"},
        {"rd=1084777750.5", "a replay time that is not a decimal number: 1084777750.5"},
        {"rd=-62135596800%0A", "a replay time that is not a decimal number: -62135596800\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::size_t before = root.Audit().size();
        FakeRequestData r;
        Request(r, "u=/p&" + c.query);
        EXPECT_FALSE(RunStages(r));
        EXPECT_FALSE(vrxRequestPool::GetRequest()->IsValid());
        EXPECT_EQ(r.clientIP, "10.1.2.3");
        EXPECT_EQ(r.time, hitroad::kHitTime);
        const std::string audit = root.Audit().substr(before);
        EXPECT_NE(
            audit.find(std::string("The following hit was discarded due to ") + c.report + "\nClient IP: 10.1.2.3"),
            std::string::npos)
            << audit;
    }
}

TEST(Stages, HeaderParameters) {
    struct Case {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"text/html, */*", "text/html%2C+*/*"},
        {"a \"b\"; c=d&e%", "a+%22b%22%3B+c%3Dd%26e%25"},
        // A tab would shift the log fields; CR and LF of a folded header split the line.
        {"a\tb\r\n c\x01\x7f", "a%09b%0D%0A+c%01%7F"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        char buffer[256];
        vrxQuickString text(buffer, sizeof buffer);
        vrxLogHelper::AppendHeaderParam(text, "Accept", c.value);
        EXPECT_EQ(std::string(text.GetText()), std::string("QZ.hdr.Accept=") + c.escaped);
    }
    char buffer[256];
    vrxQuickString text(buffer, sizeof buffer);
    vrxLogHelper::AppendHeaderParam(text, "Host", nullptr);
    vrxLogHelper::AppendHeaderParam(text, "Accept", "x y");
    EXPECT_EQ(std::string(text.GetText()), "QZ.hdr.Host=&QZ.hdr.Accept=x+y");

    CollectorRoot root(Elements() + kNoCookies + "[logserver]\nenableheaderparams = true\n");
    FakeRequestData r;
    Request(r, "u=/p&zz=1");
    r.SetHeaderParams("QZ.hdr.Accept=a+%09b");
    ASSERT_TRUE(RunStages(r));
    EXPECT_EQ(Line(r),
              std::string(kDate) + "- - GET /p zz=1&QZ.hdr.Accept=a+%09b 200 - - Mozilla/4.0+(compatible) - -");
}

TEST(Stages, OptionBits) {
    {
        CollectorRoot root(Elements() + kNoCookies + "[logserver]\ncfgbyhit = true\n");
        FakeRequestData r;
        // Before parsing the raw query tells; after it the parameter map.
        Request(r, "u=/p&cfg=6");
        vrxLogHelper::Initialize(r);
        EXPECT_TRUE(vrxLogHelper::IsHitOptionSet(r, kHitOptionNoFirstVisit));
        EXPECT_TRUE(vrxLogHelper::IsHitOptionSet(r, kHitOptionNoVisitorTracking));
        EXPECT_FALSE(vrxLogHelper::IsHitOptionSet(r, kHitOptionNoCookies));
        ASSERT_TRUE(RunStages(r));
        r.uriQuery.clear();
        EXPECT_TRUE(vrxLogHelper::IsHitOptionSet(r, kHitOptionNoFirstVisit));
        EXPECT_FALSE(vrxLogHelper::IsHitOptionSet(r, kHitOptionNoCookies));
        Request(r, "u=/p&cfg=0x1");
        vrxLogHelper::Initialize(r);
        EXPECT_TRUE(vrxLogHelper::IsHitOptionSet(r, kHitOptionNoCookies));
        Request(r, "u=/p");
        vrxLogHelper::Initialize(r);
        EXPECT_FALSE(vrxLogHelper::IsHitOptionSet(r, kHitOptionNoCookies));
    }
    {
        CollectorRoot root(Elements() + kNoCookies);
        FakeRequestData r;
        Request(r, "u=/p&cfg=7");
        ASSERT_TRUE(RunStages(r));
        EXPECT_FALSE(vrxLogHelper::IsHitOptionSet(r, kHitOptionNoCookies));
        EXPECT_FALSE(vrxLogHelper::IsHitOptionSet(r, kHitOptionNoFirstVisit));
    }
}

TEST(Stages, RawQueryLookUps) {
    CollectorRoot root(Elements() + kNoCookies);
    FakeRequestData r;
    struct Case {
        const char* query;
        bool found;
        std::uint32_t seconds;
    } cases[] = {
        {"u=/p&krvdat=1084781350123", true, 1084781350},
        {"krvdat=123&u=/p", true, 0},
        {"krvdat=12", true, 12},
        {"krvdat=&u=/p", false, 0},
        {"u=/p", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Request(r, c.query);
        std::uint32_t seconds = 99;
        EXPECT_EQ(vrxLogHelper::GetKrvdatTime(r, seconds), c.found);
        if (c.found) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
    Request(r, "u=/p&krvredirect=1");
    EXPECT_TRUE(vrxLogHelper::HasRedirectParam(r));
    Request(r, "u=/p&krvredirect=");
    EXPECT_FALSE(vrxLogHelper::HasRedirectParam(r));
    Request(r, "");
    EXPECT_FALSE(vrxLogHelper::HasRedirectParam(r));
}

TEST(Stages, ExpiresForNoScriptHits) {
    CollectorRoot root(Elements() + kNoCookies);
    FakeRequestData r;
    Request(r, "u=/p", "", "/njs.gif");
    ASSERT_TRUE(RunStages(r));
    vrxLogHelper::PerformFixup(r);
    ASSERT_NE(r.OutHeader("Expires"), nullptr);
    EXPECT_EQ(*r.OutHeader("Expires"), "Tue, 1 Jan 1980 01:01:01 GMT");
    EXPECT_EQ(r.OutHeader("P3P"), nullptr);
    Request(r, "u=/p");
    ASSERT_TRUE(RunStages(r));
    vrxLogHelper::PerformFixup(r);
    EXPECT_EQ(r.OutHeader("Expires"), nullptr);
}

TEST(Stages, P3PHeaderFromTheHitOrTheConfiguration) {
    std::string id;
    ASSERT_TRUE(vrxCompactPolicyCodec::CompactPolicyToIdentifier("NOI DSP COR", id));
    std::string policy;
    ASSERT_TRUE(vrxCompactPolicyCodec::IdentifierToCompactPolicy(id.c_str(), policy));
    const std::string cp = "CP=\"" + policy + "\"";
    const char* const none = nullptr;
    struct Case {
        const char* from;
        std::string p3p;  // the query's KRV_P3P pair, or empty
        const char* header;
    } cases[] = {
        {"hit", "p3p=" + id, nullptr},
        {"hit", "p3p=" + id + ",/w3c/p3p.xml", nullptr},
        {"hit", "p3p=" + id + ",x", nullptr},
        {"hit", "p3p=zz,/w3c/p3p.xml", "policyref=\"/w3c/p3p.xml\""},
        {"hit", "", none},
        // A URL that would end the header or its quotes is left out like a URL of one character.
        {"hit", "p3p=" + id + ",/a%0D%0ASet-Cookie:%20x=1", nullptr},
        {"hit", "p3p=" + id + ",/a%22b", nullptr},
        {"global", "p3p=" + id, "CP=\"GLOBAL\""},
        {"global", "", "CP=\"GLOBAL\""},
        {"hitorglobal", "p3p=" + id, nullptr},
        {"hitorglobal", "p3p=zz", none},
        {"hitorglobal", "", "CP=\"GLOBAL\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.p3p);
        CollectorRoot root(Elements() + kNoCookies +
                           "[logserver]\nissuep3p = true\np3p = CP=\"GLOBAL\"\np3pfrom = " + c.from + "\n");
        FakeRequestData r;
        Request(r, "u=/p&" + c.p3p);
        ASSERT_TRUE(RunStages(r));
        vrxLogHelper::PerformFixup(r);
        std::string expected;
        if (c.header != nullptr) {
            expected = c.header;
        } else if (c.p3p.find(",/w3c") != std::string::npos) {
            expected = cp + ",policyref=\"/w3c/p3p.xml\"";
        } else if (!c.p3p.empty() && c.p3p.find("zz") == std::string::npos) {
            expected = cp;
        }
        const std::string* header = r.OutHeader("P3P");
        EXPECT_EQ(header != nullptr ? *header : std::string(), expected);
        EXPECT_LE(r.OutHeaderCount("P3P"), 1u);
    }
}
