// make run as a new user meets it: hosts/apache/run-httpd, which make run calls, started from a
// checkout that lies in a folder of mode 0700 (a clone in root's home, or in a mktemp -d
// folder) serves the sample page and logs its hit; a PORT that is no port number is refused
// at once with its name; a second start while one runs is refused at once and changes none of
// the running start's files; the checks before the build and a start refused for a taken port
// leave no runtime tree behind; run as root, a start in a tree that an earlier start gave to
// the run user, with links planted in it, writes and reads nothing through them. The script
// runs as a copy inside a temporary checkout, with the
// build folder of this suite, each start in a session of its own (httpd signals its process
// group when it stops), and is stopped as a user stops it: SIGINT to its process group.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "FreePort.h"
#include "LogLines.h"
#include "TempDir.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_THREAD__)

TEST(RunHttpd, SkippedUnderThreadSanitizer) {
    GTEST_SKIP() << "httpd does not run with the ThreadSanitizer runtime; the other builds run these tests";
}

#else

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using krvtest::ReadFile;
using krvtest::TempDir;

const std::string kScript = std::string(KRV_SOURCE_DIR) + "/hosts/apache/run-httpd";
const std::string kBuildDir = fs::path(KRV_BIN_DIR).parent_path().string();

// One start of the script, in a session of its own, its standard output and error in a file.
class Start {
public:
    explicit Start(const std::string& script, const std::vector<std::string>& args) : output_(dir_ / "output") {
        std::vector<std::string> argText = {"/bin/bash", script};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("QZ_", 0) != 0) envText.push_back(entry);  // the script names its own root
        }
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        const int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        started_ = std::chrono::steady_clock::now();
    }

    ~Start() {
        if (Running()) {
            Interrupt();
            if (Wait(30s) < 0) {
                ::kill(-pid_, SIGKILL);
                Wait(10s);
            }
        }
    }
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;

    bool Running() { return pid_ > 0 && code_ == kRunning && !Reaped(); }

    // Ctrl-C: SIGINT to the whole process group (the script, httpd, the rotator).
    void Interrupt() {
        if (pid_ > 0) ::kill(-pid_, SIGINT);
    }

    // The exit code, or -1 when the script is still running after `limit`.
    int Wait(std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!Reaped()) {
            if (std::chrono::steady_clock::now() >= until) return -1;
            std::this_thread::sleep_for(20ms);
        }
        return code_;
    }

    // Waits until the output holds `text` or the script ends; true when it holds it.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (Output().find(text) != std::string::npos) return true;
            if (Reaped()) return Output().find(text) != std::string::npos;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    std::string Output() const { return ReadFile(output_); }
    double SecondsSinceStart() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

    // The value after "label" on a line of the banner, up to the line's end.
    std::string BannerValue(const std::string& label) const {
        const std::string output = Output();
        for (std::size_t start = 0; start < output.size();) {
            std::size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            const std::string line = output.substr(start, end - start);
            const std::size_t at = line.find_first_not_of(' ');
            if (at != std::string::npos && line.compare(at, label.size(), label) == 0) {
                const std::size_t value = line.find_first_not_of(' ', at + label.size());
                return value == std::string::npos ? "" : line.substr(value);
            }
            start = end + 1;
        }
        return "";
    }

private:
    static constexpr int kRunning = -2;

    bool Reaped() {
        if (code_ != kRunning || pid_ <= 0) return true;
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done != pid_) return false;
        code_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
    }

    TempDir dir_;
    std::string output_;
    pid_t pid_ = -1;
    int code_ = kRunning;
    std::chrono::steady_clock::time_point started_;
};

// A checkout as a clone lays it out, with the script in it, inside a temporary folder of
// mode `parentMode` (mkdtemp makes it 0700, as in root's home).
class Checkout {
public:
    explicit Checkout(mode_t parentMode) : path_(parent_ / "kervale") {
        ::chmod(parent_.Path().c_str(), parentMode);
        fs::create_directories(path_ + "/hosts/apache");
        fs::copy_file(kScript, Script());
    }
    ~Checkout() {
        // A runtime tree put outside the checkout goes with it, also when no banner named it.
        std::error_code ignored;
        if (const std::string tree = OutsideTree(); !tree.empty()) fs::remove_all(tree, ignored);
    }
    Checkout(const Checkout&) = delete;
    Checkout& operator=(const Checkout&) = delete;

