// The visitor cookie (making, reading and checking values of both versions for IPv4 and IPv6
// clients, the old shapes), the cookie functions on Cookie headers, and the hit details that
// bad-hit and cookie reports carry.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "FakeRequestData.h"
#include "Thrown.h"
#include "hits_test_support.h"
#include "vrxCookie.h"
#include "vrxCookieHelper.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxHitDetails.h"
#include "vrxMAC.h"

namespace {

using krvtest::FakeRequestData;

// Every UseCookies call configures this magic code, and version-two check values are the digest of
// the visitor ID followed by it; the generation test also checks that the text itself never shows
// up in a cookie value.
const char* const kMagic = "test-magic-code";

// The check value as a browser holding a cookie of another installation would carry it.
std::string MacWith(const std::string& id, const std::string& magic) {
    // The ID and then the magic code go into one vrxMAC in that order. The generation test expects
    // this hex digest, after "::", to fill exactly the last 34 characters of a version-two value,
    // so the digest is 32 characters long.
    vrxMAC mac;
    mac.Update(id);
    mac.Update(magic);
    return mac.GetHexDigest();
}

// Only A to Z are changed, so digits pass through as they are. The result differs from a generated
// check value only in letter case, which the validation table uses to show that the hexadecimal
// comparison is case-sensitive.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool IsVisitorId(std::string_view value, std::string_view address) {
    if (value.substr(0, address.size()) != address || value.size() <= address.size() + 3) return false;
    std::string_view time = value.substr(address.size());
    if (time[0] != '-') return false;
    time.remove_prefix(1);
    int dots = 0;
    bool digitsAndDots = false;
    vrxCookie::CheckDigitsAndDots(time, dots, digitsAndDots);
    // Exactly one dot, only digits and dots, and no dot at either end: "123.456" passes, but
    // "1.2.3", "123456" and "123." do not.
    return dots == 1 && digitsAndDots && time.front() != '.' && time.back() != '.';
}

// The cookie server is reconfigured through the HitsTest Configure before any vrxCookie is built.
// A cookie built after Configure reports the configured attributes, as the attributes test shows.
class Cookie : public krvtest::HitsTest {
protected:
    // Cookie settings for the test: the version and whether old shapes count.
    void UseCookies(int version, bool validateOld) {
        Configure("[cookieserver]\ncookieversion = " + std::to_string(version) + "\nmagiccode = " + kMagic +
                  "\nvalidateoldcookie = " + (validateOld ? "true" : "false") + "\n");
    }
};

TEST_F(Cookie, GeneratedValuesCarryTheVisitorIdAndForVersionTwoItsCheckValue) {
    // Covers IPv4, IPv6, IPv4-mapped IPv6, loopback, and an address ending in "::". In the last
    // one the ID itself holds "::" before the check value's "::" separator.
    for (const char* address : {"10.1.2.3", "2001:db8::1", "::ffff:1.2.3.4", "::1", "2001:db8::"}) {
        // The settings are switched on each pass, so the version-one cookie and the version-two
        // cookie are both built under their own configuration.
        UseCookies(1, false);
        vrxCookie v1;
        v1.Generate(address);
        EXPECT_TRUE(IsVisitorId(v1.GetValue(), address)) << v1.GetValue();

        UseCookies(2, false);
        vrxCookie v2;
        v2.Generate(address);
        const std::string& value = v2.GetValue();
        ASSERT_GT(value.size(), 34u);
        const std::string id = value.substr(0, value.size() - 34);
        EXPECT_TRUE(IsVisitorId(id, address)) << value;
        EXPECT_EQ(value.substr(id.size()), "::" + MacWith(id, kMagic));
        EXPECT_EQ(value.find(kMagic), std::string::npos);

        // The browser sends it back: it is read, checked and accepted.
        FakeRequestData record;
        record.clientIP = address;
        vrxCookie back;
        // The cookie sits between two others, so the read value must stop at the "; " before
        // "last=2".
        back.Populate(("other=1; CALDERWYN_ID=" + value + "; last=2").c_str());
        EXPECT_FALSE(back.IsNew());
        EXPECT_EQ(back.GetValue(), value);
        EXPECT_TRUE(back.Validate(record)) << value;
        EXPECT_TRUE(back.IsValid());
    }
    // Across all five addresses, none of the accepted values may have written an invalid-cookie
    // report.
    EXPECT_EQ(NewAudit().find("invalid cookie"), std::string::npos);
}

