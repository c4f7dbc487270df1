/*
 * Checks vrxDebugLog and LogPrintf as they write the audit file that LogRoot sets up, and, when
 * configured, the system log captured by CapturedSyslog. A table routes one message of each of
 * three levels by auditlog type, file and system thresholds and QZ_DEBUG_LEVEL. Later groups cover
 * the stamped entry format and its escaping, the fallback to standard error, and English month
 * names under another locale. The rest cover trimming through TrimToTail at start-up and while
 * writing, whole entries under threads, settings loaded by many threads at once, and a file
 * replaced by another process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LogTestEnv.h"
#include "vrxMessageDef.h"

using logtest::Count;
using logtest::IsStamp;
using logtest::kStampLength;
using logtest::LogRoot;

namespace {

// ---- the level filter ------------------------------------------------------------------

struct LevelCase {
    const char* name;
    const char* type;      // "auditlog" type, or null for none
    int debugLevel;        // "debuglevel", or -1 for none
    const char* envLevel;  // QZ_DEBUG_LEVEL, or null for unset
    int systemDebugLevel;  // "systemdebuglevel", or -1 for none
    int entryLevel;        // 0, 1 or 2: which entry is reported
    bool inFile;
    bool inSyslog;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

// Picks one message definition per level; the table's case names treat 0 as an error, 1 as a
// warning and 2 as information.
const vrxMessageDef& EntryOfLevel(int level) {
    switch (level) {
        case 0: return MESS_LOG_DIR_CREATE_FAILURE;
        case 1: return MESS_COOKIE_BAD;
        default: return MESS_COOKIE_SETTINGS;
    }
}

// Writes only the keys a case sets, so the absent ones fall back to the defaults under test.
std::string ConfigFor(const LevelCase& c) {
    std::string cfg = "[auditlog]\n";
    if (c.type != nullptr) cfg += std::string("type = ") + c.type + "\n";
    if (c.debugLevel >= 0) cfg += "debuglevel = " + std::to_string(c.debugLevel) + "\n";
    if (c.systemDebugLevel >= 0) cfg += "systemdebuglevel = " + std::to_string(c.systemDebugLevel) + "\n";
    return cfg;
}

class LevelFilter : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelFilter, RoutesEntryByTypeAndThresholds) {
    const LevelCase& c = GetParam();
    const std::string cfg = ConfigFor(c);
    LogRoot root(cfg.c_str());
    // The variable is removed at the end of the test, so it does not carry over into the next row.
    if (c.envLevel != nullptr) ::setenv("QZ_DEBUG_LEVEL", c.envLevel, 1);
    logtest::CapturedSyslog syslog;

    vrxDebugLog::LogMessage(EntryOfLevel(c.entryLevel), "probe-arg");

    EXPECT_EQ(c.inFile, root.Audit().find("probe-arg") != std::string::npos);
    EXPECT_EQ(c.inSyslog ? 1u : 0u, syslog.Records().size());
    // The file is created at start-up whatever the type.
    EXPECT_TRUE(krvtest::FileExists(root.AuditPath()));
    ::unsetenv("QZ_DEBUG_LEVEL");
}

// Rows: by default only warnings reach the file, and QZ_DEBUG_LEVEL overrides debuglevel both up
// and down. The system type sends only to syslog, filtered by systemdebuglevel. Both sends to each
// output under its own threshold, and event or an unknown type writes to the file only.
INSTANTIATE_TEST_SUITE_P(Table, LevelFilter,
                         ::testing::Values(LevelCase{"DefaultsWarning", nullptr, -1, nullptr, -1, 1, true, false},
                                           LevelCase{"DefaultsInformation", nullptr, -1, nullptr, -1, 2, false, false},
                                           LevelCase{"FileError", "file", 1, nullptr, -1, 0, true, false},
                                           LevelCase{"FileInfoRaisedLevel", "krv", 2, nullptr, -1, 2, true, false},
                                           LevelCase{"EnvOverridesUp", "krv", 1, "2", -1, 2, true, false},
                                           LevelCase{"EnvOverridesDown", "krv", 2, "0", -1, 1, false, false},
                                           LevelCase{"SystemOnly", "system", 2, nullptr, 2, 1, false, true},
                                           LevelCase{"SystemBelowThreshold", "System", 2, nullptr, 1, 2, false, false},
                                           LevelCase{"BothWarning", "both", 1, nullptr, 1, 1, true, true},
                                           LevelCase{"BothInfoFileOnly", "BOTH", 2, nullptr, 1, 2, true, false},
                                           LevelCase{"EventMeansFileOnly", "event", 1, nullptr, 2, 1, true, false},
                                           LevelCase{"UnknownMeansFileOnly", "nonsense", 1, nullptr, 2, 0, true,
                                                     false}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

TEST(DebugLogTrace, Level99PassesEveryThresholdAndTracesNeverReachSyslog) {
    // With both thresholds at 0, level 0 and level 99 pass while level 1 does not; traces never
    // reach syslog even with type both.
    LogRoot root("[auditlog]\ntype = both\ndebuglevel = 0\nsystemdebuglevel = 0\n");
    logtest::CapturedSyslog syslog;
    EXPECT_TRUE(LogPrintfEnabled(99));
    EXPECT_TRUE(LogPrintfEnabled(0));
    EXPECT_FALSE(LogPrintfEnabled(1));
    LogPrintf(99, "always %d", 99);
    LogPrintf(3, "never %d", 3);
    EXPECT_NE(root.Audit().find("always 99"), std::string::npos);
    EXPECT_EQ(root.Audit().find("never 3"), std::string::npos);
    EXPECT_TRUE(syslog.Records().empty());
}

// ---- entry format ----------------------------------------------------------------------

TEST(DebugLogFormat, MessageEntryIsStampHashesThenText) {
    // A message entry is a stamp of kStampLength characters followed by a #### separator line,
    // then the message text on a line of its own.
    LogRoot root("");
    vrxDebugLog::LogMessage(MESS_COOKIE_BAD, "hit-1");
    const std::string audit = root.Audit();
    EXPECT_TRUE(IsStamp(audit, 0)) << audit;
    EXPECT_EQ(audit.substr(kStampLength), "####\nThe following hit contains an invalid cookie: hit-1\n");
}

TEST(DebugLogFormat, TraceGetsExactlyOneLineEnd) {
    // A trace without a line end gets one, and a trace that already has one gets no second, so
    // 'first' takes 6 bytes after its stamp and 'second' 7.
    LogRoot root("");
    LogPrintf(1, "first");
    LogPrintf(1, "second\n");
    const std::string audit = root.Audit();
    ASSERT_EQ(audit.size(), 2 * kStampLength + 6 + 7) << audit;
    EXPECT_TRUE(IsStamp(audit, 0));
    EXPECT_EQ(audit.substr(kStampLength, 6), "first\n");
    EXPECT_TRUE(IsStamp(audit, kStampLength + 6));
    EXPECT_EQ(audit.substr(2 * kStampLength + 6), "second\n");
}

TEST(DebugLogFormat, LongTraceIsCutAt4095Characters) {
    // A longer trace is cut at 4095 characters: one run of 4095 x's is found, and no run of 4096.
    LogRoot root("");
    const std::string longText(6000, 'x');
    LogPrintf(1, "%s", longText.c_str());
    EXPECT_EQ(Count(root.Audit(), std::string(4095, 'x')), 1);
    EXPECT_EQ(root.Audit().find(std::string(4096, 'x')), std::string::npos);
}

TEST(DebugLogFormat, ArgumentsCannotForgeAuditLines) {
    // Control characters in arguments are written as escapes, so the forged stamp and separator
    // stay inside one text line. The file holds exactly two line ends and two ####, and the syslog
    // record has no line end.
    LogRoot root("[auditlog]\ntype = both\n");
    logtest::CapturedSyslog syslog;
    vrxDebugLog::LogMessage(MESS_COOKIE_BAD, "x\r\nDec-14-2026 10:00:00: ####\nforged\x01");
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "####"), 2);  // the real separator and the escaped text on one line
    EXPECT_EQ(Count(audit, "\n"), 2);
    EXPECT_NE(audit.find("x\\r\\nDec-14-2026 10:00:00: ####\\nforged\\x01"), std::string::npos) << audit;
    ASSERT_EQ(syslog.Records().size(), 1u);
    EXPECT_EQ(syslog.Records()[0].text.find('\n'), std::string::npos);
}

TEST(DebugLogFormat, MissingLogDirectoryFallsBackToStandardError) {
    // Without a log directory the file cannot be opened: the failure, with its path and file name,
    // and then the stamped entry go to stderr, and no audit file is created.
    LogRoot root("", /*makeLogDir=*/false);
    ::testing::internal::CaptureStderr();
    vrxDebugLog::LogMessage(MESS_COOKIE_BAD, "to-console");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vrxDebugLog::Initialize()\nFailed to open message log file (PATH: " + root.Path() + "/log"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("    FILE: krv.audit)"), std::string::npos);
    const auto at = err.find("####\nThe following hit contains an invalid cookie: to-console\n");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_TRUE(at >= kStampLength && IsStamp(err, at - kStampLength)) << err;
    EXPECT_FALSE(krvtest::FileExists(root.AuditPath()));
}

