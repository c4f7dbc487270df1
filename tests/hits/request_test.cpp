// Request validation: the tracking paths, the truncation marker, the KRV ID of the hosted
// model and the site list of the hosted service model, the required log elements, and the
// bad-hit reports; through the fake request record as Apache and as IIS present requests.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FakeRequestData.h"
#include "SiteListFile.h"
#include "Thrown.h"
#include "hits_test_support.h"
#include "krvid_test_ids.h"
#include "tsSiteOverview.h"
#include "tsSiteParamMapController.h"
#include "vrxHitSettings.h"
#include "vrxLogElementMap.h"
#include "vrxParseMap.h"
#include "vrxRequest.h"

namespace {

using krvtest::FakeRequestData;

using krvtest::MakeId;
using krvtest::MakeOldId;
using krvtest::WithWrongCode;

const std::string kListed = MakeId("0a1b2c3d4e5f6g7h8i9j0k");
const std::string kUnlisted = MakeId("zzzzzzzzzzzzzzzzzzzzz1");
// Listed in upper case, as a list typed by hand may have it.
const std::string kShouted = MakeId("9z8y7x6w5v4u3t2s1r0q9p");

std::string Upper(std::string text) {
    for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}
const std::string kTampered = WithWrongCode(kListed);
const std::string kOld = MakeOldId("004711");

const char* const kUriStem =
    "The following invalid hit was discarded due to an invalid uri-stem: \nClient IP: 10.9.8.7";
const char* const kTooLong =
    "The following hit was discarded due to URL exceeding browser length limit: \nClient IP: 10.9.8.7";
const char* const kBadId = "The following invalid hit was discarded due to an invalid KRV ID: \nClient IP: 10.9.8.7";
const char* const kNotListed =
    "The following invalid hit was discarded due to KRV ID not found in sitemap file: \nClient IP: 10.9.8.7";

struct Case {
    Case(const char* w, std::string s, std::string q, bool v, const char* r, bool n = false, std::string id = "")
        : what(w), stem(std::move(s)), query(std::move(q)), valid(v), report(r), noScript(n), storedId(std::move(id)) {}
    const char* what;
    std::string stem;
    std::string query;
    bool valid;
    const char* report;  // the start of the expected report, "" for none
    bool noScript;
    std::string storedId;  // the KRV ID stored in the record ("" for none)
};

class Validation : public krvtest::HitsTest {
protected:
    // Runs every case through a fresh validator, for the Apache and the IIS record.
    void Run(const std::vector<Case>& cases, bool report = true) {
        for (bool iis : {false, true}) {
            for (const Case& c : cases) {
                const std::string where = std::string(c.what) + (iis ? " (IIS)" : "");
                FakeRequestData record;
                record.iis = iis;
                record.uriStem = c.stem;
                record.uriQuery = c.query;
                record.clientIP = "10.9.8.7";
                record.uri = c.stem + (c.query.empty() ? "" : "?" + c.query);
                vrxHitSettings hit;
                vrxRequest request;
                EXPECT_EQ(request.PostReadValidate(record, hit, report), c.valid) << where;
                EXPECT_EQ(request.IsValid(), c.valid) << where;
                EXPECT_EQ(record.noScriptHit, c.noScript) << where;
                EXPECT_EQ(record.krvId, c.storedId) << where;
                const std::string audit = NewAudit();
                if (*c.report == '\0') {
                    EXPECT_EQ(audit.find("discarded"), std::string::npos) << where << ": " << audit;
                } else {
                    EXPECT_NE(audit.find(c.report), std::string::npos) << where << ": " << audit;
                }
            }
        }
    }
};

TEST_F(Validation, TheTrackingPathsMatchTheTailWithCase) {
    Configure("");
    Run({
        {"tracking image", "/krv.gif", "", true, ""},
        {"in a directory", "/a/b/krv.gif", "a=1", true, ""},
        {"upper case", "/KRV.GIF", "", false, kUriStem},
        {"mixed case", "/Krv.gif", "", false, kUriStem},
        {"no-script image", "/njs.gif", "", true, "", true},
        {"no-script in a directory", "/x/njs.gif", "a=1", true, "", true},
        {"another image", "/other.gif", "", false, kUriStem},
        {"name with a tail", "/krv.gif2", "", false, kUriStem},
        {"no stem", "", "", false, kUriStem},
    });
}

TEST_F(Validation, AQueryEndingInTheTruncationMarkerIsDroppedUnlessConfiguredOtherwise) {
    const std::vector<Case> truncated = {
        {"marker at the end", "/krv.gif", "a=1&QZ.tu=1", false, kTooLong},
        {"no-script, marker at the end", "/njs.gif", "a=1&QZ.tu=1", false, kTooLong, true},
        {"marker alone", "/krv.gif", "&QZ.tu=1", true, ""},
        {"one more digit", "/krv.gif", "a=1&QZ.tu=12", true, ""},
        {"other case", "/krv.gif", "a=1&qz.tu=1", true, ""},
        {"marker inside", "/krv.gif", "a=1&QZ.tu=1&b=2", true, ""},
    };
    Configure("");
    Run(truncated);

    Configure("[logserver]\nlogtruncatedhits = true\n");
    std::vector<Case> logged = truncated;
    for (Case& c : logged) {
        c.valid = true;
        c.report = "";
    }
    Run(logged);
}

TEST_F(Validation, WithoutReportBadPathsAndCutHitsFailSilently) {
    Configure("");
    Run({{"another image", "/other.gif", "", false, ""}, {"cut", "/krv.gif", "a=1&QZ.tu=1", false, ""}}, false);

    Configure("", 0);  // below the debug level nothing is said either
    Run({{"another image", "/other.gif", "", false, ""}});
}

// The visitor ID begins with the client address and the line shows it as a field of its own:
// an address the host reports is taken only as IPv4 or IPv6 address text. A request for
// another file is no hit, whatever its address.
TEST_F(Validation, TheHostsClientAddressMustBeAnAddressText) {
    // Longer than any address text: the check copies an address into a buffer of its longest.
    const std::string ones46(46, '1'), ones100(100, '1'), ones4000(4000, '1'), zoned(ones46 + "%eth0");
    struct Address {
        const char* address;
        bool valid;
        const char* named;  // the address as the report shows it
    } const addresses[] = {
        {"10.9.8.7", true, ""},
        {"255.255.255.255", true, ""},
        {"::1", true, ""},
        {"2001:db8::1", true, ""},
        {"::ffff:10.9.8.7", true, ""},
        {"fe80::1%eth0", true, ""},  // a link-local address names its interface
        {"", true, ""},              // none at all: the visitor ID goes without one, as before
        {"1.2.3.4;domain=evil.example", false, "1.2.3.4;domain=evil.example"},
        {"10.9.8.7\r\nSet-Cookie: x=1", false, "10.9.8.7\\r\\nSet-Cookie: x=1"},
        {"10.9.8.7 ", false, "10.9.8.7 "},
        {"10.9.8", false, "10.9.8"},
        {"10.9.8.256", false, "10.9.8.256"},
        {"host.example", false, "host.example"},
        {"[::1]", false, "[::1]"},
        {"10.9.8.7:80", false, "10.9.8.7:80"},
        {"fe80::1%", false, "fe80::1%"},
        {"fe80::1%eth0;x", false, "fe80::1%eth0;x"},
        {"10.9.8.7%eth0", false, "10.9.8.7%eth0"},
        {ones46.c_str(), false, ones46.c_str()},
        {ones100.c_str(), false, ones100.c_str()},
        {ones4000.c_str(), false, ones4000.c_str()},
        {zoned.c_str(), false, zoned.c_str()},
    };
    Configure("");
    for (bool iis : {false, true}) {
        for (const Address& a : addresses) {
            const std::string where = std::string(a.address) + (iis ? " (IIS)" : "");
            FakeRequestData record;
            record.iis = iis;
            record.uriStem = "/krv.gif";
            record.clientIP = a.address;
            record.uri = "/krv.gif";
            vrxHitSettings hit;
            vrxRequest request;
            EXPECT_EQ(request.PostReadValidate(record, hit, true), a.valid) << where;
            EXPECT_EQ(request.IsValid(), a.valid) << where;
            const std::string audit = NewAudit();
            if (a.valid) {
                EXPECT_EQ(audit.find("discarded"), std::string::npos) << where << ": " << audit;
            } else {
                // A trace keeps its first 4,095 bytes: a very long address is named, the details cut.
                const std::string details =
                    std::strlen(a.named) < 1000 ? std::string("\nClient IP: ") + a.named + "\nURI: /krv.gif" : "";
                EXPECT_NE(audit.find(std::string("The following hit was discarded due to an invalid client "
                                                 "address: ") +
                                     a.named + details),
                          std::string::npos)
                    << where << ": " << audit.substr(0, 300);
            }
            record.uriStem = "/other.gif";
            vrxRequest other;
            EXPECT_FALSE(other.PostReadValidate(record, hit, true)) << where;
            EXPECT_EQ(NewAudit().find("client address"), std::string::npos) << where;
        }
    }
}

TEST_F(Validation, TheHostedModelTakesTheKRVIdFromThePath) {
    Configure("[logserver]\nhostedmodel = true\n");
    Run({
        {"valid ID", "/" + kListed + "/krv.gif", "", true, "", false, kListed},
        {"valid ID, no-script", "/" + kListed + "/njs.gif", "", true, "", true, kListed},
        {"tampered ID", "/" + kTampered + "/krv.gif", "", false, kBadId},
        {"old format", "/" + kOld + "/krv.gif", "", true, "", false, kOld},
        {"no ID", "/krv.gif", "", false, kBadId},
    });
    // The validator's own report comes too.
    Run({{"tampered ID", "/" + kTampered + "/krv.gif", "", false, "The KRV Id is invalid."}});
    // Even without report.
    Run({{"tampered ID", "/" + kTampered + "/krv.gif", "", false, kBadId}}, false);

    Configure("[logserver]\nhostedmodel = true\nkrvidbacktoversion = 3\n");
    Run({{"old format refused", "/" + kOld + "/krv.gif", "", false, kBadId}});
}

TEST_F(Validation, OutsideTheHostedModelNoKRVIdIsStored) {
    Configure("");
    FakeRequestData record;
    record.iis = true;
    record.uriStem = "/" + kListed + "/krv.gif";
    vrxHitSettings hit;
    vrxRequest request;
    EXPECT_TRUE(request.PostReadValidate(record, hit, true));
    // The IIS record has no KRV ID until the core sets one.
    const whException e = krvtest::Thrown([&] { record.GetSrcKRVId(); });
    EXPECT_EQ(e.GetMessageNumber(), 1000);
    EXPECT_EQ(e.GetMessage(), "Attempted to retrieve uninitialized data.");
}

class SiteListValidation : public Validation {
protected:
    void SetUp() override {
        Validation::SetUp();
        krvtest::SiteList list;
        list.lines = {kListed + ",tag1,1,rt1,-5,1", kOld + ",tag2,0,,0,0", Upper(kShouted) + ",tag3,0,,0,0"};
        list.WriteTo(Root() + "/smap.txt");
        tsSiteOverview::Init(Root() + "/smap.txt", Root() + "/backup", true, false, 0, false);
        ASSERT_EQ(tsSiteOverview::Load(true, nullptr), 0);
    }
    void TearDown() override {
        tsSiteOverview::ResetForTesting();
        tsSiteParamMapController::ResetForTesting();
    }

