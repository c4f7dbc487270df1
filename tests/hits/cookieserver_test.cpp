// The cookie server through the stages: opt-out, cookie path, secure connections, the first
// visit and its redirect (IIS header block and Apache Location, hostile stems and queries), the
// return from it with and without the cookie, bad cookies reissued or not, the Set-Cookie
// texts, and the visitor-tracking cookies with the site's time zone.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

#include "CollectorEnv.h"
#include "HitRoad.h"
#include "vrxCookie.h"
#include "vrxCookiePool.h"

using collectortest::CollectorRoot;
using collectortest::Count;
using hitroad::Elements;
using hitroad::kHitTime;
using hitroad::Line;
using hitroad::MakeId;
using hitroad::Request;
using hitroad::RunStages;
using krvtest::FakeRequestData;

namespace {

constexpr time_t kMarch = 1078142400;     // 2004-03-01 12:00:00 UTC
constexpr time_t kDayStart = 1084752000;  // 2004-05-17 00:00:00 UTC
// Stands for a visitor ID of the client 10.1.2.3 in the patterns below; "{signed}" for "::"
// and a check value.
const std::string kValue = "{id}";
const std::string kSigned = "{signed}";
const std::string kTenYears = "; expires=Thu, 15-May-2014 08:09:10 GMT";

std::size_t Digits(const std::string& text, std::size_t at, bool hex) {
    std::size_t end = at;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || (hex && text[end] >= 'A' && text[end] <= 'F'))) {
        ++end;
    }
    return end - at;
}

// text matches pattern, where "{id}" is "10.1.2.3-" digits "." digits and "{signed}" is "::"
// and 32 upper-case hexadecimal digits.
bool Matches(const std::string& text, const std::string& pattern) {
    std::size_t t = 0;
    std::size_t p = 0;
    while (p < pattern.size()) {
        if (pattern.compare(p, kValue.size(), kValue) == 0) {
            if (text.compare(t, 9, "10.1.2.3-") != 0) return false;
            t += 9;
            const std::size_t low = Digits(text, t, false);
            if (low == 0 || t + low >= text.size() || text[t + low] != '.') return false;
            t += low + 1;
            const std::size_t high = Digits(text, t, false);
            if (high == 0) return false;
            t += high;
            p += kValue.size();
        } else if (pattern.compare(p, kSigned.size(), kSigned) == 0) {
            if (text.compare(t, 2, "::") != 0 || Digits(text, t + 2, true) != 32) return false;
            t += 34;
            p += kSigned.size();
        } else {
            if (t >= text.size() || text[t] != pattern[p]) return false;
            ++t;
            ++p;
        }
    }
    return t == text.size();
}

// The query tail of the hit's log line.
std::string QueryField(FakeRequestData& r) {
    return r.uriQuery;
}

}  // namespace

