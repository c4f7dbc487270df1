// The environment: where the root, the configuration file and the debug level come from,
// and how the configuration singleton behaves when loading fails.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Registry.h"
#include "TempDir.h"
#include "vrxEnv.h"
#include "vrxLogServerSettings.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

using platform::Registry;
using platform::RegistryValue;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A configuration file that nobody can open, root included (the suites run as root, who reads
// any file whatever its mode), for a cause that may pass, so that the start-up tries it again: a
// file stands where its folder should be. (A socket in its place is no such cause: the open
// refuses it at once, as anything but a regular file.)
class UnopenableFile {
public:
    explicit UnopenableFile(const std::string& path) : folder_(std::filesystem::path(path).parent_path()) {
        std::filesystem::create_directories(std::filesystem::path(folder_).parent_path());
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        krvtest::WriteFile(folder_, "not a folder");
        bound_ = krvtest::FileExists(folder_);
    }
    ~UnopenableFile() { ::unlink(folder_.c_str()); }
    UnopenableFile(const UnopenableFile&) = delete;
    UnopenableFile& operator=(const UnopenableFile&) = delete;
    bool Bound() const { return bound_; }

private:
    std::string folder_;
    bool bound_ = false;
};

// The number the load threw, or 0 when it loaded.
int LoadFailure() {
    try {
        vrxEnv::Instance();
        return 0;
    } catch (const whException& e) {
        return e.GetMessageNumber();
    }
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string ThisUser() {
    const passwd* entry = ::getpwuid(::geteuid());
    return std::string(entry != nullptr ? entry->pw_name : "") + " (uid " + std::to_string(::geteuid()) + ")";
}

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"QZ_ROOT", "QZ_CFGFILE", "QZ_DEBUG_LEVEL"}) ::unsetenv(name);
        Registry::SetStorePath(dir_ / "registry");
        vrxEnv::ResetForTesting();
    }
    void TearDown() override {
        for (const char* name : {"QZ_ROOT", "QZ_CFGFILE", "QZ_DEBUG_LEVEL"}) ::unsetenv(name);
        vrxEnv::ResetForTesting();
    }
    void SetRegistry(const char* name, const std::string& value) {
        ASSERT_TRUE(Registry::WriteValue(Registry::kProductKey, name, RegistryValue::MakeString(value)));
    }
    // A root with a configuration file "cfg/<file>" holding [s] k = <marker>.
    std::string MakeRoot(const std::string& name, const std::string& marker, const std::string& file = "krv.cfg") {
        const std::string root = dir_ / name;
        krvtest::WriteFile(root + "/cfg/" + file, "[s]\nk = " + marker + "\n");
        return root;
    }
    std::string Marker() {
        std::string out;
        vrxEnv::Instance().GetString(out, "k", "<absent>", "s");
        return out;
    }
    krvtest::TempDir dir_;
};

TEST_F(EnvTest, EnvironmentWinsOverRegistry) {
    const std::string envRoot = MakeRoot("env", "from-env");
    SetRegistry("QZ_ROOT", MakeRoot("reg", "from-registry"));
    ::setenv("QZ_ROOT", envRoot.c_str(), 1);
    EXPECT_STREQ(vrxEnv::GetRoot(), envRoot.c_str());
    EXPECT_EQ(vrxEnv::GetConfigFilePath(), envRoot + "/cfg/krv.cfg");
    EXPECT_EQ(Marker(), "from-env");
    EXPECT_TRUE(vrxEnv::Instance().IsLoaded());
}

TEST_F(EnvTest, EmptyVariableWinsAndRegistryIsNotRead) {
    SetRegistry("QZ_ROOT", "/somewhere/else");
    ::setenv("QZ_ROOT", "", 1);
    EXPECT_STREQ(vrxEnv::GetRoot(), "");
    EXPECT_EQ(vrxEnv::GetConfigFilePath(), "/cfg/krv.cfg");
}

TEST_F(EnvTest, RegistryIsReadWhenVariableIsUnset) {
    const std::string root = MakeRoot("reg", "from-registry", "other.cfg");
    SetRegistry("QZ_ROOT", root + "/");
    SetRegistry("QZ_CFGFILE", "other.cfg");
    SetRegistry("QZ_DEBUG_LEVEL", "4");
    EXPECT_EQ(vrxEnv::GetConfigFilePath(), root + "/cfg/other.cfg");  // one separator only
    EXPECT_EQ(Marker(), "from-registry");
    EXPECT_STREQ(vrxEnv::GetDebugLevelText(), "4");
}

