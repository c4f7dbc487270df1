/*
 * Checks how the servicemodel settings section is read: defaults, accepted values, and fallbacks
 * with their warnings. A table of rows gives a section body, a getter, the expected value and the
 * expected warning text. Each row is loaded on its own and checked against both the value and any
 * warning it produced. A separate test shows that the busy extension ignores the file and only
 * changes through the setter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_test_support.h"
#include "vrxServiceModelSettings.h"

namespace {

using S = vrxServiceModelSettings;
using krvtest::Flag;
using krvtest::Num;
using Row = krvtest::SettingsRow;

// Load parses the body as the "servicemodel" section through the shared settings test base.
class ServiceModelSettingsTest : public krvtest::SettingsTest {
protected:
    void Load(const std::string& body) { LoadSection<S>("servicemodel", body); }
};

// Builds the expected warning by string-literal concatenation, so all three arguments must be
// literals.
#define RATE_WARNING(what, key, value) \
    "The " what " rotation rate setting (" key ") is invalid.  It has been set to " value "."

// An empty body gives the default, and an empty last field means no warning is expected. The lock
// model is true for any non-zero number, negatives included, and false without a warning for
// non-numbers. Rotation rates accept only listed values, so 45 and 180 fall back even though they
// lie within 1 to 1440. The log directory getters add a trailing slash, and the backup directory
// getter does not.
const Row kRows[] = {
    // switches
    {"", +[] { return Flag(S::GetServiceModel()); }, "false", ""},
    {"ServiceModel = True", +[] { return Flag(S::GetServiceModel()); }, "true", ""},
    {"", +[] { return Flag(S::GetSiteMapEnabled()); }, "false", ""},
    {"", +[] { return Flag(S::GetSiteMapReloadSame()); }, "false", ""},
    {"", +[] { return Flag(S::GetSiteMapCheckStatus()); }, "true", ""},
    {"sitemapcheckstatus = false", +[] { return Flag(S::GetSiteMapCheckStatus()); }, "false", ""},
    {"", +[] { return Flag(S::GetTrackVisitors()); }, "true", ""},
    // lock model: any non-zero number
    {"", +[] { return Flag(S::GetSiteMapLockModel()); }, "false", ""},
    {"sitemaplockmodel = 2", +[] { return Flag(S::GetSiteMapLockModel()); }, "true", ""},
    {"sitemaplockmodel = -1", +[] { return Flag(S::GetSiteMapLockModel()); }, "true", ""},
    {"sitemaplockmodel = lockfree", +[] { return Flag(S::GetSiteMapLockModel()); }, "false", ""},
    // reload rate 1 to 1440
    {"", +[] { return Num(S::GetSiteMapReloadRate()); }, "30", ""},
    {"sitemapreloadrate = 1440", +[] { return Num(S::GetSiteMapReloadRate()); }, "1440", ""},
    {"sitemapreloadrate = 0", +[] { return Num(S::GetSiteMapReloadRate()); }, "30",
     "The sitemap reload rate setting (sitemapreloadrate) is invalid.  It has been set to 30."},
    {"sitemapreloadrate = 1441", +[] { return Num(S::GetSiteMapReloadRate()); }, "30",
     "The sitemap reload rate setting (sitemapreloadrate) is invalid.  It has been set to 30."},
    // sleep time 0 to 120
    {"", +[] { return Num(S::GetSiteMapSleepTime()); }, "10", ""},
    {"sitemapsleeptime = 0", +[] { return Num(S::GetSiteMapSleepTime()); }, "0", ""},
    {"sitemapsleeptime = 120", +[] { return Num(S::GetSiteMapSleepTime()); }, "120", ""},
    {"sitemapsleeptime = 121", +[] { return Num(S::GetSiteMapSleepTime()); }, "10",
     "The sitemap sleep time setting (sitemapsleeptime) is invalid.  It has been set to 10."},
    {"sitemapsleeptime = -1", +[] { return Num(S::GetSiteMapSleepTime()); }, "10",
     "The sitemap sleep time setting (sitemapsleeptime) is invalid.  It has been set to 10."},
    // rotation rates from the list
    {"", +[] { return Num(S::GetRotationRateStandardLag()); }, "60", ""},
    {"rotationratestandardlag = 1440", +[] { return Num(S::GetRotationRateStandardLag()); }, "1440", ""},
    {"rotationratestandardlag = 1", +[] { return Num(S::GetRotationRateStandardLag()); }, "1", ""},
    {"rotationratestandardlag = 180", +[] { return Num(S::GetRotationRateStandardLag()); }, "60",
     RATE_WARNING("standard lag", "rotationratestandardlag", "60")},
    {"rotationratestandardlag = 45", +[] { return Num(S::GetRotationRateStandardLag()); }, "60",
     RATE_WARNING("standard lag", "rotationratestandardlag", "60")},
    {"", +[] { return Num(S::GetRotationRateShortLag()); }, "5", ""},
    {"rotationrateshortlag = 7", +[] { return Num(S::GetRotationRateShortLag()); }, "5",
     RATE_WARNING("short lag", "rotationrateshortlag", "5")},
    {"rotationrateshortlag = 720", +[] { return Num(S::GetRotationRateShortLag()); }, "720", ""},
    {"", +[] { return Num(S::GetRotationRateRealtime()); }, "5", ""},
    {"rotationraterealtime = 0", +[] { return Num(S::GetRotationRateRealtime()); }, "5",
     RATE_WARNING("realtime", "rotationraterealtime", "5")},
    // paths and names
    {"", +[] { return S::GetSiteMapFullPath(); }, "@/cfg/calderwynsites.lst", ""},
    {"", +[] { return S::GetSiteMapBackupDir(); }, "@/log", ""},
    {"sitemapbackupdir = /srv/smap", +[] { return S::GetSiteMapBackupDir(); }, "/srv/smap", ""},
    {"", +[] { return S::GetShortLagLogFileDir(); }, "@/shortlag/", ""},
    {"shortlaglogfiledir = /srv/short", +[] { return S::GetShortLagLogFileDir(); }, "/srv/short/", ""},
    {"", +[] { return S::GetRealtimeLogFileDir(); }, "@/realtime/", ""},
    {"realtimelogfiledir = %qz_root%/rt/", +[] { return S::GetRealtimeLogFileDir(); }, "@/rt/", ""},
    {"", +[] { return S::GetTrackVisitorsSessionCookieName(); }, "QZ_VT_S", ""},
    {"", +[] { return S::GetTrackVisitorsDailyCookieName(); }, "QZ_VT_D", ""},
    {"trackvisitorsdailycookiename = DAY", +[] { return S::GetTrackVisitorsDailyCookieName(); }, "DAY", ""},
};

// The expected text is passed through Expand before the compare. The warnings checked are only
// those new since the previous row's load.
TEST_F(ServiceModelSettingsTest, KeyTable) {
    for (const Row& r : kRows) {
        Load(r.body);
        EXPECT_EQ(r.value(), Expand(r.expect)) << r.body;
        const std::vector<std::string> warnings = NewEntries();
        ExpectRowWarning(r, warnings);
    }
}

// The file's busyextension value is ignored and the default stays. SetBusyExtension then changes
// it without disturbing other settings such as the reload rate.
TEST_F(ServiceModelSettingsTest, BusyExtensionIsForcedByTheHostOnly) {
    Load("busyextension = tmp");
    EXPECT_EQ(S::GetBusyExtension(), "krvbusy");
    S::SetBusyExtension("log");
    EXPECT_EQ(S::GetBusyExtension(), "log");
    EXPECT_EQ(S::GetSiteMapReloadRate(), 30);
}

}  // namespace
