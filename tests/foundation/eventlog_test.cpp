/*
 * Tests how vrxEventLog::Report turns message definitions into system-log records and registers
 * its event source. Each test builds a LogRoot whose [auditlog] section sets the destination type
 * and, once, a systemdebuglevel threshold. A CapturedSyslog collects the records, and the registry
 * store is read back to check registration. Records read "[number category] text"; the message's
 * level picks Warning or Error and decides whether it passes the threshold.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogTestEnv.h"
#include "vrxMessageDef.h"

using logtest::LogRoot;
using platform::Registry;
using platform::RegistryValue;
using platform::SystemLogPriority;

namespace {

// The Application event log's key: its "Sources" list is where registration adds the source's
// name.
const std::string kLogKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application";
// The key that registration creates for the source named KRV, one level below the log key.
const std::string kSourceKey = kLogKey + "\\KRV";

TEST(EventLog, LevelDecidesPriorityAndThreshold) {
    LogRoot root("[auditlog]\ntype = both\nsystemdebuglevel = 1\n");
    logtest::CapturedSyslog syslog;
    // With systemdebuglevel = 1, Report returns true for a message that passes and reaches the
    // log, and false for one that is filtered out, which leaves no record.
    EXPECT_TRUE(vrxEventLog::Report(MESS_COOKIE_BAD, "w"));
    EXPECT_FALSE(vrxEventLog::Report(MESS_COOKIE_SETTINGS, "i"));
    EXPECT_TRUE(vrxEventLog::Report(MESS_LOG_DIR_CREATE_FAILURE, "/x"));
    static const vrxMessageDef always(99, 1, MESS_CATEGORY_HEARTBEAT, "PROBE", "always %s", 9999);
    // A definition built in place shows that Report accepts any vrxMessageDef. Its record carries
    // 9999 as the number and the heartbeat category's name.
    EXPECT_TRUE(vrxEventLog::Report(always, "on"));

    const auto records = syslog.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].priority, SystemLogPriority::Warning);
    EXPECT_EQ(records[0].text, "[1000 Cookie] The following hit contains an invalid cookie: w");
    EXPECT_EQ(records[1].priority, SystemLogPriority::Error);
    EXPECT_EQ(records[1].text, "[1036 Log File] Failed to create log file directory /x");
    EXPECT_EQ(records[2].priority, SystemLogPriority::Error);
    EXPECT_EQ(records[2].text, "[9999 Heartbeat] always on");
}

TEST(EventLog, ArgumentsStopAtTheFirstNull) {
    LogRoot root("[auditlog]\ntype = system\n");
    logtest::CapturedSyslog syslog;
    // The nullptr ends the argument list, so "ignored" is never read and both %s placeholders of
    // the message come out empty.
    EXPECT_TRUE(vrxEventLog::Report(MESS_SITEMAP_USING_BACKUP, nullptr, "ignored"));
    ASSERT_EQ(syslog.Records().size(), 1u);
    EXPECT_EQ(syslog.Records()[0].text,
              "[1066 Service Model] Failed to load sitemap file: \nUsing backup from directory: ");
}

TEST(EventLog, RegistrationWritesTheSourceOnceAndAddsItToSources) {
    LogRoot root("[auditlog]\ntype = both\n");
    // Sources is seeded so the test can show that registration appends "KRV" after the existing
    // names without reordering them.
    ASSERT_TRUE(Registry::WriteValue(kLogKey, "Sources", RegistryValue::MakeMultiString({"Application", "Other"})));
    logtest::CapturedSyslog syslog;
    vrxEventLog::Report(MESS_COOKIE_BAD, "a");
    // The second report must not register again, yet it still produces its own record, giving two
    // in all.
    vrxEventLog::Report(MESS_COOKIE_BAD, "b");

    RegistryValue value;
    ASSERT_TRUE(Registry::ReadValue(kSourceKey, "EventMessageFile", value));
    EXPECT_EQ(value.type, RegistryValue::Type::ExpandString);
    EXPECT_EQ(value.text, root.Path() + "/bin/vrxeventmsg.dll");
    ASSERT_TRUE(Registry::ReadValue(kSourceKey, "CategoryMessageFile", value));
    EXPECT_EQ(value.text, root.Path() + "/bin/vrxeventmsg.dll");
    ASSERT_TRUE(Registry::ReadValue(kSourceKey, "CategoryCount", value));
    EXPECT_EQ(value.number, 10u);
    ASSERT_TRUE(Registry::ReadValue(kSourceKey, "TypesSupported", value));
    EXPECT_EQ(value.number, 7u);
    ASSERT_TRUE(Registry::ReadValue(kLogKey, "Sources", value));
    EXPECT_EQ(value.list, (std::vector<std::string>{"Application", "Other", "KRV"}));
    EXPECT_EQ(syslog.Records().size(), 2u);
}

TEST(EventLog, SourcesAlreadyHoldingTheSourceStayUnchanged) {
    LogRoot root("[auditlog]\ntype = both\n");
    ASSERT_TRUE(Registry::WriteValue(kLogKey, "Sources", RegistryValue::MakeMultiString({"KRV", "Other"})));
    logtest::CapturedSyslog syslog;
    vrxEventLog::Report(MESS_COOKIE_BAD, "a");
    RegistryValue value;
    ASSERT_TRUE(Registry::ReadValue(kLogKey, "Sources", value));
    EXPECT_EQ(value.list, (std::vector<std::string>{"KRV", "Other"}));
}

TEST(EventLog, FileOnlyTypeTouchesNoRegistryAndWritesNoRecord) {
    // Type krv sends messages only to the audit file, so neither the registry nor the system log
    // is touched.
    LogRoot root("[auditlog]\ntype = krv\n");
    logtest::CapturedSyslog syslog;
    vrxDebugLog::LogMessage(MESS_COOKIE_BAD, "file only");
    EXPECT_FALSE(Registry::KeyExists(kSourceKey));
    EXPECT_TRUE(syslog.Records().empty());
    EXPECT_NE(root.Audit().find("file only"), std::string::npos);
}

TEST(EventLog, FailedRegistrationDoesNotStopReporting) {
    LogRoot root("[auditlog]\ntype = system\n");
    // A file stands where a folder of the store path belongs, so every registry write fails.
    Registry::SetStorePath(root / "no-such-dir/deeper/registry");
    krvtest::WriteFile(root / "no-such-dir", "a file where a directory should be");
    logtest::CapturedSyslog syslog;
    EXPECT_TRUE(vrxEventLog::Report(MESS_COOKIE_BAD, "still here"));
    // Registration counts as done even though its writes failed, and the record is still written.
    EXPECT_TRUE(vrxEventLog::IsRegistered());
    ASSERT_EQ(syslog.Records().size(), 1u);
    EXPECT_NE(syslog.Records()[0].text.find("still here"), std::string::npos);
}

TEST(EventLog, RecordTextKeepsRequestTextOnOneLine) {
    LogRoot root("[auditlog]\ntype = system\n");
    logtest::CapturedSyslog syslog;
    vrxEventLog::Report(MESS_COOKIE_BAD, "a\nb\rc%sd%n");
    ASSERT_EQ(syslog.Records().size(), 1u);
    // Newline and carriage return become the two-character escapes "\n" and "\r", while percent
    // signs pass through as plain text.
    EXPECT_EQ(syslog.Records()[0].text, "[1000 Cookie] The following hit contains an invalid cookie: a\\nb\\rc%sd%n");
}

TEST(SystemLogSink, DefaultSinkAcceptsPercentSignsAsData) {
    // Goes to the real system log; must neither crash nor interpret the text.
    platform::SystemLogWrite(SystemLogPriority::Information, "kervale test record %s %n %d");
    SUCCEED();
}

}  // namespace