// A root written with "\\" separators names the same folder for the configuration file and
// for the paths expanded from the root.
TEST_F(EnvTest, RootWithBackslashesIsNormalisedOnce) {
    const std::string root = MakeRoot("back", "found");
    ::setenv("QZ_ROOT", (root + "\\").c_str(), 1);
    EXPECT_EQ(vrxEnv::GetConfigFilePath(), root + "/cfg/krv.cfg");
    EXPECT_EQ(Marker(), "found");
    EXPECT_EQ(vrxUtility::ExpandRootPath("%qz_root%\\weblog"), root + "/weblog");
    EXPECT_STREQ(vrxEnv::GetRoot(), (root + "/").c_str());
}

TEST_F(EnvTest, DefaultsWhenSetNowhere) {
    EXPECT_STREQ(vrxEnv::GetConfigFileName(), "krv.cfg");
    EXPECT_STREQ(vrxEnv::GetDebugLevelText(), "");
    EXPECT_FALSE(vrxEnv::LocksEnabled());
    // Read once per process: a later change is not seen.
    ::setenv("QZ_CFGFILE", "late.cfg", 1);
    EXPECT_STREQ(vrxEnv::GetConfigFileName(), "krv.cfg");
}

TEST_F(EnvTest, VariableNamesConfigurationFile) {
    const std::string root = MakeRoot("r", "named", "site.cfg");
    ::setenv("QZ_ROOT", root.c_str(), 1);
    ::setenv("QZ_CFGFILE", "site.cfg", 1);
    EXPECT_EQ(Marker(), "named");
}

TEST_F(EnvTest, RootSetNowhereGives1012AndIsLookedUpAgain) {
    ::testing::internal::CaptureStderr();
    try {
        vrxEnv::Instance();
        ADD_FAILURE() << "expected 1012";
    } catch (const whException& e) {
        EXPECT_EQ(e.GetMessageNumber(), 1012);
        EXPECT_EQ(e.GetMessage(), "The environment variable (QZ_ROOT) is not set.");
        EXPECT_EQ(e.GetClassName(), "vrxEnv");
        EXPECT_EQ(e.GetMethodName(), "GetRoot()");
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("QZ_ROOT"), std::string::npos) << err;

    const std::string root = MakeRoot("later", "found");
    ::setenv("QZ_ROOT", root.c_str(), 1);
    vrxEnv::MakeRetryDueForTesting();  // the next attempt comes a second after a failure
    EXPECT_EQ(Marker(), "found");
}

TEST_F(EnvTest, MissingFileGives1011WithPathAndLaterCallRetries) {
    const std::string root = dir_ / "root";
    ::setenv("QZ_ROOT", root.c_str(), 1);
    const std::string path = root + "/cfg/krv.cfg";
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            vrxEnv::Instance();
            ADD_FAILURE() << "expected 1011";
        } catch (const whException& e) {
            EXPECT_EQ(e.GetMessageNumber(), 1011);
            EXPECT_EQ(e.GetMessage(),
                      "Failed to load the required configuration file: " + path + " (No such file or directory)");
            EXPECT_EQ(e.GetMethodName(), "Load()");
        }
    }
    krvtest::WriteFile(path, "[s]\nk = created\n");
    vrxEnv::MakeRetryDueForTesting();  // the next attempt comes a second after a failure
    EXPECT_EQ(Marker(), "created");
}

// The load's failure names the path with the reason of the open that failed, whatever stands
// in the file's place.
TEST_F(EnvTest, TheFailureGivesTheReasonOfTheFailedOpen) {
    const std::string root = dir_ / "root";
    ::setenv("QZ_ROOT", root.c_str(), 1);
    const std::string path = root + "/cfg/krv.cfg";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"missing", [] {}, "No such file or directory"},
        {"a folder", [&] { std::filesystem::create_directories(path); }, "Is a directory"},
        {"a file in the folder's place",
         [&] {
             std::filesystem::remove_all(root);
             krvtest::WriteFile(root + "/cfg", "x");
         },
         "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vrxEnv::ResetForTesting();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(LoadFailure(), 1011);  // the start-up's: a missing file is not waited for
        c.make();
        vrxEnv::MakeRetryDueForTesting();
        std::string message;
        try {
            vrxEnv::Instance();
        } catch (const whException& e) {
            message = e.GetMessage();
        }
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(message, "Failed to load the required configuration file: " + path + " (" + c.reason + ")");
    }
}