// One value judged twice: once with the old-shape switch off and once with it on.
struct CheckCase {
    const char* what;
    std::string value;
    bool validOff;  // with "validateoldcookie" off
    bool validOn;   // with it on
};

TEST_F(Cookie, ValidationAcceptsOnlyOwnCheckValuesAndWithTheSwitchTheOldShapes) {
    const std::string v4 = "10.1.2.3-123.456";
    const std::string v6 = "2001:db8::1-123.456";
    const std::string any32(32, 'x');
    const std::vector<CheckCase> cases = {
        {"IPv4, own check value", v4 + "::" + MacWith(v4, kMagic), true, true},
        {"IPv6, own check value", v6 + "::" + MacWith(v6, kMagic), true, true},
        {"mapped IPv4", "::ffff:1.2.3.4-1.2::" + MacWith("::ffff:1.2.3.4-1.2", kMagic), true, true},
        // An IPv4 ID with any 32 characters after it is also the old signed shape.
        {"another magic code", v4 + "::" + MacWith(v4, "other"), false, true},
        {"lower-case hexadecimal", v4 + "::" + Lower(MacWith(v4, kMagic)), false, true},
        {"IPv6, another magic code", v6 + "::" + MacWith(v6, "other"), false, false},
        {"IPv6, lower-case hexadecimal", v6 + "::" + Lower(MacWith(v6, kMagic)), false, false},
        {"trailing ::", v4 + "::", false, false},
        {"IPv6 with trailing ::", v6 + "::", false, false},
        {"check value cut short", v4 + "::" + MacWith(v4, kMagic).substr(1), false, false},
        {"check value with one more", v4 + "::" + MacWith(v4, kMagic) + "0", false, false},
        {"empty", "", false, false},
        {"old unsigned shape", "10.1.2.3-123.456", false, true},
        {"old shape, two dots in the address", "10.1.2-123.456", false, false},
        {"old shape, four dots in the address", "10.1.2.3.4-123.456", false, false},
        {"old shape, no dot in the time", "10.1.2.3-123456", false, false},
        {"old shape, two dots in the time", "10.1.2.3-1.2.3", false, false},
        {"old shape, nothing after -", "10.1.2.3-", false, false},
        {"old shape, letters", "10.1.2.a-1.2", false, false},
        {"old shape with any 32 characters", "10.1.2.3-1.2::" + any32, false, true},
        {"old shape with 31", "10.1.2.3-1.2::" + any32.substr(1), false, false},
        {"old shape with 33", "10.1.2.3-1.2::" + any32 + "x", false, false},
        {"IPv6 old shape", "2001:db8::1-1.2", false, false},
    };
    // The same table is run under both switch settings, reconfiguring between passes, with cookie
    // version 2 in both.
    for (bool validateOld : {false, true}) {
        UseCookies(2, validateOld);
        for (const CheckCase& c : cases) {
            FakeRequestData record;
            // The mapped-IPv4 case begins with another address and is still valid. So with this
            // client address, a value carrying its own check value passes whatever address it
            // begins with.
            record.clientIP = "10.1.2.3";
            vrxCookie cookie;
            // SetValue skips header parsing, so even the empty value reaches Validate. Populate
            // would throw on an empty header instead.
            cookie.SetValue(c.value);
            EXPECT_EQ(cookie.Validate(record), validateOld ? c.validOn : c.validOff)
                << c.what << " with validateoldcookie " << validateOld;
            // Validate keeps its verdict, and IsValid must report the same answer afterwards.
            EXPECT_EQ(cookie.IsValid(), validateOld ? c.validOn : c.validOff) << c.what;
        }
    }
}

