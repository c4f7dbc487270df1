// vrx_rotate as httpd runs it: a child process whose standard input is a pipe. Lines that
// reach it in any chunking come out whole with the log header's line end, across rotations,
// and all the lines of a read go to the file in one write; only the end of input ends it (a
// stop signal does not, so that two rotators may write the same files at a graceful
// restart); lines it cannot write (a log directory that cannot be made, a full disk) are
// dropped, counted and reported without ending it; it loads only the APR library that its
// command line points at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogLines.h"
#include "SmallDisk.h"
#include "TempDir.h"

namespace {

using krvtest::ChildProcess;
using krvtest::Occurrences;
using krvtest::ReadFile;
using krvtest::SmallDisk;
using krvtest::TempDir;
using Clock = std::chrono::steady_clock;

const std::string kRotator = std::string(KRV_BIN_DIR) + "/vrx_rotate";
const std::string kAprDir = KRV_APR_DIR;

// An installation root whose configuration sends the "NonHosted" log to root/weblog/, or to
// the directory given.
class RotatorRoot {
public:
    explicit RotatorRoot(const std::string& logrotation = "", const std::string& logDir = "")
        : webLog_(logDir.empty() ? dir_ / "weblog/" : logDir) {
        krvtest::WriteFile(
            dir_ / "cfg/krv.cfg",
            "[auditlog]\ntype = krv\ndebuglevel = 2\n[logrotation]\nlogfiledir = " + webLog_ + "\n" + logrotation);
        ::mkdir((dir_ / "log").c_str(), 0755);
    }
    const std::string& Path() const { return dir_.Path(); }
    const std::string& WebLog() const { return webLog_; }
    std::string Audit() const { return ReadFile(dir_ / "log/krv.audit"); }

    ChildProcess::Options Rotator() const { return {{kRotator, Path(), kAprDir}, {}, true, dir_ / "stderr"}; }
    std::string Stderr() const { return ReadFile(dir_ / "stderr"); }