// The three attempts and their waits belong to the process's start-up. After it, a file that
// cannot be read is tried once, without waiting, at most once a second; in between, every call
// fails at once, even when the file has become readable. The reason and the user the process
// runs as are said once.
TEST_F(EnvTest, AnUnreadableFileWaitsOnlyAtStartUpAndIsThenTriedAtMostOnceASecond) {
    const std::string root = dir_ / "root";
    ::setenv("QZ_ROOT", root.c_str(), 1);
    const std::string path = root + "/cfg/krv.cfg";
    auto unopenable = std::make_unique<UnopenableFile>(path);
    ASSERT_TRUE(unopenable->Bound());
    ::testing::internal::CaptureStderr();

    Clock::time_point start = Clock::now();
    EXPECT_EQ(LoadFailure(), 1011);
    EXPECT_GE(MsSince(start), 1900) << "the start-up makes three attempts, a second apart";
    Clock::time_point failed = Clock::now();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Not due yet: no attempt, the same failure at once.
        start = Clock::now();
        for (int i = 0; i < 20; ++i) EXPECT_EQ(LoadFailure(), 1011);
        EXPECT_LT(MsSince(start), 250);
        // Due: one attempt, no wait.
        std::this_thread::sleep_until(failed + milliseconds(1050));
        start = Clock::now();
        EXPECT_EQ(LoadFailure(), 1011);
        EXPECT_LT(MsSince(start), 500) << "a retry must not wait between attempts";
        failed = Clock::now();
    }
    // Said once: the failure with the path and the system's reason, then who cannot read it;
    // neither repeats the other.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "Failed to load the required configuration file: " + path + " (Not a directory)"), 1u) << err;
    EXPECT_EQ(Count(err, "The process (pid " + std::to_string(::getpid()) + ") runs as user " + ThisUser() +
                             ", who needs read access to the configuration file."),
              1u)
        << err;
    EXPECT_EQ(Count(err, path), 1u) << err;
    EXPECT_EQ(Count(err, "Not a directory"), 1u) << err;
    EXPECT_LT(err.find("Failed to load"), err.find("The process (pid ")) << err;

    // Readable again: the calls within the second still fail, the first one after it loads.
    unopenable.reset();
    krvtest::WriteFile(path, "[s]\nk = readable\n");
    EXPECT_EQ(LoadFailure(), 1011);
    std::this_thread::sleep_until(failed + milliseconds(1050));
    EXPECT_EQ(Marker(), "readable");
}

// Requests on many threads while the file cannot be read: none waits for another's attempt,
// and each setting's getter fails at once.
TEST_F(EnvTest, ManyThreadsMeetingAnUnreadableFileNeverWait) {
    const std::string root = dir_ / "root";
    ::setenv("QZ_ROOT", root.c_str(), 1);
    UnopenableFile unopenable(root + "/cfg/krv.cfg");
    ASSERT_TRUE(unopenable.Bound());
    vrxLogServerSettings::ResetForTesting();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LoadFailure(), 1011);  // the start-up, with its waits

    std::atomic<long long> longest{0};
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    const Clock::time_point end = Clock::now() + milliseconds(2500);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (Clock::now() < end) {
                const Clock::time_point start = Clock::now();
                try {
                    vrxLogServerSettings::GetLoggingFileName();
                    ++loaded;
                } catch (const whException&) {
                }
                const long long took = MsSince(start);
                long long seen = longest.load();
                while (took > seen && !longest.compare_exchange_weak(seen, took)) {
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded.load(), 0);
    EXPECT_LT(longest.load(), 500) << "a getter waited for a configuration retry";
}

TEST_F(EnvTest, OverlongValues) {
    const std::string longValue(5000, 'x');
    ::setenv("QZ_DEBUG_LEVEL", longValue.c_str(), 1);
    char buffer[4096];
    ASSERT_TRUE(vrxEnv::GetSetting("QZ_DEBUG_LEVEL", buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), std::string(4095, 'x'));

    // A registry value that does not fit counts as absent.
    SetRegistry("QZ_CFGFILE", longValue);
    EXPECT_FALSE(vrxEnv::GetSetting("QZ_CFGFILE", buffer, sizeof buffer));
    SetRegistry("QZ_CFGFILE", "short.cfg");
    char small[6];
    EXPECT_FALSE(vrxEnv::GetSetting("QZ_CFGFILE", small, sizeof small));
    EXPECT_TRUE(vrxEnv::GetSetting("QZ_CFGFILE", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "short.cfg");
}

TEST_F(EnvTest, RegistryNumberReadsAsText) {
    ASSERT_TRUE(Registry::WriteValue(Registry::kProductKey, "QZ_DEBUG_LEVEL", RegistryValue::MakeNumber(3)));
    EXPECT_STREQ(vrxEnv::GetDebugLevelText(), "3");
}

TEST_F(EnvTest, ConcurrentFirstUseLoadsOneObject) {
    ::setenv("QZ_ROOT", MakeRoot("c", "shared").c_str(), 1);
    std::vector<std::thread> threads;
    std::vector<vrxEnv*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &vrxEnv::Instance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(Marker(), "shared");
}

}  // namespace
