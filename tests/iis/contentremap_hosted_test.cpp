// Content-file remapping in the hosted model: the web root comes from the first notification
// whose physical path ends with its URL, and every URL is flattened onto it by its last
// component (a ".gif" by the content file); names that would leave the root are not.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ConfiguredRoot.h"
#include "RemapURLInto.h"
#include "Thrown.h"
#include "vrxiisfilter.h"
#include "whException.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[logserver]\nhostedmodel = true\ncontentfilename = /qz_krv.gif\n"));

class HostedRemap : public ::testing::Test {
protected:
    void SetUp() override { vrxiisfilter::ResetWebRootForTesting(); }
    void TearDown() override { vrxiisfilter::ResetWebRootForTesting(); }
};

TEST_F(HostedRemap, EveryUrlIsFlattenedOntoTheWebRoot) {
    EXPECT_EQ(krvtest::RemapURLInto("/krv.gif", "C:\\inetpub\\wwwroot\\krv.gif"), "C:\\inetpub\\wwwroot\\qz_krv.gif");
    EXPECT_EQ(vrxiisfilter::GetWebRootLength(), 19u);
    EXPECT_EQ(vrxiisfilter::GetWebRoot("/other", "X:\\other"), "C:\\inetpub\\wwwroot\\");
    struct Case {
        const char* url;
        const char* path;
        const char* remapped;
    };
    const Case cases[] = {
        {"/KRV123/krv.gif", "C:\\inetpub\\wwwroot\\KRV123\\krv.gif", "C:\\inetpub\\wwwroot\\qz_krv.gif"},
        {"/KRV123/page.htm", "C:\\inetpub\\wwwroot\\KRV123\\page.htm", "C:\\inetpub\\wwwroot\\page.htm"},
        {"/KRV123/dir/", "C:\\inetpub\\wwwroot\\KRV123\\dir\\", "C:\\inetpub\\wwwroot\\dir/"},
        // Names that would leave the root, or name no plain file in it, keep their path.
        {"/KRV123/..", "C:\\inetpub\\wwwroot\\KRV123\\..", "C:\\inetpub\\wwwroot\\KRV123\\.."},
        {"/a/..\\", "C:\\inetpub\\wwwroot\\a\\..\\", "C:\\inetpub\\wwwroot\\a\\..\\"},
        {"/KRV123/c:x", "C:\\inetpub\\wwwroot\\KRV123\\c:x", "C:\\inetpub\\wwwroot\\KRV123\\c:x"},
        {"/KRV123/a\x01.htm", "C:\\inetpub\\wwwroot\\KRV123\\a\x01.htm", "C:\\inetpub\\wwwroot\\KRV123\\a\x01.htm"},
    };
    for (const Case& c : cases) EXPECT_EQ(krvtest::RemapURLInto(c.url, c.path), c.remapped) << c.url;
}

TEST_F(HostedRemap, TheNameMustFitTheBufferAfterTheRoot) {
    krvtest::RemapURLInto("/krv.gif", "C:\\inetpub\\wwwroot\\krv.gif");
    // 19 + 11 = 30 bytes leave no room for the terminator; 19 + 10 fits.
    EXPECT_EQ(krvtest::RemapURLInto("/K/abcdef.htm", "C:\\inetpub\\wwwroot\\K\\a", 30),
              "C:\\inetpub\\wwwroot\\abcdef.htm");
    std::vector<char> buffer(30, '\0');
    std::strcpy(buffer.data(), "C:\\inetpub\\wwwroot\\K\\a");
    isapi::HTTP_FILTER_URL_MAP map{"/K/abcdefg.htm", buffer.data(), 30};
    EXPECT_EQ(krvtest::Thrown([&] { vrxiisfilter::RemapURL(&map); }).GetMessage(),
              "Not enough memory to remap the URL.");
    EXPECT_STREQ(buffer.data(), "C:\\inetpub\\wwwroot\\K\\a");
}

TEST_F(HostedRemap, TheWebRootWaitsForAPathThatEndsWithItsUrl) {
    // A path that does not end with the URL (a virtual directory elsewhere, a shorter path)
    // says nothing about the root: no root yet, and a ".gif" gets the content file beside it.
    EXPECT_EQ(krvtest::RemapURLInto("/krv.gif", "E:\\elsewhere\\tracker.gif"), "E:\\elsewhere\\qz_krv.gif");
    EXPECT_EQ(krvtest::RemapURLInto("/a/very/long/url/krv.gif", "C:\\krv.gif"), "C:\\qz_krv.gif");
    EXPECT_EQ(krvtest::RemapURLInto("/page.htm", "C:\\x\\other.htm"), "C:\\x\\other.htm");
    EXPECT_EQ(vrxiisfilter::GetWebRootLength(), 0u);
    // Letter case and the separators may differ.
    EXPECT_EQ(krvtest::RemapURLInto("/Sub/KRV.gif", "D:\\Web\\sub\\krv.GIF"), "D:\\Web\\qz_krv.gif");
    EXPECT_EQ(vrxiisfilter::GetWebRoot(nullptr, nullptr), "D:\\Web\\");
}

TEST_F(HostedRemap, ThreadsRacingForTheWebRootAllSeeTheSameOne) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i) {
                if (krvtest::RemapURLInto("/KRV1/krv.gif", "C:\\root\\KRV1\\krv.gif") != "C:\\root\\qz_krv.gif")
                    ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
