// The per-hit site settings: what each column setter makes of its text, the realtime keys and
// the decouple flag, the keys that could leave the realtime log directory, and the fixed
// storage that keeps the record free of allocations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrxHitSettings.h"

namespace {

std::vector<std::string> Keys(const vrxHitSettings& s) {
    std::vector<std::string> keys;
    for (std::string_view key : s.GetRealtimeIds()) keys.emplace_back(key);
    return keys;
}

std::string Text(const vrxStringBuffer& s) {
    return std::string(s.GetText(), s.GetLength());
}

}  // namespace

static void ExpectNew(const vrxHitSettings& s) {
    EXPECT_EQ(s.GetSchedulePriority(), 2);
    EXPECT_EQ(s.GetFirstWeekday(), 0);
    EXPECT_EQ(s.GetVisitorSessionLength(), 30);
    EXPECT_FALSE(s.GetInSiteMap());
    EXPECT_FALSE(s.IsDecoupled());
    EXPECT_TRUE(s.GetRealtimeIds().empty());
    for (const vrxStringBuffer* text : {&s.GetKRVId(), &s.GetTagId(), &s.GetDataCollection(), &s.GetTimezone(),
                                        &s.GetKRVEnabled(), &s.GetCookiesEnabledText(), &s.GetFullyMigrated()}) {
        EXPECT_TRUE(text->IsEmpty()) << Text(*text);
    }
    EXPECT_FALSE(s.AreCookiesEnabled());
}

TEST(HitSettings, StartsWithTheDefaults) {
    vrxHitSettings s;
    ExpectNew(s);
}

// A host that keeps one record per thread starts each hit with it cleared: nothing of the
// previous hit's site row may reach the next hit, whichever column it was.
TEST(HitSettings, ClearedIsAsNewAfterAnyColumn) {
    using Set = void (*)(vrxHitSettings&);
    const Set columns[] = {
        [](vrxHitSettings& s) { s.SetKRVId("krv1"); },
        [](vrxHitSettings& s) { s.SetTagId("tag"); },
        [](vrxHitSettings& s) { s.SetFirstWeekday("3"); },
        [](vrxHitSettings& s) { s.SetSchedulePriority("1"); },
        [](vrxHitSettings& s) { s.SetRealtimeId("rt1:decouple"); },
        [](vrxHitSettings& s) { s.SetDataCollection("dc"); },
        [](vrxHitSettings& s) { s.SetTimezone("-5"); },
        [](vrxHitSettings& s) { s.SetKRVEnabled("1"); },
        [](vrxHitSettings& s) { s.SetFullyMigrated("1"); },
        [](vrxHitSettings& s) { s.SetCookiesEnabled("1"); },
        [](vrxHitSettings& s) { s.SetVisitorSessionLength("45"); },
        [](vrxHitSettings& s) { s.SetInSiteMap(true); },
    };
    vrxHitSettings s;
    for (std::size_t i = 0; i < sizeof columns / sizeof columns[0]; ++i) {
        SCOPED_TRACE(i);
        s.Clear();
        columns[i](s);
        s.Clear();
        ExpectNew(s);
    }
    for (const Set column : columns) column(s);
    s.Clear();
    ExpectNew(s);
}

TEST(HitSettings, SplitsRealtimeKeysAndTheDecoupleFlag) {
    struct Case {
        const char* value;
        std::vector<std::string> keys;
        bool decoupled;
    };
    const Case cases[] = {
        {"rt1:rt2:decouple", {"rt1", "rt2"}, true},
        {"decouple:rt9", {"rt9"}, true},
        {"b:a:b", {"a", "b", "b"}, false},
        {"decouple", {}, false},
        {"decouple:", {}, false},
        {":decouple:", {}, false},
        {":a::b:", {"a", "b"}, false},
        {"", {}, false},
        {"Decouple:x", {"Decouple", "x"}, false},
        {"ab:a:B:\xC3\xA9:z", {"B", "a", "ab", "z", "\xC3\xA9"}, false},
        {" a:b ", {}, false},  // keys with blanks are refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        vrxHitSettings s;
        s.SetRealtimeId(c.value);
        EXPECT_EQ(Keys(s), c.keys);
        EXPECT_EQ(s.IsDecoupled(), c.decoupled);
    }
}

TEST(HitSettings, SkipsRealtimeKeysThatCouldLeaveTheRealtimeDirectory) {
    const char* refused[] = {"../up", "a/b", "a\\b", "..", "a..b", "a b", "a\tb", "a\001b", "a\x7f", "a,b"};
    for (const char* key : refused) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(vrxHitSettings::IsSafeRealtimeKey(key));
        vrxHitSettings s;
        s.SetRealtimeId(std::string("good:") + key + ":decouple");
        EXPECT_EQ(Keys(s), std::vector<std::string>{"good"});
        EXPECT_TRUE(s.IsDecoupled());
    }
    for (const char* key : {"rt-1", "a.b", ".hidden", "RT_2"})
        EXPECT_TRUE(vrxHitSettings::IsSafeRealtimeKey(key)) << key;
    // A row whose only key is refused has no key, so it is not decoupled either.
    vrxHitSettings s;
    s.SetRealtimeId("../x:decouple");
    EXPECT_TRUE(Keys(s).empty());
    EXPECT_FALSE(s.IsDecoupled());
}