TEST_F(Cookie, AnInvalidCookieIsReportedWithTheHitDetailsOnItsOwnLines) {
    UseCookies(2, false);
    FakeRequestData record;
    record.clientIP = "10.1.2.3";
    // The CR LF in the agent must show up escaped in the report, so "Fake line" stays on the
    // client-IP line and cannot start a line of its own.
    record.userAgent = "Agent\r\nFake line";
    record.uri = "/krv.gif?a=1";
    // The report's Cookie line lists CALDERWYN_ID=bad but not QZ_VT, because the visitor-tracking
    // cookie is left out of hit details.
    record.inCookie = "CALDERWYN_ID=bad; QZ_VT=1";
    vrxCookie cookie;
    cookie.Populate(record.inCookie.c_str());
    EXPECT_FALSE(cookie.Validate(record));
    EXPECT_NE(NewAudit().find("The following hit contains an invalid cookie: \n"
                              "Client IP: 10.1.2.3 (Agent\\r\\nFake line)\n"
                              "URI: /krv.gif?a=1\n"
                              "Cookie: CALDERWYN_ID=bad\n"),
              std::string::npos);

    // Below the debug level nothing is said.
    Configure("[cookieserver]\ncookieversion = 2\n", 0);
    vrxCookie quiet;
    quiet.SetValue("bad");
    EXPECT_FALSE(quiet.Validate(record));
    EXPECT_EQ(NewAudit().find("invalid cookie"), std::string::npos);
}

TEST_F(Cookie, PopulateTakesTheValueOfTheFirstPlaceTheNameStands) {
    struct Case {
        const char* header;
        bool found;
        const char* value;
    } cases[] = {
        {"CALDERWYN_ID=abc", true, "abc"},
        {"a=1; CALDERWYN_ID=abc; b=2", true, "abc"},
        {"a=1;CALDERWYN_ID=a=b", true, "a=b"},
        {"CALDERWYN_ID=x", true, "x"},
        {"CALDERWYN_ID=; b=2", true, ""},          // nothing after "=": the value stays as it was
        {"XCALDERWYN_ID=inside", true, "inside"},  // a plain text search, not bound to names
        {"a=1; b=2", false, ""},
        {"calderwyn_id=abc", false, ""},
        {"CALDERWYN_ID", false, ""},  // not longer than the name
    };
    for (const Case& c : cases) {
        vrxCookie cookie;
        cookie.Populate(c.header);
        // IsNew is false exactly when the name was found in the header.
        EXPECT_EQ(!cookie.IsNew(), c.found) << c.header;
        EXPECT_EQ(cookie.GetValue(), c.value) << c.header;
    }
    vrxCookie cookie;
    // An empty header throws whException number 1000 with this message. For a null pointer, only
    // the fact that something is thrown is checked.
    const whException e = krvtest::Thrown([&] { cookie.Populate(""); });
    EXPECT_EQ(e.GetMessageNumber(), 1000);
    EXPECT_EQ(e.GetMessage(), "Attempted to parse empty cookie string.");
    krvtest::Thrown([&] { cookie.Populate(nullptr); });
}