TEST(CookieServer, FirstVisitIsRedirectedAndItsReturnLogged) {
    CollectorRoot root(Elements() + "[logserver]\nissuep3p = true\np3p = CP=\"NOI\"\n");
    FakeRequestData r;
    Request(r, "u=/p&zz=1");
    r.noScriptHit = true;
    ASSERT_TRUE(RunStages(r));
    EXPECT_TRUE(r.redirectPending);
    EXPECT_TRUE(r.outCookies.empty());
    ASSERT_TRUE(vrxCookieServer::BuildRedirect(r, false));
    const std::string setCookie = r.outCookieBuffer.data();
    EXPECT_TRUE(Matches(setCookie, "CALDERWYN_ID=" + kValue + kTenYears + "; path=/")) << setCookie;
    EXPECT_EQ(std::string(r.redirectBuffer.data()),
              "Location: /krv.gif?krvredirect=1&u=/p&zz=1\r\n"
              "Content-Length: 0\r\nSet-Cookie: " +
                  setCookie + "\r\nP3P: CP=\"NOI\"\r\n\r\n");
    EXPECT_TRUE(r.outCookies.empty());
    EXPECT_FALSE(r.noScriptHit);

    // Apache: the URL alone, the headers on the record, no "Expires" for the redirect.
    Request(r, "u=/p&zz=1");
    r.noScriptHit = true;
    ASSERT_TRUE(RunStages(r));
    ASSERT_TRUE(vrxCookieServer::BuildRedirect(r, true));
    EXPECT_EQ(std::string(r.redirectBuffer.data()), "/krv.gif?krvredirect=1&u=/p&zz=1");
    ASSERT_NE(r.OutHeader("Location"), nullptr);
    EXPECT_EQ(*r.OutHeader("Location"), "/krv.gif?krvredirect=1&u=/p&zz=1");
    ASSERT_EQ(r.outCookies.size(), 1u);
    EXPECT_TRUE(Matches(r.outCookies[0], "CALDERWYN_ID=" + kValue + kTenYears + "; path=/"));
    EXPECT_EQ(*r.OutHeader("P3P"), "CP=\"NOI\"");
    EXPECT_EQ(r.OutHeader("Expires"), nullptr);

    // Back without the cookie: the cookie comes with the logged hit, no second redirect.
    Request(r, "u=/p&krvredirect=1");
    ASSERT_TRUE(RunStages(r));
    EXPECT_FALSE(r.redirectPending);
    EXPECT_EQ(r.outCookies.size(), 1u);
    EXPECT_EQ(QueryField(r), "QZ.co=No");

    // Back with it: its value is logged, the cookie field shows the first visit without one.
    Request(r, "u=/p&krvredirect=1", "CALDERWYN_ID=10.1.2.3-5.6; other=1");
    ASSERT_TRUE(RunStages(r));
    EXPECT_TRUE(r.outCookies.empty());
    EXPECT_EQ(QueryField(r), "QZ.co_d=10.1.2.3-5.6&QZ.co=Yes");
    EXPECT_NE(Line(r).find(" Mozilla/4.0+(compatible) - -"), std::string::npos) << Line(r);

    // A returning visitor.
    Request(r, "u=/p", "CALDERWYN_ID=10.1.2.3-5.6");
    ASSERT_TRUE(RunStages(r));
    EXPECT_FALSE(r.redirectPending);
    EXPECT_TRUE(r.outCookies.empty());
    EXPECT_EQ(QueryField(r), "QZ.co=Yes");
}

TEST(CookieServer, TheKeptCookieIsLoggedEscapedAndWithinItsRoom) {
    CollectorRoot root(Elements());
    FakeRequestData r;
    // No check looks at a version-1 cookie: blanks in it would shift the log fields.
    Request(r, "u=/p&krvredirect=1", "CALDERWYN_ID=a b\tc");
    ASSERT_TRUE(RunStages(r));
    EXPECT_EQ(QueryField(r), "QZ.co_d=a%20b%20c&QZ.co=Yes");
    // Nor may another control byte end the line for a reader of it.
    Request(r, "u=/p&krvredirect=1", std::string("CALDERWYN_ID=a\x0B") + "b\x1C\x7F");
    ASSERT_TRUE(RunStages(r));
    EXPECT_EQ(QueryField(r), "QZ.co_d=a%0Bb%1C%7F&QZ.co=Yes");

    // A value as long as the header allows is kept whole, and the hit is logged: only a line
    // without room for it has it cut (the line budget's suite).
    Request(r, "u=/p&krvredirect=1", "CALDERWYN_ID=" + std::string(4096, 'v'));
    ASSERT_TRUE(RunStages(r));
    EXPECT_EQ(QueryField(r), "QZ.co_d=" + std::string(4096, 'v') + "&QZ.co=Yes");
}

