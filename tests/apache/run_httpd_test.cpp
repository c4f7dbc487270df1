// make run as a new user meets it: hosts/apache/run-httpd, which make run calls, started from a
// checkout that lies in a folder of mode 0700 (a clone in root's home, or in a mktemp -d
// folder) serves the sample page and logs its hit; a PORT that is no port number is refused
// at once with its name; a second start while one runs is refused at once and changes none of
// the running start's files; the checks before the build and a start refused for a taken port
// leave no runtime tree behind; the banner offers more detail only below the highest debug
// level; run as root, a start in a tree that an earlier start gave to the run user, with links
// planted in it, writes and reads nothing through them and closes the tree to other users, a
// checkout under a folder that others can write is not used in place, and what another user
// holds in an earlier tree (a lock file, a folder) is not taken for a running start. The
// script runs as a copy inside a temporary checkout, with the build folder of this suite, each
// start in a session of its own (httpd signals its process group when it stops), and is
// stopped as a user stops it: SIGINT to its process group.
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
#include <memory>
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

// One start of the script, in a session of its own, its standard output and error in a file;
// `extraEnv` ("NAME=value") is added to the test's environment.
class Start {
public:
    explicit Start(const std::string& script, const std::vector<std::string>& args,
                   const std::vector<std::string>& extraEnv = {})
        : output_(dir_ / "output") {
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
        envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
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

// A tree as an earlier start of make run left it to the run user, its log folders open to
// every user, with a link planted at each name that the script writes or reads (a symbolic
// link at a file in one row, at a folder in the next; in the last, hard links made by root,
// as a user may where protected hard links are off, at the two files that root writes before
// the clean-up and in a log folder), each to a file or folder of root's. A start serves from
// it, says that it made it safe, and after it stops no target has changed, no link is left in
// root's part of the tree, the collector's configuration holds none of the targets' text, the
// lock file is root's alone and the log folders are 0755 again.
TEST(RunHttpd, AStartAsRootInAnEarlierTreeOfTheRunUserFollowsNoLinkPlantedInIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root's start gives the tree to another user";
    const passwd* runUser = ::getpwnam("www-data");
    ASSERT_NE(runUser, nullptr);
    const uid_t uid = runUser->pw_uid;
    const gid_t gid = runUser->pw_gid;
    const std::vector<std::string> folders = {"",    "conf",    "htdocs",  "logs",      "run",
                                              "krv", "krv/cfg", "krv/log", "krv/weblog"};
    enum class Kind {
        kLinksAtFiles,
        kLinksAtFolders,
        kHardLinks
    };
    struct Row {
        Kind kind;
        const char* name;
        std::vector<std::string> names;
    };
    const std::vector<Row> rows = {
        {Kind::kLinksAtFiles,
         "links at files",
         {"run-httpd.lock", "magiccode", "conf/httpd.conf", "htdocs/index.html", "htdocs/qz_krv.gif",
          "logs/startup.log", "logs/error.log", "run/httpd.pid", "krv/cfg/krv.cfg"}},
        {Kind::kLinksAtFolders,
         "links at folders",
         {"conf", "htdocs", "logs", "run", "krv/cfg", "krv/log", "krv/weblog"}},
        {Kind::kHardLinks, "hard links", {"run-httpd.lock", "magiccode", "krv/log/earlier.held"}}};
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const Kind kind = rows[row].kind;
        const std::vector<std::string>& names = rows[row].names;
        const bool linkedFolders = kind == Kind::kLinksAtFolders;
        SCOPED_TRACE(rows[row].name);
        Checkout checkout(0755);
        const std::string tree = checkout.Path() + "/run";
        TempDir targetDir;
        ::chmod(targetDir.Path().c_str(), 0755);
        std::vector<std::string> targets;
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < names.size(); ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%024zX", 0xC0DE0000 + row * 100 + i);
            texts.emplace_back(text);
            const std::string target = targetDir / std::to_string(i);
            if (linkedFolders) {
                fs::create_directory(target);
                krvtest::WriteFile(target + "/kept", texts.back() + "\n");
            } else {
                // Root's cookie key is for root only, and so is each target of a hard link (a
                // lock file of root's alone is one that a start made); the rest the run user
                // could read.
                krvtest::WriteFile(target, texts.back() + "\n");
                ::chmod(target.c_str(), names[i] == "magiccode" || kind == Kind::kHardLinks ? 0600 : 0644);
            }
            targets.push_back(target);
        }
        for (const std::string& folder : folders) {
            const std::string path = tree + (folder.empty() ? "" : "/" + folder);
            if (std::find(names.begin(), names.end(), folder) != names.end()) continue;
            fs::create_directories(path);
            ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
            // The log folders as a start left them that kept the mode it found, with the
            // set-group-ID bit that a numeric chmod of a folder keeps.
            if (folder == "krv/log" || folder == "krv/weblog") ::chmod(path.c_str(), 02777);
        }
        // A log file of the earlier start, which stays.
        const std::string earlierLog = tree + "/krv/log/earlier.audit";
        if (!linkedFolders) {
            krvtest::WriteFile(earlierLog, "earlier\n");
            ASSERT_EQ(::chown(earlierLog.c_str(), uid, gid), 0);
        }
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const std::string link = tree + "/" + names[i];
            if (kind == Kind::kHardLinks) {
                ASSERT_EQ(::link(targets[i].c_str(), link.c_str()), 0) << link;
                continue;
            }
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
        const std::string madeSafe = start.BannerValue("made safe:");
        EXPECT_FALSE(madeSafe.empty()) << start.Output();
        if (!linkedFolders) {
            EXPECT_NE(madeSafe.find("krv/log and krv/weblog set to 0755"), std::string::npos) << start.Output();
        }
        // The planted key was not this start's: cookies keyed by it no longer validate.
        const bool keyPlanted = std::find(names.begin(), names.end(), "magiccode") != names.end();
        EXPECT_EQ(start.BannerValue("cookie key:").find("no longer validate") != std::string::npos, keyPlanted)
            << start.Output();
        TempDir browser;
        EXPECT_EQ(Browse("http://127.0.0.1:" + std::to_string(port) + "/index.html", browser / "jar"), 200);
        start.Interrupt();
        EXPECT_EQ(start.Wait(60s), 0) << start.Output();

        const auto after = Snapshot(watched);
        for (std::size_t i = 0; i < watched.size(); ++i) {
            const std::string name = i < names.size() ? names[i] : names[i - names.size()] + "/kept";
            EXPECT_EQ(after[i], before[i]) << "the target of " << name;
        }
        const std::string cfg = ReadFile(tree + "/krv/cfg/krv.cfg");
        EXPECT_NE(cfg.find("magiccode = "), std::string::npos) << cfg;
        for (const std::string& text : texts) EXPECT_EQ(cfg.find(text), std::string::npos) << text;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string path = tree + "/" + names[i];
            EXPECT_FALSE(fs::is_symlink(path)) << names[i];
            // What root wrote is a file of its own, not another name of the target.
            if (kind == Kind::kHardLinks && names[i].rfind("krv/log/", 0) != 0) {
                struct stat written {};
                struct stat target {};
                ASSERT_EQ(::lstat(path.c_str(), &written), 0) << names[i];
                ASSERT_EQ(::stat(targets[i].c_str(), &target), 0) << names[i];
                EXPECT_NE(written.st_ino, target.st_ino) << names[i];
                EXPECT_EQ(written.st_nlink, 1u) << names[i];
            }
        }
        struct stat lock {};
        ASSERT_EQ(::lstat((tree + "/run-httpd.lock").c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 07777, 0600u);
        for (const char* folder : {"/krv/log", "/krv/weblog"}) {
            struct stat st {};
            ASSERT_EQ(::lstat((tree + folder).c_str(), &st), 0) << folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
            EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
            EXPECT_EQ(st.st_uid, uid) << folder;
        }
        if (!linkedFolders) {
            EXPECT_EQ(ReadFile(earlierLog), "earlier\n");
        }
    }
}