// The object serves every hit of its thread: what one hit set must not reach the next.
TEST_F(Cookie, ClearForgetsTheValueAndTheVisitFlagsOfTheLastHit) {
    vrxCookie cookie;
    // A fresh cookie starts with both visit flags off. Clear must bring it back to this state.
    EXPECT_FALSE(cookie.IsNewSessionVisit());
    EXPECT_FALSE(cookie.IsNewDayVisit());
    cookie.Populate("CALDERWYN_ID=abc");
    cookie.SetValid(false);
    cookie.SetNewSessionVisit(true);
    cookie.SetNewDayVisit(true);
    // Clear returns true and resets every field the last hit touched: the value is empty, the
    // cookie is valid again and new, and both visit flags are off.
    EXPECT_TRUE(cookie.Clear());
    EXPECT_EQ(cookie.GetValue(), "");
    EXPECT_TRUE(cookie.IsValid());
    EXPECT_TRUE(cookie.IsNew());
    EXPECT_FALSE(cookie.IsNewSessionVisit());
    EXPECT_FALSE(cookie.IsNewDayVisit());
}

TEST_F(Cookie, TakesItsAttributesFromTheSettings) {
    Configure(
        "[cookieserver]\ncookiename = VID\npath = /site\ndomain = example.com\nsecure = true\n"
        "includepath = false\ncookieversion = 2\nexpirationseconds = 7200\n");
    vrxCookie cookie;
    EXPECT_EQ(cookie.GetName(), "VID");
    EXPECT_EQ(cookie.GetPath(), "/site");
    EXPECT_EQ(cookie.GetDomain(), "example.com");
    EXPECT_TRUE(cookie.IsSecure());
    EXPECT_FALSE(cookie.IsIncludePath());
    EXPECT_EQ(cookie.GetVersion(), 2);
    EXPECT_EQ(cookie.GetExpirationSeconds(), 7200);
    // Only expirationseconds is set here, and that alone makes the expiration type
    // ExpirationSeconds.
    EXPECT_EQ(cookie.GetExpirationType(), vrxCookieSettings::ExpirationSeconds);
}

// ---- cookie functions ---------------------------------------------------------------

TEST(CookieHelper, FindContainsAndValueAreAPlainTextSearch) {
    // found and text come from FindCookie, and contains comes from ContainsCookie. The text runs
    // from the match to the next ';' or to the end. For example, "a=1; ID=2; b=3" gives "ID=2",
    // and "a=ID; b=2" gives "ID".
    struct Case {
        const char* header;
        const char* name;
        bool found;
        const char* text;
        bool contains;
    } cases[] = {
        {"ID=1", "ID", true, "ID=1", true},       {"a=1; ID=2; b=3", "ID", true, "ID=2", true},
        {"a=1; XID=2", "ID", true, "ID=2", true},                                    // inside a longer name
        {"a=ID; b=2", "ID", true, "ID", false},                                      // inside a value, no "=" after it
        {"ID", "ID", false, "", false},                                              // not longer than the name
        {"ID=", "ID", true, "ID=", false},                                           // "ID=" is not longer than itself
        {"a=1; b=2", "ID", false, "", false},     {"id=1", "ID", false, "", false},  // case counts
    };
    for (const Case& c : cases) {
        std::string_view text;
        EXPECT_EQ(vrxCookieHelper::FindCookie(c.header, c.name, text), c.found) << c.header;
        EXPECT_EQ(text, c.text) << c.header;
        // ContainsCookie also needs an '=' after the name with something behind it. That is why
        // "ID=" and "a=ID" are found but not contained.
        EXPECT_EQ(vrxCookieHelper::ContainsCookie(c.header, c.name), c.contains) << c.header;
    }
    for (const auto& [cookie, value] : {std::pair{"ID=abc", "abc"}, std::pair{"ID=", ""}, std::pair{"ID", ""},
                                        std::pair{"ID=a=b", "a=b"}, std::pair{"ID=x", "x"}}) {
        std::string_view out;
        // The value is whatever follows the first '=', so "ID=a=b" keeps "a=b". With no '=', as in
        // "ID", the value is empty.
        vrxCookieHelper::GetCookieValue(cookie, out);
        EXPECT_EQ(out, value) << cookie;
    }
}

class CookieHeader : public krvtest::HitsTest {};

