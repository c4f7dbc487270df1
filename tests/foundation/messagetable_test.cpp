/*
 * Checks the message table: the ids, levels, categories and argument counts of named entries, and
 * the one key that two entries share. It also checks the consistency of every entry, the order and
 * names of the ten categories, and the exact text of some entries. Lookups by id and by category
 * index must return the very objects that the named constants refer to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "vrxMessageTable.h"

namespace {

// Counts %s without overlap by restarting two bytes past each match, so "sz%s: %s" gives 2. The
// count must equal the entry's declared argument count.
int CountPlaceholders(const char* text) {
    int n = 0;
    for (const char* p = std::strstr(text, "%s"); p != nullptr; p = std::strstr(p + 2, "%s")) ++n;
    return n;
}

TEST(MessageTable, NamedEntriesKeepTheirIdsLevelsAndCategories) {
    // A reference, not a copy, so FindById can be checked to return the same object as the named
    // constant.
    struct Case {
        const vrxMessageDef& entry;
        int id;
        int level;
        int category;
        int arguments;
    };
    const Case cases[] = {
        {MESS_COOKIE_BAD, 1000, 1, 1, 1},
        {MESS_COOKIE_SETTINGS, 1006, 2, 2, 1},
        {MESS_KRV_ID_TAMPERED, 1017, 1, 3, 1},
        {MESS_DEBUG_EXCEPTION, 1018, 2, 4, 1},
        {MESS_ERROR_EXCEPTION, 1020, 0, 4, 1},
        {MESS_HEARTBEAT_BAD_SHUTDOWN, 1022, 1, 5, 0},
        {MESS_LOG_ELEMENT_TRUNCATED, 1030, 1, 2, 2},
        {MESS_LOG_DIR_CREATE_FAILURE, 1036, 0, 8, 1},
        {MESS_LOG_FILE_UNRELEASED_HANDLE, 1039, 2, 8, 0},
        {MESS_LOG_ROTATION_HOURS_INTERVAL, 1040, 1, 2, 1},
        {MESS_LOG_ROTATION_MINUTES_INTERVAL, 1041, 1, 2, 1},
        {MESS_WRITE_BUFFER_SETTING, 1047, 1, 2, 3},
        {MESS_VRXROTATE_READ_FAILURE, 1061, 0, 9, 0},
        {MESS_INVALID_SITEMAP_RELOAD_RATE_SETTING, 1062, 1, 2, 2},
        {MESS_SITEMAP_INVALID_KRV_ID, 1068, 1, 7, 1},
        {MESS_INVALID_ROTATION_RATE_OTHER_LAG_SETTING, 1072, 1, 2, 2},
        {MESS_LOG_FILE_RENAME_FAILURE, 1073, 0, 10, 2},
        {MESS_AUDIT_FILE_RENAME_FAILURE, 1074, 0, 10, 2},
        {MESS_VRXROTATE_LINES_DROPPED, 1075, 0, 9, 1},
        {MESS_VRXROTATE_WRITE_RESUMED, 1076, 0, 9, 1},
        {MESS_LOG_FILE_LOST, 1077, 0, 8, 1},
        {MESS_LOG_FILE_PAST_SIZE_LIMIT, 1078, 0, 8, 3},
        {MESS_LOG_HITS_NOT_LOGGED, 1079, 0, 8, 1},
        {MESS_LOG_WRITE_RESUMED, 1080, 0, 8, 1},
        {MESS_SITEMAP_NOT_LOADED, 1081, 0, 10, 3},
        {MESS_SITEMAP_LOADED, 1082, 1, 10, 1},
        {MESS_VRXROTATE_INPUT_ENDED, 1083, 2, 9, 0},
        {MESS_LOG_FILE_OPEN_AGAIN, 1084, 0, 8, 2},
        {MESS_SITEMAP_FROM_WORKING_COPY, 1085, 0, 10, 3},
        {MESS_START_UP_HELD_UP, 1086, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.GetKey());
        EXPECT_EQ(c.entry.GetId(), c.id);
        EXPECT_EQ(c.entry.GetLevel(), c.level);
        EXPECT_EQ(c.entry.GetCategoryIndex(), c.category);
        EXPECT_EQ(c.entry.GetArgumentCount(), c.arguments);
        EXPECT_EQ(vrxMessageTable::FindById(c.id), &c.entry);
    }
}

TEST(MessageTable, TheTwoEntriesWithOneKeyKeepTheirOwnTexts) {
    EXPECT_STREQ(MESS_LOG_ROTATION_HOURS_INTERVAL.GetKey(), "MESS_LOG_ROTATION_HOURS_INTERVAL");
    EXPECT_STREQ(MESS_LOG_ROTATION_MINUTES_INTERVAL.GetKey(), "MESS_LOG_ROTATION_HOURS_INTERVAL");
    EXPECT_STREQ(MESS_LOG_ROTATION_HOURS_INTERVAL.GetText(),
                 "WARNING: Invalid Hours Interval -- Defaulting to hoursinterval= %s");
    EXPECT_STREQ(MESS_LOG_ROTATION_MINUTES_INTERVAL.GetText(),
                 "WARNING: Invalid Minutes Interval -- Defaulting to minutesinterval= %s");
}

TEST(MessageTable, WholeTableIsConsistent) {
    // The 87 entries have ids 1000 to 1086 in index order, so id 1000 + i sits at index i, and the
    // ids just outside, 999 and 1087, find nothing.
    ASSERT_EQ(vrxMessageTable::kMessageCount, 87u);
    int levels[3] = {0, 0, 0};
    std::set<std::string> keys;
    for (std::size_t i = 0; i < vrxMessageTable::kMessageCount; ++i) {
        const vrxMessageDef& e = vrxMessageTable::At(i);
        EXPECT_EQ(e.GetId(), 1000 + static_cast<int>(i));
        // ASSERT rather than EXPECT, because a level above 2 would index past the end of levels.
        ASSERT_LE(e.GetLevel(), 2);
        ++levels[e.GetLevel()];
        EXPECT_EQ(CountPlaceholders(e.GetText()), e.GetArgumentCount()) << e.GetKey();
        EXPECT_EQ(std::strncmp(e.GetKey(), "MESS_", 5), 0);
        EXPECT_EQ(&e.GetCategory(), vrxMessageTable::FindCategory(e.GetCategoryIndex()));
        keys.insert(e.GetKey());
    }
    // 16 + 66 + 5 = 87, so every entry has one of the three levels.
    EXPECT_EQ(levels[0], 16);
    EXPECT_EQ(levels[1], 66);
    EXPECT_EQ(levels[2], 5);
    // There are 86 keys for 87 entries because the hours and minutes interval entries share one
    // key.
    EXPECT_EQ(keys.size(), 86u);  // one key is shared
    EXPECT_EQ(vrxMessageTable::FindById(999), nullptr);
    EXPECT_EQ(vrxMessageTable::FindById(1087), nullptr);
}

TEST(MessageTable, CategoriesInRegistrationOrder) {
    const char* names[] = {"Cookie",    "Configuration", "KRV ID",   "Exception",  "Heartbeat",
                           "Hit Count", "Bad Hit",       "Log File", "Vrx_rotate", "Service Model"};
    ASSERT_EQ(vrxMessageTable::kCategoryCount, 10);
    // Category indexes start at 1; 0 and 11 lie outside and find nothing.
    for (std::uint16_t i = 1; i <= 10; ++i) {
        const vrxMessageCategory* c = vrxMessageTable::FindCategory(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->GetIndex(), i);
        EXPECT_STREQ(c->GetName(), names[i - 1]);
        EXPECT_EQ(std::strncmp(c->GetKey(), "MESS_CATEGORY_", 14), 0);
    }
    EXPECT_EQ(&MESS_CATEGORY_VRXROTATE, vrxMessageTable::FindCategory(9));
    EXPECT_EQ(vrxMessageTable::FindCategory(0), nullptr);
    EXPECT_EQ(vrxMessageTable::FindCategory(11), nullptr);
}

TEST(MessageTable, TextsKeepTheirExactWording) {
    // These texts are compared byte for byte, including double spaces, trailing spaces and
    // newlines, and the spelling of their keys.
    EXPECT_STREQ(MESS_COUNT_METER_TIME_RESET.GetText(), "The meter time was skewed.  It has been reset. %s");
    EXPECT_STREQ(MESS_LOG_ELEMENT_TRUNCATED.GetText(),
                 "The following log element was truncated because it exceeded the max internal buffer size.\nsz%s: %s");
    EXPECT_STREQ(MESS_VRXROTATE_PATH_TOO_LONG.GetText(), "WARNING:  Server log path too long -- Defaulting to %s \n");
    EXPECT_STREQ(MESS_HIT_COUNT_HEARBEAT_BAD_SHUTDOWN.GetText(),
                 "The hit count heart beat thread was not gracefully shutdown.");
}

}  // namespace
