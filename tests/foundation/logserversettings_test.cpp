/*
 * Checks how the log server settings read the logserver section. Each row of kRows loads a section
 * body, reads one getter and compares the value and any warning logged before the load's report.
 * Further tests check the order of those warnings and the single report of the loaded values.
 * Others cover the host name, values a host forces through the setters before or after the load
 * and how the report shows them, and getters racing on the first read. NewEntries gives the log
 * entries added since the latest Load.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "settings_test_support.h"
#include "vrxLogServerSettings.h"

namespace {

using S = vrxLogServerSettings;
using krvtest::Flag;
using krvtest::Num;
using Row = krvtest::SettingsRow;

// Each load ends with one entry that starts with this text and lists the values. Warnings logged
// before it belong to the same load, and values forced after the load are reported in entries with
// the same prefix.
const char* const kReport = "The following log server setting values have been loaded:";

// Puts each item in brackets so that empty items and stray spaces would show. {"Accept", "Host"}
// gives "[Accept][Host]", and an empty vector gives an empty string.
std::string List(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += "[" + s + "]";
    return out;
}

class LogServerSettingsTest : public krvtest::SettingsTest {
protected:
    // Every load in this file goes to the section named logserver; a body is key = value lines
    // joined by newlines.
    void Load(const std::string& body) { LoadSection<S>("logserver", body); }
};

// Each row is a section body, a getter, the value expected as text and the warning expected (""
// for none). The unary plus turns each captureless lambda into a plain function pointer, so all
// rows share one type. A number out of range falls back to the key's default, not to the nearest
// bound: maxhandlecount 0 gives 2000. A blank value gives the default without a warning. Keys
// under a switch (trackhitcount, hitcountlimitbysize, hitcountrotatebyflush, enableheaderparams)
// are ignored while it is off, even when invalid.
const Row kRows[] = {
    // texts, stored unchanged
    {"", +[] { return S::GetLoggingFileName(); }, "/krv.gif", ""},
    {"loggingfilename = /t/hit.gif", +[] { return S::GetLoggingFileName(); }, "/t/hit.gif", ""},
    {"", +[] { return S::GetNoScriptFileName(); }, "/njs.gif", ""},
    {"", +[] { return S::GetContentFileName(); }, "/qz_krv.gif", ""},
    {"", +[] { return S::GetP3P(); }, "INVALID", ""},
    {"p3p = CP=\"NOI DSP\"", +[] { return S::GetP3P(); }, "CP=\"NOI DSP\"", ""},
    {"", +[] { return S::GetTrackVisitorsCookieName(); }, "QZ_VT", ""},
    // booleans
    {"", +[] { return Flag(S::GetTrackFirstTimeCookies()); }, "true", ""},
    {"trackfirsttimecookies = 0", +[] { return Flag(S::GetTrackFirstTimeCookies()); }, "false", ""},
    {"HOSTEDMODEL = TRUE", +[] { return Flag(S::GetHostedModel()); }, "true", ""},
    {"hostedmodel = yes", +[] { return Flag(S::GetHostedModel()); }, "false", ""},
    {"uselazyfileclose = 1", +[] { return Flag(S::GetUseLazyFileClose()); }, "true", ""},
    // maxhandlecount: 1 to 2000
    {"", +[] { return Num(S::GetMaxHandleCount()); }, "2000", ""},
    {"maxhandlecount = 1", +[] { return Num(S::GetMaxHandleCount()); }, "1", ""},
    {"maxhandlecount = 2001", +[] { return Num(S::GetMaxHandleCount()); }, "2000",
     "The Maximum Handle Count setting (maxhandlecount) is too large.  It has been set to 2000."},
    {"maxhandlecount = 0", +[] { return Num(S::GetMaxHandleCount()); }, "2000",
     "The Maximum Handle Count setting (maxhandlecount) is too small.  It has been set to 2000."},
    {"maxhandlecount = -5", +[] { return Num(S::GetMaxHandleCount()); }, "2000",
     "The Maximum Handle Count setting (maxhandlecount) is too small.  It has been set to 2000."},
    {"maxhandlecount = many", +[] { return Num(S::GetMaxHandleCount()); }, "2000",
     "The Maximum Handle Count setting (maxhandlecount) is too small.  It has been set to 2000."},
    {"maxhandlecount =", +[] { return Num(S::GetMaxHandleCount()); }, "2000", ""},
    // writebuffersize: 0, or 2048 and more
    {"writebuffersize = 0", +[] { return Num(S::GetWriteBufferSize()); }, "0", ""},
    {"writebuffersize = 2048", +[] { return Num(S::GetWriteBufferSize()); }, "2048", ""},
    {"writebuffersize = 100", +[] { return Num(S::GetWriteBufferSize()); }, "65536",
     "The Write Buffer Size setting (writebuffersize) is invalid.  Must be 0 or greater than or equal to 2048.  "
     "It has been set to 65536."},
    {"writebuffersize = -1", +[] { return Num(S::GetWriteBufferSize()); }, "65536",
     "The Write Buffer Size setting (writebuffersize) is invalid.  Must be 0 or greater than or equal to 2048.  "
     "It has been set to 65536."},
    // rates: 1 and more
    {"heartbeatrate = 1", +[] { return Num(S::GetHeartBeatRate()); }, "1", ""},
    {"heartbeatrate = 0", +[] { return Num(S::GetHeartBeatRate()); }, "60",
     "The Heart Beat Rate setting (heartbeatrate) is invalid.  It has been set to 60."},
    {"bufferflushrate = -1", +[] { return Num(S::GetBufferFlushRate()); }, "60",
     "The Buffer Flush Rate setting (bufferflushrate) is invalid.  It has been set to 60."},
    {"filecheckrate = 0", +[] { return Num(S::GetFileCheckRate()); }, "900",
     "The File Check Rate setting (filecheckrate) is invalid.  It has been set to 900."},
    {"filecheckrate = 30", +[] { return Num(S::GetFileCheckRate()); }, "30", ""},
    // hit counting: its keys are read only while it is on
    {"hitcountflushrate = 7", +[] { return Num(S::GetHitCountFlushRate()); }, "20", ""},
    {"trackhitcount = true\nhitcountflushrate = 30", +[] { return Num(S::GetHitCountFlushRate()); }, "30", ""},
    {"trackhitcount = true\nhitcountflushrate = 15", +[] { return Num(S::GetHitCountFlushRate()); }, "20",
     "The Hit Count Flush Rate setting (hitcountflushrate) is invalid.  It has been set to 20."},
    {"trackhitcount = true\nhitcountflushrate = 1", +[] { return Num(S::GetHitCountFlushRate()); }, "20",
     "The Hit Count Flush Rate setting (hitcountflushrate) is invalid.  It has been set to 20."},
    {"", +[] { return Num(S::GetHitCountMaxSize()); }, "1024000", ""},
    {"trackhitcount = true\nhitcountmaxsize = 5", +[] { return Num(S::GetHitCountMaxSize()); }, "1024000", ""},
    {"trackhitcount = true\nhitcountlimitbysize = true\nhitcountmaxsize = -3",
     +[] { return Num(S::GetHitCountMaxSize()); }, "1024000",
     "The maximum Hit Count Log File size setting (hitcountmaxsize) is less than zero.  It has been set to 1."},
    {"trackhitcount = true\nhitcountlimitbysize = true\nhitcountmaxsize = 0",
     +[] { return Num(S::GetHitCountMaxSize()); }, "0", ""},
    {"trackhitcount = true\nhitcountlimitbysize = true\nhitcountmaxsize = 3000",
     +[] { return Num(S::GetHitCountMaxSize()); }, "3072000000", ""},
    {"trackhitcount = true\nhitcountrotatebyflush = true\nhitcountflushesperrotation = 61",
     +[] { return Num(S::GetHitCountFlushesPerRotation()); }, "3",
     "The Hit Count Flushes Per Rotation setting (hitcountflushesperrotation) is invalid.  It has been set to 3."},
    {"trackhitcount = true\nhitcountrotatebyflush = true\nhitcountflushesperrotation = 0",
     +[] { return Num(S::GetHitCountFlushesPerRotation()); }, "0", ""},
    {"trackhitcount = true\nhitcountflushesperrotation = 61", +[] { return Num(S::GetHitCountFlushesPerRotation()); },
     "3", ""},
    {"trackhitcount = true", +[] { return std::string(S::GetHitCountLogFileExt()); }, "hclf", ""},
    {"trackhitcount = true\nhitcountlogfileext = hclf", +[] { return std::string(S::GetHitCountLogFileExt()); }, "hclf",
     ""},
    {"trackhitcount = true\nhitcountlogfileext = ..x", +[] { return std::string(S::GetHitCountLogFileExt()); }, ".x",
     ""},
    {"trackhitcount = true", +[] { return std::string(S::GetHitCountLogFileDir()); }, "@/log/", ""},
    {"trackhitcount = true\nhitcountlogfiledir = %QZ_ROOT%\\hits",
     +[] { return std::string(S::GetHitCountLogFileDir()); }, "@/hits/", ""},
    {"trackhitcount = true\nhitcountlogfiledir = /var/hc", +[] { return std::string(S::GetHitCountLogFileDir()); },
     "/var/hc/", ""},
    // P3P origin
    {"", +[] { return Num(S::GetP3PFrom()); }, "1", ""},
    {"p3pfrom = HitOrGlobal", +[] { return Num(S::GetP3PFrom()); }, "3", ""},
    {"p3pfrom = HIT", +[] { return Num(S::GetP3PFrom()); }, "2", ""},
    {"p3pfrom = both", +[] { return Num(S::GetP3PFrom()); }, "1",
     "WARNING: Invalid P3P compact policy origin -- Defaulting to p3pfrom= global"},
    // KRV ID versions: 1 to 3
    {"krvidbacktoversion = 3", +[] { return Num(S::GetKRVIdBackToVersion()); }, "3", ""},
    {"krvidbacktoversion = 0", +[] { return Num(S::GetKRVIdBackToVersion()); }, "1",
     "The KRVID Back To setting (krvidbacktoversion) is invalid.  It has been set to 1."},
    {"krvidbacktoversion = 4", +[] { return Num(S::GetKRVIdBackToVersion()); }, "1",
     "The KRVID Back To setting (krvidbacktoversion) is invalid.  It has been set to 1."},
    // header parameters: read only when enabled
    {"headerparamslist = X-A", +[] { return List(S::GetHeaderParamsList()); }, "", ""},
    {"enableheaderparams = true", +[] { return List(S::GetHeaderParamsList()); }, "[Accept][Host]", ""},
    {"enableheaderparams = true\nheaderparamslist = Accept,,Host,", +[] { return List(S::GetHeaderParamsList()); },
     "[Accept][Host]", ""},
    // A name is trimmed: " Host" would never match the header.
    {"enableheaderparams = true\nheaderparamslist = Accept, Host", +[] { return List(S::GetHeaderParamsList()); },
     "[Accept][Host]", ""},
    {"enableheaderparams = true\nheaderparamslist = Accept ,\tUser-Agent\t, ,X-A",
     +[] { return List(S::GetHeaderParamsList()); }, "[Accept][User-Agent][X-A]", ""},
};

// Booleans accept true in any case and 1, but not yes. hitcountmaxsize is scaled by 1024000, so
// 3000 gives 3072000000, beyond the 32-bit signed range. One leading dot is dropped from the hit
// count extension (..x gives .x). The hit count directory gets forward slashes and a trailing
// slash. Header names are split on commas, trimmed of spaces and tabs, and empty ones are dropped.
TEST_F(LogServerSettingsTest, KeyTable) {
    for (const Row& r : kRows) {
        Load(r.body);
        EXPECT_EQ(r.value(), Expand(r.expect)) << r.body;
        // Only the warnings of this row's load, bounded by the report prefix, are checked against
        // the row's expected text.
        const std::vector<std::string> warnings = NewWarnings(kReport);
        ExpectRowWarning(r, warnings);
    }
}

// The body names the keys in reverse. The warnings still come in the loader's own order
// (maxhandlecount, heartbeatrate, krvidbacktoversion), and the report comes fourth, after all of
// them.
TEST_F(LogServerSettingsTest, WarningsComeInKeyOrderBeforeTheReport) {
    Load("krvidbacktoversion = 9\nheartbeatrate = 0\nmaxhandlecount = 0");
    EXPECT_EQ(S::GetHeartBeatRate(), 60);
    const std::vector<std::string> entries = NewEntries();
    // Three warnings plus the report; a repeated warning or a second report would change the
    // count.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_NE(entries[0].find("(maxhandlecount) is too small"), std::string::npos);
    EXPECT_NE(entries[1].find("(heartbeatrate)"), std::string::npos);
    EXPECT_NE(entries[2].find("(krvidbacktoversion)"), std::string::npos);
    // rfind from position 0 can only match at the start, so this asks that the entry begins with
    // the report text.
    EXPECT_EQ(entries[3].rfind(kReport, 0), 0u);
}

// An empty section gives every reported key its default, in the report's own order; hit counting
// and header settings are not among the reported keys.
TEST_F(LogServerSettingsTest, ReportOfTheDefaults) {
    Load("");
    EXPECT_FALSE(S::GetSplitLogs());
    const std::vector<std::string> entries = NewEntries();
    ASSERT_EQ(entries.size(), 1u);
    // After the prefix come a space and a newline, then one key=value per line, with no newline
    // after the last.
    EXPECT_EQ(entries[0],
              "The following log server setting values have been loaded: \n"
              "loginvalidhits=false\nloggingfilename=/krv.gif\nnoscriptfilename=/njs.gif\n"
              "contentfilename=/qz_krv.gif\nissuep3p=false\np3p=INVALID\nhostedmodel=false\n"
              "maxhandlecount=2000\nwritebuffersize=65536\nheartbeatrate=60\nbufferflushrate=60\n"
              "filecheckrate=900\nsplitlogs=false");
    // Later getters neither load nor report again.
    S::GetHostedModel();
    // Still one entry: the earlier load and report are reused, not repeated.
    EXPECT_EQ(NewEntries().size(), 1u);
}

// The expected name is the system host name cut at the first dot and put in lower case. A name
// without a dot stays whole, because find gives npos and substr then keeps all of it.
TEST_F(LogServerSettingsTest, HostNameIsTheFirstLabelInLowerCase) {
    Load("");
    // Zeroed, with one byte held back, so the name stays NUL-terminated even if gethostname
    // truncates it.
    char name[260] = {};
    ASSERT_EQ(::gethostname(name, sizeof(name) - 1), 0);
    std::string expected(name);
    expected = expected.substr(0, expected.find('.'));
    // tolower takes an unsigned char value; a negative char from a non-ASCII name would be outside
    // its range.
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(S::GetHostName()), expected);
}

// A host (the Apache module, the rotator) forces its values before start-up: the report shows
// the values in force, with the file's beside those that differ, whether the host forced them
// before the section loaded or after.
TEST_F(LogServerSettingsTest, HostOverridesWinOverTheFileAndTheReportShowsThem) {
    // The file turns splitlogs and trackhitcount on and gives 65536. The setters force other
    // values before any getter, and the getters return the forced ones.
    Load("writebuffersize = 65536\ntrackhitcount = true\nsplitlogs = true");
    S::SetWriteBufferSize(0);
    S::SetTrackHitCount(false);
    S::SetSplitLogs(false);
    EXPECT_EQ(S::GetWriteBufferSize(), 0);
    EXPECT_FALSE(S::GetTrackHitCount());
    EXPECT_FALSE(S::GetSplitLogs());
    // A single entry: the report already shows each forced value with the file's value beside it.
    std::vector<std::string> entries = NewEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("\nwritebuffersize=0 (forced by this host; the configuration gives 65536)\n"),
              std::string::npos)
        << entries[0];
    EXPECT_NE(entries[0].find("\nsplitlogs=false (forced by this host; the configuration gives true)"),
              std::string::npos)
        << entries[0];
    // Hit counting is no entry of the report, but a host that switches it off says so.
    EXPECT_NE(entries[0].find("\ntrackhitcount=false (forced by this host; the configuration gives true)"),
              std::string::npos)
        << entries[0];

    // A host value that the file gives too needs no word.
    Load("writebuffersize = 0");
    // The file already gives 0, and splitlogs is off by default, so forcing these values changes
    // nothing the file gives.
    S::SetWriteBufferSize(0);
    S::SetSplitLogs(false);
    EXPECT_EQ(S::GetWriteBufferSize(), 0);
    entries = NewEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("\nwritebuffersize=0\n"), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("\nsplitlogs=false"), std::string::npos) << entries[0];
    EXPECT_EQ(entries[0].find("forced"), std::string::npos) << entries[0];

    // Forced after the load's report: one more line says what is in force now.
    Load("splitlogs = true");
    // This getter loads and reports first, so the forcing that follows can only be told in entries
    // of its own.
    EXPECT_TRUE(S::GetSplitLogs());
    S::SetWriteBufferSize(0);
    S::SetSplitLogs(false);
    EXPECT_EQ(S::GetWriteBufferSize(), 0);
    EXPECT_FALSE(S::GetSplitLogs());
    entries = NewEntries();
    // The load's report plus one entry for each value that changed, in the order the setters ran.
    ASSERT_EQ(entries.size(), 3u) << List(entries);
    // The load's report still shows the file's 65536, the value in force when it was made.
    EXPECT_NE(entries[0].find("\nwritebuffersize=65536\n"), std::string::npos) << entries[0];
    EXPECT_EQ(entries[1],
              std::string(kReport) + " \nwritebuffersize=0 (forced by this host; the configuration gives 65536)");
    EXPECT_EQ(entries[2],
              std::string(kReport) + " \nsplitlogs=false (forced by this host; the configuration gives true)");
}

// A host whose start-up is tried again (after a configuration that could not be read) forces
// its values again after the section has loaded: the report still gives the file's value as
// the configuration's, never the host's own.
TEST_F(LogServerSettingsTest, AValueForcedAgainAfterTheLoadKeepsTheFilesValueInTheReport) {
    // Here the values are forced after the load: the file gives 8192 and true, and the forced 0
    // and false are reported beside them.
    Load("writebuffersize = 8192\nsplitlogs = true");
    S::SetWriteBufferSize(0);
    S::SetSplitLogs(false);
    EXPECT_EQ(S::GetWriteBufferSize(), 0);
    std::vector<std::string> entries = NewEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("\nwritebuffersize=0 (forced by this host; the configuration gives 8192)\n"),
              std::string::npos)
        << entries[0];

    // The same values again: nothing changes, nothing is said.
    S::SetWriteBufferSize(0);
    S::SetSplitLogs(false);
    // Forcing a value that is already in force logs nothing, so the count stays at the load's one
    // entry.
    EXPECT_EQ(NewEntries().size(), 1u);
    // Another value: said with the file's beside it.
    S::SetWriteBufferSize(4096);
    // A different forced value gets a new entry. The configuration's value beside it stays the
    // file's 8192, not the 0 the host forced before.
    EXPECT_EQ(S::GetWriteBufferSize(), 4096);
    entries = NewEntries();
    ASSERT_EQ(entries.size(), 2u) << List(entries);
    EXPECT_EQ(entries[1],
              std::string(kReport) + " \nwritebuffersize=4096 (forced by this host; the configuration gives 8192)");
}

// Eight threads wait on go so that their first getter calls start together. Whichever thread
// reaches the settings first, all must see the fallback values, and the log must hold one warning
// and one report.
TEST_F(LogServerSettingsTest, RacingFirstGettersLoadAndReportOnce) {
    Load("maxhandlecount = 0");
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            if (S::GetMaxHandleCount() != 2000 || S::GetHeartBeatRate() != 60) ++wrong;
        });
    }
    // Set only after all eight threads exist, so none of them starts early.
    go.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    const std::vector<std::string> entries = NewEntries();
    // One warning for maxhandlecount and one report; a second load by a racing thread would double
    // them.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[0].find("(maxhandlecount) is too small"), std::string::npos);
    EXPECT_EQ(entries[1].rfind(kReport, 0), 0u);
}

}  // namespace