    std::string Script() const { return path_ + "/hosts/apache/run-httpd"; }
    const std::string& Path() const { return path_; }

    // The runtime tree's place outside the checkout, as the script names it: the checkout's
    // name and the start of its path's SHA-256. Empty when the digest cannot be had.
    std::string OutsideTree() const {
        const auto [code, digest] =
            krvtest::RunProgram({"/bin/sh", "-c", "printf %s \"$1\" | sha256sum | cut -c 1-8", "sh", path_});
        return code == 0 && digest.size() >= 8 ? "/var/lib/kervale/run-kervale-" + digest.substr(0, 8) : "";
    }

private:
    TempDir parent_;
    std::string path_;
};

// Waits until the start serves (its banner is out): the runtime tree it names, or empty when
// no banner came.
std::string WaitUntilServing(Start& start) {
    const bool ready = start.WaitForOutput("Ctrl-C stops httpd", 60s);
    return ready ? start.BannerValue("runtime tree:") : "";
}

// curl as a browser: a cookie jar, redirects followed; the status of the last answer.
int Browse(const std::string& url, const std::string& cookieJar) {
    const auto [code, out] = krvtest::RunProgram(
        {"/usr/bin/curl", "-s", "-L", "-o", "/dev/null", "-w", "%{http_code}", "-b", cookieJar, "-c", cookieJar, url});
    return code == 0 ? std::stoi(out) : 0;
}

// The owner, mode, modification time and content of each file (the names in a folder), to
// tell whether a start touched them.
std::vector<std::pair<std::string, std::string>> Snapshot(const std::vector<std::string>& files) {
    std::vector<std::pair<std::string, std::string>> snapshot;
    for (const std::string& file : files) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        std::string content;
        if (S_ISDIR(st.st_mode)) {
            for (const std::string& name : krvtest::ListDir(file)) content += name + "\n";
        } else {
            content = ReadFile(file);
        }
        snapshot.emplace_back(std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                                  std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                                  std::to_string(st.st_mtim.tv_nsec),
                              content);
    }
    return snapshot;
}

// Something that accepts connections on a loopback port, as another program holding it.
class PortHolder {
public:
    PortHolder() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 16) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~PortHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST(RunHttpd, ServesThePageAndLogsAHitFromACheckoutInAClosedFolder) {
    Checkout checkout(0700);
    const int port = krvtest::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    Start start(checkout.Script(), {kBuildDir, std::to_string(port)});
    const std::string tree = WaitUntilServing(start);
    ASSERT_FALSE(tree.empty()) << start.Output();
    const std::string logDir = start.BannerValue("log files:");
    ASSERT_FALSE(logDir.empty()) << start.Output();
    if (::geteuid() == 0) {
        // www-data cannot enter the checkout: the tree lies where it can.
        EXPECT_EQ(tree.rfind(checkout.Path(), 0), std::string::npos) << start.Output();
        EXPECT_NE(start.Output().find("cannot enter " + checkout.Path()), std::string::npos) << start.Output();
    }

    TempDir browser;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(Browse(base + "/index.html", browser / "jar"), 200);
    // The sample page's tag, as the browser runs it: the first visit is redirected with the
    // visitor cookie, and the request that comes back is logged.
    EXPECT_EQ(Browse(base + "/krv.gif?krvuri=/index.html&krvqry=&krvref=&krvnc=first", browser / "jar"), 200);
    EXPECT_NE(ReadFile(browser / "jar").find("CALDERWYN_ID"), std::string::npos);

    start.Interrupt();
    EXPECT_EQ(start.Wait(60s), 0) << start.Output();
    EXPECT_NE(start.Output().find("Stopped httpd and the rotator."), std::string::npos) << start.Output();
    const std::vector<std::string> lines = krvtest::LogFileLines(logDir);
    ASSERT_EQ(lines.size(), 1u) << start.Output();
    EXPECT_NE(lines[0].find(" /index.html krvnc=first"), std::string::npos) << lines[0];
}

