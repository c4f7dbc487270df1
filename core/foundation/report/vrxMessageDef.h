/*
 * Declares the compile-time message table. Each vrxMessageDef holds a level, an argument count, a
 * printf text, a key and a numeric id, plus a pointer to one of ten vrxMessageCategory objects.
 * vrxDebugLog filters entries by comparing their level with its threshold and formats them through
 * vrxMessageEntry. vrxEventLog maps the level to a system-log priority and leads each record with
 * the id and the category name. Both classes hold only pointers and integers and have constexpr
 * constructors, so every entry can be constant-initialised and reached through the extern
 * references below.
 */
#pragma once
// The message table: every operational event the collector reports (to the audit log and the
// system log) is one of these entries. An entry's id (from 1000, in table order) is its event
// ID and its category's index (from 1) its event category; both are seen outside the process
// and must never change, so entries are only ever appended.
//
// The whole table lives in vrxMessageTable.cpp (lookups in vrxMessageTable.h) and is built
// at compile time: no entry depends on the order in which static objects of different files
// are constructed.
//
// Two entries carry the same key, "MESS_LOG_ROTATION_HOURS_INTERVAL": 1040 (the hours text)
// is MESS_LOG_ROTATION_HOURS_INTERVAL in the code and 1041 (the minutes text) is
// MESS_LOG_ROTATION_MINUTES_INTERVAL; GetKey() of both gives the shared key.
#include <cstddef>
#include <cstdint>

// A category is shared by many entries. Its name is printed in every system-log record, and its
// index is the event category number seen outside the process.
class vrxMessageCategory {
public:
    // The three values are stored as given and the strings are not copied, so the strings must
    // outlive the object. String literals do.
    constexpr vrxMessageCategory(const char* name, const char* key, std::uint16_t index)
        : name_(name), key_(key), index_(index) {}

    // vrxEventLog::ReportPrepared puts this name in the record prefix after the id. For example,
    // an entry with id 1020 whose category is named "Exception" starts with "[1020 Exception] ".
    constexpr const char* GetName() const { return name_; }
    constexpr const char* GetKey() const { return key_; }
    constexpr std::uint16_t GetIndex() const { return index_; }

private:
    // Borrowed pointers with no ownership. Nothing here frees them.
    const char* name_;
    const char* key_;
    std::uint16_t index_;
};

// A single table entry, immutable once constructed. The severity filters and the system log read
// every value through the getters below.
class vrxMessageDef {
public:
    // Levels run from most to least severe. The filters let an entry through when its level is at
    // or below the threshold. For example, a debugLevel_ of 1 admits levels 0 and 1 and drops 2.
    static constexpr std::uint16_t kError = 0;
    // vrxEventLog's PriorityOf maps 1 to Warning and 2 to Information. Any other level, 0
    // included, becomes Error.
    static constexpr std::uint16_t kWarning = 1;
    // Messages at this level are written to the system log only when "systemdebuglevel" is 2 or
    // higher.
    static constexpr std::uint16_t kInformation = 2;
    // Not the level of any entry: the level of traces that always pass the filters.
    static constexpr std::uint16_t kAlways = 99;

    // Keeps the address of `category`, so the category must outlive the entry; the static table
    // objects do. Nothing here checks that argumentCount matches the placeholders in `text`.
    constexpr vrxMessageDef(std::uint16_t level, std::uint16_t argumentCount, const vrxMessageCategory& category,
                            const char* key, const char* text, std::int32_t id)
        : level_(level), argumentCount_(argumentCount), category_(&category), text_(text), key_(key), id_(id) {}