    std::vector<std::string> Lines(bool* allCrLf = nullptr) const { return krvtest::LogFileLines(WebLog(), allCrLf); }

private:
    TempDir dir_;
    std::string webLog_;
};

// Whether the child is still running (not ended, not a zombie).
bool Running(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits (a bounded number of times) until the rotator has written at least `count` lines.
void WaitUntilLogged(const RotatorRoot& root, std::size_t count) {
    for (int i = 0; i < 400 && root.Lines().size() < count; ++i) ::usleep(25000);
    ASSERT_GE(root.Lines().size(), count);
}

// Waits (up to ten seconds) until the audit file holds `text` at least `times` times: a
// rotator's first failed write is reported there, so the test knows the write was tried.
void WaitUntilAudited(const RotatorRoot& root, const std::string& text, std::size_t times = 1) {
    for (int i = 0; i < 500 && Occurrences(root.Audit(), text) < times; ++i) ::usleep(20000);
}

// Missing or wrong arguments, or a library that does not load, end the rotator at once with
// 1 and say why on standard error, with the usage line; so does a request for help.
TEST(RotatorStartTest, EndsWithOneAndItsUsageWithoutItsArgumentsOrItsLibrary) {
    RotatorRoot root;
    const std::string usage = "usage: vrx_rotate root aprDirectory [libraryName]\n";
    struct Case {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{kRotator}, usage},
        {{kRotator, root.Path()}, usage},
        {{kRotator, "", kAprDir}, usage},
        {{kRotator, "-h"}, usage},
        {{kRotator, "--help"}, usage},
        {{kRotator, root.Path(), kAprDir, "--help"}, usage},
        {{kRotator, "-x", kAprDir}, "vrx_rotate: unknown option -x\n" + usage},
        {{kRotator, root.Path(), root.Path()}, "libapr-1.so.0"},
        // A name without an extension is looked for with ".so".
        {{kRotator, root.Path(), kAprDir, "libnothing"}, "libnothing.so"},
    };
    for (const Case& c : cases) {
        const auto [code, output] = krvtest::RunProgram(c.args);
        EXPECT_EQ(code, 1) << c.args.size();
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
        EXPECT_NE(output.find(usage), std::string::npos) << output;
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

// Every stop and graceful restart of httpd ends the rotator's input: that is no error, and an
// operator's alerting must not take it for one. A read that fails is.
TEST(RotatorEndTest, EndOfInputIsNoErrorAndClosesTheFile) {
    RotatorRoot root;
    ChildProcess rotator(root.Rotator());
    ASSERT_TRUE(rotator.Write("first\nsecond\n"));
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1);
    EXPECT_EQ(root.Lines(), (std::vector<std::string>{"first", "second"}));
    const std::string audit = root.Audit();
    EXPECT_EQ(audit.find("ERROR"), std::string::npos) << audit;
    EXPECT_NE(audit.find("Input Ended -- Reading Piped Logs"), std::string::npos) << audit;
    for (const std::string& name : krvtest::ListDir(root.WebLog())) EXPECT_EQ(name.substr(name.size() - 4), ".log");

    RotatorRoot failing;
    const auto [code, output] = krvtest::RunProgram(
        {"/bin/sh", "-c",
         "exec '" + kRotator + "' '" + failing.Path() + "' '" + kAprDir + "' < '" + failing.Path() + "'"});
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(failing.Audit().find("ERROR:  Read Failure -- Reading Piped Logs"), std::string::npos) << failing.Audit();
}

// httpd sends SIGTERM at every stop and graceful restart, Ctrl-C sends SIGINT, but httpd's
// old children may log into the pipe for as long as their last requests take: the rotator
// reads on until the last writer has closed it, and writes the unfinished last line.
TEST(RotatorEndTest, StopSignalsReadOnUntilTheInputEnds) {
    for (int signal : {SIGTERM, SIGINT}) {
        RotatorRoot root;
        ChildProcess rotator(root.Rotator());
        std::vector<std::string> expected;
        for (int i = 0; i < 200; ++i) expected.push_back("entry " + std::to_string(i) + std::string(200, 'y'));
        // The first line shows that the rotator is up.
        ASSERT_TRUE(rotator.Write(expected[0] + "\n"));
        WaitUntilLogged(root, 1);
        std::string input;
        for (int i = 1; i < 100; ++i) input += expected[i] + "\n";
        ASSERT_TRUE(rotator.Write(input));
        rotator.Signal(signal);
        // Longer than any fixed time a rotator could give the late writers.
        ::sleep(3);
        ASSERT_TRUE(Running(rotator.Pid())) << signal;
        input.clear();
        for (int i = 100; i < 200; ++i) input += expected[i] + "\n";
        ASSERT_TRUE(rotator.Write(input + "tail"));
        expected.push_back("tail");
        rotator.CloseStdin();
        EXPECT_EQ(rotator.Wait(), 1) << signal;
        const std::vector<std::string> lines = root.Lines();
        EXPECT_TRUE(lines == expected) << signal << ": " << lines.size() << " lines";
        EXPECT_NE(root.Audit().find("Input Ended"), std::string::npos);
    }
}

// httpd may stop or restart as soon as it has started its rotator: a stop signal that comes
// while the rotator still loads the APR library ends nothing, and the lines already in the
// pipe are written.
TEST(RotatorEndTest, AStopWhileTheLibraryLoadsLosesNoLine) {
    RotatorRoot root;
    const std::string mark = root.Path() + "/loading";
    ChildProcess rotator({{kRotator, root.Path(), KRV_SLOW_APR_DIR, KRV_SLOW_APR_NAME},
                          {{"KRV_SLOW_APR_MARK", mark}},
                          true,
                          root.Path() + "/stderr"});
    ASSERT_TRUE(rotator.Write("before the stop\n"));
    for (int i = 0; i < 500 && ::access(mark.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    ASSERT_EQ(::access(mark.c_str(), F_OK), 0) << "the library did not begin to load";
    rotator.Signal(SIGTERM);
    ASSERT_TRUE(rotator.Write("after the stop\n"));
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();
    EXPECT_EQ(root.Lines(), (std::vector<std::string>{"before the stop", "after the stop"}));
}

// httpd starts a new rotator within seconds of one that died, and the hits wait in the pipe
// meanwhile: the rotator takes them at most 64 KiB at a time, so that one killed right after it
// started loses no more, and it opens its log file before its first read, so that nothing it
// has read waits for the open.
TEST(RotatorReadTest, ReadsAtMost64KiBAtATimeAndOpensItsFileBeforeTheFirstRead) {
    RotatorRoot root;
    const std::string mark = root.Path() + "/loading";
    const std::string reads = root.Path() + "/reads";
    ChildProcess rotator(
        {{kRotator, root.Path(), KRV_SLOW_APR_DIR, KRV_SLOW_APR_NAME},
         {{"KRV_SLOW_APR_MARK", mark}, {"KRV_SLOW_APR_READS", reads}, {"KRV_SLOW_APR_WATCH", root.WebLog()}},
         true,
         root.Path() + "/stderr"});
    for (int i = 0; i < 500 && ::access(mark.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    ASSERT_EQ(::access(mark.c_str(), F_OK), 0) << "the library did not begin to load";
    // The backlog that httpd's children leave in a large pipe while no rotator reads.
    const int pipe = ::open(("/proc/" + std::to_string(rotator.Pid()) + "/fd/0").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    ASSERT_GE(::fcntl(pipe, F_SETPIPE_SZ, 1 << 20), 1 << 20);
    ::close(pipe);
    std::string backlog;
    std::size_t sent = 0;
    for (; backlog.size() < 900 * 1024; ++sent) {
        backlog += "waiting " + std::to_string(sent) + " " + std::string(200, 'w') + "\n";
    }
    ASSERT_TRUE(rotator.Write(backlog));
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();
    EXPECT_EQ(root.Lines().size(), sent);

    std::istringstream in(ReadFile(reads));
    std::size_t asked = 0;
    std::size_t got = 0;
    int entries = 0;
    ASSERT_TRUE(in >> asked >> got >> entries) << "no read was recorded";
    EXPECT_EQ(got, 65536u) << "the first read took the backlog as it found it";
    EXPECT_EQ(entries, 1) << "the log file was not open before the first read";
    std::size_t largest = asked;
    while (in >> asked >> got >> entries) largest = std::max(largest, asked);
    EXPECT_EQ(largest, 65536u);
}

// A graceful restart: the old rotator, stopped with SIGTERM, and the new one both append to
// the same files while the old children finish; under a size limit both rotate. Every line
// reaches a file once and whole, and no line is split between two files. With mapped files
// configured too: a mapping holds its file alone, so neither rotator may shut the other out
// of today's file or of the next one that the size limit opens.
class RotatorRestartTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RotatorRestartTest, TwoRotatorsAppendWholeLinesToTheSameFiles) {
    RotatorRoot root(std::string("limitbysize = true\nmaxlogfilesize = 64\n") + GetParam());
    ChildProcess old(root.Rotator());
    ASSERT_TRUE(old.Write("first\n"));
    WaitUntilLogged(root, 1);
    old.Signal(SIGTERM);
    ChildProcess next(root.Rotator());
    std::vector<std::string> expected{"first"};
    const time_t until = std::time(nullptr) + 3;
    for (int i = 0; std::time(nullptr) <= until; ++i) {
        std::string oldBlock;
        std::string nextBlock;
        for (int j = 0; j < 20; ++j) {
            const std::string tag = std::to_string(i) + "." + std::to_string(j) + " ";
            expected.push_back("old " + tag + std::string(static_cast<std::size_t>(50 + (i * 31 + j * 7) % 900), 'o'));
            oldBlock += expected.back() + "\n";
            expected.push_back("new " + tag + std::string(static_cast<std::size_t>(50 + (i * 17 + j * 5) % 900), 'n'));
            nextBlock += expected.back() + "\n";
        }
        ASSERT_TRUE(old.Write(oldBlock)) << "the old rotator stopped reading";
        ASSERT_TRUE(next.Write(nextBlock));
        ::usleep(20000);
    }
    old.CloseStdin();
    next.CloseStdin();
    EXPECT_EQ(old.Wait(), 1) << root.Stderr();
    EXPECT_EQ(next.Wait(), 1) << root.Stderr();

    bool allCrLf = false;
    std::vector<std::string> lines = root.Lines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    EXPECT_GE(krvtest::ListDir(root.WebLog()).size(), 3u);
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_TRUE(lines == expected);
    std::vector<std::string> extra;
    std::set_difference(lines.begin(), lines.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    for (const std::string& l : extra) ADD_FAILURE() << "extra: " << l.substr(0, 120);
    EXPECT_EQ(root.Audit().find("Write Failure"), std::string::npos) << root.Audit();
}

INSTANTIATE_TEST_SUITE_P(Files, RotatorRestartTest, ::testing::Values("", "[logserver]\nusememmappedfile = true\n"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? "plain" : "mapped";
                         });

// The fields that the log header of a rotator under `root`'s configuration names.
std::size_t HeaderFields() {
    RotatorRoot probe;
    ChildProcess rotator(probe.Rotator());
    EXPECT_TRUE(rotator.Write("probe\n"));
    WaitUntilLogged(probe, 1);
    rotator.CloseStdin();
    rotator.Wait();
    for (const std::string& name : krvtest::ListDir(probe.WebLog())) {
        const std::string text = ReadFile(probe.WebLog() + name);
        const std::size_t at = text.find("#Fields:");
        if (at == std::string::npos) continue;
        std::istringstream names(text.substr(at + 8, text.find('\n', at) - at - 8));
        std::size_t fields = 0;
        for (std::string name; names >> name;) ++fields;
        return fields;
    }
    return 0;
}

// Line `n` of the steady writer: `fields` fields, the date first as the module writes it, its
// number in the second, of a size that varies from line to line.
std::string SteadyLine(long n, std::size_t fields) {
    std::string line = "2026-12-15 " + std::to_string(n);
    for (std::size_t f = 2; f < fields; ++f) {
        line += ' ';
        line.append(static_cast<std::size_t>(3 + (n * 7 + static_cast<long>(f) * 13) % 29),
                    static_cast<char>('a' + f % 26));
    }
    return line;
}

// A rotator killed with SIGKILL takes along the start of the line that its last read ended
// inside (its successor on the same pipe reads the rest first), and a write that the kill
// interrupts may leave the start of a line at the end of the file. httpd then starts a new
// rotator on the same pipe. Under a steady writer, killed at spread moments a dozen times: every
// line in the files is a whole line as it was sent; the ends of lines are dropped, and the
// starts cut off, and the audit file says so each time; what is lost stays within one read per
// kill.
TEST(RotatorKillTest, ARotatorKilledUnderASteadyWriterLeavesNoPieceOfALineAsALine) {
    const std::size_t fields = HeaderFields();
    ASSERT_GE(fields, 3u);
    RotatorRoot root;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string out = root.Path() + "/stderr";
    const auto spawn = [&] {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> args{kRotator, root.Path(), kAprDir};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, kRotator.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    };

    // The writer sends its lines in chunks of an odd size, as a backlog in the pipe makes the
    // reads end anywhere in a line; a few MB a second at most.
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread writer([&] {
        std::string pending;
        long n = 0;
        // Sends the first size bytes of pending whole, or says that the pipe is gone.
        const auto send = [&](std::size_t size) {
            for (std::size_t done = 0; done < size;) {
                const ssize_t w = ::write(ends[1], pending.data() + done, size - done);
                if (w <= 0) return false;
                done += static_cast<std::size_t>(w);
            }
            pending.erase(0, size);
            return true;
        };
        while (!stop.load()) {
            while (pending.size() < 8 * 4093) pending += SteadyLine(n++, fields) + "\n";
            for (int chunk = 0; chunk < 8; ++chunk) {
                if (!send(std::min<std::size_t>(4093, pending.size()))) return;
            }
            ::usleep(5000);
        }
        // The last line goes out whole.
        const std::size_t lastEnd = pending.rfind('\n');
        if (lastEnd != std::string::npos && !send(lastEnd + 1)) return;
        sent.store(n - static_cast<long>(std::count(pending.begin(), pending.end(), '\n')));
    });

    const auto logged = [&] {
        std::uintmax_t bytes = 0;
        for (const std::string& name : krvtest::ListDir(root.WebLog())) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(root.WebLog() + name, error);
            if (!error) bytes += size;
        }
        return bytes;
    };
    constexpr int kKills = 12;
    for (int kill = 0; kill < kKills; ++kill) {
        const std::uintmax_t before = logged();
        const pid_t pid = spawn();
        ASSERT_GT(pid, 0);
        // Once the rotator has written (however long its start takes on a busy machine), at
        // spread moments of its reads and writes.
        for (int i = 0; i < 1000 && logged() == before; ++i) ::usleep(10000);
        ::usleep(static_cast<useconds_t>((kill * 37 % kKills) * 7000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "rotator " << kill << " ended before the kill: " << root.Stderr();
    }
    const pid_t last = spawn();
    ASSERT_GT(last, 0);
    ::usleep(200000);
    stop = true;
    writer.join();
    ::close(ends[1]);
    int status = 0;
    ::waitpid(last, &status, 0);
    ::close(ends[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << root.Stderr();

    const long total = sent.load();
    ASSERT_GT(total, 0);
    std::vector<bool> found(static_cast<std::size_t>(total), false);
    std::size_t pieces = 0;
    for (const std::string& line : root.Lines()) {
        const std::size_t blank = line.find(' ', 11);
        const long n = line.size() > 11 ? std::atol(line.substr(11, blank - 11).c_str()) : -1;
        if (n < 0 || n >= total || line != SteadyLine(n, fields) || found[static_cast<std::size_t>(n)]) {
            if (++pieces <= 5) ADD_FAILURE() << "not a whole line as sent: " << line.substr(0, 120);
            continue;
        }
        found[static_cast<std::size_t>(n)] = true;
    }
    EXPECT_EQ(pieces, 0u) << "lines in the files that are pieces of lines";
    // What the kills lost: runs of lines, one per kill at most, each within one read.
    std::size_t runs = 0;
    std::size_t longest = 0;
    for (long n = 0; n < total;) {
        if (found[static_cast<std::size_t>(n)]) {
            ++n;
            continue;
        }
        std::size_t bytes = 0;
        for (; n < total && !found[static_cast<std::size_t>(n)]; ++n) bytes += SteadyLine(n, fields).size() + 1;
        ++runs;
        longest = std::max(longest, bytes);
    }
    EXPECT_LE(runs, static_cast<std::size_t>(kKills));
    EXPECT_LE(longest, 65536u + 2 * 4096u) << "more than one read lost to a kill";
    const std::string audit = root.Audit();
    const std::size_t dropped = Occurrences(audit, "Piece Of A Line Dropped");
    const std::size_t cut = Occurrences(audit, "Piece Of A Line Cut Off");
    EXPECT_GE(dropped + cut, 1u) << "no kill left a piece of a line: " << audit;
    EXPECT_LE(dropped + cut, 2u * kKills) << audit;
    EXPECT_EQ(Occurrences(audit, "Piece Of A Line Kept"), 0u) << audit;
    std::printf("%ld lines sent, %zu lost in %zu runs (longest %zu bytes); %zu ends dropped, %zu starts cut off\n",
                total, static_cast<std::size_t>(std::count(found.begin(), found.end(), false)), runs, longest, dropped,
                cut);
}

// A rotator on a pipe of the test's, as httpd starts one: its standard input is the read end,
// which outlives the rotator, so that a rotator started after a killed one reads on where the
// killed one stopped.
class SharedPipe {
public:
    explicit SharedPipe(const RotatorRoot& root) : root_(root) {
        if (::pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
    }
    ~SharedPipe() {
        for (const int end : ends_) {
            if (end >= 0) ::close(end);
        }
    }
    SharedPipe(const SharedPipe&) = delete;
    SharedPipe& operator=(const SharedPipe&) = delete;

    pid_t Spawn() const {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends_[0], STDIN_FILENO);
        const std::string out = root_.Path() + "/stderr";
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> args{kRotator, root_.Path(), kAprDir};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, kRotator.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
    bool Write(const std::string& data) const {
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::write(ends_[1], data.data() + done, data.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Waits (up to ten seconds) until the rotator has read everything written so far.
    bool WaitUntilRead() const {
        for (int i = 0; i < 1000; ++i) {
            int queued = 0;
            if (::ioctl(ends_[1], FIONREAD, &queued) == 0 && queued == 0) return true;
            ::usleep(10000);
        }
        return false;
    }
    // What the mark that the rotators keep for this pipe in the audit folder says; empty when
    // there is none.
    std::string Mark() const {
        struct stat info {};
        if (::fstat(ends_[0], &info) != 0) return "";
        return ReadFile(root_.Path() + "/log/krv.pipe." + std::to_string(info.st_dev) + "." +
                        std::to_string(info.st_ino));
    }
    void CloseWriteEnd() {
        ::close(ends_[1]);
        ends_[1] = -1;
    }

private:
    const RotatorRoot& root_;
    int ends_[2] = {-1, -1};
};

// The first line of a rotator's input is written whole, whatever its fields, unless a rotator
// before it on the same pipe had taken the start of that line and was killed: the rest is then
// dropped, all of it (also when it is longer than the longest line that goes out whole), and the
// audit file says so with its size. `before`: what the killed rotator was given, none when the
// rotator is the pipe's first; `input`: what its successor is given.
TEST(RotatorKillTest, TheFirstLineIsWrittenWholeUnlessAKilledRotatorHadTakenItsStart) {
    const std::size_t fields = HeaderFields();
    ASSERT_GT(fields, 11u);
    const std::string whole = SteadyLine(7, fields);
    const std::string next = SteadyLine(8, fields);
    const std::string longLine = std::string(1000, 'x') + std::string(200000, 'y');
    const struct {
        const char* name;
        bool killed;
        std::string before;
        std::string input;
        std::vector<std::string> lines;
        std::size_t dropped;  // bytes said dropped; 0: nothing said
    } rows[] = {
        {"fewer fields", false, "", SteadyLine(7, 11) + "\n" + next + "\n", {SteadyLine(7, 11), next}, 0},
        {"more fields",
         false,
         "",
         SteadyLine(7, fields + 3) + "\n" + next + "\n",
         {SteadyLine(7, fields + 3), next},
         0},
        {"as many fields", false, "", whole + "\n" + next + "\n", {whole, next}, 0},
        {"killed inside a line",
         true,
         whole.substr(0, whole.size() / 2),
         whole.substr(whole.size() / 2) + "\n" + next + "\n",
         {next},
         whole.size() - whole.size() / 2 + 1},
        {"killed between lines",
         true,
         whole + "\n",
         SteadyLine(9, 11) + "\n" + next + "\n",
         {whole, SteadyLine(9, 11), next},
         0},
        {"killed inside an over-long line",
         true,
         longLine.substr(0, 1000),
         longLine.substr(1000) + "\n" + next + "\n",
         {next},
         longLine.size() - 1000 + 1},
        {"killed inside the date",
         true,
         whole.substr(0, 8),
         whole.substr(8) + "\n" + next + "\n",
         {next},
         whole.size() - 8 + 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RotatorRoot root;
        SharedPipe pipe(root);
        if (row.killed) {
            const pid_t first = pipe.Spawn();
            ASSERT_GT(first, 0);
            ASSERT_TRUE(pipe.Write(row.before));
            ASSERT_TRUE(pipe.WaitUntilRead());
            if (row.before.back() == '\n') {
                WaitUntilLogged(root, 1);
            } else {
                // The read has returned; the mark follows it before anything is written.
                for (int i = 0; i < 500 && pipe.Mark() != "1"; ++i) ::usleep(10000);
            }
            ::kill(first, SIGKILL);
            int status = 0;
            ::waitpid(first, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << root.Stderr();
        }
        const pid_t rotator = pipe.Spawn();
        ASSERT_GT(rotator, 0);
        ASSERT_TRUE(pipe.Write(row.input));
        pipe.CloseWriteEnd();
        int status = 0;
        ::waitpid(rotator, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << root.Stderr();
        const std::vector<std::string> lines = root.Lines();
        EXPECT_EQ(lines, row.lines) << lines.size() << " lines";
        const std::string audit = root.Audit();
        EXPECT_EQ(Occurrences(audit, "Piece Of A Line Dropped"), row.dropped > 0 ? 1u : 0u) << audit;
        if (row.dropped > 0) {
            EXPECT_EQ(Occurrences(audit, "The input began inside a line: its first " + std::to_string(row.dropped) +
                                             " bytes, the rest of a line whose start a rotator before this one had "
                                             "read, were not written"),
                      1u)
                << audit;
        }
        EXPECT_EQ(pipe.Mark(), "") << "the mark of a pipe that is gone";
    }
}

// The lines of one read go to the file in one write, not one write each.
TEST(RotatorLinesTest, TheLinesOfOneReadGoInOneWrite) {
    RotatorRoot root;
    ChildProcess rotator(root.Rotator());
    ASSERT_TRUE(rotator.Write("first\n"));
    WaitUntilLogged(root, 1);
    auto writes = [&] {
        const std::string io = ReadFile("/proc/" + std::to_string(rotator.Pid()) + "/io");
        const std::size_t at = io.find("syscw: ");
        return at == std::string::npos ? -1L : std::stol(io.substr(at + 7));
    };
    const long before = writes();
    ASSERT_GE(before, 0);
    constexpr int kLines = 20000;
    std::string input;
    for (int i = 0; i < kLines; ++i) input += "line " + std::to_string(i) + " " + std::string(80, 'z') + "\n";
    for (std::size_t done = 0; done < input.size(); done += 65536)
        ASSERT_TRUE(rotator.Write(input.substr(done, 65536)));
    WaitUntilLogged(root, kLines + 1);
    const long used = writes() - before;
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1);
    // About 30 reads of 64 KiB; a write per line would make 20,000.
    EXPECT_LT(used, kLines / 100) << used << " writes for " << kLines << " lines";
    EXPECT_EQ(root.Lines().size(), static_cast<std::size_t>(kLines + 1));
}

// A log directory that cannot be made: the rotator reads on, drops and counts the lines,
// reports the failure once however often it tries again (at most once a second), and writes
// again as soon as the directory can be made; the count is reported when it does.
TEST(RotatorFailureTest, ALogDirectoryThatCannotBeMadeDropsLinesUntilItCan) {
    TempDir blocker;
    krvtest::WriteFile(blocker / "file", "not a directory");
    RotatorRoot root("", blocker / "file/weblog/");
    ChildProcess rotator(root.Rotator());
    int dropped = 0;
    for (; dropped < 12; ++dropped) {
        ASSERT_TRUE(rotator.Write("dropped " + std::to_string(dropped) + "\n")) << "the rotator ended";
        ::usleep(250000);
    }
    EXPECT_TRUE(Running(rotator.Pid()));
    ASSERT_EQ(::unlink((blocker / "file").c_str()), 0);
    ::usleep(1100000);
    ASSERT_TRUE(rotator.Write("written again\n"));
    WaitUntilLogged(root, 1);
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();
    EXPECT_EQ(root.Lines(), std::vector<std::string>{"written again"});
    const std::string audit = root.Audit();
    EXPECT_EQ(Occurrences(audit, "Failed to open the following file"), 1u) << audit;
    EXPECT_EQ(krvtest::ResumedCount(audit), dropped) << audit;
}

// A log directory on a small disk that fills up while lines arrive: the rotator keeps
// reading (and its process), drops and counts what it cannot write, keeps the whole lines of
// the block that met the full disk (the file's last page had room for some), never leaves a
// torn line, and writes every line again once space is freed.
TEST(RotatorFailureTest, AFullDiskDropsAndCountsLinesUntilSpaceIsBack) {
    TempDir disk;
    SmallDisk small(disk.Path() + "/mnt", "512k");
    if (!small.IsMounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    RotatorRoot root("", disk.Path() + "/mnt/weblog/");
    ChildProcess rotator(root.Rotator());
    auto line = [](const std::string& phase, int i) {
        return phase + " " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(100 + (i * 37) % 300), 'd');
    };
    std::vector<std::string> before;
    std::string input;
    for (int i = 0; i < 100; ++i) {
        before.push_back(line("before", i));
        input += before.back() + "\n";
    }
    ASSERT_TRUE(rotator.Write(input));
    WaitUntilLogged(root, before.size());
    small.Fill("filler");

    std::set<std::string> full;
    constexpr int kFull = 3000;
    for (int i = 0; i < kFull; i += 30) {
        input.clear();
        for (int j = i; j < i + 30; ++j) {
            full.insert(line("full", j));
            input += line("full", j) + "\n";
        }
        ASSERT_TRUE(rotator.Write(input)) << "the rotator ended";
        ::usleep(25000);  // about 2.5 s in all, so that the file is tried again
    }
    EXPECT_TRUE(Running(rotator.Pid()));
    small.Free("filler");
    ::usleep(1100000);
    std::vector<std::string> after;
    input.clear();
    for (int i = 0; i < 100; ++i) {
        after.push_back(line("after", i));
        input += after.back() + "\n";
    }
    ASSERT_TRUE(rotator.Write(input));
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();

    bool allCrLf = false;
    const std::vector<std::string> lines = root.Lines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    std::size_t fullWritten = 0;
    std::vector<std::string> beforeSeen;
    std::vector<std::string> afterSeen;
    for (const std::string& l : lines) {
        if (full.count(l) != 0) {
            ++fullWritten;
        } else if (l.rfind("before", 0) == 0) {
            beforeSeen.push_back(l);
        } else {
            afterSeen.push_back(l);
        }
    }
    EXPECT_EQ(beforeSeen, before);
    EXPECT_EQ(afterSeen, after) << "a torn line or a line lost after space came back";
    EXPECT_GT(fullWritten, 0u) << "the whole lines that the failed block wrote";
    EXPECT_LT(fullWritten, full.size());
    const std::string audit = root.Audit();
    EXPECT_EQ(Occurrences(audit, "Out of disk space"), 1u) << audit;
    EXPECT_EQ(krvtest::ResumedCount(audit), static_cast<long>(full.size() - fullWritten)) << audit;
}

// Sets the append-only attribute of a file (the owner of a log folder may set it, so that
// no one can cut a log file): a write that fails part-way then cannot cut its partial line
// back either.
bool MakeAppendOnly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_APPEND_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0) ::close(fd);
    return set;
}

// The disk fills while a graceful restart's two rotators share the file, and a block of 1,000
// lines of the new one finds room for about half of them: those whole lines stay in the file
// and count as written. Whichever rotator writes next once space is back, its line never joins
// the partial line left by the failed write, and the counts that the two rotators report as
// dropped add up to exactly the lines that are not in the file. Where the file is append-only,
// the partial line cannot be cut back: it stays as a line of its own.
class RotatorOverlapTest : public ::testing::TestWithParam<bool> {};

TEST_P(RotatorOverlapTest, AFullDiskLeavesNoMergedLineAndAnExactCount) {
    const bool appendOnly = GetParam();
    TempDir disk;
    SmallDisk small(disk.Path() + "/mnt", "256k");
    if (!small.IsMounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    RotatorRoot root("", disk.Path() + "/mnt/weblog/");
    std::set<std::string> sent;
    auto block = [&](const std::string& tag, int lines) {
        std::string input;
        for (int i = 0; i < lines; ++i) {
            std::string line = tag + " " + std::to_string(i) + " ";
            line += std::string(96 - line.size(), tag[0]);
            sent.insert(line);
            input += line + "\n";
        }
        return input;
    };
    ChildProcess old(root.Rotator());
    ASSERT_TRUE(old.Write(block("old up", 1)));
    WaitUntilLogged(root, 1);
    old.Signal(SIGTERM);
    ChildProcess next(root.Rotator());
    ASSERT_TRUE(next.Write(block("new up", 1)));
    WaitUntilLogged(root, 2);
    const std::vector<std::string> files = krvtest::ListDir(root.WebLog());
    ASSERT_EQ(files.size(), 1u);
    if (appendOnly && !MakeAppendOnly(root.WebLog() + files[0])) {
        GTEST_SKIP() << "the append-only attribute cannot be set here: " << std::strerror(errno);
    }

    small.Fill("filler", 48 * 1024);
    ASSERT_TRUE(next.Write(block("new full", 1000)));
    WaitUntilAudited(root, "Out of disk space");
    ASSERT_TRUE(old.Write(block("old full", 20)));
    WaitUntilAudited(root, "Out of disk space", 2);
    small.Free("filler");
    ::usleep(1100000);  // past both rotators' next try
    // The old rotator first: its line would be the one to join the new rotator's fragment.
    ASSERT_TRUE(old.Write(block("old after", 1)));
    WaitUntilLogged(root, 3);
    ASSERT_TRUE(next.Write(block("new after", 50)));
    ASSERT_TRUE(old.Write(block("old after more", 50)));
    old.CloseStdin();
    next.CloseStdin();
    EXPECT_EQ(old.Wait(), 1) << root.Stderr();
    EXPECT_EQ(next.Wait(), 1) << root.Stderr();

    bool allCrLf = false;
    const std::vector<std::string> lines = root.Lines(&allCrLf);
    EXPECT_TRUE(allCrLf);
    std::size_t full = 0;
    std::size_t newFull = 0;
    std::set<std::string> found;
    std::vector<std::string> fragments;
    for (const std::string& line : lines) {
        if (sent.count(line) == 0) {
            fragments.push_back(line);
            continue;
        }
        EXPECT_TRUE(found.insert(line).second) << "written twice: " << line;
        if (line.find(" full ") != std::string::npos) ++full;
        if (line.rfind("new full ", 0) == 0) ++newFull;
    }
    EXPECT_GT(newFull, 0u) << "the whole lines that the failed block wrote";
    const std::string audit = root.Audit();
    if (appendOnly) {
        // The new rotator's partial line, and nothing joined to it.
        ASSERT_EQ(fragments.size(), 1u);
        EXPECT_EQ(fragments[0].rfind("new full ", 0), 0u) << fragments[0];
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const std::string& l) {
            return l.rfind(fragments[0], 0) == 0;
        })) << fragments[0];
        EXPECT_NE(audit.find("could not be cut back"), std::string::npos) << audit;
    } else {
        for (const std::string& line : fragments) ADD_FAILURE() << "not a line that was sent: " << line.substr(0, 300);
    }
    EXPECT_LT(full, 1020u);
    EXPECT_NE(audit.find("Out of disk space"), std::string::npos) << "the disk did not fill as planned";
    EXPECT_EQ(krvtest::ResumedCountsAdded(audit), static_cast<long>(sent.size() - found.size())) << audit;
    for (const char* tag : {"old after 0 ", "new after 49 ", "old after more 49 "}) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(tag, 0) == 0; }))
            << tag;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RotatorOverlapTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "appendonly" : "plain";
});

// A size rotation in the middle of a block whose next file cannot take a byte (a full disk;
// the full file's last page still has room): the lines in front of the rotation went to the
// full file, and only those behind it are dropped and counted, once writing works again.
TEST(RotatorFailureTest, ABlockCutShortByAFullDiskCountsOnlyTheLinesNotWritten) {
    TempDir disk;
    SmallDisk small(disk.Path() + "/mnt", "64k");
    if (!small.IsMounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    RotatorRoot root("limitbysize = true\nmaxlogfilesize = 1\nrotationperiod = daily\n", disk.Path() + "/mnt/weblog/");
    ChildProcess rotator(root.Rotator());
    ASSERT_TRUE(rotator.Write("first " + std::string(99, 'f') + "\n"));  // 107 bytes with CR LF
    WaitUntilLogged(root, 1);
    ASSERT_EQ(krvtest::ListDir(root.WebLog()).size(), 1u);
    small.Fill("filler");
    ::usleep(1100000);  // a later second than the file's first: its size is tested
    std::set<std::string> block;
    std::string input;
    for (int i = 0; i < 10; ++i) {
        std::string line = "block " + std::to_string(i) + " ";
        line += std::string(158 - line.size(), 'b');
        block.insert(line);
        input += line + "\n";
    }
    ASSERT_TRUE(rotator.Write(input));
    WaitUntilAudited(root, "Out of disk space");
    small.Free("filler");
    ::usleep(1100000);
    ASSERT_TRUE(rotator.Write("last\n"));
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();

    const std::vector<std::string> lines = root.Lines();
    const long written =
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return block.count(l); });
    EXPECT_GT(written, 0) << "the full file took none of the block";
    EXPECT_LT(written, 10) << "the next file took the block's end on a full disk";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "last"), 1);
    EXPECT_NE(root.Audit().find("Out of disk space"), std::string::npos) << root.Audit();
    EXPECT_EQ(krvtest::ResumedCount(root.Audit()), 10 - written) << root.Audit();
}

// A log folder deleted while lines arrive: within about a second the rotator finds that its
// file is no longer the one its name leads to, says so once, makes the folder again and writes
// on under the same name, so that the hits after it are not written into a file that no
// longer has a name.
TEST(RotatorFolderTest, ALogFolderDeletedUnderTheRotatorIsMadeAgainWithinASecond) {
    RotatorRoot root("rotationperiod = daily\n");
    const std::string& webLog = root.WebLog();
    ChildProcess rotator(root.Rotator());
    // The file is open before the folder goes (a slow start would make the folder afresh).
    ASSERT_TRUE(rotator.Write("first\n"));
    WaitUntilLogged(root, 1);

    // A line every five milliseconds or so; the folder goes after half a second. The lines go on
    // for three seconds, and on a busy machine, whose sleeps run long, until 150 of them came
    // after the folder had been gone for 1.3 s.
    std::vector<Clock::time_point> written;
    const Clock::time_point start = Clock::now();
    Clock::time_point deleted{};
    std::size_t afterRemade = 0;
    for (int n = 0; Clock::now() - start < std::chrono::seconds(3) ||
                    (afterRemade < 150 && Clock::now() - start < std::chrono::seconds(30));
         ++n) {
        ASSERT_TRUE(rotator.Write("line " + std::to_string(n) + "\n")) << "the rotator ended";
        written.push_back(Clock::now());
        if (deleted == Clock::time_point{} && Clock::now() - start > std::chrono::milliseconds(500)) {
            std::filesystem::remove_all(webLog);
            deleted = Clock::now();
        }
        if (deleted != Clock::time_point{} && written.back() >= deleted + std::chrono::milliseconds(1300)) {
            ++afterRemade;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();

    const std::vector<std::string> lines = krvtest::LogFileLines(webLog);
    const std::set<std::string> logged(lines.begin(), lines.end());
    std::size_t late = 0;
    for (std::size_t n = 0; n < written.size(); ++n) {
        if (written[n] < deleted + std::chrono::milliseconds(1300)) continue;
        ++late;
        EXPECT_EQ(logged.count("line " + std::to_string(n)), 1u) << "line " << n << " of " << written.size();
    }
    EXPECT_GT(late, 100u);
    const std::string audit = root.Audit();
    EXPECT_EQ(Occurrences(audit, "was deleted or moved away while it was open"), 1u) << audit;
}

// httpd starts a rotator that cannot load its configuration (missing, or unreadable by the
// user the rotator becomes) as it starts any other: it keeps reading, so that httpd's children
// lose nothing to a broken pipe and httpd does not start it again and again; it drops and
// counts the lines meanwhile, tries again at most once a second, and writes once the
// configuration loads.
TEST(RotatorConfigurationTest, ReadsOnWithoutItsConfigurationAndWritesOnceItLoads) {
    const passwd* www = ::getpwnam("www-data");
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "unreadable" : "missing");
        if (unreadable && (::geteuid() != 0 || www == nullptr)) continue;  // only root can hide it from a user
        RotatorRoot root;
        const std::string cfg = root.Path() + "/cfg/krv.cfg";
        ChildProcess::Options options = root.Rotator();
        if (unreadable) {
            for (const std::string& dir : {root.Path(), root.Path() + "/log"}) {
                ASSERT_EQ(::chown(dir.c_str(), www->pw_uid, www->pw_gid), 0);
            }
            ASSERT_EQ(::chmod(cfg.c_str(), 0600), 0);
            options.env = {{"APACHE_RUN_USER", "www-data"}, {"APACHE_RUN_GROUP", "www-data"}};
        } else {
            ASSERT_EQ(::rename(cfg.c_str(), (cfg + ".later").c_str()), 0);
        }
        ChildProcess rotator(options);
        std::set<std::string> sent;
        // An unreadable file may be tried three times, a second apart, before a load gives up,
        // and the lines that a load which then succeeds finds waiting are written: long enough
        // for one try after the first to fail.
        const int kBroken = unreadable ? 20 : 8;
        for (int i = 0; i < kBroken; ++i) {
            sent.insert("while broken " + std::to_string(i));
            ASSERT_TRUE(rotator.Write("while broken " + std::to_string(i) + "\n")) << "the rotator ended";
            ::usleep(250000);
        }
        EXPECT_TRUE(Running(rotator.Pid()));
        if (unreadable) {
            ASSERT_EQ(::chmod(cfg.c_str(), 0644), 0);
        } else {
            ASSERT_EQ(::rename((cfg + ".later").c_str(), cfg.c_str()), 0);
        }
        ::usleep(1100000);
        ASSERT_TRUE(rotator.Write("loaded\n"));
        sent.insert("loaded");
        WaitUntilLogged(root, 1);
        rotator.CloseStdin();
        EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();

        const std::vector<std::string> lines = root.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "loaded"), 1);
        for (const std::string& line : lines) EXPECT_EQ(sent.count(line), 1u) << line;
        EXPECT_LT(lines.size(), sent.size()) << "no line came while the configuration could not load";
        EXPECT_EQ(krvtest::ResumedCount(root.Audit()), static_cast<long>(sent.size() - lines.size())) << root.Audit();
        EXPECT_NE((root.Stderr() + root.Audit()).find(cfg), std::string::npos) << "the failure was not reported";
    }
}

// A rotator whose configuration could not be read at its start, and loads before any line
// came, dropped nothing: it says no "Write Resumed" once it writes (its start's failure went to
// standard error, before it knew its audit file).
TEST(RotatorConfigurationTest, AConfigurationThatLoadsBeforeTheFirstLineEndsWithNoResume) {
    RotatorRoot root;
    const std::string cfg = root.Path() + "/cfg/krv.cfg";
    ASSERT_EQ(::rename(cfg.c_str(), (cfg + ".later").c_str()), 0);
    ChildProcess rotator(root.Rotator());
    for (int i = 0; i < 250 && root.Stderr().find(cfg) == std::string::npos; ++i) ::usleep(20000);
    ASSERT_EQ(::rename((cfg + ".later").c_str(), cfg.c_str()), 0);
    ::usleep(1100000);  // past the next try
    ASSERT_TRUE(rotator.Write("first\n"));
    WaitUntilLogged(root, 1);
    ::usleep(1100000);  // writes have worked for a second
    ASSERT_TRUE(rotator.Write("second\n"));
    WaitUntilLogged(root, 2);
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();
    EXPECT_EQ(root.Lines(), (std::vector<std::string>{"first", "second"}));
    EXPECT_NE(root.Stderr().find(cfg), std::string::npos) << "the start's failure was not reported";
    EXPECT_EQ(Occurrences(root.Audit(), "Write Resumed"), 0u) << root.Audit();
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

// Started as root with no user named (httpd started without Debian's envvars), among folders
// whose owner may put a link at any name: links at the current log file's name and at
// krv.audit to root's files. Where the audit folder and the log folder have one owner who is not
// root, the rotator becomes that owner, and writes its lines into files of that owner's once the
// links are gone. Where they have none (root's folders that others may write, or two owners), it
// stays root, follows no link and opens nothing in those folders: its lines are dropped and
// counted, and its reports go to standard error. Root's files keep their bytes in every case.
TEST(RotatorOwnershipTest, AsRootWithNoUserNamedItWritesNothingThroughALink) {
    const passwd* found = ::getpwnam("www-data");
    if (::geteuid() != 0 || found == nullptr) GTEST_SKIP() << "needs root and the users www-data and nobody";
    const uid_t www = found->pw_uid;
    const gid_t wwwGroup = found->pw_gid;
    found = ::getpwnam("nobody");
    if (found == nullptr) GTEST_SKIP() << "needs root and the users www-data and nobody";
    const uid_t nobody = found->pw_uid;
    ::unsetenv("APACHE_RUN_USER");
    ::unsetenv("APACHE_RUN_GROUP");
    // The name that a rotator started now writes to.
    std::string current;
    {
        RotatorRoot probe;
        ChildProcess rotator(probe.Rotator());
        ASSERT_TRUE(rotator.Write("probe\n"));
        rotator.CloseStdin();
        rotator.Wait();
        const std::vector<std::string> names = krvtest::ListDir(probe.WebLog());
        ASSERT_EQ(names.size(), 1u);
        current = names[0];
    }
    const struct {
        const char* name;
        uid_t logOwner;
        uid_t webOwner;
        mode_t mode;
        bool becomesOwner;
    } rows[] = {
        {"one owner", www, www, 0755, true},
        {"root's folders that others may write", 0, 0, 0777, false},
        {"root's folders that the group may write", 0, 0, 0775, false},
        {"two owners", www, nobody, 0755, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir secrets;
        const std::string logFile = secrets / "log-file";
        const std::string auditFile = secrets / "audit-file";
        krvtest::WriteFile(logFile, "ROOT'S LOG\npartial");
        krvtest::WriteFile(auditFile, "ROOT'S AUDIT\n");
        RotatorRoot root;
        const std::string log = root.Path() + "/log";
        const std::string web = root.WebLog();
        // Root's, and readable by whomever the rotator becomes.
        ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(web.c_str(), 0755), 0);
        ASSERT_EQ(::chown(log.c_str(), row.logOwner, row.logOwner == 0 ? 0 : wwwGroup), 0);
        ASSERT_EQ(::chown(web.c_str(), row.webOwner, row.webOwner == 0 ? 0 : wwwGroup), 0);
        ASSERT_EQ(::chmod(log.c_str(), row.mode), 0);
        ASSERT_EQ(::chmod(web.c_str(), row.mode), 0);
        ASSERT_EQ(::symlink(logFile.c_str(), (web + current).c_str()), 0);
        ASSERT_EQ(::symlink(auditFile.c_str(), (log + "/krv.audit").c_str()), 0);

        ChildProcess linked(root.Rotator());
        ASSERT_TRUE(linked.Write("through a link 1\nthrough a link 2\n"));
        linked.CloseStdin();
        EXPECT_EQ(linked.Wait(), 1) << root.Stderr();
        EXPECT_EQ(ReadFile(logFile), "ROOT'S LOG\npartial");
        EXPECT_EQ(ReadFile(auditFile), "ROOT'S AUDIT\n");
        // httpd's error log has it, and so has the audit file where it can be written (here it
        // cannot: the audit file goes to standard error too).
        EXPECT_EQ(Occurrences(root.Stderr(), "vrx_rotate: Rotator Stays Root"), row.becomesOwner ? 0u : 1u)
            << root.Stderr();
        if (!row.becomesOwner) {
            EXPECT_EQ(Occurrences(root.Stderr(), "Write Failure -- 2 lines dropped so far"), 1u) << root.Stderr();
        }

        ASSERT_EQ(::unlink((web + current).c_str()), 0);
        ASSERT_EQ(::unlink((log + "/krv.audit").c_str()), 0);
        ChildProcess plain(root.Rotator());
        ASSERT_TRUE(plain.Write("no link\n"));
        plain.CloseStdin();
        EXPECT_EQ(plain.Wait(), 1) << root.Stderr();
        if (row.becomesOwner) {
            EXPECT_EQ(root.Lines(), std::vector<std::string>{"no link"});
            for (const std::string& path : {web + current, log + "/krv.audit"}) {
                struct stat info {};
                ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
                EXPECT_EQ(info.st_uid, www) << path;
            }
            EXPECT_NE(root.Audit().find("Rotator User -- Started as root with no APACHE_RUN_USER, it runs as www-data"),
                      std::string::npos)
                << root.Audit();
        } else {
            EXPECT_TRUE(krvtest::ListDir(web).empty());
            EXPECT_TRUE(krvtest::ListDir(log).empty());
            EXPECT_EQ(Occurrences(root.Stderr(), "Write Failure -- 1 lines dropped so far"), 1u) << root.Stderr();
        }
    }
}

// An upgrade's graceful restart overlaps an older rotator with this one. An older build maps
// its file when it may have it alone (an exclusive flock, tried without waiting), and cuts the
// file back to its own data when it ends, which would take this rotator's lines with it; it
// writes plain when another process holds the file's shared flock. This rotator holds that
// flock on every file it has open.
TEST(RotatorUpgradeTest, AnOlderBuildsMappingIsRefusedTheFileThisRotatorHasOpen) {
    RotatorRoot root("limitbysize = true\nmaxlogfilesize = 1\n");
    ChildProcess rotator(root.Rotator());
    ASSERT_TRUE(rotator.Write("first " + std::string(100, 'f') + "\n"));
    WaitUntilLogged(root, 1);
    // A later second than the file's first, and past its limit: the next writes open the size
    // rotation's next files.
    ::usleep(1100000);
    ASSERT_TRUE(rotator.Write("second " + std::string(1000, 's') + "\n"));
    ASSERT_TRUE(rotator.Write("third\n"));
    WaitUntilLogged(root, 3);
    ASSERT_GE(krvtest::ListDir(root.WebLog()).size(), 2u);
    // The log file that the rotator has open now.
    std::string open;
    const std::string fds = "/proc/" + std::to_string(rotator.Pid()) + "/fd";
    for (const auto& fd : std::filesystem::directory_iterator(fds)) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(root.WebLog(), 0) == 0) open = target;
    }
    ASSERT_FALSE(open.empty()) << "the rotator has no log file open";
    EXPECT_NE(open.find('('), std::string::npos) << "not a file of the size rotation: " << open;
    // The older build's try, from this process (another one than the rotator).
    auto olderMappingTry = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return errno;
        const int error = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        ::close(fd);
        return error;
    };
    EXPECT_EQ(olderMappingTry(open), EWOULDBLOCK) << open;
    rotator.CloseStdin();
    EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();
    EXPECT_EQ(olderMappingTry(open), 0) << "the rotator has ended";
}