TEST(RunHttpd, RefusesAPortThatIsNoPortNumberAtOnce) {
    Checkout checkout(0755);
    for (const char* port : {"abc", "0", "65536", "80a", "-1", "123456"}) {
        SCOPED_TRACE(port);
        for (const bool beforeTheBuild : {true, false}) {
            std::vector<std::string> args = {kBuildDir, port};
            if (beforeTheBuild) args = {"--check", port};
            Start start(checkout.Script(), args);
            EXPECT_EQ(start.Wait(10s), 2) << start.Output();
            EXPECT_NE(start.Output().find(std::string("PORT=") + port + " is not a port number"), std::string::npos)
                << start.Output();
            EXPECT_LT(start.SecondsSinceStart(), 5.0);
        }
    }
    // Nothing was written for a start that was refused.
    EXPECT_FALSE(fs::exists(checkout.Path() + "/run"));
}

TEST(RunHttpd, MakeRunRefusesAPortThatIsNoPortNumberBeforeItBuilds) {
    // Without the flags of a make that may have started this suite.
    const auto [code, out] = krvtest::RunProgram({"/usr/bin/make", "-s", "-C", KRV_SOURCE_DIR, "run", "PORT=abc"},
                                                 {{"MAKEFLAGS", ""}, {"MFLAGS", ""}, {"MAKELEVEL", ""}});
    EXPECT_NE(code, 0);
    EXPECT_NE(out.find("PORT=abc is not a port number"), std::string::npos) << out;
}

TEST(RunHttpd, ASecondStartWhileOneRunsIsRefusedAndChangesNothing) {
    Checkout checkout(0755);
    const int port = krvtest::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    Start first(checkout.Script(), {kBuildDir, std::to_string(port)});
    const std::string tree = WaitUntilServing(first);
    ASSERT_FALSE(tree.empty()) << first.Output();
    const std::vector<std::string> files = {tree + "/conf/httpd.conf", tree + "/krv/cfg/krv.cfg",
                                            tree + "/htdocs/index.html", tree + "/logs/error.log"};
    const auto before = Snapshot(files);

    // On another port and on the same one: the running start is named either way.
    for (const int secondPort : {krvtest::FreeLoopbackPort(), port}) {
        SCOPED_TRACE(secondPort);
        for (const bool beforeTheBuild : {true, false}) {
            std::vector<std::string> args = {kBuildDir, std::to_string(secondPort)};
            if (beforeTheBuild) args = {"--check", std::to_string(secondPort)};
            Start second(checkout.Script(), args);
            EXPECT_EQ(second.Wait(10s), 1) << second.Output();
            EXPECT_NE(second.Output().find("already runs from this checkout"), std::string::npos) << second.Output();
            EXPECT_LT(second.SecondsSinceStart(), 5.0);
        }
    }
    EXPECT_EQ(Snapshot(files), before);
    EXPECT_TRUE(first.Running());
    TempDir browser;
    EXPECT_EQ(Browse("http://127.0.0.1:" + std::to_string(port) + "/index.html", browser / "jar"), 200);

    first.Interrupt();
    EXPECT_EQ(first.Wait(60s), 0) << first.Output();
}

TEST(RunHttpd, TheChecksBeforeTheBuildAndARefusedStartLeaveNoTreeBehind) {
    // Run as root from a closed folder, the tree would lie under /var/lib/kervale; otherwise in
    // the checkout. Only this checkout's tree is looked at: other starts may run meanwhile.
    Checkout checkout(0700);
    const std::string tree = ::geteuid() == 0 ? checkout.OutsideTree() : checkout.Path() + "/run";
    ASSERT_FALSE(tree.empty());
    PortHolder taken;
    ASSERT_GT(taken.Port(), 0);
    const int freePort = krvtest::FreeLoopbackPort();
    ASSERT_GT(freePort, 0);
    struct Row {
        std::vector<std::string> args;
        int code;
        const char* said;
    };
    for (const Row& row : {Row{{"--check", std::to_string(freePort)}, 0, ""},
                           Row{{"--check", std::to_string(taken.Port())}, 1, "is taken by another program"},
                           Row{{kBuildDir, std::to_string(taken.Port())}, 1, "is taken by another program"}}) {
        SCOPED_TRACE(row.args[0]);
        Start start(checkout.Script(), row.args);
        EXPECT_EQ(start.Wait(30s), row.code) << start.Output();
        EXPECT_NE(start.Output().find(row.said), std::string::npos) << start.Output();
        std::error_code ignored;
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree, ignored))) << tree;
    }
}