// The banner's audit-file line offers more detail only where there is more to have.
TEST(RunHttpd, TheBannerOffersMoreDetailOnlyBelowTheHighestDebugLevel) {
    Checkout checkout(0755);
    struct Row {
        const char* level;
        bool offersLevel1;
        bool offersLevel2;
    };
    for (const Row& row : {Row{"", true, false}, Row{"1", false, true}, Row{"2", false, false}}) {
        SCOPED_TRACE(row.level);
        const int port = krvtest::FreeLoopbackPort();
        ASSERT_GT(port, 0);
        Start start(checkout.Script(), {kBuildDir, std::to_string(port)}, {std::string("QZ_DEBUG_LEVEL=") + row.level});
        ASSERT_FALSE(WaitUntilServing(start).empty()) << start.Output();
        const std::string audit = start.BannerValue("audit file:");
        EXPECT_EQ(audit.find("QZ_DEBUG_LEVEL=1 make run") != std::string::npos, row.offersLevel1) << audit;
        EXPECT_EQ(audit.find("QZ_DEBUG_LEVEL=2 make run") != std::string::npos, row.offersLevel2) << audit;
        start.Interrupt();
        EXPECT_EQ(start.Wait(60s), 0) << start.Output();
    }
}

// Run as root, a checkout under a folder that a user other than root can write is not used
// in place (that user could swap in a configuration of its own between root's checks and
// httpd's start): its tree goes to /var/lib/kervale, and the banner says why. A sticky folder
// lets no user move what is not its own, so the checkout under it is used in place.
TEST(RunHttpd, AsRootACheckoutUnderAFolderOthersCanWriteIsNotUsedInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root's start moves the tree for a folder others can write";
    struct Row {
        mode_t parentMode;
        bool inPlace;
    };
    for (const Row& row : {Row{0777, false}, Row{0775, false}, Row{01777, true}}) {
        SCOPED_TRACE(std::to_string(row.parentMode));
        Checkout checkout(row.parentMode);
        const int port = krvtest::FreeLoopbackPort();
        ASSERT_GT(port, 0);
        Start start(checkout.Script(), {kBuildDir, std::to_string(port)});
        const std::string tree = WaitUntilServing(start);
        ASSERT_FALSE(tree.empty()) << start.Output();
        const bool because = start.Output().find("(a user other than root can write " + checkout.Path() +
                                                 " or a folder above it)") != std::string::npos;
        if (row.inPlace) {
            EXPECT_EQ(tree, checkout.Path() + "/run") << start.Output();
            EXPECT_FALSE(because) << start.Output();
        } else {
            EXPECT_EQ(tree, checkout.OutsideTree()) << start.Output();
            EXPECT_TRUE(because) << start.Output();
        }
        start.Interrupt();
        EXPECT_EQ(start.Wait(60s), 0) << start.Output();
    }
}