TEST(HitSettings, ReadsDecimalColumns) {
    struct Case {
        const char* text;
        std::int32_t value;
        std::int32_t priority;
        std::int32_t sessionLength;  // starting from 30
        bool cookies;
    };
    const Case cases[] = {
        {"1", 1, 1, 1, true},
        {"01", 1, 1, 1, true},
        {"  1", 1, 1, 1, true},
        {"1x", 1, 1, 1, true},
        {"2", 2, 1, 2, false},
        {"9", 9, 1, 9, false},
        {"0", 0, 2, 30, false},
        {"", 0, 2, 30, false},
        {"-1", -1, 2, 30, false},
        {"+3", 3, 1, 3, false},
        {"true", 0, 2, 30, false},
        {"x1", 0, 2, 30, false},
        {"99999999999", 2147483647, 1, 2147483647, false},
        {"-99999999999", -2147483647 - 1, 2, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vrxHitSettings::DecimalValue(c.text), c.value);
        vrxHitSettings s;
        s.SetFirstWeekday(c.text);
        s.SetSchedulePriority(c.text);
        s.SetVisitorSessionLength(c.text);
        s.SetCookiesEnabled(c.text);
        EXPECT_EQ(s.GetFirstWeekday(), c.value);
        EXPECT_EQ(s.GetSchedulePriority(), c.priority);
        EXPECT_EQ(s.GetVisitorSessionLength(), c.sessionLength);
        EXPECT_EQ(s.AreCookiesEnabled(), c.cookies);
    }
    // A session length of 0 keeps the one set before.
    vrxHitSettings s;
    s.SetVisitorSessionLength("45");
    s.SetVisitorSessionLength("0");
    EXPECT_EQ(s.GetVisitorSessionLength(), 45);
}

TEST(HitSettings, KeepsTextsAndCutsOverlongOnes) {
    vrxHitSettings s;
    s.SetKRVId("krv0123456789abcdefghijklm_ABCD");
    s.SetTimezone("-5");
    const std::string longText(200, 'z');
    s.SetDataCollection(longText);
    s.SetCookiesEnabled(std::string(100, ' ') + "1");
    EXPECT_EQ(Text(s.GetKRVId()), "krv0123456789abcdefghijklm_ABCD");
    EXPECT_EQ(Text(s.GetTimezone()), "-5");
    EXPECT_EQ(Text(s.GetDataCollection()), longText.substr(0, 63));
    // Decided from the whole text, not from the part that was kept.
    EXPECT_TRUE(s.AreCookiesEnabled());

    // Init resets the numbers and flags, not the texts and keys.
    s.SetRealtimeId("a:decouple");
    s.SetInSiteMap(true);
    s.SetSchedulePriority("1");
    s.Init();
    EXPECT_FALSE(s.GetInSiteMap());
    EXPECT_FALSE(s.IsDecoupled());
    EXPECT_EQ(s.GetSchedulePriority(), 2);
    EXPECT_EQ(Text(s.GetTimezone()), "-5");
    EXPECT_EQ(Keys(s), std::vector<std::string>{"a"});
}

TEST(HitSettings, HoldsTheMostKeysALineCanCarry) {
    // The longest site-list line is 4095 characters: at most 2048 one-character keys.
    std::string value;
    for (int i = 0; i < 2048; ++i) value += std::string(i ? ":" : "") + static_cast<char>('a' + i % 26);
    ASSERT_EQ(value.size(), 4095u);
    vrxHitSettings s;
    s.SetRealtimeId(value);
    EXPECT_EQ(s.GetRealtimeIds().size(), 2048u);
    EXPECT_EQ(s.GetRealtimeIds()[0], "a");
    EXPECT_EQ(s.GetRealtimeIds()[2047], "z");
    EXPECT_STREQ(s.GetRealtimeIds().CString(2047), "z");
    // Beyond that, the list keeps what fits and never writes past its storage.
    vrxHitSettings more;
    more.SetRealtimeId(value + ":" + value);
    EXPECT_EQ(more.GetRealtimeIds().size(), vrxRealtimeKeyList::kMaxKeys);
    // A copy carries the keys.
    vrxHitSettings copy = s;
    EXPECT_EQ(copy.GetRealtimeIds().size(), 2048u);
    EXPECT_EQ(copy.GetRealtimeIds()[1], "a");
}
