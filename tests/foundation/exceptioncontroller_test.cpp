/*
 * Drives vrxExceptionController::ProcessException, which turns a caught whException plus the
 * catching method's context into a report block. The block holds "####", the message, the current
 * method, then the source method, file and line. The tests follow where the block goes: the audit
 * file under the log root, the captured system log with an id and priority chosen from the message
 * number, or a time-stamped block on standard error when QZ_ROOT is unset. They also check that a
 * failure while writing the report is itself reported and swallowed, and that a missing
 * configuration is said once per process however often and from whatever thread it is retried.
 * Control characters in the message are escaped, and concurrent reports must stay whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LogTestEnv.h"
#include "vrxMessageDef.h"
#include "whException.h"

using logtest::Count;
using logtest::LogRoot;

namespace {

whException Make(int number, const char* text, const char* cls = "vrxBaseFile", const char* method = "Open()") {
    return whException(cls, method, "./src/vrxbasefile", 123, number, text);
}

TEST(ExceptionController, ReportHasItsFourLinesInTheAuditFile) {
    LogRoot root("");
    vrxExceptionController::ProcessException(Make(1015, "Failed to open file: x.log"),
                                             vrxMethodContext("vrxLogFileController", "Write()"));
    const std::string audit = root.Audit();
    // The whole block must appear contiguous and in this order: the current method comes from the
    // context passed to ProcessException, the source lines from the exception.
    EXPECT_NE(audit.find("####\nFailed to open file: x.log\n"
                         "Current Method: vrxLogFileController::Write()\n"
                         "Source Method : vrxBaseFile::Open()\n"
                         "Source File   : ./src/vrxbasefile\n"
                         "Source Line   : 123\n"),
              std::string::npos)
        << audit;
}

TEST(ExceptionController, SameCatcherAndSourceStillPrintBothLines) {
    LogRoot root("");
    // Catcher and source are the same method, yet both lines are printed, so the name is expected
    // twice rather than merged into one line.
    vrxExceptionController::ProcessException(Make(1000, "boom"), vrxMethodContext("vrxBaseFile", "Open()"));
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "vrxBaseFile::Open()"), 2);
}

// One routing row: the exception's message number, the id that must open the system log text, and
// the priority that record must carry.
struct RouteCase {
    int number;
    int expectedId;
    platform::SystemLogPriority priority;
};

// Names each instance by its message number in test output.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.number;
}

class ExceptionRouting : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ExceptionRouting, NumberChoosesTheEntry) {
    const RouteCase& c = GetParam();
    // The configuration asks for both outputs; the assertions expect exactly one system log record
    // and one audit copy of the block.
    LogRoot root("[auditlog]\ntype = both\ndebuglevel = 2\nsystemdebuglevel = 2\n");
    logtest::CapturedSyslog syslog;
    vrxExceptionController::ProcessException(Make(c.number, "routed"), vrxMethodContext("Host", "Entry()"));
    const auto records = syslog.Records();
    ASSERT_EQ(records.size(), 1u);
    // rfind from position 0 is a prefix test: the record must start with "[id Exception]", the
    // message and the current method line.
    EXPECT_EQ(records[0].text.rfind(
                  "[" + std::to_string(c.expectedId) + " Exception] routed\nCurrent Method: Host::Entry()", 0),
              0u)
        << records[0].text;
    EXPECT_EQ(records[0].priority, c.priority);
    EXPECT_EQ(Count(root.Audit(), "routed\nCurrent Method"), 1);
}

// The rows sit on both sides of each boundary: 99 gives 1018 at Information, 100 and 999 give 1019
// at Warning, 1000 and 1032 give 1020 at Error.
INSTANTIATE_TEST_SUITE_P(Table, ExceptionRouting,
                         ::testing::Values(RouteCase{99, 1018, platform::SystemLogPriority::Information},
                                           RouteCase{100, 1019, platform::SystemLogPriority::Warning},
                                           RouteCase{999, 1019, platform::SystemLogPriority::Warning},
                                           RouteCase{1000, 1020, platform::SystemLogPriority::Error},
                                           RouteCase{1032, 1020, platform::SystemLogPriority::Error}));

TEST(ExceptionController, RootNotSetGivesOneStampedBlockAndNoAuditFile) {
    LogRoot root("");
    ::unsetenv("QZ_ROOT");
    ::testing::internal::CaptureStderr();
    // With QZ_ROOT unset the block goes to standard error instead, led by a time stamp and printed
    // once, and no audit file is created.
    vrxExceptionController::ProcessException(
        Make(1012, "The environment variable (QZ_ROOT) is not set.", "vrxEnv", "GetRoot()"),
        vrxMethodContext("vrxLogHelper", "Initialize()"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logtest::IsStamp(err, 0)) << err;
    EXPECT_EQ(err.substr(logtest::kStampLength, 5), "####\n");
    EXPECT_EQ(Count(err, "####"), 1) << err;
    EXPECT_NE(err.find("The environment variable (QZ_ROOT) is not set.\nCurrent Method: vrxLogHelper::Initialize()"),
              std::string::npos);
    EXPECT_FALSE(krvtest::FileExists(root.AuditPath()));
}

TEST(ExceptionController, DebugLogThatThrowsIsReportedAndCallerContinues) {
    LogRoot root("");
    ::unsetenv("QZ_ROOT");
    ::testing::internal::CaptureStderr();
    // The exception is unrelated to the root, but writing it to the debug log throws because
    // QZ_ROOT is unset; ProcessException reports that second failure on standard error with the
    // inner message and returns without throwing.
    vrxExceptionController::ProcessException(Make(1015, "Failed to open file: y"), vrxMethodContext("Host", "Run()"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vrxExceptionController::ProcessException()  Failed to write exception to debug log file: "
                       "The environment variable (QZ_ROOT) is not set.\n"),
              std::string::npos)
        << err;
}

TEST(ExceptionController, MissingConfigurationIsSaidOnceWithoutRecursion) {
    LogRoot root(nullptr);  // root and log directory, but no configuration file
    ::testing::internal::CaptureStderr();
    // A host's start-up: the first settings getter fails, the host reports what it caught.
    try {
        // The first getter tries to load the missing configuration file and throws number 1011.
        qzAuditSettings::GetDebugLevel();
        ADD_FAILURE() << "loading without a configuration file must fail";
    } catch (const whException& e) {
        EXPECT_EQ(e.GetMessageNumber(), 1011);
        // The assertions below require that this report does not appear: the one printed block
        // names vrxEnv::Instance() as its current method.
        vrxExceptionController::ProcessException(e, vrxMethodContext("vrxLogHelper", "Initialize()"));
    }
    // A report made before anything loaded tries to create the log, which needs the settings.
    try {
        // LogMessage has to create the log, which needs the settings, so it meets the same load
        // failure and throws.
        vrxDebugLog::LogMessage(MESS_COOKIE_BAD, "no log yet");
        ADD_FAILURE() << "the log cannot be created without its configuration";
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext("Host", "Entry()"));
    }
    // Every later getter tries the load again, from any thread, and fails the same way.
    std::thread other([] {
        try {
            vrxLogServerSettings::GetLoggingFileName();
        } catch (const whException& e) {
            vrxExceptionController::ProcessException(e, vrxMethodContext("Worker", "Run()"));
        }
    });
    other.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string path = root / "cfg/krv.cfg";
    // The same failure is said once per process, however often the load is retried.
    EXPECT_EQ(Count(err, "Failed to load the required configuration file: " + path), 1) << err;
    // Only one block is printed, under the context of the failed load rather than any catcher's,
    // and the failed log creation adds no "Failed to write exception" line.
    EXPECT_EQ(Count(err, "Current Method: vrxEnv::Instance()"), 1) << err;
    EXPECT_EQ(Count(err, "Current Method: Worker::Run()"), 0) << err;
    EXPECT_EQ(Count(err, "Current Method: vrxLogHelper::Initialize()"), 0) << err;
    EXPECT_EQ(Count(err, "Failed to write exception"), 0) << err;
    EXPECT_FALSE(krvtest::FileExists(root.AuditPath()));

    // Once the file exists the next report creates the log normally.
    krvtest::WriteFile(path, "");
    vrxEnv::MakeRetryDueForTesting();  // a failed configuration is tried again a second later
    // Once the file exists and the retry is due, the log is created and the message reaches the
    // audit file.
    vrxDebugLog::LogMessage(MESS_COOKIE_BAD, "now logged");
    EXPECT_NE(root.Audit().find("now logged"), std::string::npos);
}

TEST(ExceptionController, ControlCharactersInTheMessageAreEscaped) {
    LogRoot root("");
    // The message holds a newline followed by a fake "Source Line" field.
    vrxExceptionController::ProcessException(Make(1000, "bad\nSource Line   : 1"), vrxMethodContext("Host", "Run()"));
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "Source Line   :"), 2);  // the real line and the escaped one
    // The newline is written as a backslash and "n", so the fake field stays on the message line
    // and the real "Current Method" line follows directly.
    EXPECT_NE(audit.find("bad\\nSource Line   : 1\nCurrent Method"), std::string::npos) << audit;
}

TEST(ExceptionController, ConcurrentReportsDoNotInterleave) {
    LogRoot root("");
    std::vector<std::thread> threads;
    // Four threads with 50 reports each give the 200 blocks counted at the end.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                const std::string text = "thread " + std::to_string(t) + " report " + std::to_string(i);
                vrxExceptionController::ProcessException(Make(1000, text.c_str()), vrxMethodContext("Worker", "Run()"));
            }
        });
    }
    for (std::thread& th : threads) th.join();
    const std::string audit = root.Audit();
    const std::string tail =
        "\nCurrent Method: Worker::Run()\nSource Method : vrxBaseFile::Open()\nSource File   : ./src/vrxbasefile\n"
        "Source Line   : 123\n";
    int whole = 0;
    // Each block is located by its "####\nthread " start; searching from at + 1 moves past the
    // current match.
    for (auto at = audit.find("####\nthread "); at != std::string::npos; at = audit.find("####\nthread ", at + 1)) {
        // at + 5 skips "####\n" so the search finds the end of the message line.
        const auto lineEnd = audit.find('\n', at + 5);
        // A block counts only if the complete tail follows the message line directly, so a line
        // from another thread written inside it breaks the match.
        if (lineEnd != std::string::npos && audit.compare(lineEnd, tail.size(), tail) == 0) ++whole;
    }
    EXPECT_EQ(whole, 200);
}

}  // namespace
