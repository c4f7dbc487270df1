// Reports of a failure that repeats: the first at once, then at most one a minute per reason,
// each with the count since the last, in the audit file's usual form; other reasons and other
// places keep their own count.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LogTestEnv.h"
#include "vrxRepeatReport.h"
#include "whException.h"

using logtest::Count;
using logtest::LogRoot;
using namespace std::chrono_literals;

namespace {

// A fixed instant 1000 s after the clock's epoch, so every timing below comes from the arguments
// and not from the real clock.
const vrxRepeatReport::Clock::time_point kStart{1000s};

whException OpenFailed(const char* name, int line = 77) {
    return whException("vrxLogFileController", "Open()", "./src/vrxlogfile", line, 1029,
                       (std::string("Failed to open the following file: ") + name).c_str());
}

}  // namespace

TEST(RepeatReport, FirstAtOnceThenOnceAnIntervalWithTheCount) {
    vrxRepeatReport reports;
    struct Step {
        std::chrono::seconds at;
        std::uint64_t expected;
    };
    // Trace: at 0 s the first call reports 1. Calls at 1, 30 and 59 s are only counted. At 60 s
    // the report holds those three plus itself, so 4. The 61 s call is counted and 200 s reports
    // 2, then 400 s reports 1.
    const Step steps[] = {{0s, 1}, {1s, 0}, {30s, 0}, {59s, 0}, {60s, 4}, {61s, 0}, {200s, 2}, {400s, 1}};
    for (const Step& step : steps) {
        EXPECT_EQ(reports.Note("disk full", kStart + step.at), step.expected) << step.at.count();
    }
    // Another reason has its own count.
    EXPECT_EQ(reports.Note("no such directory", kStart + 401s), 1u);
}

TEST(RepeatReport, ExceptionsOfOnePlaceAreOneReasonWhateverTheFile) {
    LogRoot root("");
    vrxRepeatReport reports;
    const vrxMethodContext writer("vrxLogRecord", "WriteLogRecord");
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "/weblog/site" + std::to_string(i) + ".log";
        reports.ProcessException(OpenFailed(name.c_str()), writer, kStart + std::chrono::milliseconds(i));
    }
    reports.ProcessException(OpenFailed("/weblog/last.log"), writer, kStart + 61s);
    // The same failure raised at another place is another reason.
    reports.ProcessException(OpenFailed("/weblog/other.log", 99), writer, kStart + 62s);
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "Failed to open the following file:"), 3) << audit;
    EXPECT_NE(audit.find("####\nFailed to open the following file: /weblog/site0.log\n"
                         "Current Method: vrxLogRecord::WriteLogRecord\n"
                         "Source Method : vrxLogFileController::Open()\n"
                         "Source File   : ./src/vrxlogfile\n"
                         "Source Line   : 77\n"),
              std::string::npos)
        << audit;
    EXPECT_NE(audit.find("Failed to open the following file: /weblog/last.log (1000 times since the last report)\n"
                         "Current Method: vrxLogRecord::WriteLogRecord\n"),
              std::string::npos)
        << audit;
    EXPECT_NE(audit.find("Failed to open the following file: /weblog/other.log\n"), std::string::npos) << audit;
}

// Eight threads make 8000 calls at the same instant and exactly one of them gets a report. The
// call at +60 s reports the other 7999 plus itself, which is 8000.
TEST(RepeatReport, ThreadsShareTheCount) {
    vrxRepeatReport reports;
    std::vector<std::thread> threads;
    std::atomic<std::uint64_t> reported{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) reported += reports.Note("reason", kStart) > 0 ? 1 : 0;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(reported.load(), 1u);
    EXPECT_EQ(reports.Note("reason", kStart + 60s), 8000u);
}