// A process locale whose month names are not English: a locale of our own, built into the
// test's directory, so the check does not depend on what the machine has installed.
class ForeignMonthLocale {
public:
    // Builds a locale named xx with localedef in the temporary directory and points LOCPATH there;
    // Active records whether setlocale accepted it, so the test can skip when the tools are
    // missing.
    ForeignMonthLocale() {
        krvtest::WriteFile(dir_ / "src",
                           "LC_TIME\nabmon \"Jx1\";\"Fx2\";\"Mx3\";\"Ax4\";\"Mx5\";\"Jx6\";\"Jx7\";\"Ax8\";"
                           "\"Sx9\";\"Ox10\";\"Nx11\";\"Dx12\"\nEND LC_TIME\n");
        const std::string build =
            "localedef -c -i '" + (dir_ / "src") + "' -f ANSI_X3.4-1968 '" + (dir_ / "xx") + "' >/dev/null 2>&1";
        (void)std::system(build.c_str());
        ::setenv("LOCPATH", dir_.Path().c_str(), 1);
        active_ = std::setlocale(LC_TIME, "xx") != nullptr;
    }
    ~ForeignMonthLocale() {
        // Restores the C time locale and removes LOCPATH, so later tests run with the default.
        std::setlocale(LC_TIME, "C");
        ::unsetenv("LOCPATH");
    }
    ForeignMonthLocale(const ForeignMonthLocale&) = delete;
    ForeignMonthLocale& operator=(const ForeignMonthLocale&) = delete;
    bool Active() const { return active_; }

private:
    krvtest::TempDir dir_;
    bool active_ = false;
};