// A program of the run user's, started in a process group of its own and ended with the test:
// a bash script given the arguments `args`, which writes "ready" on its standard output once
// it holds what it is to hold.
class RunUserProgram {
public:
    RunUserProgram(const std::string& script, const std::vector<std::string>& args)
        : child_(Options(script, args, dir_ / "output")) {}

    bool WaitUntilReady() {
        for (int i = 0; i < 600; ++i) {
            if (ReadFile(dir_ / "output").find("ready") != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    static krvtest::ChildProcess::Options Options(const std::string& script, const std::vector<std::string>& args,
                                                  const std::string& output) {
        krvtest::ChildProcess::Options options;
        // setpriv runs the script in its own process, which the child's end kills.
        options.args = {
            "/usr/bin/setpriv", "--reuid=www-data", "--regid=www-data", "--clear-groups", "/bin/bash", "-c", script,
            "run-user"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.outputPath = output;
        return options;
    }

    TempDir dir_;
    krvtest::ChildProcess child_;
};

// Run as root, in an earlier tree of root's: what another user holds in it does not stop the
// start. A lock file that others could open (0644, as earlier starts made it), held by the run
// user, is no running start: it is made anew, root's alone. A folder of the run user's in
// root's part whose owner keeps adding to it by its path is moved out of its reach and
// removed. A folder that still cannot be removed (here a file in it that may not be deleted)
// stops the start with a message that names the folder and its owner.
TEST(RunHttpd, AsRootWhatAnotherUserHoldsInAnEarlierTreeIsNotTakenForAStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root's start meets the run user's files";
    const passwd* runUser = ::getpwnam("www-data");
    ASSERT_NE(runUser, nullptr);
    enum class Held {
        kLock,
        kFolderAddedTo,
        kFolderThatStays
    };
    struct Row {
        Held held;
        const char* name;
    };
    for (const Row& row :
         {Row{Held::kLock, "a lock others could open"}, Row{Held::kFolderAddedTo, "a folder its owner adds to"},
          Row{Held::kFolderThatStays, "a folder that cannot be removed"}}) {
        SCOPED_TRACE(row.name);
        Checkout checkout(0755);
        const std::string tree = checkout.Path() + "/run";
        fs::create_directories(tree + "/htdocs");
        const std::string lock = tree + "/run-httpd.lock";
        krvtest::WriteFile(lock, "");
        ::chmod(lock.c_str(), 0644);
        struct stat lockBefore {};
        ASSERT_EQ(::stat(lock.c_str(), &lockBefore), 0);
        const std::string folder = tree + "/htdocs/" + (row.held == Held::kFolderThatStays ? "stays" : "busy");
        const std::string heldFile = folder + "/held";
        std::unique_ptr<RunUserProgram> holder;
        if (row.held == Held::kLock) {
            holder = std::make_unique<RunUserProgram>("exec 7<\"$1\" && flock -n 7 && echo ready && exec sleep 300",
                                                      std::vector<std::string>{lock});
        } else {
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), runUser->pw_uid, runUser->pw_gid), 0);
            if (row.held == Held::kFolderAddedTo) {
                // Bounded in count and time; it ends when the folder is gone from its path.
                holder = std::make_unique<RunUserProgram>(
                    "echo ready; end=$((SECONDS + 120)); for ((n = 0; n < 300000 && SECONDS < end; ++n)); do"
                    " [ -d \"$1\" ] || exit 0; : >\"$1/f$n\" 2>/dev/null; done",
                    std::vector<std::string>{folder});
            } else {
                krvtest::WriteFile(heldFile, "held\n");
                ASSERT_EQ(krvtest::RunProgram({"/usr/bin/chattr", "+i", heldFile}).first, 0);
            }
        }
        if (holder) {
            ASSERT_TRUE(holder->WaitUntilReady());
        }

        const int port = krvtest::FreeLoopbackPort();
        ASSERT_GT(port, 0);
        Start start(checkout.Script(), {kBuildDir, std::to_string(port)});
        if (row.held == Held::kFolderThatStays) {
            EXPECT_EQ(start.Wait(60s), 1) << start.Output();
            EXPECT_NE(start.Output().find("the folder " + folder + " of www-data"), std::string::npos)
                << start.Output();
            // The file may not be deleted wherever the start left it: let it be, for the clean-up.
            krvtest::RunProgram({"/bin/sh", "-c", "find \"$1\" -name held -exec chattr -i {} +", "sh", tree});
            continue;
        }
        EXPECT_EQ(WaitUntilServing(start), tree) << start.Output();
        EXPECT_FALSE(start.BannerValue("made safe:").empty()) << start.Output();
        start.Interrupt();
        EXPECT_EQ(start.Wait(60s), 0) << start.Output();
        struct stat lockAfter {};
        ASSERT_EQ(::stat(lock.c_str(), &lockAfter), 0);
        EXPECT_EQ(lockAfter.st_mode & 07777, 0600u);
        if (row.held == Held::kLock) {
            EXPECT_NE(lockAfter.st_ino, lockBefore.st_ino);
            EXPECT_NE(start.BannerValue("made safe:").find("run-httpd.lock made anew"), std::string::npos)
                << start.Output();
        } else {
            std::error_code ignored;
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder, ignored))) << folder;
        }
    }
}