// The visitor ID begins with the client address: a text that is no address would choose the
// cookie's attributes or split the header. Neither a replayed address nor one the host reports
// reaches a Set-Cookie then, on the first-visit redirect (both hosts' forms) or on a logged hit.
TEST(CookieServer, OnlyAnAddressTextReachesTheVisitorCookie) {
    const std::string hostile = "1.2.3.4;domain=evil.example";
    const auto run = [](FakeRequestData& r) {
        std::string sent;
        const bool logged = RunStages(r);
        for (const bool apache : {false, true}) {
            if (logged && r.redirectPending && vrxCookieServer::BuildRedirect(r, apache))
                sent += r.redirectBuffer.data();
        }
        for (const std::string& cookie : r.outCookies) sent += cookie;
        if (!r.outCookieBuffer.empty()) sent += r.outCookieBuffer.data();
        return std::pair{logged, sent};
    };
    {
        CollectorRoot root(Elements() + "[logserver]\nreplayinprogress = true\n");
        FakeRequestData r;
        // The redirect issues the cookie after the replayed address has been taken.
        Request(r, "u=/p&cip=" + hostile);
        const auto [logged, sent] = run(r);
        EXPECT_FALSE(logged);
        EXPECT_EQ(sent.find("evil"), std::string::npos) << sent;
        EXPECT_EQ(Count(root.Audit(), "invalid client address: " + hostile + "\nClient IP: 10.1.2.3"), 1u);
        // A replayed address that is one is the visitor ID's.
        Request(r, "u=/p&cip=2001:db8::7");
        const auto [replayed, cookies] = run(r);
        EXPECT_TRUE(replayed);
        EXPECT_NE(cookies.find("Set-Cookie: CALDERWYN_ID=2001:db8::7-"), std::string::npos) << cookies;
    }
    {
        CollectorRoot root(Elements() + "[logserver]\ntrackfirsttimecookies = false\n");
        FakeRequestData r;
        for (const std::string& address : {hostile, std::string("10.1.2.3\r\nSet-Cookie: x=1")}) {
            SCOPED_TRACE(address);
            Request(r, "u=/p");
            r.clientIP = address;
            const auto [logged, sent] = run(r);
            EXPECT_FALSE(logged);
            EXPECT_TRUE(sent.empty()) << sent;
        }
        EXPECT_EQ(Count(root.Audit(), "invalid client address: " + hostile + "\nClient IP: " + hostile), 1u);
        EXPECT_EQ(Count(root.Audit(), "invalid client address: 10.1.2.3\\r\\nSet-Cookie: x=1"), 1u);
    }
}