TEST(DebugLogFormat, MonthNamesStayEnglishUnderAnotherProcessLocale) {
    // Both the file stamp and the console stamp must still pass IsStamp while LC_TIME uses the
    // made-up month names.
    LogRoot root("");
    ForeignMonthLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no locale tools on this machine";
    vrxDebugLog::LogMessage(MESS_COOKIE_BAD, "in-file");
    ::testing::internal::CaptureStderr();
    vrxDebugLog::WriteToConsole("on-console");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string audit = root.Audit();
    EXPECT_TRUE(IsStamp(audit, 0)) << audit;
    EXPECT_TRUE(IsStamp(err, 0)) << err;
}

// ---- size limit: truncation --------------------------------------------------------------

std::string Lines(int count, int width) {
    // Builds count lines of exactly width bytes each, newline included, each starting 'line <i> '
    // and padded with dots, so a test can tell which lines were kept.
    std::string text;
    for (int i = 0; i < count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(static_cast<std::size_t>(width - 1), '.');
        text += line + "\n";
    }
    return text;
}

TEST(DebugLogTruncate, StartUpTrimsOversizedFileEvenWithoutLimit) {
    // Under truncate, an existing file of 200 lines of 64 bytes (12800 bytes, over the 10 KB
    // maximum) is cut at start-up to at most about 2 KB starting at a line start, even though
    // auditlimitbysize is off. The last line and the new trace remain, and no .tmp work file is
    // left.
    LogRoot root("[auditlog]\nauditlimitbysizemethod = truncate\nauditmaxsize = 10\naudittrimsize = 2\n");
    krvtest::WriteFile(root.AuditPath(), Lines(200, 64));  // 12.8 KB
    LogPrintf(1, "after start");
    const std::string audit = root.Audit();
    EXPECT_LT(audit.size(), 2048u + 200u);
    EXPECT_EQ(audit.rfind("line ", 0), 0u) << "kept part must begin at a line start";
    EXPECT_NE(audit.find("line 199 "), std::string::npos);
    EXPECT_NE(audit.find("after start"), std::string::npos);
    EXPECT_FALSE(krvtest::FileExists(root.AuditPath() + ".tmp"));
}

