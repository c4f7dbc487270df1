// Text and path helpers of the request path, and the "%qz_root%" expansion.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Registry.h"
#include "TempDir.h"
#include "vrxEnv.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

// Matching is case-sensitive and the tail must sit at the very end of the text. A negative length
// means the whole string, so in the length cases "abcdef" is cut to "abc" and "cXX" to "c".
TEST(UtilityTest, TailMatch) {
    EXPECT_TRUE(vrxUtility::TailMatch("/krv.gif", "/a/b/krv.gif"));
    EXPECT_TRUE(vrxUtility::TailMatch("/krv.gif", "/krv.gif"));
    EXPECT_FALSE(vrxUtility::TailMatch("/krv.gif", "/a/KRV.GIF"));
    EXPECT_FALSE(vrxUtility::TailMatch("/krv.gif", "krv.gif"));
    EXPECT_FALSE(vrxUtility::TailMatch(nullptr, "x"));
    EXPECT_FALSE(vrxUtility::TailMatch("x", nullptr));
    EXPECT_TRUE(vrxUtility::TailMatch("bc", "abcdef", -1, 3));  // text length limits the text
    EXPECT_TRUE(vrxUtility::TailMatch("cXX", "abc", 1, -1));    // tail length limits the tail
    // An empty tail is a usage error, number 1010, rather than a match.
    try {
        vrxUtility::TailMatch("", "abc");
        ADD_FAILURE() << "expected 1010";
    } catch (const whException& e) {
        EXPECT_EQ(e.GetMessageNumber(), 1010);
        EXPECT_EQ(e.GetMethodName(), "TailMatch");
        EXPECT_EQ(e.GetMessage(), "Invalid usage: The tail to be matched must not be a zero length string.");
    }
}

// Only '%' followed by two hex digits of either case is decoded, and '+' stays as it is. A short
// or non-hex escape is copied unchanged. In "%%41" the first '%' has no hex after it, so the
// result is "%A". A decoded %00 ends the string, which is why "%00x" reads as empty.
TEST(UtilityTest, UrlDecodeInPlace) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%41b", "aAb"},
        {"100%", "100%"},
        {"%41%zz", "A%zz"},
        {"a+b", "a+b"},
        {"%4", "%4"},
        {"%%41", "%A"},
        {"%6a%6A", "jj"},
        {"%c3%a9", "\xc3\xa9"},
        {"", ""},
        {"%00x", ""},
        {"%g1", "%g1"},
        {"%\xff"
         "1",
         "%\xff"
         "1"},
    };
    for (const auto& c : cases) {
        std::string buffer = c.in;
        vrxUtility::UrlDecodeInPlace(buffer.data());
        EXPECT_STREQ(buffer.c_str(), c.out) << c.in;
    }
    // A null buffer is accepted and nothing is written.
    vrxUtility::UrlDecodeInPlace(nullptr);

    // Keeping "%00" as written, and giving the length: the rest decodes as above.
    for (const auto& c : cases) {
        std::string buffer = c.in;
        // The variant leaves %00 as written and returns the decoded length, so the expected output
        // differs from the table only for "%00x".
        const std::size_t length = vrxUtility::UrlDecodeKeepingNul(buffer.data());
        const std::string expected = std::string(c.in) == "%00x" ? "%00x" : c.out;
        EXPECT_STREQ(buffer.c_str(), expected.c_str()) << c.in;
        EXPECT_EQ(length, expected.size()) << c.in;
    }
    // The 10 characters shrink to 8, because only %41 is decoded and each %00 stays three
    // characters long.
    std::string escapes = "a%00%41%00";
    EXPECT_EQ(vrxUtility::UrlDecodeKeepingNul(escapes.data()), 8u);
    EXPECT_STREQ(escapes.c_str(), "a%00A%00");
    EXPECT_EQ(vrxUtility::UrlDecodeKeepingNul(nullptr), 0u);
}