// The children's user can put a FIFO at the audit file's name in its log folder: a start that
// fails (here httpd refuses its configuration) names the cause and shows this start's messages
// without reading it, and ends. httpd is replaced by a stand-in that refuses any configuration.
TEST(RunHttpd, AFailedStartEndsWithAFifoAtTheAuditFile) {
    Checkout checkout(0700);
    const int port = krvtest::FreeLoopbackPort();
    ASSERT_GT(port, 0);
    std::string tree;
    {
        Start first(checkout.Script(), {kBuildDir, std::to_string(port)});
        tree = WaitUntilServing(first);
        ASSERT_FALSE(tree.empty()) << first.Output();
        first.Interrupt();
        ASSERT_EQ(first.Wait(60s), 0) << first.Output();
    }
    const std::string audit = tree + "/krv/log/krv.audit";
    ASSERT_EQ(::unlink(audit.c_str()), 0);
    ASSERT_EQ(::mkfifo(audit.c_str(), 0666), 0);
    struct stat folder {};
    ASSERT_EQ(::stat((tree + "/krv/log").c_str(), &folder), 0);
    ASSERT_EQ(::chown(audit.c_str(), folder.st_uid, folder.st_gid), 0);

    TempDir bin;
    krvtest::WriteFile(bin / "apache2",
                       "#!/bin/sh\necho 'AH00526: Syntax error on line 1 of the stand-in' >&2\nexit 1\n");
    ASSERT_EQ(::chmod((bin / "apache2").c_str(), 0755), 0);
    const std::string path = ::getenv("PATH") != nullptr ? ::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.Path() + ":" + path).c_str(), 1);
    Start start(checkout.Script(), {kBuildDir, std::to_string(port)});
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(start.Wait(60s), 1) << "-1: the start still runs\n" << start.Output();
    EXPECT_NE(start.Output().find("httpd refused its configuration"), std::string::npos) << start.Output();
    EXPECT_NE(start.Output().find("Syntax error on line 1 of the stand-in"), std::string::npos) << start.Output();
    struct stat st {};
    EXPECT_TRUE(::lstat(audit.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

#endif

}  // namespace