// A tree as an earlier start of make run left it to the run user, with a link planted at each
// name that the script writes or reads (a file in one row, a folder in the other), each to a
// file or folder of root's. A start serves from it, says that it made it safe, and after it
// stops no target has changed and the collector's configuration holds none of their text.
TEST(RunHttpd, AStartAsRootInAnEarlierTreeOfTheRunUserFollowsNoLinkPlantedInIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root's start gives the tree to another user";
    const passwd* runUser = ::getpwnam("www-data");
    ASSERT_NE(runUser, nullptr);
    const uid_t uid = runUser->pw_uid;
    const gid_t gid = runUser->pw_gid;
    const std::vector<std::string> folders = {"",    "conf",    "htdocs",  "logs",      "run",
                                              "krv", "krv/cfg", "krv/log", "krv/weblog"};
    const std::vector<std::vector<std::string>> rows = {
        {"run-httpd.lock", "magiccode", "conf/httpd.conf", "htdocs/index.html", "htdocs/qz_krv.gif", "logs/startup.log",
         "logs/error.log", "run/httpd.pid", "krv/cfg/krv.cfg"},
        {"conf", "htdocs", "logs", "run", "krv/cfg", "krv/log", "krv/weblog"}};
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const bool linkedFolders = row == 1;
        SCOPED_TRACE(linkedFolders ? "links at folders" : "links at files");
        Checkout checkout(0755);
        const std::string tree = checkout.Path() + "/run";
        TempDir targetDir;
        ::chmod(targetDir.Path().c_str(), 0755);
        std::vector<std::string> targets;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < rows[row].size(); ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%024zX", 0xC0DE0000 + row * 100 + i);
            texts.emplace_back(text);
            const std::string target = targetDir / std::to_string(i);
            if (linkedFolders) {
                fs::create_directory(target);
                krvtest::WriteFile(target + "/kept", texts.back() + "\n");
            } else {
                // Root's cookie key is for root only; the rest the run user could read.
                krvtest::WriteFile(target, texts.back() + "\n");
                ::chmod(target.c_str(), rows[row][i] == "magiccode" ? 0600 : 0644);
            }
            targets.push_back(target);
        }
        for (const std::string& folder : folders) {
            const std::string path = tree + (folder.empty() ? "" : "/" + folder);
            if (std::find(rows[row].begin(), rows[row].end(), folder) != rows[row].end()) continue;
            fs::create_directories(path);
            ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
        }
        // A log file of the earlier start, which stays.
        const std::string earlierLog = tree + "/krv/log/earlier.audit";
        if (!linkedFolders) {
            krvtest::WriteFile(earlierLog, "earlier\n");
            ASSERT_EQ(::chown(earlierLog.c_str(), uid, gid), 0);
        }
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const std::string link = tree + "/" + rows[row][i];
            fs::create_symlink(targets[i], link);
            ASSERT_EQ(::lchown(link.c_str(), uid, gid), 0) << link;
        }
        std::vector<std::string> watched = targets;
        if (linkedFolders)
            for (const std::string& target : targets) watched.push_back(target + "/kept");
        const auto before = Snapshot(watched);

        const int port = krvtest::FreeLoopbackPort();
        ASSERT_GT(port, 0);
        Start start(checkout.Script(), {kBuildDir, std::to_string(port)});
        EXPECT_EQ(WaitUntilServing(start), tree) << start.Output();
        EXPECT_FALSE(start.BannerValue("made safe:").empty()) << start.Output();
        TempDir browser;
        EXPECT_EQ(Browse("http://127.0.0.1:" + std::to_string(port) + "/index.html", browser / "jar"), 200);
        start.Interrupt();
        EXPECT_EQ(start.Wait(60s), 0) << start.Output();

        const auto after = Snapshot(watched);
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const std::string name = i < rows[row].size() ? rows[row][i] : rows[row][i - rows[row].size()] + "/kept";
            EXPECT_EQ(after[i], before[i]) << "the target of " << name;
        }
        const std::string cfg = ReadFile(tree + "/krv/cfg/krv.cfg");
        EXPECT_NE(cfg.find("magiccode = "), std::string::npos) << cfg;
        for (const std::string& text : texts) EXPECT_EQ(cfg.find(text), std::string::npos) << text;
        for (const std::string& name : rows[row]) EXPECT_FALSE(fs::is_symlink(tree + "/" + name)) << name;
        if (!linkedFolders) {
            EXPECT_EQ(ReadFile(earlierLog), "earlier\n");
        }
    }
}

#endif

}  // namespace
