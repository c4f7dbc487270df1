/*
 * Checks vrxCookieSettings against the [cookieserver] section through the shared SettingsTest
 * fixture. Each key-table row loads a body, turns one getter's result into text with Flag or Num,
 * and compares the warnings the load wrote, leaving out the magic-code warning. Further tests
 * cover the expires attribute built from date texts, the report entry written after loading, and
 * that the magic code reaches no output. Others check that setters skip the checks, and that reads
 * stay steady while other threads switch secure off.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "settings_test_support.h"
#include "vrxCookieSettings.h"
#include "vrxTimeFuncs.h"

namespace {

using S = vrxCookieSettings;
using krvtest::Flag;
using krvtest::Num;
using Row = krvtest::SettingsRow;

const char* const kReport = "The following cookie setting values have been loaded.";
// The warning reads whole although its argument stays empty (the code never reaches a log).
const char* const kMagicWarning =
    "WARNING: Using default magic code: \"magiccode\" in [cookieserver] is missing or is the code built into every "
    "installation, which then keys the check value of visitor cookies of cookieversion 2; set a code of your own.";

// Load writes the body as the [cookieserver] section for vrxCookieSettings through the fixture's
// LoadSection.
class CookieSettingsTest : public krvtest::SettingsTest {
protected:
    void Load(const std::string& body) { LoadSection<S>("cookieserver", body); }
};

// Rows give body, getter, expected text and expected warning (empty for none). Type names match in
// any case, and seconds is 1, date 0 and never 2, with an empty expires attribute. Seconds below
// zero fall back to ten years (315360000) with a warning, and values under an hour warn but stay.
// Negative seconds are replaced without a warning under the date type. An invalid date falls back
// to the default date with a warning, and a date is ignored unless the type is date. Versions
// other than 1 or 2 become 1.
const Row kRows[] = {
    {"", +[] { return S::GetCookieName(); }, "CALDERWYN_ID", ""},
    {"CookieName = VISITOR", +[] { return S::GetCookieName(); }, "VISITOR", ""},
    {"", +[] { return S::GetPath(); }, "/", ""},
    {"", +[] { return S::GetDomain(); }, "", ""},
    {"domain = .example.com", +[] { return S::GetDomain(); }, ".example.com", ""},
    {"", +[] { return S::GetOptOutCookieName(); }, "QZLOPTOUT", ""},
    {"", +[] { return Flag(S::GetEnabled()); }, "true", ""},
    {"enabled = false", +[] { return Flag(S::GetEnabled()); }, "false", ""},
    {"", +[] { return Flag(S::GetValidateCookie()); }, "true", ""},
    {"", +[] { return Flag(S::GetValidateOldCookie()); }, "false", ""},
    {"", +[] { return Flag(S::GetReissueBadCookie()); }, "true", ""},
    {"", +[] { return Flag(S::GetSecure()); }, "false", ""},
    {"secure = 1", +[] { return Flag(S::GetSecure()); }, "true", ""},
    {"", +[] { return Flag(S::GetIncludePath()); }, "true", ""},
    {"", +[] { return Flag(S::GetUseOptOutCookie()); }, "true", ""},
    // expiry type
    {"", +[] { return Num(S::GetExpirationType()); }, "1", ""},
    {"expirationtype = SECONDS", +[] { return Num(S::GetExpirationType()); }, "1", ""},
    {"expirationtype = Date", +[] { return Num(S::GetExpirationType()); }, "0", ""},
    {"expirationtype = never", +[] { return Num(S::GetExpirationType()) + S::GetExpiresAttribute(); }, "2", ""},
    // seconds
    {"", +[] { return Num(S::GetExpirationSeconds()); }, "315360000", ""},
    {"expirationseconds = -5", +[] { return Num(S::GetExpirationSeconds()); }, "315360000",
     "WARNING: Cookie Expiration Less Than Zero -- Defaulting to Ten Years"},
    {"expirationseconds = 60", +[] { return Num(S::GetExpirationSeconds()); }, "60",
     "WARNING: Cookie Expiration Less Than One Hour"},
    {"expirationseconds = 0", +[] { return Num(S::GetExpirationSeconds()); }, "0",
     "WARNING: Cookie Expiration Less Than One Hour"},
    {"expirationseconds = 3600", +[] { return Num(S::GetExpirationSeconds()); }, "3600", ""},
    {"expirationtype = date\nexpirationseconds = -5", +[] { return Num(S::GetExpirationSeconds()); }, "315360000", ""},
    // date and its expires attribute
    {"expirationtype = date", +[] { return S::GetExpiresAttribute(); }, "expires=Fri, 01-Jan-2010 23:59:59 GMT", ""},
    {"expirationtype = date\nexpirationdate = 12/31/2009", +[] { return S::GetExpiresAttribute(); },
     "expires=Thu, 31-Dec-2009 23:59:59 GMT", ""},
    {"expirationtype = date\nexpirationdate = 02-29-2024", +[] { return S::GetExpiresAttribute(); },
     "expires=Thu, 29-Feb-2024 23:59:59 GMT", ""},
    {"expirationtype = date\nexpirationdate = 13-01-2009", +[] { return S::GetExpirationDate(); }, "01-01-2010",
     "WARNING: Invalid Cookie Expiration Date -- Using Default Expiration Date: 01-01-2010"},
    {"expirationtype = date\nexpirationdate = 13-01-2009", +[] { return S::GetExpiresAttribute(); },
     "expires=Fri, 01-Jan-2010 23:59:59 GMT",
     "WARNING: Invalid Cookie Expiration Date -- Using Default Expiration Date: 01-01-2010"},
    {"expirationdate = 12/31/2009", +[] { return S::GetExpiresAttribute(); }, "", ""},
    // version
    {"", +[] { return Num(S::GetCookieVersion()); }, "1", ""},
    {"cookieversion = 2", +[] { return Num(S::GetCookieVersion()); }, "2", ""},
    {"cookieversion = 3", +[] { return Num(S::GetCookieVersion()); }, "1",
     "WARNING: Invalid Cookie Version -- Defaulting to CookieVersion=1"},
    {"cookieversion = 0", +[] { return Num(S::GetCookieVersion()); }, "1",
     "WARNING: Invalid Cookie Version -- Defaulting to CookieVersion=1"},
};

// Loads each body afresh, then compares the getter's text and the warnings that remain once the
// magic-code warning is dropped.
TEST_F(CookieSettingsTest, KeyTable) {
    for (const Row& r : kRows) {
        Load(r.body);
        EXPECT_EQ(r.value(), r.expect) << r.body;
        std::vector<std::string> warnings;
        for (const std::string& w : NewWarnings(kReport)) {
            if (w != kMagicWarning) warnings.push_back(w);
        }
        ExpectRowWarning(r, warnings);
    }
}

// BuildExpiresAttribute gives an attribute exactly when vrxTimeFuncs::ParseDate accepts the text.
// Dashes or slashes and two-digit years parse, while the listed texts with a missing year, day 32
// or too early a year give empty text, as do an empty string and null.
TEST_F(CookieSettingsTest, ExpiresAttributeOfDateTexts) {
    struct {
        const char* date;
        const char* attribute;
    } cases[] = {
        {"01-01-2010", "expires=Fri, 01-Jan-2010 23:59:59 GMT"},
        {"12/31/2009", "expires=Thu, 31-Dec-2009 23:59:59 GMT"},
        {"12/31/09", "expires=Thu, 31-Dec-2009 23:59:59 GMT"},
        {"7-4-2100", "expires=Sun, 04-Jul-2100 23:59:59 GMT"},
        {"12-25", ""},
        {"12-32-2005", ""},
        {"12-25-1999", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        int month = 0, day = 0, year = 0;
        const bool valid = vrxTimeFuncs::ParseDate(c.date, &month, &day, &year);
        EXPECT_EQ(valid, *c.attribute != '\0') << c.date;
        EXPECT_EQ(S::BuildExpiresAttribute(c.date), c.attribute) << c.date;
    }
    EXPECT_EQ(S::BuildExpiresAttribute(nullptr), "");
}

TEST_F(CookieSettingsTest, ReportOfTheDefaultsAndOfADate) {
    // With no body, loading writes exactly two entries: the magic-code warning, then the report of
    // every setting, in which the magiccode value is left empty.
    Load("");
    EXPECT_TRUE(S::GetEnabled());
    std::vector<std::string> entries = NewEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], kMagicWarning);
    EXPECT_EQ(entries[1],
              "The following cookie setting values have been loaded. \ncookiename: CALDERWYN_ID\ncookieversion: 1\n"
              "secure: false\nexpirationtype: seconds\nexpirationseconds: 315360000\nenabled: true\npath: /\n"
              "magiccode: \nvalidatecookie: true\nreissuebadcookie: true");

    Load("expirationtype = date\nexpirationdate = 13/01/2009\nmagiccode = ZZ");
    // A getter call after Load makes the entries available; the invalid date yields its warning,
    // and the report names the default date that replaced it.
    S::GetPath();
    entries = NewEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "WARNING: Invalid Cookie Expiration Date -- Using Default Expiration Date: 01-01-2010");
    EXPECT_NE(entries[1].find("\nexpirationtype: date\nexpirationdate: 01-01-2010\n"), std::string::npos);
}

// The built-in code is 12 upper-case letters or digits. For each of three bodies (none, an own
// code, and the built-in code with a bad version), neither code may show up in the audit file, the
// system log or captured stderr.
TEST_F(CookieSettingsTest, MagicCodeNeverReachesAnyOutput) {
    Load("");
    const std::string builtIn = S::GetMagicCode();
    ASSERT_EQ(builtIn.size(), 12u);
    for (char c : builtIn) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << builtIn;

    const std::string configured = "S3cretMagicK3y";
    for (const std::string& body :
         {std::string(), "magiccode = " + configured, "magiccode = " + builtIn + "\ncookieversion = 9"}) {
        testing::internal::CaptureStderr();
        Load(body);
        S::GetMagicCode();
        const std::string err = testing::internal::GetCapturedStderr();
        for (const std::string& secret : {builtIn, configured}) {
            EXPECT_EQ(krvtest::ReadFile(AuditPath()).find(secret), std::string::npos) << body;
            EXPECT_EQ(SystemLogText().find(secret), std::string::npos) << body;
            EXPECT_EQ(err.find(secret), std::string::npos) << body;
        }
    }
    // The warning was given for the built-in code only, and reached the system log too.
    EXPECT_NE(SystemLogText().find("Using default magic code"), std::string::npos);
    // The last body set the built-in code explicitly, and the getter returns it unchanged.
    EXPECT_EQ(S::GetMagicCode(), builtIn);
}

// Setters store their values directly: version 7 is kept as given, and SetExpirationDate rebuilds
// the expires attribute, leaving it empty for text that does not parse.
TEST_F(CookieSettingsTest, SettersStoreWithoutChecksOrLoading) {
    Load("secure = true\ncookieversion = 2");
    EXPECT_TRUE(S::GetSecure());
    S::SetSecure(false);
    S::SetCookieVersion(7);
    EXPECT_FALSE(S::GetSecure());
    EXPECT_EQ(S::GetCookieVersion(), 7);
    S::SetExpirationDate("06/15/2030");
    EXPECT_EQ(S::GetExpiresAttribute(), "expires=Sat, 15-Jun-2030 23:59:59 GMT");
    S::SetExpirationDate("bogus");
    EXPECT_EQ(S::GetExpiresAttribute(), "");
}

// Worker threads switch "secure" off while others read the settings: no torn or racy reads.
TEST_F(CookieSettingsTest, SecureSwitchedOffFromWorkerThreads) {
    Load("secure = true");
    ASSERT_TRUE(S::GetSecure());
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    // Even-numbered threads switch secure off while odd-numbered ones read the name and version,
    // which must keep their loaded defaults throughout; badReads counts any other value seen.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i, &badReads] {
            for (int n = 0; n < 1000; ++n) {
                if (i % 2 == 0) {
                    if (S::GetSecure()) S::SetSecure(false);
                } else if (S::GetCookieName() != "CALDERWYN_ID" || S::GetCookieVersion() != 1) {
                    ++badReads;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(S::GetSecure());
    EXPECT_EQ(badReads.load(), 0);
}

}  // namespace