    // vrxEventLog compares this directly with "systemdebuglevel". vrxDebugLog reads the level
    // through vrxMessageEntry::Level instead.
    constexpr std::uint16_t GetLevel() const { return level_; }
    // Number of "%s" placeholders in the text (0 to 3).
    constexpr std::uint16_t GetArgumentCount() const { return argumentCount_; }
    // Dereferences the stored pointer. The pointer is never null, because the constructor takes
    // the category by reference.
    constexpr const vrxMessageCategory& GetCategory() const { return *category_; }
    // Same as GetCategory().GetIndex(). It is the category number external viewers see next to the
    // id.
    constexpr std::uint16_t GetCategoryIndex() const { return category_->GetIndex(); }
    // The printf format ("%s" placeholders only).
    constexpr const char* GetText() const { return text_; }
    constexpr const char* GetKey() const { return key_; }
    // Signed 32-bit, converted with std::to_string for the system-log prefix. Values come from the
    // table, from kMessageFirstId upward.
    constexpr std::int32_t GetId() const { return id_; }

private:
    std::uint16_t level_;
    std::uint16_t argumentCount_;
    // The category passed by reference to the constructor, held by address.
    const vrxMessageCategory* category_;
    const char* text_;
    const char* key_;
    std::int32_t id_;
};

// Sizes of the table, checked against it at compile time.
inline constexpr std::int32_t kMessageFirstId = 1000;
// Ids are consecutive, so this must always equal kMessageFirstId + kMessageCount - 1, that is 1000
// + 87 - 1 = 1086.
inline constexpr std::int32_t kMessageLastId = 1086;
// Appending an entry raises this value and kMessageLastId together. The compile-time check rejects
// a table that disagrees with either.
inline constexpr std::size_t kMessageCount = 87;
// vrxEventLog registers its own constant of 10 as the source's "CategoryCount". Adding a category
// means raising both, or external viewers will not name the new category.
inline constexpr std::uint16_t kMessageCategoryCount = 10;

// Categories.

extern const vrxMessageCategory& MESS_CATEGORY_COOKIE;         // 1 "Cookie"
// Each reference binds to a category object in the compile-time table, so using it from another
// file's static initialiser does not depend on construction order.
extern const vrxMessageCategory& MESS_CATEGORY_CONFIGURATION;  // 2 "Configuration"
extern const vrxMessageCategory& MESS_CATEGORY_KRV_ID;         // 3 "KRV ID"
extern const vrxMessageCategory& MESS_CATEGORY_EXCEPTION;      // 4 "Exception"
extern const vrxMessageCategory& MESS_CATEGORY_HEARTBEAT;      // 5 "Heartbeat"
extern const vrxMessageCategory& MESS_CATEGORY_HIT_COUNT;      // 6 "Hit Count"
extern const vrxMessageCategory& MESS_CATEGORY_BAD_HIT;        // 7 "Bad Hit"
extern const vrxMessageCategory& MESS_CATEGORY_LOG_FILE;       // 8 "Log File"
extern const vrxMessageCategory& MESS_CATEGORY_VRXROTATE;      // 9 "Vrx_rotate"
extern const vrxMessageCategory& MESS_CATEGORY_SERVICE_MODEL;  // 10 "Service Model"

