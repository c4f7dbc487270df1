// Content-file remapping outside the hosted model: a ".gif" URL's physical path gets the
// content file beside it, every other URL keeps its path, and the errors of a path that is
// too small or holds no backslash leave it unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ConfiguredRoot.h"
#include "RemapURLInto.h"
#include "Thrown.h"
#include "vrxiisfilter.h"
#include "whException.h"

namespace {

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot("[logserver]\n"));

TEST(ContentRemap, GifUrlsGetTheContentFileBesideThem) {
    struct Case {
        const char* url;
        const char* path;
        const char* remapped;
    };
    const Case cases[] = {
        {"/krv.gif", "C:\\inetpub\\wwwroot\\krv.gif", "C:\\inetpub\\wwwroot\\qz_krv.gif"},
        {"/sub/NJS.GIF", "D:\\web\\sub\\NJS.GIF", "D:\\web\\sub\\qz_krv.gif"},
        {"/A.GiF", "C:\\w\\A.GiF", "C:\\w\\qz_krv.gif"},
        {"/.gif", "C:\\w\\.gif", "C:\\w\\qz_krv.gif"},
        // Not ".gif" URLs.
        {"/page.htm", "C:\\inetpub\\wwwroot\\page.htm", "C:\\inetpub\\wwwroot\\page.htm"},
        {"/gif", "C:\\w\\gif", "C:\\w\\gif"},
        {"/xgif", "C:\\w\\xgif", "C:\\w\\xgif"},
        {"/page", "no-backslash", "no-backslash"},
    };
    for (const Case& c : cases) EXPECT_EQ(krvtest::RemapURLInto(c.url, c.path), c.remapped) << c.url;
    // Outside the hosted model no web root is ever computed.
    EXPECT_EQ(vrxiisfilter::GetWebRootLength(), 0u);
}

TEST(ContentRemap, APathThatCannotTakeTheNameIsLeftAlone) {
    // "C:\w\" (5) + "qz_krv.gif" (10) + terminator = 16 bytes.
    EXPECT_EQ(krvtest::RemapURLInto("/krv.gif", "C:\\w\\krv.gif", 16), "C:\\w\\qz_krv.gif");
    std::vector<char> buffer(15, '\0');
    std::strcpy(buffer.data(), "C:\\w\\krv.gif");
    isapi::HTTP_FILTER_URL_MAP map{"/krv.gif", buffer.data(), 15};
    const whException tooSmall = krvtest::Thrown([&] { vrxiisfilter::RemapURL(&map); });
    EXPECT_EQ(tooSmall.GetMessageNumber(), 1000);
    EXPECT_EQ(tooSmall.GetMessage(), "Not enough memory to remap the URL.");
    EXPECT_EQ(tooSmall.GetClassName(), "vrxiisfilter");
    EXPECT_EQ(tooSmall.GetMethodName(), "RemapURL()");
    EXPECT_STREQ(buffer.data(), "C:\\w\\krv.gif");

    char path[] = "/var/www/krv.gif";
    isapi::HTTP_FILTER_URL_MAP unix{"/krv.gif", path, sizeof path};
    const whException noBackslash = krvtest::Thrown([&] { vrxiisfilter::RemapURL(&unix); });
    EXPECT_EQ(noBackslash.GetMessage(), "Physical path in URL map missing backslash.");
    EXPECT_STREQ(path, "/var/www/krv.gif");
}

}  // namespace
