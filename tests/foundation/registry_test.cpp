// The registry key store: values by key and name, the file it keeps, and damaged input.
#include "Registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TempDir.h"

namespace {

using platform::Registry;
using platform::RegistryValue;

// Fixture giving each test a fresh temporary directory, with the registry store placed as a file
// named "registry" inside it.
class RegistryTest : public ::testing::Test {
protected:
    // SetStorePath is static and applies to the whole process, so every test points it back at its
    // own file here. This also undoes the path change made in UnwritableStoreFailsWrites.
    void SetUp() override { Registry::SetStorePath(store_); }
    krvtest::TempDir dir_;
    // Built from dir_, so dir_ must stay declared above it. Members are constructed in declaration
    // order.
    std::string store_ = dir_ / "registry";
};

// Reading from a store that was never written fails, and the read does not create the file.
TEST_F(RegistryTest, MissingStoreIsEmpty) {
    std::string out;
    EXPECT_FALSE(Registry::ReadString(Registry::kProductKey, "QZ_ROOT", out));
    EXPECT_FALSE(Registry::KeyExists(Registry::kProductKey));
    EXPECT_FALSE(krvtest::FileExists(store_));
}

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
    const std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\KRV";
    ASSERT_TRUE(
        Registry::WriteValue(key, "EventMessageFile", RegistryValue::MakeExpandString("/opt/k/bin/x \"q\" \\ end")));
    ASSERT_TRUE(Registry::WriteValue(key, "CategoryCount", RegistryValue::MakeNumber(10)));
    ASSERT_TRUE(Registry::WriteValue(key, "TypesSupported", RegistryValue::MakeNumber(7)));
    ASSERT_TRUE(Registry::WriteValue(key + "\\..", "Sources", RegistryValue::MakeMultiString({"Other", "KRV"})));
    // The embedded newline checks that a value cannot split a line of the file.
    ASSERT_TRUE(Registry::WriteValue(Registry::kProductKey, "QZ_ROOT", RegistryValue::MakeString("/opt/kervale\nx")));

    RegistryValue v;
    ASSERT_TRUE(Registry::ReadValue(key, "eventmessagefile", v));  // names match in any case
    EXPECT_EQ(v.type, RegistryValue::Type::ExpandString);
    EXPECT_EQ(v.text, "/opt/k/bin/x \"q\" \\ end");
    ASSERT_TRUE(Registry::ReadValue(key, "CategoryCount", v));
    EXPECT_EQ(v.type, RegistryValue::Type::Number);
    EXPECT_EQ(v.number, 10u);
    ASSERT_TRUE(Registry::ReadValue(key + "\\..", "Sources", v));
    EXPECT_EQ(v.list, (std::vector<std::string>{"Other", "KRV"}));
    std::string text;
    // Lower case, forward slashes and a trailing separator still reach the key that kProductKey
    // names. Key paths are matched in that looser form.
    ASSERT_TRUE(Registry::ReadString("hkey_local_machine/software/calderwyn corporation/kervale/", "QZ_ROOT", text));
    EXPECT_EQ(text, "/opt/kervale\nx");
    EXPECT_FALSE(Registry::ReadString(key + "\\..", "Sources", text));  // a list is no text

    // Replacing a value keeps one entry.
    ASSERT_TRUE(Registry::WriteValue(key, "categorycount", RegistryValue::MakeNumber(11)));
    ASSERT_TRUE(Registry::ReadValue(key, "CategoryCount", v));
    EXPECT_EQ(v.number, 11u);
    // After a successful write, no ".new" file is left beside the store.
    EXPECT_FALSE(krvtest::FileExists(store_ + ".new"));
}

// Deleting a value a second time reports false. The key stays after its only value is gone.
// DeleteKey removes keys below it but not keys that merely share its text as a prefix.
TEST_F(RegistryTest, DeleteValueAndKeyWithSubkeys) {
    ASSERT_TRUE(Registry::WriteValue("HKEY_LOCAL_MACHINE\\A", "x", RegistryValue::MakeString("1")));
    ASSERT_TRUE(Registry::WriteValue("HKEY_LOCAL_MACHINE\\A\\B", "y", RegistryValue::MakeString("2")));
    ASSERT_TRUE(Registry::WriteValue("HKEY_LOCAL_MACHINE\\AB", "z", RegistryValue::MakeString("3")));
    EXPECT_TRUE(Registry::DeleteValue("HKEY_LOCAL_MACHINE\\A", "x"));
    EXPECT_FALSE(Registry::DeleteValue("HKEY_LOCAL_MACHINE\\A", "x"));
    EXPECT_TRUE(Registry::KeyExists("HKEY_LOCAL_MACHINE\\A"));
    EXPECT_TRUE(Registry::DeleteKey("HKEY_LOCAL_MACHINE\\A"));
    EXPECT_FALSE(Registry::KeyExists("HKEY_LOCAL_MACHINE\\A\\B"));
    EXPECT_TRUE(Registry::KeyExists("HKEY_LOCAL_MACHINE\\AB"));  // a sibling, not a subkey
}