TEST(DebugLogTruncate, RotateMethodNeverTrimsAtStartUp) {
    // Under the default rotate method the old content is left whole at start-up and the new trace
    // is added after it.
    LogRoot root("[auditlog]\nauditmaxsize = 10\naudittrimsize = 2\n");
    const std::string before = Lines(200, 64);
    krvtest::WriteFile(root.AuditPath(), before);
    LogPrintf(1, "after start");
    EXPECT_EQ(root.Audit().rfind(before, 0), 0u);
}

// Writes 400 traces of over 100 bytes each, checking after every one that the file stays within
// 200 bytes of the maximum, and finally that it still begins at a stamp and holds the last trace.
void ExpectBoundedWhileWriting(const LogRoot& root, std::uint64_t maxBytes) {
    const std::string payload(90, 'p');
    for (int i = 0; i < 400; ++i) {
        LogPrintf(1, "trace %03d %s", i, payload.c_str());
        ASSERT_LE(krvtest::ReadFile(root.AuditPath()).size(), maxBytes + 200) << "after trace " << i;
    }
    const std::string audit = root.Audit();
    EXPECT_TRUE(IsStamp(audit, 0)) << audit.substr(0, 80);
    EXPECT_NE(audit.find("trace 399 "), std::string::npos);
}

TEST(DebugLogTruncate, WritesKeepFileWithinMaximum) {
    LogRoot root(
        "[auditlog]\nauditlimitbysize = true\nauditlimitbysizemethod = truncate\nauditmaxsize = 10\naudittrimsize = "
        "2\n");
    ExpectBoundedWhileWriting(root, 10 * 1024);
}

TEST(DebugLogTruncate, ForcedTruncateAfterRotateLoadStillTruncates) {
    LogRoot root(
        "[auditlog]\nauditlimitbysize = true\nauditlimitbysizemethod = rotate\nauditmaxsize = 10\naudittrimsize = 2\n");
    // Forcing truncate after a rotate load switches the trim to the file's 2 KB, so writing trims
    // in place and the log directory holds no rotated copies.
    qzAuditSettings::SetLimitBySizeMethod("truncate");
    EXPECT_EQ(qzAuditSettings::GetAuditLimitBySizeMethod(), qzAuditSettings::kMethodTruncate);
    EXPECT_EQ(qzAuditSettings::GetAuditTrimSize(), 2);
    ExpectBoundedWhileWriting(root, 10 * 1024);
    EXPECT_EQ(krvtest::ListDir(root / "log"), (std::vector<std::string>{".keep", "krv.audit"}));
}