TEST(CookieServer, RedirectsOnlyToThisServerAndNeverSplitTheResponse) {
    CollectorRoot root(Elements());
    struct Case {
        const char* stem;
        std::string query;
        const char* location;  // null: no redirect
    } cases[] = {
        {"/krv.gif", "&a=1", "/krv.gif?krvredirect=1&a=1"},
        {"/krv.gif", "", "/krv.gif?krvredirect=1&"},
        {"/krv.gif", "a=1\r\nSet-Cookie: x=1\x01", "/krv.gif?krvredirect=1&a=1%0D%0ASet-Cookie: x=1%01"},
        {"/k", "a=1", nullptr},
        {"//evil.example/krv.gif", "a=1", nullptr},
        {"/\\evil.example/krv.gif", "a=1", nullptr},
        {"/krv.gif\r\nSet-Cookie: x=1", "a=1", nullptr},
        {"/krv\t.gif", "a=1", nullptr},
        {"krv.gif", "a=1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem + std::string(" ") + c.query);
        for (const bool apache : {false, true}) {
            FakeRequestData r;
            Request(r, "u=/p");
            r.origUriStem = c.stem;
            r.origUriQuery = c.query;
            ASSERT_TRUE(RunStages(r));
            ASSERT_TRUE(r.redirectPending);
            EXPECT_EQ(vrxCookieServer::BuildRedirect(r, apache), c.location != nullptr);
            if (c.location == nullptr) continue;
            const std::string buffer = r.redirectBuffer.data();
            if (apache) {
                EXPECT_EQ(buffer, c.location);
            } else {
                EXPECT_EQ(buffer.substr(0, buffer.find("\r\n")), std::string("Location: ") + c.location);
            }
        }
    }

    // A long query goes whole into the Location, and the block keeps every line.
    FakeRequestData r;
    Request(r, "u=/p");
    r.origUriQuery = "a=" + std::string(20000, 'q');
    ASSERT_TRUE(RunStages(r));
    ASSERT_TRUE(vrxCookieServer::BuildRedirect(r, false));
    const std::string block = r.redirectBuffer.data();
    EXPECT_EQ(block.find("Location: /krv.gif?krvredirect=1&a=" + std::string(20000, 'q') + "\r\n"), 0u);
    EXPECT_NE(block.find("\r\nSet-Cookie: CALDERWYN_ID="), std::string::npos);
    EXPECT_EQ(block.substr(block.size() - 4), "\r\n\r\n");
}

TEST(CookieServer, RefusalsAndOptOut) {
    {
        CollectorRoot root(Elements());
        FakeRequestData r;
        Request(r, "u=/p", "QZLOPTOUT=YESplease");
        ASSERT_TRUE(RunStages(r));
        EXPECT_FALSE(r.redirectPending);
        EXPECT_TRUE(r.outCookies.empty());
        EXPECT_EQ(QueryField(r), "");
        Request(r, "u=/p", "QZLOPTOUT=no");
        ASSERT_TRUE(RunStages(r));
        EXPECT_TRUE(r.redirectPending);
    }
    {
        CollectorRoot root(Elements() + "[cookieserver]\npath = /SHOP\n");
        FakeRequestData r;
        Request(r, "u=/p", "", "/shop/krv.gif");
        ASSERT_TRUE(RunStages(r));
        EXPECT_TRUE(r.redirectPending);
        Request(r, "u=/p");
        ASSERT_TRUE(RunStages(r));
        EXPECT_FALSE(r.redirectPending);
        EXPECT_TRUE(r.outCookies.empty());
        EXPECT_EQ(Count(root.Audit(), "No cookie issued, cookie path does not match URL in the following hit: "), 1u);
    }
    {
        CollectorRoot root(Elements() + "[cookieserver]\nsecure = true\n[logserver]\ntrackfirsttimecookies = false\n");
        FakeRequestData r;
        Request(r, "u=/p");
        ASSERT_TRUE(RunStages(r));
        EXPECT_TRUE(r.outCookies.empty());
        EXPECT_EQ(Count(root.Audit(), "No cookie issued, connection not secure: "), 1u);
        Request(r, "u=/p");
        r.secure = true;
        ASSERT_TRUE(RunStages(r));
        ASSERT_EQ(r.outCookies.size(), 1u);
        EXPECT_TRUE(Matches(r.outCookies[0], "CALDERWYN_ID=" + kValue + kTenYears + "; secure; path=/"));
    }
}

TEST(CookieServer, BadCookiesReissuedOrNot) {
    const std::string bad = "CALDERWYN_ID=10.1.2.3-5.6::0123456789ABCDEF0123456789ABCDEF";
    {
        CollectorRoot root(Elements() + "[cookieserver]\ncookieversion = 2\n");
        FakeRequestData r;
        Request(r, "u=/p", bad);
        EXPECT_FALSE(RunStages(r));
        ASSERT_EQ(r.outCookies.size(), 1u);
        EXPECT_TRUE(Matches(r.outCookies[0], "CALDERWYN_ID=" + kValue + kSigned + kTenYears + "; path=/"));
        EXPECT_EQ(r.inCookie, "-");
        const std::string audit = root.Audit();
        EXPECT_EQ(Count(audit, "The following hit contains an invalid cookie: "), 1u);
        EXPECT_EQ(Count(audit, "New cookie was issued to replace invalid cookie.\nCookie: " + r.outCookies[0]), 1u);

        // The new cookie is good on the next hit.
        const std::string good = r.outCookies[0].substr(0, r.outCookies[0].find(';'));
        Request(r, "u=/p", "a=1; " + good);
        EXPECT_TRUE(RunStages(r));
        EXPECT_TRUE(r.outCookies.empty());
    }
    {
        CollectorRoot root(Elements() + "[cookieserver]\ncookieversion = 2\nreissuebadcookie = false\n");
        FakeRequestData r;
        Request(r, "u=/p", bad + "; a=1");
        EXPECT_FALSE(RunStages(r));
        EXPECT_TRUE(r.outCookies.empty());
        EXPECT_EQ(r.inCookie, bad + "; a=1");
    }
    {
        CollectorRoot root(Elements() + "[cookieserver]\ncookieversion = 2\n[logserver]\nloginvalidhits = true\n");
        FakeRequestData r;
        Request(r, "u=/p", "a=1; " + bad);
        EXPECT_TRUE(RunStages(r));
        EXPECT_EQ(r.outCookies.size(), 1u);
        EXPECT_NE(Line(r).find(" Mozilla/4.0+(compatible) a=1 -"), std::string::npos) << Line(r);
    }
}

TEST(CookieServer, SetCookieTexts) {
    struct Case {
        const char* config;
        const char* query;
        std::string pattern;
    } cases[] = {
        {"expirationseconds = 3600\n", "u=/p",
         "CALDERWYN_ID=" + kValue + "; expires=Mon, 01-Mar-2004 13:00:00 GMT; path=/"},
        {"expirationtype = date\nexpirationdate = 01-01-2010\n", "u=/p",
         "CALDERWYN_ID=" + kValue + "; expires=Fri, 01-Jan-2010 23:59:59 GMT; path=/"},
        {"expirationtype = none\ndomain = .example.com\nincludepath = false\n", "u=/p",
         "CALDERWYN_ID=" + kValue + "; domain=.example.com"},
        // Option bit 4: a cookie for the session only.
        {"expirationseconds = 3600\n", "u=/p&cfg=4", "CALDERWYN_ID=" + kValue + "; path=/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        CollectorRoot root(Elements() +
                           "[logserver]\ntrackfirsttimecookies = false\ncfgbyhit = true\n[cookieserver]\n" + c.config);
        FakeRequestData r;
        Request(r, c.query);
        r.time = kMarch;
        ASSERT_TRUE(RunStages(r));
        ASSERT_EQ(r.outCookies.size(), 1u);
        EXPECT_TRUE(Matches(r.outCookies[0], c.pattern)) << r.outCookies[0];
    }
}

TEST(CookieServer, DailyCookieExpiresAtTheSitesNextLocalMidnight) {
    struct Case {
        time_t client;
        std::int32_t zone;
        time_t expiry;
    } cases[] = {
        {kHitTime, 0, kDayStart + 86400},
        // "-5" the same day: 05:00 UTC of the next day.
        {kHitTime, -5, kDayStart + 86400 + 5 * 3600},
        // 02:00 UTC is still the evening before there: its midnight is 05:00 UTC the same day.
        {kDayStart + 2 * 3600, -5, kDayStart + 5 * 3600},
        {kHitTime, 9, kDayStart + 86400 - 9 * 3600},
        // 20:00 UTC is already the next day there: its end, not a time already past.
        {kDayStart + 20 * 3600, 9, kDayStart + 2 * 86400 - 9 * 3600},
        {kDayStart, 9, kDayStart + 86400 - 9 * 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.client) + " " + std::to_string(c.zone));
        const time_t expiry = vrxCookieServer::GetDailyCookieExpiry(c.client, c.zone);
        EXPECT_EQ(expiry, c.expiry);
        EXPECT_GT(expiry, c.client);
        EXPECT_LE(expiry - c.client, 86400);
    }
}

