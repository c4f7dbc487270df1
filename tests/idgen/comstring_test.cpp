// The component strings: UTF-16 behind a byte count, made from UTF-16 or from UTF-8 text.
#include "ComString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace platform;

namespace {

std::u16string Units(const BSTR text) {
    return std::u16string(text, BstrLen(text));
}

// The count in front of the text, in bytes, as a reader of the layout sees it.
std::uint32_t ByteCount(const BSTR text) {
    std::uint32_t count = 0;
    std::memcpy(&count, reinterpret_cast<const char*>(text) - sizeof count, sizeof count);
    return count;
}

}  // namespace

TEST(ComString, CountedAndTerminated) {
    BSTR text = BstrAlloc(u"krv");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(BstrLen(text), 3u);
    EXPECT_EQ(ByteCount(text), 6u);
    EXPECT_EQ(Units(text), u"krv");
    EXPECT_EQ(text[3], u'\0');
    BstrFree(text);

    // The count, not a zero, ends the text.
    text = BstrAllocLen(u"a\0b", 3);
    EXPECT_EQ(Units(text), std::u16string(u"a\0b", 3));
    EXPECT_EQ(text[3], u'\0');
    BstrFree(text);

    text = BstrAllocLen(nullptr, 2);
    EXPECT_EQ(Units(text), std::u16string(2, u'\0'));
    BstrFree(text);

    text = BstrAlloc(u"");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(BstrLen(text), 0u);
    BstrFree(text);

    EXPECT_EQ(BstrAlloc(nullptr), nullptr);
    EXPECT_EQ(BstrLen(nullptr), 0u);
    BstrFree(nullptr);
}

TEST(ComString, FromUtf8) {
    struct Case {
        const char* utf8;
        std::u16string expected;
    };
    const Case valid[] = {
        {"krv0a1b_3s8o", u"krv0a1b_3s8o"},   {"", u""}, {"\xC3\xA9", u"\u00E9"}, {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const Case& c : valid) {
        BSTR text = BstrFromUtf8(c.utf8);
        ASSERT_NE(text, nullptr) << c.utf8;
        EXPECT_EQ(Units(text), c.expected) << c.utf8;
        BstrFree(text);
    }
    // Not UTF-8: cut sequences, stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF.
    for (const char* invalid : {"\xC3", "a\xE2\x82", "\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                                "\xF4\x90\x80\x80", "\xFF", "ok\xC3("}) {
        EXPECT_EQ(BstrFromUtf8(invalid), nullptr) << ::testing::PrintToString(std::string(invalid));
    }
    EXPECT_EQ(BstrFromUtf8(nullptr), nullptr);
}