// The decoding rule one character at a time, with the length of the text known.
std::string DecodedByRule(const std::string& text, bool keepNul) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const int hi = text[i] == '%' && i + 1 < text.size() ? hex(text[i + 1]) : -1;
        const int lo = hi >= 0 && i + 2 < text.size() ? hex(text[i + 2]) : -1;
        if (lo >= 0 && !(keepNul && (hi | lo) == 0)) {
            out += static_cast<char>((hi << 4) | lo);
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Escapes in every place of the eight-character stretches that the decoding passes at once,
// against the rule applied one character at a time.
TEST(UtilityTest, UrlDecodingTellsEscapesWhereverTheyStand) {
    // Each piece appears twice, with 0 to 17 'a' characters before it and 0, 3, 6 or 9 'b'
    // characters between, so the escapes land at every offset of an eight-character stretch.
    const char* const pieces[] = {"%41", "%00", "%", "%4", "%zz", "%%41", "%2525", "%c3%a9", "%41%42%43%44%45"};
    for (const char* piece : pieces) {
        for (std::size_t before = 0; before < 18; ++before) {
            for (std::size_t after = 0; after < 10; after += 3) {
                const std::string text = std::string(before, 'a') + piece + std::string(after, 'b') + piece;
                std::string kept = text;
                const std::size_t length = vrxUtility::UrlDecodeKeepingNul(kept.data(), kept.size());
                // The length-bounded string compares past any kept %00, while the in-place result
                // at 494 is compared only up to its first NUL, as c_str does on both sides.
                EXPECT_EQ(std::string(kept.c_str(), length), DecodedByRule(text, true)) << text;
                std::string decoded = text;
                vrxUtility::UrlDecodeInPlace(decoded.data());
                EXPECT_EQ(std::string(decoded.c_str()), std::string(DecodedByRule(text, false).c_str())) << text;
            }
        }
    }
}

// Plain stretches of every length between escapes (moved down as words and blocks of
// sixteen), escapes at every place of a block and cut at the end, and texts thick with
// "%", against the rule applied one character at a time.
TEST(UtilityTest, UrlDecodingMovesEveryStretchWhole) {
    std::vector<std::string> texts;
    const char* const pieces[] = {"%41", "%00", "%", "%4", "%zz", "%%41", "%2F%3d"};
    for (const char* piece : pieces) {
        // Plain runs go one by one up to 39 characters, then in steps of 43 up to 300.
        for (std::size_t plain = 0; plain < 300; plain += plain < 40 ? 1 : 43) {
            for (std::size_t before = 0; before < 17; before += 4) {
                std::string text = std::string(before, 'a') + piece;
                for (std::size_t i = 0; i < plain; ++i) text += static_cast<char>('b' + i % 20);
                texts.push_back(text + piece + std::string(plain % 7, 'c') + piece);
                texts.push_back(text);
            }
        }
    }
    std::uint32_t seed = 12345;
    // Four of the twelve characters are '%', so escapes, broken escapes and doubled signs come
    // often; sizeof minus one leaves out the terminating NUL.
    const char alphabet[] = "%%%%41aF0z/+";
    for (int n = 0; n < 2000; ++n) {
        // A fixed-seed linear congruential step, so every run checks the same 2000 texts of up to
        // 199 characters.
        seed = seed * 1103515245u + 12345u;
        std::string text((seed >> 16) % 200, ' ');
        for (char& c : text) {
            seed = seed * 1103515245u + 12345u;
            c = alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        std::string kept = text;
        const std::size_t length = vrxUtility::UrlDecodeKeepingNul(kept.data(), kept.size());
        // ASSERT stops at the first mismatch instead of reporting thousands of them.
        ASSERT_EQ(std::string(kept.c_str(), length), DecodedByRule(text, true)) << text;
        std::string decoded = text;
        vrxUtility::UrlDecodeInPlace(decoded.data());
        ASSERT_EQ(std::string(decoded.c_str()), std::string(DecodedByRule(text, false).c_str())) << text;
    }
}

TEST(UtilityTest, BlankHelpers) {
    // SkipBlanks returns the index of the first non-blank at or after the start, or the length
    // when there is none.
    EXPECT_EQ(vrxUtility::SkipBlanks(" \t x", 0), 3);
    EXPECT_EQ(vrxUtility::SkipBlanks("   ", 1), 3);
    // The third argument caps how many trailing blanks are removed: 10 removes all three, 2
    // removes two and 0 removes none.
    EXPECT_EQ(vrxUtility::TrimBlanksBack("ab  \t", 5, 10), 2);
    EXPECT_EQ(vrxUtility::TrimBlanksBack("ab   ", 5, 2), 3);
    EXPECT_EQ(vrxUtility::TrimBlanksBack("ab   ", 5, 0), 5);
    EXPECT_EQ(vrxUtility::TrimBlanksBack("   ", 3, 10), 0);

    std::string s = "a b\tc";
    vrxUtility::ReplaceBlanks(s.data(), '+');
    EXPECT_EQ(s, "a+b+c");
    vrxUtility::ReplaceBlanks(nullptr, '+');

    EXPECT_FALSE(vrxUtility::HasNonBlank(nullptr));
    EXPECT_FALSE(vrxUtility::HasNonBlank(" \t"));
    EXPECT_TRUE(vrxUtility::HasNonBlank(" x"));

    // %20, %09 and spaces all count as blank. The incomplete "%2" counts as content, while a lone
    // "%" does not.
    EXPECT_FALSE(vrxUtility::HasNonBlankDecoded("%20%09 "));
    EXPECT_TRUE(vrxUtility::HasNonBlankDecoded("%2"));
    EXPECT_TRUE(vrxUtility::HasNonBlankDecoded("%41"));
    EXPECT_FALSE(vrxUtility::HasNonBlankDecoded("%"));
    EXPECT_FALSE(vrxUtility::HasNonBlankDecoded(""));
    EXPECT_FALSE(vrxUtility::HasNonBlankDecoded(nullptr));

    EXPECT_TRUE(vrxUtility::ContainsWhiteSpace("a\rb"));
    EXPECT_TRUE(vrxUtility::ContainsWhiteSpace("a\n"));
    EXPECT_FALSE(vrxUtility::ContainsWhiteSpace("ab"));
    EXPECT_FALSE(vrxUtility::ContainsWhiteSpace(nullptr));
}

// Slash and backslash both count as separators. Extensions compare in any letter case, with or
// without the leading dot, and need a name before the dot. The last component keeps a trailing
// separator, so "a/b/" gives "b/".
TEST(UtilityTest, PathHelpers) {
    EXPECT_TRUE(vrxUtility::IsPathSeparator('/'));
    EXPECT_TRUE(vrxUtility::IsPathSeparator('\\'));
    EXPECT_FALSE(vrxUtility::IsPathSeparator(':'));
    EXPECT_TRUE(vrxUtility::EndsWithSeparator("a\\"));
    EXPECT_FALSE(vrxUtility::EndsWithSeparator(""));
    EXPECT_FALSE(vrxUtility::EndsWithSeparator(nullptr));
    EXPECT_TRUE(vrxUtility::StartsWithSeparator("/a"));
    EXPECT_FALSE(vrxUtility::StartsWithSeparator(nullptr));

    EXPECT_TRUE(vrxUtility::HasExtension("x.GIF", "gif"));
    EXPECT_TRUE(vrxUtility::HasExtension("x.gif", ".gif"));
    EXPECT_FALSE(vrxUtility::HasExtension("xgif", "gif"));
    EXPECT_FALSE(vrxUtility::HasExtension(".gif", ".gif"));
    EXPECT_FALSE(vrxUtility::HasExtension("gif", "gif"));

    EXPECT_STREQ(vrxUtility::GetLastPathComponent("a/b/"), "b/");
    EXPECT_STREQ(vrxUtility::GetLastPathComponent("a/b/c"), "c");
    EXPECT_STREQ(vrxUtility::GetLastPathComponent("a\\b"), "b");
    EXPECT_STREQ(vrxUtility::GetLastPathComponent("abc"), "abc");
    EXPECT_STREQ(vrxUtility::GetLastPathComponent("/"), "/");
    EXPECT_STREQ(vrxUtility::GetLastPathComponent(""), "");
}

TEST(UtilityTest, SystemFileTimeIsNow) {
    vrxFileTime ft;
    ASSERT_TRUE(vrxUtility::GetSystemFileTime(&ft));
    // The two halves join into one count of 100-nanosecond ticks from 1601. Subtracting the
    // 11644473600 seconds between 1601 and 1970 gives Unix seconds, which must be within 5 of the
    // clock.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.high) << 32) | ft.low;
    const auto unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::int64_t fromTicks = static_cast<std::int64_t>(ticks / 10000000ull) - 11644473600ll;
    EXPECT_LE(std::llabs(fromTicks - unixSeconds), 5);
    EXPECT_EQ(ticks % 10000, 0u);  // millisecond resolution
    EXPECT_FALSE(vrxUtility::GetSystemFileTime(nullptr));
}

// SetUp points the registry store into the temporary directory. Use sets QZ_ROOT and resets the
// vrxEnv singleton so it rereads the root. TearDown clears both, so later tests do not see this
// root.
class ExpandRootTest : public ::testing::Test {
protected:
    void Use(const std::string& root) {
        ::setenv("QZ_ROOT", root.c_str(), 1);
        vrxEnv::ResetForTesting();
        // The root need not hold the file for the expansion, but the singleton loads it.
        krvtest::WriteFile(dir_ / "cfg/krv.cfg", "[s]\n");
    }
    void SetUp() override { platform::Registry::SetStorePath(dir_ / "registry"); }
    void TearDown() override {
        ::unsetenv("QZ_ROOT");
        vrxEnv::ResetForTesting();
    }
    krvtest::TempDir dir_;
};

// The macro is matched in any letter case, and only at the very start. Whether the root ends in
// '/' or not, exactly one separator follows it. Backslashes become '/', and a doubled separator
// after the macro stays doubled.
TEST_F(ExpandRootTest, MacroAtStartOnlyWithOneSeparator) {
    const std::string root = dir_.Path();
    for (const std::string& r : {root, root + "/"}) {
        Use(r);
        EXPECT_EQ(vrxUtility::ExpandRootPath("%qz_root%\\log\\"), root + "/log/");
        EXPECT_EQ(vrxUtility::ExpandRootPath("%QZ_ROOT%/weblog/"), root + "/weblog/");
        EXPECT_EQ(vrxUtility::ExpandRootPath("%Qz_Root%"), root + "/");
        EXPECT_EQ(vrxUtility::ExpandRootPath("%qz_root%log"), root + "/log");
        EXPECT_EQ(vrxUtility::ExpandRootPath("%qz_root%\\\\log"), root + "//log");
        EXPECT_EQ(vrxUtility::ExpandRootPath("/x/%qz_root%/log"), "/x/%qz_root%/log");
        EXPECT_EQ(vrxUtility::ExpandRootPath("%qz_roo"), "%qz_roo");
        EXPECT_EQ(vrxUtility::ExpandRootPath("\\var\\log\\"), "/var/log/");
    }
}

// With no QZ_ROOT, the expansion throws whException; stderr is captured only to keep the run's
// output quiet, and the captured text is discarded.
TEST_F(ExpandRootTest, MissingRootPassesTheErrorOn) {
    ::unsetenv("QZ_ROOT");
    vrxEnv::ResetForTesting();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(vrxUtility::ExpandRootPath("%qz_root%/log"), whException);
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
