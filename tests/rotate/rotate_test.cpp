// vrx_rotate as httpd runs it: a child process whose standard input is a pipe. Lines that
// reach it in any chunking come out whole with the log header's line end, across rotations;
// the end of input, a stop signal and a log directory that cannot be made end it as they
// should; it loads only the APR library that its command line points at.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogLines.h"
#include "TempDir.h"

namespace {

using krvtest::ChildProcess;
using krvtest::ReadFile;
using krvtest::TempDir;

const std::string kRotator = std::string(KRV_BIN_DIR) + "/vrx_rotate";
const std::string kAprDir = KRV_APR_DIR;

// An installation root whose configuration sends the "NonHosted" log to root/weblog/.
class RotatorRoot {
public:
    explicit RotatorRoot(const std::string& logrotation = "", const std::string& logDir = "") {
        krvtest::WriteFile(dir_ / "cfg/krv.cfg",
                           "[auditlog]\ntype = krv\ndebuglevel = 2\n[logrotation]\nlogfiledir = " +
                               (logDir.empty() ? WebLog() : logDir) + "\n" + logrotation);
        ::mkdir((dir_ / "log").c_str(), 0755);
    }
    const std::string& Path() const { return dir_.Path(); }
    std::string WebLog() const { return dir_ / "weblog/"; }
    std::string Audit() const { return ReadFile(dir_ / "log/krv.audit"); }

    ChildProcess::Options Rotator() const { return {{kRotator, Path(), kAprDir}, {}, true, dir_ / "stderr"}; }
    std::string Stderr() const { return ReadFile(dir_ / "stderr"); }