    static std::string Config() {
        return "[logserver]\nhostedmodel = true\n[servicemodel]\nservicemodel = true\nsitemapenabled = true\n";
    }
};

TEST_F(SiteListValidation, ASiteOutsideTheListIsDroppedAndReportedOnlyAtLevelFour) {
    Configure(Config());
    Run({
        {"listed", "/" + kListed + "/krv.gif", "", true, "", false, kListed},
        {"listed, old format", "/" + kOld + "/krv.gif", "", true, "", false, kOld},
        {"not listed", "/" + kUnlisted + "/krv.gif", "", false, ""},
        {"tampered", "/" + kTampered + "/krv.gif", "", false, kBadId},
    });
    Configure(Config(), 4);
    Run({{"not listed", "/" + kUnlisted + "/krv.gif", "", false, kNotListed}});

    // Without the site map, or outside the service model, the list is not asked.
    Configure("[logserver]\nhostedmodel = true\n[servicemodel]\nservicemodel = true\n", 4);
    Run({{"not listed", "/" + kUnlisted + "/krv.gif", "", true, "", false, kUnlisted}});
    Configure("[logserver]\nhostedmodel = true\n[servicemodel]\nsitemapenabled = true\n", 4);
    Run({{"not listed", "/" + kUnlisted + "/krv.gif", "", true, "", false, kUnlisted}});
}

// The ID check takes an ID in any case, but a site of the list is found only under the ID as its
// row writes it: a hit that spells it otherwise is not the site's. Without the site list every
// well-formed spelling is logged, each as the path writes it.
TEST_F(SiteListValidation, ASiteIsFoundOnlyUnderItsIdAsTheListWritesIt) {
    Configure(Config());
    std::string mixed = kListed;
    mixed[0] = 'K';
    mixed[5] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[5])));
    Run({
        {"listed, asked as listed", "/" + kListed + "/krv.gif", "", true, "", false, kListed},
        {"listed, asked upper case", "/" + Upper(kListed) + "/krv.gif", "", false, ""},
        {"listed, asked mixed case", "/" + mixed + "/krv.gif", "", false, ""},
        {"listed upper case, asked lower case", "/" + kShouted + "/krv.gif", "", false, ""},
        {"listed upper case, asked upper case", "/" + Upper(kShouted) + "/krv.gif", "", true, "", false,
         Upper(kShouted)},
        {"not listed, upper case", "/" + Upper(kUnlisted) + "/krv.gif", "", false, ""},
    });
    Configure(Config(), 4);
    Run({{"listed, asked upper case", "/" + Upper(kListed) + "/krv.gif", "", false, kNotListed}});

    Configure("[logserver]\nhostedmodel = true\n[servicemodel]\nservicemodel = true\n");
    Run({
        {"no site list, upper case", "/" + Upper(kListed) + "/krv.gif", "", true, "", false, Upper(kListed)},
        {"no site list, mixed case", "/" + mixed + "/krv.gif", "", true, "", false, mixed},
    });
}