// ---- TrimToTail --------------------------------------------------------------------------

TEST(TrimToTail, KeepsTailFromLineStartAndReplacesInOneStep) {
    krvtest::TempDir dir;
    const std::string path = dir / "a.audit";
    krvtest::WriteFile(path, Lines(300, 50));  // 15000 bytes
    ASSERT_TRUE(TrimToTail(path.c_str(), 10, 2));
    const std::string kept = krvtest::ReadFile(path);
    EXPECT_LE(kept.size(), 2048u);
    EXPECT_GT(kept.size(), 2048u - 50u);
    EXPECT_EQ(kept.rfind("line ", 0), 0u);
    EXPECT_EQ(kept.substr(kept.size() - 50), Lines(300, 50).substr(299 * 50));
    EXPECT_EQ(krvtest::ListDir(dir.Path()), std::vector<std::string>{"a.audit"});
}

TEST(TrimToTail, LeavesFileAloneWhenSmallOrWithoutLineBreak) {
    // TrimToTail returns false and leaves the file as it was when it is within the maximum, has no
    // line break to cut at, is missing, or when the trim is not below the maximum.
    krvtest::TempDir dir;
    const std::string small = dir / "small";
    krvtest::WriteFile(small, Lines(10, 50));
    EXPECT_FALSE(TrimToTail(small.c_str(), 10, 2));
    EXPECT_EQ(krvtest::ReadFile(small), Lines(10, 50));

    const std::string oneLine = dir / "oneline";
    krvtest::WriteFile(oneLine, std::string(12 * 1024, 'z'));
    EXPECT_FALSE(TrimToTail(oneLine.c_str(), 10, 2));
    EXPECT_EQ(krvtest::ReadFile(oneLine).size(), 12u * 1024u);
    EXPECT_FALSE(krvtest::FileExists(oneLine + ".tmp"));

    EXPECT_FALSE(TrimToTail((dir / "missing").c_str(), 10, 2));
    EXPECT_FALSE(TrimToTail(small.c_str(), 2, 10));
}