// The end of a full disk reaches the operator: at the level the guide configures (0, errors
// only) and at 1 alike, the audit file says that writing works again, with the exact count of
// the lines dropped, within seconds of the first line written again, while lines go on coming.
TEST(RotatorFailureTest, TheResumeAndItsCountReachTheAuditFileWithinSecondsAtLevels0And1) {
    for (const char* level : {"0", "1"}) {
        SCOPED_TRACE(std::string("debug level ") + level);
        TempDir disk;
        SmallDisk small(disk.Path() + "/mnt", "256k");
        if (!small.IsMounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
        RotatorRoot root("", disk.Path() + "/mnt/weblog/");
        ChildProcess::Options options = root.Rotator();
        options.env = {{"QZ_DEBUG_LEVEL", level}};
        ChildProcess rotator(options);
        int sent = 0;
        auto send = [&] {
            ASSERT_TRUE(rotator.Write("line " + std::to_string(sent++) + " " + std::string(100, 'r') + "\n"))
                << "the rotator ended";
        };
        send();
        WaitUntilLogged(root, 1);
        small.Fill("filler");
        for (int i = 0; i < 500 && Occurrences(root.Audit(), "Out of disk space") == 0; ++i) {
            send();
            ::usleep(20000);
        }
        ASSERT_EQ(Occurrences(root.Audit(), "Out of disk space"), 1u) << root.Audit();
        const std::size_t logged = root.Lines().size();
        // Freed a second after the failure; a line every 50 ms meanwhile and after.
        for (int i = 0; i < 20; ++i) {
            send();
            ::usleep(50000);
        }
        small.Free("filler");
        Clock::time_point firstGood{};
        Clock::time_point resumed{};
        const Clock::time_point freed = Clock::now();
        while (Clock::now() - freed < std::chrono::seconds(15)) {
            send();
            ::usleep(50000);
            if (firstGood == Clock::time_point{} && root.Lines().size() > logged) firstGood = Clock::now();
            if (firstGood != Clock::time_point{} && Occurrences(root.Audit(), "Write Resumed") > 0) {
                resumed = Clock::now();
                break;
            }
        }
        ASSERT_NE(firstGood, Clock::time_point{}) << "no line was written after the disk was freed";
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(
            (resumed != Clock::time_point{} ? resumed : Clock::now()) - firstGood);
        EXPECT_NE(resumed, Clock::time_point{}) << "no report after " << late.count() << " ms of good writes\n"
                                                << root.Audit();
        EXPECT_LE(late.count(), 5000);
        std::printf("[ resumed  ] debug level %s: reported %lld ms after the first good write\n", level,
                    static_cast<long long>(late.count()));
        // Whatever the input's end would report comes after the look above.
        const std::string audit = root.Audit();
        rotator.CloseStdin();
        EXPECT_EQ(rotator.Wait(), 1) << root.Stderr();
        EXPECT_EQ(krvtest::ResumedCount(audit), sent - static_cast<long>(root.Lines().size())) << audit;
        EXPECT_EQ(Occurrences(root.Audit(), "Write Resumed"), 1u) << root.Audit();
    }
}

// A rotator without its configuration says on standard error (httpd's error log) what it does
// meanwhile: it serves no request, it drops and counts lines.
TEST(RotatorConfigurationTest, SaysThatItDropsAndCountsLinesUntilItsConfigurationLoads) {
    RotatorRoot root;
    const std::string cfg = root.Path() + "/cfg/krv.cfg";
    ASSERT_EQ(::rename(cfg.c_str(), (cfg + ".later").c_str()), 0);
    ChildProcess rotator(root.Rotator());
    ASSERT_TRUE(rotator.Write("while missing\n"));
    for (int i = 0; i < 250 && root.Stderr().find("needs read access") == std::string::npos; ++i) ::usleep(20000);
    rotator.CloseStdin();
    rotator.Wait();
    const std::string said = root.Stderr();
    EXPECT_NE(said.find(cfg), std::string::npos) << said;
    EXPECT_NE(said.find("who needs read access to the configuration file. Log lines are dropped and counted until "
                        "it loads; it is tried again at most once a second."),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Requests are served"), std::string::npos) << said;
}

// The stop signals that a process holds blocked, from its status in /proc; ~0 when unknown.
unsigned long long BlockedSignals(pid_t pid) {
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("SigBlk:");
    if (at == std::string::npos) return ~0ull;
    const unsigned long long blocked = std::stoull(status.substr(at + 7, status.find('\n', at) - at - 7), nullptr, 16);
    return blocked & (1ull << (SIGTERM - 1) | 1ull << (SIGINT - 1));
}

// httpd starts its piped loggers with SIGTERM and SIGINT blocked, and a graceful restart's
// SIGTERM may follow within milliseconds, long before the rotator's main runs (under load its
// start takes tens of them). Whenever it comes, the rotator reads to the end of its input, and
// once started it holds neither signal blocked.
TEST(RotatorEndTest, AStopInTheFirstMillisecondsOfARotatorStartedAsHttpdStartsItLosesNoLine) {
    for (const int delayMs : {0, 1, 5, 10, 20, 40}) {
        RotatorRoot root;
        sigset_t stops;
        sigset_t previous;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        // The spawned child inherits the calling thread's mask, as httpd's piped loggers do.
        ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, &previous), 0);
        ChildProcess rotator(root.Rotator());
        const Clock::time_point started = Clock::now();
        ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
        EXPECT_TRUE(rotator.Write("before the stop\n")) << delayMs << " ms";
        std::this_thread::sleep_until(started + std::chrono::milliseconds(delayMs));
        rotator.Signal(SIGTERM);
        EXPECT_TRUE(rotator.Write("after the stop\n")) << delayMs << " ms";
        for (int i = 0; i < 400 && root.Lines().size() < 2 && Running(rotator.Pid()); ++i) ::usleep(10000);
        if (Running(rotator.Pid())) {
            EXPECT_EQ(BlockedSignals(rotator.Pid()), 0u) << delayMs << " ms";
        }
        rotator.CloseStdin();
        EXPECT_EQ(rotator.Wait(), 1) << delayMs << " ms: " << root.Stderr();
        EXPECT_EQ(root.Lines(), (std::vector<std::string>{"before the stop", "after the stop"})) << delayMs << " ms";
    }
}

}  // namespace
