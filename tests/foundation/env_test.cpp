// The environment: where the root, the configuration file and the debug level come from,
// and how the configuration singleton behaves when loading fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Registry.h"
#include "TempDir.h"
#include "vrxEnv.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

using platform::Registry;
using platform::RegistryValue;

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
    EXPECT_EQ(Marker(), "created");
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
