/*
 * Checks how qzAuditSettings reads the [auditlog] section, and how vrxSettingsLoader runs a load
 * function once. Each settings test builds a LogRoot from configuration text and then calls the
 * static getters. The size table feeds a method, a maximum and a trim value, and expects
 * out-of-range values to be replaced. The loader tests drive a counting probe load through
 * EnsureLoaded from several threads, make it throw once through g_failNext, and nest one loader
 * inside another. They then read the audit text to see which warnings given with Warn were kept,
 * and in what order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LogTestEnv.h"
#include "vrxEnv.h"
#include "vrxMessageDef.h"
#include "vrxSettingsLoader.h"
#include "whException.h"

using logtest::LogRoot;

namespace {

// With no [auditlog] section every getter returns its default; the trim size of 2000001 seen here
// is also what every rotate row of the size table expects.
TEST(AuditSettings, DefaultsWithoutSection) {
    LogRoot root("[logserver]\nhostedmodel = false\n");
    EXPECT_TRUE(qzAuditSettings::GetFileEnabled());
    EXPECT_FALSE(qzAuditSettings::GetSystemEnabled());
    EXPECT_EQ(qzAuditSettings::GetDebugLevel(), 1);
    EXPECT_EQ(qzAuditSettings::GetSystemDebugLevel(), 2);
    EXPECT_FALSE(qzAuditSettings::GetAuditLimitBySize());
    EXPECT_EQ(qzAuditSettings::GetAuditLimitBySizeMethod(), qzAuditSettings::kMethodRotate);
    EXPECT_EQ(qzAuditSettings::GetAuditMaxSize(), 1000);
    EXPECT_EQ(qzAuditSettings::GetAuditTrimSize(), 2000001);
    EXPECT_EQ(qzAuditSettings::GetAuditFileName(), "krv.audit");
    EXPECT_EQ(qzAuditSettings::GetAuditFileNamePrefix(), "krv");
    EXPECT_EQ(qzAuditSettings::GetAuditFileNameExt(), ".audit");
}

// One row of the size table: the method text, the maximum and trim written to the file, then the
// expected method code (1 for the truncate rows, 2 for rotate and any other text), the expected
// maximum and the expected trim.
struct SizeCase {
    const char* method;
    int maxRead;
    int trimRead;
    int method_;
    int maxKB;
    int trimKB;
};

class AuditSizeRules : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AuditSizeRules, ReplaceOutOfRangeSizes) {
    const SizeCase& c = GetParam();
    // Builds a fresh [auditlog] text from the row, so each row is loaded on its own and no value
    // carries over from the row before.
    const std::string cfg = std::string("[auditlog]\nauditlimitbysizemethod = ") + c.method +
                            "\nauditmaxsize = " + std::to_string(c.maxRead) +
                            "\naudittrimsize = " + std::to_string(c.trimRead) + "\n";
    LogRoot root(cfg.c_str());
    EXPECT_EQ(qzAuditSettings::GetAuditLimitBySizeMethod(), c.method_);
    EXPECT_EQ(qzAuditSettings::GetAuditMaxSize(), c.maxKB);
    EXPECT_EQ(qzAuditSettings::GetAuditTrimSize(), c.trimKB);
}

// Names each row in gtest output by its method and the two sizes read, so a failing row can be
// found in the table.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.method << " " << c.maxRead << "/" << c.trimRead;
}

// Worked rows: under truncate, 10/9 is kept, 5/2 gives 1000/2, 500/600 gives 1000/10, 3000000/5000
// gives 1000/10 and 2000000/0 gives 2000000/10. The trim is replaced by 10 whenever it is zero or
// not below the maximum. Under rotate or an unknown name like none the method code is 2 and the
// trim always reads 2000001, while a maximum of 9 becomes 1000 and 20 or 50 stay.
INSTANTIATE_TEST_SUITE_P(
    Table, AuditSizeRules,
    ::testing::Values(SizeCase{"truncate", 5, 2, 1, 1000, 2}, SizeCase{"TRUNCATE", 500, 600, 1, 1000, 10},
                      SizeCase{"truncate", 3000000, 5000, 1, 1000, 10}, SizeCase{"truncate", 10, 9, 1, 10, 9},
                      SizeCase{"truncate", 2000000, 0, 1, 2000000, 10}, SizeCase{"Rotate", 20, 5, 2, 20, 2000001},
                      SizeCase{"rotate", 9, 5, 2, 1000, 2000001}, SizeCase{"none", 50, 5, 2, 50, 2000001}));

TEST(AuditSettings, TypeAndFileNames) {
    {
        // A file name with a dot is split at its first dot into prefix and extension, and the
        // prefix key p is ignored; type Both turns on file and system output.
        LogRoot root("[auditlog]\ntype = Both\nauditfilename = collector.log.txt\nauditfilenameprefix = p\n");
        EXPECT_TRUE(qzAuditSettings::GetFileEnabled());
        EXPECT_TRUE(qzAuditSettings::GetSystemEnabled());
        EXPECT_EQ(qzAuditSettings::GetAuditFileName(), "collector.log.txt");
        EXPECT_EQ(qzAuditSettings::GetAuditFileNamePrefix(), "collector");
        EXPECT_EQ(qzAuditSettings::GetAuditFileNameExt(), ".log.txt");
    }
    {
        // With an undotted file name, the name is built from the prefix and extension keys
        // instead; type event means file output only.
        LogRoot root(
            "[auditlog]\ntype = event\nauditfilename = collector\nauditfilenameprefix = web\nauditfilenameext = "
            ".trail\n");
        EXPECT_TRUE(qzAuditSettings::GetFileEnabled());
        EXPECT_FALSE(qzAuditSettings::GetSystemEnabled());
        EXPECT_EQ(qzAuditSettings::GetAuditFileName(), "web.trail");
        EXPECT_EQ(qzAuditSettings::GetAuditFileNamePrefix(), "web");
    }
}

// SetLimitBySizeMethod re-applies the size rules to the values read from the file: under the
// loaded rotate default the trim reads 2000001, after Truncate the file's 10/2 come back, an
// unknown name leaves the method at 1, and rotate gives 2000001 again.
TEST(AuditSettings, ForcedMethodReappliesSizeRules) {
    LogRoot root("[auditlog]\nauditmaxsize = 10\naudittrimsize = 2\n");
    EXPECT_EQ(qzAuditSettings::GetAuditTrimSize(), 2000001);
    qzAuditSettings::SetLimitBySizeMethod("Truncate");
    EXPECT_EQ(qzAuditSettings::GetAuditLimitBySizeMethod(), 1);
    EXPECT_EQ(qzAuditSettings::GetAuditMaxSize(), 10);
    EXPECT_EQ(qzAuditSettings::GetAuditTrimSize(), 2);
    qzAuditSettings::SetLimitBySizeMethod("bogus");
    EXPECT_EQ(qzAuditSettings::GetAuditLimitBySizeMethod(), 1);
    qzAuditSettings::SetLimitBySizeMethod("rotate");
    EXPECT_EQ(qzAuditSettings::GetAuditTrimSize(), 2000001);
}

TEST(AuditSettings, FailedLoadLeavesClassUnloadedAndRetries) {
    // With no configuration file the first getter throws whException; stderr is captured only so
    // the failure text stays out of the test output.
    LogRoot root(nullptr);  // no configuration file yet
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(qzAuditSettings::GetDebugLevel(), whException);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(qzAuditSettings::IsLoaded());
    krvtest::WriteFile(root / "cfg/krv.cfg", "[auditlog]\ndebuglevel = 4\n");
    vrxEnv::MakeRetryDueForTesting();  // a failed configuration is tried again a second later
    // Once the file exists and the retry is due, the next getter loads it and returns the level 4
    // written there, and the class counts as loaded.
    EXPECT_EQ(qzAuditSettings::GetDebugLevel(), 4);
    EXPECT_TRUE(qzAuditSettings::IsLoaded());
}

// ---- the load-once mechanism itself ----------------------------------------------------

std::atomic<int> g_loads{0};
// Makes the next ProbeLoad throw once; exchange clears it in the same step, so the following
// attempt succeeds.
std::atomic<bool> g_failNext{false};
vrxSettingsLoader* g_probeLoader = nullptr;

// Load function for the loader tests: it counts each run, re-enters EnsureLoaded on its own
// loader, gives two warnings in a fixed order, and then throws if g_failNext was set.
void ProbeLoad() {
    ++g_loads;
    // A getter reached again from inside the load must not start a second one.
    g_probeLoader->EnsureLoaded();
    vrxSettingsLoader::Warn(MESS_MAX_HANDLE_COUNT_TOO_BIG, "maxhandlecount", "999");
    vrxSettingsLoader::Warn(MESS_MAX_HANDLE_COUNT_TOO_SMALL, "maxhandlecount", "1");
    if (g_failNext.exchange(false)) {
        throw whException("Probe", "Load()", __FILE__, __LINE__, 1000, "probe failure");
    }
}

// Eight threads race into EnsureLoaded; a count of 1 shows that the others did not start a load of
// their own, and the two warnings reach the audit in the order Warn was called.
TEST(SettingsLoader, LoadsOnceAcrossThreadsAndWritesWarningsInOrder) {
    LogRoot root("");
    vrxSettingsLoader loader(&ProbeLoad);
    g_probeLoader = &loader;
    g_loads = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&loader] { loader.EnsureLoaded(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(g_loads.load(), 1);
    EXPECT_TRUE(loader.IsLoaded());
    const std::string audit = root.Audit();
    const auto big =
        audit.find("The Maximum Handle Count setting (maxhandlecount) is too large.  It has been set to 999.");
    const auto small =
        audit.find("The Maximum Handle Count setting (maxhandlecount) is too small.  It has been set to 1.");
    ASSERT_NE(big, std::string::npos) << audit;
    ASSERT_NE(small, std::string::npos);
    EXPECT_LT(big, small);
}

// A load that throws writes none of the warnings it gave and stays unloaded, so the next
// EnsureLoaded runs it again; the count of 2 and the single 'too large' line show that only the
// second run's warnings were written.
TEST(SettingsLoader, ThrowingLoadDropsWarningsAndTriesAgain) {
    LogRoot root("");
    vrxSettingsLoader loader(&ProbeLoad);
    g_probeLoader = &loader;
    g_loads = 0;
    g_failNext = true;
    EXPECT_THROW(loader.EnsureLoaded(), whException);
    EXPECT_FALSE(loader.IsLoaded());
    EXPECT_EQ(root.Audit().find("Maximum Handle Count"), std::string::npos);
    loader.EnsureLoaded();
    EXPECT_TRUE(loader.IsLoaded());
    EXPECT_EQ(g_loads.load(), 2);
    EXPECT_EQ(logtest::Count(root.Audit(), "too large"), 1);
}

vrxSettingsLoader* g_innerLoader = nullptr;

void InnerLoad() {
    vrxSettingsLoader::Warn(MESS_LOG_ROTATION_WEEK_START, "Someday", "Sunday");
}

// Warns, then completes the inner load, then may throw, so the inner loader has already succeeded
// when the outer one fails.
void OuterLoad() {
    vrxSettingsLoader::Warn(MESS_INVALID_HEART_BEAT_SETTING, "heartbeatrate", "5");
    g_innerLoader->EnsureLoaded();
    if (g_failNext.exchange(false)) throw whException("Outer", "Load()", __FILE__, __LINE__, 1000, "outer failure");
}

// The inner warning is written once although the outer load throws after it; the outer warning
// appears only after the outer load succeeds on its second call, and the inner one is not written
// again.
TEST(SettingsLoader, NestedLoadKeepsItsWarningsWhenTheOuterLoadFails) {
    LogRoot root("");
    vrxSettingsLoader inner(&InnerLoad);
    vrxSettingsLoader outer(&OuterLoad);
    g_innerLoader = &inner;
    g_failNext = true;
    EXPECT_THROW(outer.EnsureLoaded(), whException);
    EXPECT_TRUE(inner.IsLoaded());
    EXPECT_FALSE(outer.IsLoaded());
    EXPECT_EQ(logtest::Count(root.Audit(), "Week Start setting (Someday)"), 1);
    EXPECT_EQ(logtest::Count(root.Audit(), "Heart Beat Rate"), 0);

    outer.EnsureLoaded();  // the inner class stays loaded: only the outer warning now
    const std::string audit = root.Audit();
    EXPECT_EQ(logtest::Count(audit, "Week Start setting (Someday)"), 1);
    EXPECT_EQ(logtest::Count(audit, "The Heart Beat Rate setting (heartbeatrate) is invalid.  It has been set to 5."),
              1);
}

}  // namespace