// A hand-edited file with a comment, a section header, quoted strings and "number:" values. A line
// with no closing quote, a number too big for 32 bits, and a line without "=" are dropped. Lines
// after them are still read, and ReadString returns the number 5 as the text "5".
TEST_F(RegistryTest, HandWrittenStoreWithDamagedLines) {
    krvtest::WriteFile(store_,
                       "# written by an administrator\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calderwyn Corporation\\Kervale]\n"
                       "QZ_ROOT = \"/srv/krv\"\n"
                       "broken = \"no end quote\n"
                       "n = number:99999999999\n"
                       "junk line\n"
                       "QZ_DEBUG_LEVEL = number:5\n"
                       "[\n"
                       "orphan = \"x\"\n");
    std::string out;
    ASSERT_TRUE(Registry::ReadString(Registry::kProductKey, "QZ_ROOT", out));
    EXPECT_EQ(out, "/srv/krv");
    EXPECT_FALSE(Registry::ReadString(Registry::kProductKey, "broken", out));
    EXPECT_FALSE(Registry::ReadString(Registry::kProductKey, "n", out));
    ASSERT_TRUE(Registry::ReadString(Registry::kProductKey, "QZ_DEBUG_LEVEL", out));
    EXPECT_EQ(out, "5");
}

// A "=" or a newline in a value name, brackets in a key, and an empty name are refused before
// anything is written.
TEST_F(RegistryTest, RefusesNamesThatWouldBreakTheFile) {
    EXPECT_FALSE(Registry::WriteValue(Registry::kProductKey, "a=b", RegistryValue::MakeString("x")));
    EXPECT_FALSE(Registry::WriteValue(Registry::kProductKey, "a\nb", RegistryValue::MakeString("x")));
    EXPECT_FALSE(Registry::WriteValue("HKEY_LOCAL_MACHINE\\[x]", "a", RegistryValue::MakeString("x")));
    EXPECT_FALSE(Registry::WriteValue(Registry::kProductKey, "", RegistryValue::MakeString("x")));
}

// The directory does not exist, so the write fails and nothing can be read back.
TEST_F(RegistryTest, UnwritableStoreFailsWrites) {
    Registry::SetStorePath(dir_ / "no/such/dir/registry");
    EXPECT_FALSE(Registry::WriteValue(Registry::kProductKey, "a", RegistryValue::MakeString("x")));
    std::string out;
    EXPECT_FALSE(Registry::ReadString(Registry::kProductKey, "a", out));
}

// Two processes writing values of their own into one key at the same time: every value of
// both reaches the store, and an unchanged value does not rewrite it.
TEST_F(RegistryTest, WritersInTwoProcessesLoseNoUpdate) {
    constexpr int kValues = 150;
    const std::string key = std::string(Registry::kProductKey) + "\\Sites";
    // The key is created before fork, so both processes start from a file that already holds it.
    ASSERT_TRUE(Registry::CreateKey(key));
    const auto writeAll = [&](const std::string& prefix) {
        bool ok = true;
        for (int i = 0; i < kValues; ++i) {
            // The write comes before "&& ok" so that every value is still written after one fails.
            ok = Registry::WriteValue(key, prefix + std::to_string(i), RegistryValue::MakeNumber(i)) && ok;
        }
        return ok;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running the atexit handlers or flushing the stdio buffers it
    // inherited from the test process.
    if (child == 0) ::_exit(writeAll("child") ? 0 : 1);
    EXPECT_TRUE(writeAll("parent"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int missing = 0;
    for (const char* prefix : {"child", "parent"}) {
        for (int i = 0; i < kValues; ++i) {
            RegistryValue v;
            // A value counts as missing if it is absent or holds a number other than its index.
            if (!Registry::ReadValue(key, prefix + std::to_string(i), v) || v.number != static_cast<std::uint32_t>(i)) {
                ++missing;
            }
        }
    }
    EXPECT_EQ(missing, 0);

    // Writing parent7 again with its current value 7 must leave the file alone. A rewrite through
    // a replacement file would give the path a new inode.
    struct stat before {};
    ASSERT_EQ(::stat(store_.c_str(), &before), 0);
    EXPECT_TRUE(Registry::WriteValue(key, "parent7", RegistryValue::MakeNumber(7)));
    struct stat after {};
    ASSERT_EQ(::stat(store_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
}

}  // namespace