TEST_F(CookieHeader, OptOutNeedsAValueBeginningWithYesInAnyCase) {
    for (const auto& [header, optedOut] :
         {std::pair{"QZLOPTOUT=yes", true}, std::pair{"a=1; QZLOPTOUT=YESPLEASE", true},
          std::pair{"QZLOPTOUT=Yes; b=2", true}, std::pair{"QZLOPTOUT=no", false}, std::pair{"QZLOPTOUT=ye", false},
          std::pair{"QZLOPTOUT=", false}, std::pair{"a=yes", false}}) {
        // The QZLOPTOUT value must start with "yes" in any case. "ye" is too short, and "a=yes"
        // has the wrong name.
        EXPECT_EQ(vrxCookieHelper::GetOptOutCookie(header), optedOut) << header;
    }
    const whException e = krvtest::Thrown([] { vrxCookieHelper::GetOptOutCookie(""); });
    EXPECT_EQ(e.GetMessageNumber(), 1000);
    EXPECT_EQ(e.GetMessage(), "Attempted to parse empty cookie string.");
    // Besides throwing, the empty header leaves an audit entry that names GetOptOutCookie().
    EXPECT_NE(NewAudit().find("GetOptOutCookie()"), std::string::npos);
}

TEST_F(CookieHeader, RemoveTakesTheFirstCookieOfTheNameOutOfTheHeaderTheLogShows) {
    struct Case {
        const char* header;
        const char* rest;
    } cases[] = {
        {"ID=1", "-"},
        {"a=1; ID=2; b=3", "a=1; b=3"},
        {"ID=2; b=3", " b=3"},
        {"a=1; ID=2", "a=1"},
        {"a=1; b=2", "a=1; b=2"},
        {"a=1;;ID=2;", "a=1"},
        {" id = 2 ; b=3", " b=3"},     // blanks around the name, any case
        {"ID=1; ID=2", " ID=2"},       // only the first
        {"XID=1; b=2", "XID=1; b=2"},  // whole names only
        {"I=1; ID=2", "I=1"},          // a name that begins the asked one is another
        {"IDX=1; ID=2", "IDX=1"},      // and one the asked name begins
        {"", "-"},
    };
    for (const Case& c : cases) {
        FakeRequestData record;
        record.inCookie = c.header;
        // The separators are passed in as ';' and '='. When a cookie is removed, the separator
        // after it goes too, but the blank that follows stays. So "a=1; ID=2; b=3" becomes "a=1;
        // b=3", and a header left empty becomes "-".
        vrxCookieHelper::RemoveCookie("ID", record, ';', '=');
        EXPECT_EQ(record.inCookie, c.rest) << c.header;
    }
    FakeRequestData iis;
    iis.iis = true;  // an empty header reads as null there
    vrxCookieHelper::RemoveCookie("ID", iis, ';', '=');
    // The IIS record with no Cookie header ends up with "-", the same as the empty-header case
    // above.
    EXPECT_EQ(iis.inCookie, "-");
}

// Apache accepts Cookie headers of 8,190 characters: the bad cookie must be replaceable in
// every one of them, and the rest must stay whole.
TEST_F(CookieHeader, RemoveKeepsTheRestOfAHeaderOfAnyLength) {
    // The lengths sit on both sides of 4096, at the 8190 Apache limit, and well beyond it.
    for (std::size_t length : {4095u, 4096u, 8190u, 20000u}) {
        const std::string filler = "pad=" + std::string(length, 'p');
        FakeRequestData record;
        record.inCookie = "ID=bad; " + filler + "; b=2";
        vrxCookieHelper::RemoveCookie("ID", record, ';', '=');
        // Only "ID=bad;" is removed. The blank, the whole filler and "; b=2" must stay byte for
        // byte.
        EXPECT_EQ(record.inCookie, " " + filler + "; b=2") << length;
    }
    // No length may make RemoveCookie throw and log an exception into the audit.
    EXPECT_EQ(NewAudit().find("Exception"), std::string::npos);
}