TEST_F(SiteListValidation, AListedSiteFillsTheHitSettings) {
    Configure(Config());
    FakeRequestData record;
    record.uriStem = "/" + kListed + "/krv.gif";
    vrxHitSettings hit;
    vrxRequest request;
    ASSERT_TRUE(request.PostReadValidate(record, hit, true));
    EXPECT_TRUE(hit.GetInSiteMap());
    EXPECT_EQ(std::string(hit.GetKRVId().GetText()), kListed);
    EXPECT_EQ(hit.GetSchedulePriority(), vrxHitSettings::kShortLag);
    EXPECT_TRUE(hit.AreCookiesEnabled());
}

TEST_F(Validation, ARequestStaysInvalidUntilReset) {
    Configure("");
    FakeRequestData record;
    record.uriStem = "/other.gif";
    vrxHitSettings hit;
    vrxRequest request;
    EXPECT_TRUE(request.IsValid());
    EXPECT_FALSE(request.PostReadValidate(record, hit, true));
    record.uriStem = "/krv.gif";
    EXPECT_TRUE(request.PostReadValidate(record, hit, true));
    EXPECT_FALSE(request.IsValid());
    request.Reset();
    EXPECT_TRUE(request.IsValid());
    request.MarkInvalid();
    EXPECT_TRUE(request.PreReadValidate());
    EXPECT_TRUE(request.IsValid());
}