TEST(TrimToTail, DoesNotFollowAnythingPlantedAtTheWorkFileName) {
    krvtest::TempDir dir;
    const std::string path = dir / "a.audit";
    const std::string victim = dir / "victim";
    krvtest::WriteFile(victim, "precious\n");
    krvtest::WriteFile(path, Lines(300, 50));
    // A symlink at the .tmp work path points to another file; the trim must still succeed, leave
    // that file's content unchanged, and leave a regular file at the audit path.
    ASSERT_EQ(::symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    ASSERT_TRUE(TrimToTail(path.c_str(), 10, 2));
    EXPECT_EQ(krvtest::ReadFile(victim), "precious\n");
    EXPECT_LE(krvtest::ReadFile(path).size(), 2048u);
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// ---- threads -----------------------------------------------------------------------------

TEST(DebugLogThreads, ConcurrentReportsAreWholeEntries) {
    // Four threads write messages and traces under truncate at 20 KB; afterwards every line must
    // be whole, so no entry is split or interleaved, not even by a trim.
    LogRoot root(
        "[auditlog]\nauditlimitbysize = true\nauditlimitbysizemethod = truncate\nauditmaxsize = 20\naudittrimsize = "
        "5\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                const std::string arg = "t" + std::to_string(t) + "-" + std::to_string(i) + std::string(60, 'q');
                vrxDebugLog::LogMessage(MESS_COOKIE_BAD, arg.c_str());
                LogPrintf(1, "trace t%d-%d", t, i);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    const std::string audit = root.Audit();
    EXPECT_LE(audit.size(), 20u * 1024u + 400u);
    // Every line is either a stamped line or the text of an entry under its separator.
    const std::string entryText = "The following hit contains an invalid cookie: t";
    // A line is whole when it is a stamp followed by #### or a trace, or a message text that ends
    // with its 60 q's.
    auto wholeLine = [&](const std::string& one) {
        if (IsStamp(one, 0)) {
            const std::string rest = one.substr(kStampLength);
            return rest == "####" || rest.rfind("trace t", 0) == 0;
        }
        return one.rfind(entryText, 0) == 0 && one.size() > 60 && one.substr(one.size() - 60) == std::string(60, 'q');
    };
    std::string::size_type start = 0;
    int lines = 0;
    while (start < audit.size()) {
        const std::string::size_type end = audit.find('\n', start);
        // Every line, the last one included, must end in a newline.
        ASSERT_NE(end, std::string::npos);
        const std::string one = audit.substr(start, end - start);
        EXPECT_TRUE(wholeLine(one)) << one;
        start = end + 1;
        ++lines;
    }
    EXPECT_GT(lines, 0);
}

// First use from many threads at once: the log, its settings, the configuration and the
// settings that a rotation reads under the audit-file lock are all loaded while reports run.
TEST(DebugLogThreads, FirstUseAcrossLogSettingsAndRotationNeitherDeadlocksNorRaces) {
    // Threads call getters of three settings classes in turn while tracing 200-byte lines under
    // rotation at 10 KB. At least one rotated file must appear, and every file, current or
    // rotated, stays within the maximum.
    LogRoot root("[auditlog]\nauditlimitbysize = true\nauditmaxsize = 10\n[logserver]\nheartbeatrate = 5\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 60; ++i) {
                switch ((t + i) % 4) {
                    case 0: vrxLogServerSettings::GetHostName(); break;
                    case 1: vrxLogRotationSettings::GetGmtRotation(); break;
                    case 2: qzAuditSettings::GetAuditMaxSize(); break;
                    default: break;
                }
                LogPrintf(1, "trace t%d-%d %s", t, i, std::string(200, 'r').c_str());
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // Each rotated file and the current one stay within the maximum.
    int files = 0;
    for (const std::string& name : krvtest::ListDir(root / "log")) {
        if (name == ".keep") continue;
        ++files;
        EXPECT_LE(krvtest::ReadFile(root / ("log/" + name)).size(), 10u * 1024u) << name;
    }
    EXPECT_GT(files, 1);
}

// ---- the audit file shared between processes ----------------------------------------------

// Another process (the child here) trims or rotates the shared file, which puts a new file at
// its path; this process's next entry goes to that file, not to the old one.
TEST(DebugLogProcesses, EntriesFollowAFileThatAnotherProcessReplaced) {
    for (const char* method : {"truncate", "rotate"}) {
        SCOPED_TRACE(method);
        // For each method the child writes 200 traces of over 100 bytes, well past 10 KB, and the
        // inode check shows it replaced the file. The parent's next trace must then land in that
        // new file beside the child's last line.
        LogRoot root(("[auditlog]\nauditlimitbysize = true\nauditmaxsize = 10\naudittrimsize = 2\n"
                      "auditlimitbysizemethod = " +
                      std::string(method) + "\n")
                         .c_str());
        LogPrintf(1, "parent before");
        struct stat before {};
        ASSERT_EQ(::stat(root.AuditPath().c_str(), &before), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // _exit ends the child straight away, without returning into the test framework it shares
        // with the parent.
        if (child == 0) {
            const std::string payload(100, 'c');
            for (int i = 0; i < 200; ++i) LogPrintf(1, "child %03d %s", i, payload.c_str());
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        struct stat after {};
        ASSERT_EQ(::stat(root.AuditPath().c_str(), &after), 0);
        ASSERT_NE(after.st_ino, before.st_ino) << "the child did not replace the file";
        LogPrintf(1, "parent after");
        const std::string audit = root.Audit();
        EXPECT_NE(audit.find("parent after"), std::string::npos);
        EXPECT_NE(audit.find("child 199 "), std::string::npos);
    }
}

}  // namespace