TEST(CookieServer, VisitorTrackingCookies) {
    const std::string id = MakeId("0123456789abcdefghijkl");
    CollectorRoot root(Elements() + "[logserver]\nhostedmodel = true\n[servicemodel]\nservicemodel = true\n");
    FakeRequestData r;
    Request(r, "u=/p&krvdat=1084781350123", "CALDERWYN_ID=10.1.2.3-5.6; QZ_VT=1", "/" + id + "/krv.gif");
    ASSERT_TRUE(RunStages(r));
    ASSERT_EQ(r.outCookies.size(), 3u);
    EXPECT_EQ(r.outCookies[0], "QZ_VT_S=1; path=/" + id);
    EXPECT_EQ(r.outCookies[1], "QZ_VT_D=1; expires=Tue, 18-May-2004 00:00:00 GMT; path=/" + id);
    EXPECT_EQ(r.outCookies[2], "QZ_VT=1; expires=Thu, 01-Jan-1970 00:00:01 GMT; path=/" + id);
    EXPECT_EQ(QueryField(r), "krvdat=1084781350123&QZ.co=Yes&QZ.vt_s=1&QZ.vt_d=1");
    // The tracking cookies never reach the log line.
    EXPECT_NE(Line(r).find(" CALDERWYN_ID=10.1.2.3-5.6 "), std::string::npos) << Line(r);

    // Both already there: nothing new.
    Request(r, "u=/p&krvdat=1084781350123", "CALDERWYN_ID=10.1.2.3-5.6; QZ_VT_S=1; QZ_VT_D=1", "/" + id + "/krv.gif");
    ASSERT_TRUE(RunStages(r));
    EXPECT_TRUE(r.outCookies.empty());
    EXPECT_EQ(QueryField(r), "krvdat=1084781350123&QZ.co=Yes");

    // A first visit gets its cookie under the site's own path, and no tracking cookies yet.
    Request(r, "u=/p&krvredirect=1&krvdat=1084781350123", "", "/" + id + "/krv.gif");
    ASSERT_TRUE(RunStages(r));
    ASSERT_EQ(r.outCookies.size(), 1u);
    EXPECT_TRUE(Matches(r.outCookies[0], "CALDERWYN_ID=" + kValue + kTenYears + "; path=/" + id));
}