TEST_F(Validation, ErrorsAreReportedAndPassedOn) {
    Configure("");
    FakeRequestData unbound(false);
    vrxHitSettings hit;
    vrxRequest request;
    EXPECT_EQ(krvtest::Thrown([&] { request.PostReadValidate(unbound, hit, true); }).GetMessageNumber(), 1013);
    const std::string audit = NewAudit();
    EXPECT_NE(audit.find("Current Method: vrxRequest::PostReadValidate()"), std::string::npos) << audit;

    // Without KRV_URI the log elements cannot be read.
    vrxParseMap map;
    FakeRequestData record;
    EXPECT_EQ(krvtest::Thrown([&] { request.PostParseValidate(record, map); }).GetMessageNumber(), 1027);
    EXPECT_NE(NewAudit().find("vrxRequest::PostParseValidate()"), std::string::npos);
}

TEST_F(Validation, AfterParsingEveryRequiredElementMustBeThere) {
    Configure(krvtest::kElementSections);
    vrxParseMap map(vrxLogElementMap::GetParamNames());
    FakeRequestData record;
    record.clientIP = "10.9.8.7";
    vrxRequest request;
    ASSERT_TRUE(map.Set("uri", "/page", false, false));
    EXPECT_FALSE(request.PostParseValidate(record, map));
    EXPECT_NE(NewAudit().find("absence of following hit parameter: ref\nClient IP: 10.9.8.7"), std::string::npos);
    ASSERT_TRUE(map.Set("ref", "-", false, false));
    EXPECT_TRUE(request.PostParseValidate(record, map));
}

}  // namespace