    std::vector<std::string> Lines(bool* allCrLf = nullptr) const { return krvtest::LogFileLines(WebLog(), allCrLf); }

private:
    TempDir dir_;
};

// Waits (a bounded number of times) until the rotator has written at least `count` lines.
void WaitUntilLogged(const RotatorRoot& root, std::size_t count) {
    for (int i = 0; i < 400 && root.Lines().size() < count; ++i) ::usleep(25000);
    ASSERT_GE(root.Lines().size(), count);
}

TEST(RotatorStartTest, EndsWithOneWithoutItsArgumentsOrItsLibrary) {
    RotatorRoot root;
    struct Case {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{kRotator}, ""},
        {{kRotator, root.Path()}, ""},
        {{kRotator, root.Path(), root.Path()}, "libapr-1.so.0"},
        // A name without an extension is looked for with ".so".
        {{kRotator, root.Path(), kAprDir, "libnothing"}, "libnothing.so"},
    };
    for (const Case& c : cases) {
        const auto [code, output] = krvtest::RunProgram(c.args);
        EXPECT_EQ(code, 1) << c.args.size();
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
    EXPECT_TRUE(krvtest::ListDir(root.WebLog()).empty());
}

TEST(RotatorStartTest, LoadsTheLibraryTheThirdArgumentNames) {
    RotatorRoot root;
    ChildProcess::Options options = root.Rotator();
    options.args.push_back("libapr-1");  // the development link, libapr-1.so
    ChildProcess rotator(options);
    ASSERT_TRUE(rotator.Write("named library\n"));
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();
    EXPECT_EQ(root.Lines(), std::vector<std::string>{"named library"});
}

// Lines of many lengths, with the "-" and empty entries that httpd writes for requests
// without a note, sent in chunk sizes that split lines anywhere, under a size limit. The
// controller tests the size only when a write falls in a later second than the file's first
// one, so the second half of the input waits for the clock to pass a second.
TEST(RotatorLinesTest, LinesInOddChunksComeOutWholeOnceEachAcrossRotations) {
    RotatorRoot root("limitbysize = true\nmaxlogfilesize = 16\n");
    std::vector<std::string> expected;
    std::string input;
    for (int i = 0; i < 600; ++i) {
        std::string line =
            "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>((i * 37) % 3000), 'x');
        expected.push_back(line);
        input += line + (i % 50 == 0 ? "\r\n" : "\n");
        if (i % 7 == 0) input += "-\n";
        if (i % 11 == 0) input += "\n";
    }
    expected.push_back("last line without a line end");
    input += expected.back();

    ChildProcess rotator(root.Rotator());
    const std::size_t chunks[] = {1, 7, 4093, 13, 65537, 2, 333};
    std::size_t done = 0;
    const time_t started = std::time(nullptr);
    for (int i = 0; done < input.size(); ++i) {
        if (done >= input.size() / 2 && std::time(nullptr) <= started + 1) {
            WaitUntilLogged(root, 1);
            while (std::time(nullptr) <= started + 1) ::usleep(50000);
        }
        const std::size_t n = std::min(chunks[i % 7], input.size() - done);
        ASSERT_TRUE(rotator.Write(input.substr(done, n)));
        done += n;
    }
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();

    bool allCrLf = false;
    std::vector<std::string> lines = root.Lines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    EXPECT_GE(krvtest::ListDir(root.WebLog()).size(), 2u);
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST(RotatorEndTest, EndOfInputReportsTheReadFailureAndClosesTheFile) {
    RotatorRoot root;
    ChildProcess rotator(root.Rotator());
    ASSERT_TRUE(rotator.Write("first\nsecond\n"));
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1);
    EXPECT_EQ(root.Lines(), (std::vector<std::string>{"first", "second"}));
    EXPECT_NE(root.Audit().find("Read Failure -- Reading Piped Logs"), std::string::npos) << root.Audit();
    for (const std::string& name : krvtest::ListDir(root.WebLog())) EXPECT_EQ(name.substr(name.size() - 4), ".log");
}

// httpd sends SIGTERM at every stop and restart, Ctrl-C sends SIGINT: what is already in the
// pipe, and the unfinished last line, still reach the file, and the rotator ends by itself
// although httpd's children may still hold the pipe open.
TEST(RotatorEndTest, StopSignalsDrainThePipeAndWriteTheTail) {
    for (int signal : {SIGTERM, SIGINT}) {
        RotatorRoot root;
        ChildProcess rotator(root.Rotator());
        std::vector<std::string> expected;
        std::string input;
        for (int i = 0; i < 200; ++i) {
            expected.push_back("entry " + std::to_string(i) + std::string(200, 'y'));
            input += expected.back() + "\n";
        }
        expected.push_back("tail");
        // The first line shows that the rotator is up and has its handlers.
        ASSERT_TRUE(rotator.Write(input.substr(0, input.find('\n') + 1)));
        WaitUntilLogged(root, 1);
        ASSERT_TRUE(rotator.Write(input.substr(input.find('\n') + 1) + "tail"));
        rotator.Signal(signal);
        EXPECT_EQ(rotator.Wait(), 1) << signal;
        const std::vector<std::string> lines = root.Lines();
        EXPECT_TRUE(lines == expected) << signal << ": " << lines.size() << " lines";
        EXPECT_NE(root.Audit().find("Read Failure"), std::string::npos);
    }
}

TEST(RotatorEndTest, ALogFileThatCannotBeOpenedEndsWithAFailure) {
    TempDir blocker;
    krvtest::WriteFile(blocker / "file", "not a directory");
    RotatorRoot root("", blocker / "file/weblog/");
    ChildProcess rotator(root.Rotator());
    rotator.Write("a line\n");
    rotator.CloseStdin();
    // 2, not a crash: the runtime ends before its library is unloaded, and the collector
    // still shuts down.
    EXPECT_EQ(rotator.Wait(), 2) << root.Stderr();
    EXPECT_NE(root.Audit().find("Failed to open the following file"), std::string::npos) << root.Audit();
}

// Started by httpd as root, the rotator must not leave root-owned files that httpd's
// children (running as its User) then cannot write.
TEST(RotatorOwnershipTest, BecomesHttpdsUserBeforeCreatingFiles) {
    const passwd* user = ::getpwnam("www-data");
    if (::geteuid() != 0 || user == nullptr) GTEST_SKIP() << "needs root and the www-data user";
    RotatorRoot root;
    ASSERT_EQ(::chown(root.Path().c_str(), user->pw_uid, user->pw_gid), 0);
    ASSERT_EQ(::chown((root.Path() + "/log").c_str(), user->pw_uid, user->pw_gid), 0);
    ChildProcess::Options options = root.Rotator();
    options.env = {{"APACHE_RUN_USER", "www-data"}, {"APACHE_RUN_GROUP", "www-data"}};
    ChildProcess rotator(options);
    ASSERT_TRUE(rotator.Write("owned\n"));
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();
    struct stat info {};
    ASSERT_EQ(::stat((root.Path() + "/log/krv.audit").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user->pw_uid);
    for (const std::string& name : krvtest::ListDir(root.WebLog())) {
        ASSERT_EQ(::stat((root.WebLog() + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, user->pw_uid) << name;
    }
}

}  // namespace