// Entries (id in the comment).
extern const vrxMessageDef& MESS_COOKIE_BAD;                                  // 1000
extern const vrxMessageDef& MESS_COOKIE_EXP_LESS_THAN_ZERO;                   // 1001
extern const vrxMessageDef& MESS_COOKIE_EXP_LESS_THAN_HOUR;                   // 1002
extern const vrxMessageDef& MESS_COOKIE_EXP_INVALID;                          // 1003
extern const vrxMessageDef& MESS_COOKIE_VERSION_INVALID;                      // 1004
extern const vrxMessageDef& MESS_COOKIE_MAGIC_CODE;                           // 1005
extern const vrxMessageDef& MESS_COOKIE_SETTINGS;                             // 1006
extern const vrxMessageDef& MESS_COOKIE_PATH_BAD;                             // 1007
extern const vrxMessageDef& MESS_COOKIE_CONNECTION_NOT_SECURE;                // 1008
extern const vrxMessageDef& MESS_COOKIE_REISSUED;                             // 1009
extern const vrxMessageDef& MESS_COUNT_METER_TIME_RESET;                      // 1010
extern const vrxMessageDef& MESS_CP_ID_PARAM_INVALID;                         // 1011
extern const vrxMessageDef& MESS_CP_ID_TOO_MANY_CHARS;                        // 1012
extern const vrxMessageDef& MESS_KRV_ID_INCORRECT_SIZE;                       // 1013
extern const vrxMessageDef& MESS_KRV_ID_START;                                // 1014
extern const vrxMessageDef& MESS_KRV_ID_NUMBERS;                              // 1015
extern const vrxMessageDef& MESS_KRV_ID_SEPARATOR;                            // 1016
extern const vrxMessageDef& MESS_KRV_ID_TAMPERED;                             // 1017
// vrxExceptionController reports exceptions numbered below 100 with this entry.
extern const vrxMessageDef& MESS_DEBUG_EXCEPTION;                             // 1018
// Used for exceptions numbered 100 to 999. The controller's report is passed as the one raw
// argument, with its line breaks kept.
extern const vrxMessageDef& MESS_WARN_EXCEPTION;                              // 1019
// Used for exceptions numbered 1000 and above, except 1011 and 1012. Those two go only to standard
// error, once per distinct failure.
extern const vrxMessageDef& MESS_ERROR_EXCEPTION;                             // 1020
extern const vrxMessageDef& MESS_HEARTBEAT_RESTART;                           // 1021
extern const vrxMessageDef& MESS_HEARTBEAT_BAD_SHUTDOWN;                      // 1022
extern const vrxMessageDef& MESS_HIT_COUNT_HOST_NAME;                         // 1023
extern const vrxMessageDef& MESS_HIT_COUNT_HEARBEAT_RESTART;                  // 1024
extern const vrxMessageDef& MESS_HIT_COUNT_HEARBEAT_BAD_SHUTDOWN;             // 1025
extern const vrxMessageDef& MESS_LOG_ELEMENT_BLANK;                           // 1026
extern const vrxMessageDef& MESS_LOG_ELEMENT_PARAM;                           // 1027
extern const vrxMessageDef& MESS_LOG_ELEMENT_UNSUPPORTED;                     // 1028
extern const vrxMessageDef& MESS_LOG_ELEMENT_KRV_URI_OVERRIDDEN;              // 1029
// vrxDebugLog::LogTruncatedElement sends this entry with two arguments, the element's name and its
// value. Both are escaped, because they may carry request text.
extern const vrxMessageDef& MESS_LOG_ELEMENT_TRUNCATED;                       // 1030
extern const vrxMessageDef& MESS_LOG_HIT_MISSING_PARAM;                       // 1031
extern const vrxMessageDef& MESS_INVALID_URI_STEM;                            // 1032
extern const vrxMessageDef& MESS_INVALID_KRV_ID;                              // 1033
extern const vrxMessageDef& MESS_URL_TOO_LONG;                                // 1034
extern const vrxMessageDef& MESS_LOG_DIR_CREATED;                             // 1035
extern const vrxMessageDef& MESS_LOG_DIR_CREATE_FAILURE;                      // 1036
extern const vrxMessageDef& MESS_LOG_USING_ALTERNATE;                         // 1037
extern const vrxMessageDef& MESS_LOG_FILE_NO_FLUSH;                           // 1038
extern const vrxMessageDef& MESS_LOG_FILE_UNRELEASED_HANDLE;                  // 1039
// Looked up by id or by this name. Looking it up by its key also finds 1041, since the two entries
// share a key.
extern const vrxMessageDef& MESS_LOG_ROTATION_HOURS_INTERVAL;                 // 1040
extern const vrxMessageDef& MESS_LOG_ROTATION_MINUTES_INTERVAL;               // 1041
extern const vrxMessageDef& MESS_LOG_ROTATION_MAX_UNDER_ZERO;                 // 1042
extern const vrxMessageDef& MESS_LOG_ROTATION_WEEK_START;                     // 1043
extern const vrxMessageDef& MESS_INVALID_P3P_ORIGIN;                          // 1044
extern const vrxMessageDef& MESS_MAX_HANDLE_COUNT_TOO_BIG;                    // 1045
extern const vrxMessageDef& MESS_MAX_HANDLE_COUNT_TOO_SMALL;                  // 1046
extern const vrxMessageDef& MESS_WRITE_BUFFER_SETTING;                        // 1047
extern const vrxMessageDef& MESS_INVALID_HEART_BEAT_SETTING;                  // 1048
extern const vrxMessageDef& MESS_LOG_SERVER_SETTINGS;                         // 1049
extern const vrxMessageDef& MESS_INVALID_FLUSH_RATE_SETTING;                  // 1050
extern const vrxMessageDef& MESS_INVALID_FILE_CHECK_SETTING;                  // 1051
extern const vrxMessageDef& MESS_INVALID_HIT_COUNT_FLUSH_SETTING;             // 1052
extern const vrxMessageDef& MESS_HIT_COUNT_FLUSHES_PER_ROTATION_SETTING;      // 1053
extern const vrxMessageDef& MESS_HIT_COUNT_ROTATION_MAX_UNDER_ZERO;           // 1054
extern const vrxMessageDef& MESS_INVALID_KVRID_BACK_TO_VERSION_SETTING;       // 1055
extern const vrxMessageDef& MESS_REPLAY_DATE_RANGE;                           // 1056
extern const vrxMessageDef& MESS_REPLAY_TOO_MANY_PATHS;                       // 1057
extern const vrxMessageDef& MESS_REPLAY_NO_DATE_RANGES;                       // 1058
extern const vrxMessageDef& MESS_VRXROTATE_USAGE;                             // 1059
extern const vrxMessageDef& MESS_VRXROTATE_PATH_TOO_LONG;                     // 1060
extern const vrxMessageDef& MESS_VRXROTATE_READ_FAILURE;                      // 1061
extern const vrxMessageDef& MESS_INVALID_SITEMAP_RELOAD_RATE_SETTING;         // 1062
extern const vrxMessageDef& MESS_INVALID_SLEEP_TIME_RATE_SETTING;             // 1063
extern const vrxMessageDef& MESS_SITEMAP_HEARBEAT_RESTART;                    // 1064
extern const vrxMessageDef& MESS_SITEMAP_HEARBEAT_BAD_SHUTDOWN;               // 1065
extern const vrxMessageDef& MESS_SITEMAP_USING_BACKUP;                        // 1066
extern const vrxMessageDef& MESS_SITEMAP_LOAD_FAILURE;                        // 1067
extern const vrxMessageDef& MESS_SITEMAP_INVALID_KRV_ID;                      // 1068
extern const vrxMessageDef& MESS_INVALID_ROTATION_RATE_STANDARD_LAG_SETTING;  // 1069
extern const vrxMessageDef& MESS_INVALID_ROTATION_RATE_SHORT_LAG_SETTING;     // 1070
extern const vrxMessageDef& MESS_INVALID_ROTATION_RATE_REALTIME_SETTING;      // 1071
extern const vrxMessageDef& MESS_INVALID_ROTATION_RATE_OTHER_LAG_SETTING;     // 1072
extern const vrxMessageDef& MESS_LOG_FILE_RENAME_FAILURE;                     // 1073
extern const vrxMessageDef& MESS_AUDIT_FILE_RENAME_FAILURE;                   // 1074
extern const vrxMessageDef& MESS_VRXROTATE_LINES_DROPPED;                     // 1075
extern const vrxMessageDef& MESS_VRXROTATE_WRITE_RESUMED;                     // 1076
extern const vrxMessageDef& MESS_LOG_FILE_LOST;                               // 1077
extern const vrxMessageDef& MESS_LOG_FILE_PAST_SIZE_LIMIT;                    // 1078
extern const vrxMessageDef& MESS_LOG_HITS_NOT_LOGGED;                         // 1079
extern const vrxMessageDef& MESS_LOG_WRITE_RESUMED;                           // 1080
extern const vrxMessageDef& MESS_SITEMAP_NOT_LOADED;                          // 1081
extern const vrxMessageDef& MESS_SITEMAP_LOADED;                              // 1082
extern const vrxMessageDef& MESS_VRXROTATE_INPUT_ENDED;                       // 1083
extern const vrxMessageDef& MESS_LOG_FILE_OPEN_AGAIN;                         // 1084
extern const vrxMessageDef& MESS_SITEMAP_FROM_WORKING_COPY;                   // 1085
// The last entry in the table. A new entry is appended after it with id 1087, never inserted, so
// that ids already seen outside the process stay the same.
extern const vrxMessageDef& MESS_START_UP_HELD_UP;                            // 1086
