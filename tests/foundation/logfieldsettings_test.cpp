/*
 * Checks vrxLogFieldSettings, the on/off switch for each log field read from the "[logfields]"
 * section. Each test writes a configuration body through the shared settings fixture and resets
 * the cached settings so the next getter reloads. It then compares every getter with the expected
 * switch and checks which log entries the load added.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_test_support.h"
#include "vrxLogFieldSettings.h"
#include "whException.h"

namespace {

using Getter = bool (*)();

// Pairs a configuration key with its getter, so one table drives the per-field tests.
struct Field {
    const char* key;
    Getter get;
};

const std::vector<Field> kFields = {
    {"logdate", &vrxLogFieldSettings::GetLogDate},
    {"logtime", &vrxLogFieldSettings::GetLogTime},
    {"logclientip", &vrxLogFieldSettings::GetLogClientIp},
    {"logusername", &vrxLogFieldSettings::GetLogUserName},
    {"logserverip", &vrxLogFieldSettings::GetLogServerIp},
    {"logmethod", &vrxLogFieldSettings::GetLogMethod},
    {"loguristem", &vrxLogFieldSettings::GetLogUriStem},
    {"loguriquery", &vrxLogFieldSettings::GetLogUriQuery},
    {"loghttpstatus", &vrxLogFieldSettings::GetLogHttpStatus},
    {"logBytessent", &vrxLogFieldSettings::GetLogBytesSent},
    {"logprotocolversion", &vrxLogFieldSettings::GetLogProtocolVersion},
    {"loguseragent", &vrxLogFieldSettings::GetLogUserAgent},
    {"logcookie", &vrxLogFieldSettings::GetLogCookie},
    {"logreferer", &vrxLogFieldSettings::GetLogReferer},
    {"logkrvid", &vrxLogFieldSettings::GetLogKrvId},
};

class LogFieldSettingsTest : public krvtest::SettingsTest {
protected:
    // Resetting after writing makes the next getter read the new body instead of values cached by
    // an earlier load.
    void Load(const std::string& body) {
        Configure(body);
        vrxLogFieldSettings::ResetForTesting();
    }
};

TEST_F(LogFieldSettingsTest, WithoutSectionEveryFieldIsOnAndNothingIsReported) {
    // Without a "[logfields]" section every field defaults to on and the load adds no log entries.
    Load("[logserver]\nhostedmodel = false");
    for (const Field& f : kFields) EXPECT_TRUE(f.get()) << f.key;
    EXPECT_TRUE(NewEntries().empty());
}

TEST_F(LogFieldSettingsTest, EachKeySwitchesOnlyItsOwnField) {
    for (const Field& off : kFields) {
        Load(std::string("[logfields]\n") + off.key + " = false");
        // Only the field whose key was set to false reads false; the fourteen others stay true, so
        // a key wired to the wrong getter fails.
        for (const Field& f : kFields) EXPECT_EQ(f.get(), &f != &off) << off.key << " -> " << f.key;
    }
}

TEST_F(LogFieldSettingsTest, BooleanTextsAndKeyCase) {
    struct Row {
        const char* line;
        bool cookie;
    } rows[] = {
        {"LOGCOOKIE = False", false}, {"logcookie = 0", false},
        {"logcookie = no", true},     {"logcookie = TRUE", true},
        {"logcookie = 1", true},      {"logcookie =", true},
        {"logcookie = off", true},    {"[LOGFIELDS]\nLogCookie = FALSE", false},
    };
    // Only "false" in any case and "0" switch a field off; "no", "off", an empty value and "TRUE"
    // or "1" leave it on, and no value is reported. Section and key names match in any case.
    for (const Row& r : rows) {
        Load(std::string("[logfields]\n") + r.line);
        EXPECT_EQ(vrxLogFieldSettings::GetLogCookie(), r.cookie) << r.line;
        EXPECT_TRUE(NewEntries().empty()) << r.line;
    }
    for (const char* key : {"LOGBYTESSENT", "logbytessent", "logBytessent"}) {
        Load(std::string("[logfields]\n") + key + " = false");
        EXPECT_FALSE(vrxLogFieldSettings::GetLogBytesSent()) << key;
    }
}

TEST_F(LogFieldSettingsTest, FailedLoadIsRetriedByTheNextGetter) {
    Unconfigure();
    vrxLogFieldSettings::ResetForTesting();
    // Without a configuration file each call throws, the second one too, so a failed load is never
    // kept as a result.
    EXPECT_THROW(vrxLogFieldSettings::GetLogDate(), whException);
    EXPECT_THROW(vrxLogFieldSettings::GetLogDate(), whException);

    krvtest::WriteFile(ConfigPath(), "[logfields]\nlogdate = false\n");
    vrxEnv::MakeRetryDueForTesting();  // a failed configuration is tried again a second later
    // After the file appears and the retry is made due, the next getter loads it: logdate off,
    // logtime still at its default of on.
    EXPECT_FALSE(vrxLogFieldSettings::GetLogDate());
    EXPECT_TRUE(vrxLogFieldSettings::GetLogTime());
}

}  // namespace