TEST(CookieHelper, ExtractWorksInPlaceOnTexts) {
    for (const auto& [text, rest] :
         {std::pair{"a=1; QZ_VT=1; b=2", "a=1; b=2"}, std::pair{"QZ_VT=1", ""}, std::pair{"", ""},
          std::pair{"a=1", "a=1"}, std::pair{"QZ=1; QZ_VT=1", "QZ=1"}, std::pair{"QZ_VT_S=1; QZ_VT=1", "QZ_VT_S=1"}}) {
        // The std::string form changes the text in place. The table shows QZ_VT removed while QZ
        // and QZ_VT_S, which only share a prefix with it, stay.
        std::string s = text;
        ExtractCookie(s, "QZ_VT");
        EXPECT_EQ(s, rest) << text;
        // The buffer copy takes the terminating NUL, since the char pointer form edits a C string
        // in place. The vector is large enough to hold the original text.
        std::vector<char> buffer(s.size() + std::string(text).size() + 1);
        std::copy(text, text + std::string(text).size() + 1, buffer.begin());
        ExtractCookie(buffer.data(), "QZ_VT");
        EXPECT_STREQ(buffer.data(), rest) << text;
    }
    ExtractCookie(static_cast<char*>(nullptr), "QZ_VT");  // nothing to do
}

// ---- hit details ----------------------------------------------------------------------

class HitDetails : public krvtest::HitsTest {};

TEST_F(HitDetails, ListAddressAgentUriAndCookiesWithoutTheVisitorTrackingOnes) {
    struct Case {
        const char* what;
        const char* clientIP;
        const char* userAgent;
        const char* uri;
        const char* cookie;
        const char* details;
    } cases[] = {
        {"bare", "10.0.0.1", "", "/krv.gif?a=1", "", "\nClient IP: 10.0.0.1\nURI: /krv.gif?a=1\nCookie: "},
        {"agent", "10.0.0.1", "Mozilla/4.0", "/krv.gif", "",
         "\nClient IP: 10.0.0.1 (Mozilla/4.0)\nURI: /krv.gif\nCookie: "},
        {"tracking cookies taken out", "::1", "", "/krv.gif", "QZ_VT=1; ID=abc; QZ_VT_S=1; QZ_VT_D=1",
         "\nClient IP: ::1\nURI: /krv.gif\nCookie:  ID=abc"},  // the rest stays raw
        {"nothing at all", "", "", "", "", "\nClient IP: \nURI: \nCookie: "},
        {"control characters escaped", "10.0.0.1", "A\nB", "/krv.gif?x=\r\n", "ID=a\tb",
         "\nClient IP: 10.0.0.1 (A\\nB)\nURI: /krv.gif?x=\\r\\n\nCookie: ID=a\\tb"},
    };
    // Both host kinds must give the same details for every case.
    for (bool iis : {false, true}) {
        for (const Case& c : cases) {
            FakeRequestData record;
            record.iis = iis;
            record.clientIP = c.clientIP;
            record.userAgent = c.userAgent;
            record.uri = c.uri;
            record.inCookie = c.cookie;
            // Starting from "prefix" shows the details are appended, not assigned, and that they
            // begin with a newline.
            std::string details = "prefix";
            AppendHitDetails(record, details);
            // In the tracking case, QZ_VT, QZ_VT_S and QZ_VT_D are removed, but the leftover blank
            // before "ID=abc" stays.
            EXPECT_EQ(details, std::string("prefix") + c.details) << c.what << (iis ? " (IIS)" : "");
        }
    }
    // A record constructed with false makes AppendHitDetails throw message number 1013.
    FakeRequestData unbound(false);
    std::string details;
    EXPECT_EQ(krvtest::Thrown([&] { AppendHitDetails(unbound, details); }).GetMessageNumber(), 1013);
}

}  // namespace