TEST(CookieServer, VisitorTrackingUsesTheSitesZoneFromTheSiteList) {
    CollectorRoot root(Elements() +
                       "[logserver]\nhostedmodel = true\n[servicemodel]\nservicemodel = true\nsitemapenabled = true\n");
    struct Case {
        const char* zone;
        const char* krvdat;
        const char* expires;
    } cases[] = {
        {"-5", "1084781350000", "Tue, 18-May-2004 05:00:00 GMT"},
        {"-5", "1084759200000", "Mon, 17-May-2004 05:00:00 GMT"},
        {"9", "1084781350000", "Mon, 17-May-2004 15:00:00 GMT"},
        {"9", "1084824000000", "Tue, 18-May-2004 15:00:00 GMT"},
        {"", "1084824000000", "Tue, 18-May-2004 00:00:00 GMT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.krvdat);
        FakeRequestData r;
        Request(r, std::string("u=/p&krvdat=") + c.krvdat, "CALDERWYN_ID=1");
        r.krvId = "site";
        vrxHitSettings settings;
        settings.SetTimezone(c.zone);
        settings.SetInSiteMap(true);
        vrxCookie& cookie = *vrxCookiePool::GetCookie();
        vrxCookieServer::SetVisitorTrackingCookies(r, cookie, settings);
        ASSERT_EQ(r.outCookies.size(), 2u);
        EXPECT_EQ(r.outCookies[1], std::string("QZ_VT_D=1; expires=") + c.expires + "; path=/");
        EXPECT_TRUE(cookie.IsNewDayVisit());
        EXPECT_TRUE(cookie.IsNewSessionVisit());
    }
}
