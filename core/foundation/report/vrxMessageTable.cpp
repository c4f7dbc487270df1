/*
 * Holds the fixed catalogue of report messages and their categories, all built and checked at
 * compile time. Build turns each Row in kRows into a vrxMessageDef whose id is kFirstId plus its
 * position, and resolves its category from kCategories. Static asserts check every row's level,
 * category and placeholder count against its text, check the row and per-level totals, and check
 * that each named reference below points at the row carrying its own key. At run time the table is
 * only read: FindById and FindCategory map numbers to entries or nullptr, and At maps a position
 * with clamping.
 */
#include "vrxMessageTable.h"

#include <array>
#include <utility>

namespace {

// Each category is a label, a key and its 1-based index. The index must equal position plus one,
// which each KRV_CATEGORY line below checks, and rows refer to categories by that index.
constexpr vrxMessageCategory kCategories[] = {
    {"Cookie", "MESS_CATEGORY_COOKIE", 1},        {"Configuration", "MESS_CATEGORY_CONFIGURATION", 2},
    {"KRV ID", "MESS_CATEGORY_KRV_ID", 3},        {"Exception", "MESS_CATEGORY_EXCEPTION", 4},
    {"Heartbeat", "MESS_CATEGORY_HEARTBEAT", 5},  {"Hit Count", "MESS_CATEGORY_HIT_COUNT", 6},
    {"Bad Hit", "MESS_CATEGORY_BAD_HIT", 7},      {"Log File", "MESS_CATEGORY_LOG_FILE", 8},
    {"Vrx_rotate", "MESS_CATEGORY_VRXROTATE", 9}, {"Service Model", "MESS_CATEGORY_SERVICE_MODEL", 10},
};
// Growing this list needs kCategoryCount changed in step, or this fails to compile. RowsAreSound
// uses the same count to bound row categories.
static_assert(std::size(kCategories) == vrxMessageTable::kCategoryCount);

// One message as written in the table, before Build adds its id and resolves its category.
// RowsAreSound checks these raw numbers.
struct Row {
    // Must not exceed vrxMessageDef::kInformation, and the CountLevel asserts pin the number of
    // rows at each level.
    std::uint16_t level;
    // Must equal the number of "%s" in text and be at most 3, so Format's five argument slots
    // always suffice.
    std::uint16_t argumentCount;
    // A value of 0 or one past kCategoryCount fails RowsAreSound. Build reads kCategories[category
    // - 1], so row 1006 with category 2 gets the Configuration category.
    std::uint16_t category;  // index, from 1
    // Normally spelled the same as the C++ name bound to the entry below. Rows 1040 and 1041 share
    // one key, so keys need not be unique.
    const char* key;
    // May hold only "%s" conversions: a literal percent sign, even written as "%%", makes
    // CountPlaceholders return -1 and the build fail.
    const char* text;
};

// The table. An entry's id is 1000 plus its position: append only, never reorder or remove.
constexpr Row kRows[] = {
    {1, 1, 1, "MESS_COOKIE_BAD", "The following hit contains an invalid cookie: %s"},  // 1000
    {1, 0, 2, "MESS_COOKIE_EXP_LESS_THAN_ZERO",
     "WARNING: Cookie Expiration Less Than Zero -- Defaulting to Ten Years"},                      // 1001
    {1, 0, 2, "MESS_COOKIE_EXP_LESS_THAN_HOUR", "WARNING: Cookie Expiration Less Than One Hour"},  // 1002
    {1, 1, 2, "MESS_COOKIE_EXP_INVALID",
     "WARNING: Invalid Cookie Expiration Date -- Using Default Expiration Date: %s"},  // 1003
    {1, 0, 2, "MESS_COOKIE_VERSION_INVALID",
     "WARNING: Invalid Cookie Version -- Defaulting to CookieVersion=1"},  // 1004
    {1, 1, 2, "MESS_COOKIE_MAGIC_CODE",
     "WARNING: Using default magic code: \"magiccode\" in [cookieserver] is missing or is the code built into "
     "every installation, which then keys the check value of visitor cookies of cookieversion 2; set a code of "
     "your own.%s"},                                                                                // 1005
    {2, 1, 2, "MESS_COOKIE_SETTINGS", "The following cookie setting values have been loaded. %s"},  // 1006
    {1, 1, 1, "MESS_COOKIE_PATH_BAD",
     "No cookie issued, cookie path does not match URL in the following hit: %s"},                      // 1007
    {1, 1, 1, "MESS_COOKIE_CONNECTION_NOT_SECURE", "No cookie issued, connection not secure: %s"},      // 1008
    {1, 1, 1, "MESS_COOKIE_REISSUED", "New cookie was issued to replace invalid cookie.\nCookie: %s"},  // 1009
    {1, 1, 6, "MESS_COUNT_METER_TIME_RESET", "The meter time was skewed.  It has been reset. %s"},      // 1010
    {1, 1, 2, "MESS_CP_ID_PARAM_INVALID",
     "The Compact Policy identifier is invalid.  Contains illegal characters: %s"},  // 1011
    {1, 1, 2, "MESS_CP_ID_TOO_MANY_CHARS",
     "The Compact Policy identifier is invalid.  Too many characters: %s"},                               // 1012
    {1, 1, 3, "MESS_KRV_ID_INCORRECT_SIZE", "The KRV Id is invalid.  Incorrect size. %s"},                // 1013
    {1, 1, 3, "MESS_KRV_ID_START", "The KRV Id is invalid.  Must start with KRV. %s"},                    // 1014
    {1, 1, 3, "MESS_KRV_ID_NUMBERS", "The KRV Id is invalid.  Base portion must be alphanumeric. %s"},    // 1015
    {1, 1, 3, "MESS_KRV_ID_SEPARATOR", "The KRV Id is invalid.  Missing the appropriate separator. %s"},  // 1016
    {1, 1, 3, "MESS_KRV_ID_TAMPERED", "The KRV Id is invalid.  Tampered KRV Id. %s"},                     // 1017
    {2, 1, 4, "MESS_DEBUG_EXCEPTION", "%s"},                                                              // 1018
    {1, 1, 4, "MESS_WARN_EXCEPTION", "%s"},                                                               // 1019
    {0, 1, 4, "MESS_ERROR_EXCEPTION", "%s"},                                                              // 1020
    {1, 0, 5, "MESS_HEARTBEAT_RESTART", "Attempted to restart the HeartBeat"},                            // 1021
    {1, 0, 5, "MESS_HEARTBEAT_BAD_SHUTDOWN", "The heart beat thread was not gracefully shutdown."},       // 1022
    {1, 1, 6, "MESS_HIT_COUNT_HOST_NAME",
     "Unable to obtain hostname for hit count log file, defaulting to: %s"},                     // 1023
    {1, 0, 6, "MESS_HIT_COUNT_HEARBEAT_RESTART", "Attempted to restart the HitCountHeartBeat"},  // 1024
    {1, 0, 6, "MESS_HIT_COUNT_HEARBEAT_BAD_SHUTDOWN",
     "The hit count heart beat thread was not gracefully shutdown."},  // 1025
    {1, 1, 2, "MESS_LOG_ELEMENT_BLANK",
     "An invalid log element was found in the configuration file\n(logelement value blank or missing) Discarding "
     "logelement (%s)"},  // 1026
    {1, 1, 2, "MESS_LOG_ELEMENT_PARAM",
     "An invalid log element was found in the configuration file\n(parameter value blank or missing) Discarding "
     "logelement (%s)"},  // 1027
    {1, 1, 2, "MESS_LOG_ELEMENT_UNSUPPORTED",
     "An invalid log element was found in the configuration file\nThe following logelement is not supported. "
     "%s"},  // 1028
    {1, 0, 2, "MESS_LOG_ELEMENT_KRV_URI_OVERRIDDEN",
     "KRV_URI is a required parameter.  Overriding the value in the configuration file"},  // 1029
    {1, 2, 2, "MESS_LOG_ELEMENT_TRUNCATED",
     "The following log element was truncated because it exceeded the max internal buffer size.\nsz%s: %s"},  // 1030
    {1, 1, 7, "MESS_LOG_HIT_MISSING_PARAM",
     "The following hit was discarded due to the absence of following hit parameter: %s"},  // 1031
    {1, 1, 7, "MESS_INVALID_URI_STEM",
     "The following invalid hit was discarded due to an invalid uri-stem: %s"},                                // 1032
    {1, 1, 7, "MESS_INVALID_KRV_ID", "The following invalid hit was discarded due to an invalid KRV ID: %s"},  // 1033
    {1, 1, 7, "MESS_URL_TOO_LONG",
     "The following hit was discarded due to URL exceeding browser length limit: %s"},                           // 1034
    {1, 1, 8, "MESS_LOG_DIR_CREATED", "Created log file directory %s"},                                          // 1035
    {0, 1, 8, "MESS_LOG_DIR_CREATE_FAILURE", "Failed to create log file directory %s"},                          // 1036
    {1, 2, 8, "MESS_LOG_USING_ALTERNATE", "Failed to open log file %s\nUsing alternate log file directory %s"},  // 1037
    {1, 1, 8, "MESS_LOG_FILE_NO_FLUSH",
     "The following log file controller failed to flush its buffer (FlushBuffer()) due to an unexpected controller "
     "state: %s"},  // 1038
    {2, 0, 8, "MESS_LOG_FILE_UNRELEASED_HANDLE",
     "Attempted to release a handle.  No handle was released before the file handle queue emptied."},  // 1039
    {1, 1, 2, "MESS_LOG_ROTATION_HOURS_INTERVAL",
     "WARNING: Invalid Hours Interval -- Defaulting to hoursinterval= %s"},  // 1040
    {1, 1, 2, "MESS_LOG_ROTATION_HOURS_INTERVAL",
     "WARNING: Invalid Minutes Interval -- Defaulting to minutesinterval= %s"},  // 1041
    {1, 2, 2, "MESS_LOG_ROTATION_MAX_UNDER_ZERO",
     "The maximum log file size setting (%s) is less than zero.  It has been set to %s."},  // 1042
    {1, 2, 2, "MESS_LOG_ROTATION_WEEK_START",
     "The Log Rotation Week Start setting (%s) is invalid.  It has been set to %s."},  // 1043
    {1, 1, 2, "MESS_INVALID_P3P_ORIGIN",
     "WARNING: Invalid P3P compact policy origin -- Defaulting to p3pfrom= %s"},  // 1044
    {1, 2, 2, "MESS_MAX_HANDLE_COUNT_TOO_BIG",
     "The Maximum Handle Count setting (%s) is too large.  It has been set to %s."},  // 1045
    {1, 2, 2, "MESS_MAX_HANDLE_COUNT_TOO_SMALL",
     "The Maximum Handle Count setting (%s) is too small.  It has been set to %s."},  // 1046
    {1, 3, 2, "MESS_WRITE_BUFFER_SETTING",
     "The Write Buffer Size setting (%s) is invalid.  Must be 0 or greater than or equal to %s.  It has been set "
     "to %s."},  // 1047
    {1, 2, 2, "MESS_INVALID_HEART_BEAT_SETTING",
     "The Heart Beat Rate setting (%s) is invalid.  It has been set to %s."},                               // 1048
    {2, 1, 2, "MESS_LOG_SERVER_SETTINGS", "The following log server setting values have been loaded: %s"},  // 1049
    {1, 2, 2, "MESS_INVALID_FLUSH_RATE_SETTING",
     "The Buffer Flush Rate setting (%s) is invalid.  It has been set to %s."},  // 1050
    {1, 2, 2, "MESS_INVALID_FILE_CHECK_SETTING",
     "The File Check Rate setting (%s) is invalid.  It has been set to %s."},  // 1051
    {1, 2, 2, "MESS_INVALID_HIT_COUNT_FLUSH_SETTING",
     "The Hit Count Flush Rate setting (%s) is invalid.  It has been set to %s."},  // 1052
    {1, 2, 2, "MESS_HIT_COUNT_FLUSHES_PER_ROTATION_SETTING",
     "The Hit Count Flushes Per Rotation setting (%s) is invalid.  It has been set to %s."},  // 1053
    {1, 2, 2, "MESS_HIT_COUNT_ROTATION_MAX_UNDER_ZERO",
     "The maximum Hit Count Log File size setting (%s) is less than zero.  It has been set to %s."},  // 1054
    {1, 2, 2, "MESS_INVALID_KVRID_BACK_TO_VERSION_SETTING",
     "The KRVID Back To setting (%s) is invalid.  It has been set to %s."},                      // 1055
    {1, 0, 2, "MESS_REPLAY_DATE_RANGE", "Invalid date range specified in configuration file."},  // 1056
    {1, 0, 2, "MESS_REPLAY_TOO_MANY_PATHS",
     "Too many log file paths date ranges configuration file.  Maximum 50."},  // 1057
    {1, 0, 2, "MESS_REPLAY_NO_DATE_RANGES", "No valid date ranges found."},    // 1058
    {1, 1, 9, "MESS_VRXROTATE_USAGE",
     "WARNING: Extra parameters ignored in the 'TransferLog' directive -- %s"},                              // 1059
    {1, 1, 9, "MESS_VRXROTATE_PATH_TOO_LONG", "WARNING:  Server log path too long -- Defaulting to %s \n"},  // 1060
    {0, 0, 9, "MESS_VRXROTATE_READ_FAILURE", "ERROR:  Read Failure -- Reading Piped Logs\n"},                // 1061
    {1, 2, 2, "MESS_INVALID_SITEMAP_RELOAD_RATE_SETTING",
     "The sitemap reload rate setting (%s) is invalid.  It has been set to %s."},  // 1062
    {1, 2, 2, "MESS_INVALID_SLEEP_TIME_RATE_SETTING",
     "The sitemap sleep time setting (%s) is invalid.  It has been set to %s."},               // 1063
    {1, 0, 10, "MESS_SITEMAP_HEARBEAT_RESTART", "Attempted to restart the SiteMapHeartBeat"},  // 1064
    {1, 0, 10, "MESS_SITEMAP_HEARBEAT_BAD_SHUTDOWN",
     "The sitemap heart beat thread was not gracefully shutdown."},  // 1065
    {1, 2, 10, "MESS_SITEMAP_USING_BACKUP",
     "Failed to load sitemap file: %s\nUsing backup from directory: %s"},            // 1066
    {0, 0, 10, "MESS_SITEMAP_LOAD_FAILURE", "Failed to load backup sitemap file."},  // 1067
    {1, 1, 7, "MESS_SITEMAP_INVALID_KRV_ID",
     "The following invalid hit was discarded due to KRV ID not found in sitemap file: %s"},  // 1068
    {1, 2, 2, "MESS_INVALID_ROTATION_RATE_STANDARD_LAG_SETTING",
     "The standard lag rotation rate setting (%s) is invalid.  It has been set to %s."},  // 1069
    {1, 2, 2, "MESS_INVALID_ROTATION_RATE_SHORT_LAG_SETTING",
     "The short lag rotation rate setting (%s) is invalid.  It has been set to %s."},  // 1070
    {1, 2, 2, "MESS_INVALID_ROTATION_RATE_REALTIME_SETTING",
     "The realtime rotation rate setting (%s) is invalid.  It has been set to %s."},  // 1071
    {1, 2, 2, "MESS_INVALID_ROTATION_RATE_OTHER_LAG_SETTING",
     "The other lag rotation rate setting (%s) is invalid.  It has been set to %s."},            // 1072
    {0, 2, 10, "MESS_LOG_FILE_RENAME_FAILURE", "Unable to rename temporary logfile %s to %s."},  // 1073
    {0, 2, 10, "MESS_AUDIT_FILE_RENAME_FAILURE", "Unable to rename audit log %s to %s."},        // 1074
    {0, 1, 9, "MESS_VRXROTATE_LINES_DROPPED",
     "ERROR:  Write Failure -- %s lines dropped so far -- Writing Piped Logs\n"},  // 1075
    // The end of a failure carries the count of what it lost: it is shown wherever the failure is.
    {0, 1, 9, "MESS_VRXROTATE_WRITE_RESUMED",
     "WARNING:  Write Resumed -- %s lines dropped in all -- Writing Piped Logs\n"},  // 1076
    {0, 1, 8, "MESS_LOG_FILE_LOST",
     "The log file %s was deleted or moved away while it was open: it is opened again under its name."},  // 1077
    // Lines of one period that go into another's file: said at every debug level.
    {0, 3, 8, "MESS_LOG_FILE_PAST_SIZE_LIMIT",
     "The next log file %s cannot be opened (%s): lines go on into %s, and the next file is tried again every "
     "second."},  // 1078
    {0, 1, 8, "MESS_LOG_HITS_NOT_LOGGED",
     "ERROR:  Write Failure -- %s hits not logged so far -- Writing Log Files\n"},  // 1079
    // As 1076.
    {0, 1, 8, "MESS_LOG_WRITE_RESUMED",
     "WARNING:  Write Resumed -- %s hits not logged in all -- Writing Log Files\n"},  // 1080
    {0, 3, 10, "MESS_SITEMAP_NOT_LOADED",
     "The site list %s could not be loaded (%s), nor its newest backup (%s): this process logs no hit of the "
     "hosted sites until one loads, and tries again at most once a second."},                        // 1081
    {1, 1, 10, "MESS_SITEMAP_LOADED", "The site list %s is loaded: this process logs hits again."},  // 1082
    {2, 0, 9, "MESS_VRXROTATE_INPUT_ENDED",
     "Input Ended -- Reading Piped Logs -- every writer has closed the pipe\n"},                      // 1083
    {0, 2, 8, "MESS_LOG_FILE_OPEN_AGAIN", "The log file %s is opened: lines no longer go into %s."},  // 1084
    // Sites that are not the list's, said at every debug level: the first argument carries the
    // list's reason.
    {0, 3, 10, "MESS_SITEMAP_FROM_WORKING_COPY",
     "The site list %s cannot be read: the sites come from its working copy %s, made %s."},  // 1085
    {0, 2, 2, "MESS_START_UP_HELD_UP",
     "The collector's start in this process (pid %s) has not ended after a second: it is held up %s. Until it "
     "ends, the process serves its requests without the collector: pages as before, and hits left to the web "
     "server, never answered without their line."},  // 1086
};

// Expands one vrxMessageDef constructor call per row through the index pack, so the whole array is
// built as one constant expression with no default-constructed slots.
template <std::size_t... I>
constexpr std::array<vrxMessageDef, sizeof...(I)> Build(std::index_sequence<I...>) {
    return {vrxMessageDef(kRows[I].level, kRows[I].argumentCount, kCategories[kRows[I].category - 1], kRows[I].key,
                          kRows[I].text, vrxMessageTable::kFirstId + static_cast<std::int32_t>(I))...};
}

// The index sequence takes its length, 87, from kRows, so every appended row is built without
// further changes here.
constexpr auto kMessages = Build(std::make_index_sequence<std::size(kRows)>{});

// Compares two C strings for equality at compile time, since std::strcmp cannot run in a constant
// expression.
constexpr bool SameText(const char* a, const char* b) {
    // Walks both strings while they agree, stopping at the end of a or at the first difference.
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    // True only if both end together: "AB" against "ABC" stops at a's terminator, compares it with
    // 'C' and gives false.
    return *a == *b;
}

// Counts "%s" in text so a row can be checked against its argumentCount, or returns -1 on any
// other use of '%'. For example, "sz%s: %s" gives 2.
constexpr int CountPlaceholders(const char* text) {
    int count = 0;
    for (; *text != '\0'; ++text) {
        if (text[0] == '%') {
            // A '%' at the very end sees the terminator as its next character and so also yields
            // -1.
            if (text[1] == 's') {
                ++count;
            } else {
                return -1;  // any other conversion would read an argument that is not a string
            }
            // Skips the 's' so that "%s%s" counts two and the 's' is never read as plain text.
            ++text;
        }
    }
    return count;
}

// Checks each row's raw numbers. One bad row fails the static_assert below without naming the row,
// so a maintainer must find it by the three rules here.
constexpr bool RowsAreSound() {
    for (const Row& row : kRows) {
        // Any level above kInformation is out of range.
        if (row.level > vrxMessageDef::kInformation) return false;
        // Keeps the read of kCategories[category - 1] in Build within bounds.
        if (row.category < 1 || row.category > vrxMessageTable::kCategoryCount) return false;
        // A count of 4 or more is refused even when the text matches. A mismatch such as
        // argumentCount 1 with two "%s" also fails, and -1 from CountPlaceholders never matches.
        if (row.argumentCount > 3 || CountPlaceholders(row.text) != row.argumentCount) return false;
    }
    return true;
}

// Counts the rows whose level equals the given one, for the totals asserted below.
constexpr std::size_t CountLevel(std::uint16_t level) {
    std::size_t n = 0;
    for (const Row& row : kRows) n += row.level == level ? 1 : 0;
    return n;
}

// The row count must agree with kMessageCount, so appending a row means raising that constant as
// well.
static_assert(std::size(kRows) == vrxMessageTable::kMessageCount);
// With 87 rows starting at 1000, the last id is 1086, so kLastId must move with each appended row.
static_assert(vrxMessageTable::kFirstId + static_cast<std::int32_t>(std::size(kRows)) - 1 == vrxMessageTable::kLastId);
// The level totals on the next assert (16 + 5 + 66 = 87, every row) mean that adding a row or
// changing a row's level also requires updating those numbers.
static_assert(RowsAreSound(), "every level, category and argument count must fit its text");
static_assert(CountLevel(vrxMessageDef::kError) == 16 && CountLevel(vrxMessageDef::kInformation) == 5 &&
              CountLevel(vrxMessageDef::kWarning) == 66);

// Binds a C++ name to the entry with the given id and checks at compile time that the entry
// there carries that key.
constexpr bool KeyAt(std::int32_t id, const char* key) {
    // Both the key text and the entry's stored id must match. An id outside the table makes the
    // index fall outside kMessages, which stops compilation too.
    return SameText(kMessages[static_cast<std::size_t>(id - vrxMessageTable::kFirstId)].GetKey(), key) &&
           kMessages[static_cast<std::size_t>(id - vrxMessageTable::kFirstId)].GetId() == id;
}

}  // namespace

// Defines a reference to the category at a 1-based index and checks at compile time that the entry
// there has that index and a key spelled like the reference's name.
#define KRV_CATEGORY(name, index)                                                                                  \
    static_assert(kCategories[index - 1].GetIndex() == index && SameText(kCategories[index - 1].GetKey(), #name)); \
    const vrxMessageCategory& name = kCategories[index - 1]
// Used for a C++ name that differs from the row's key. The static_assert message is the name, so a
// failing line shows which binding is wrong.
#define KRV_MESSAGE_AS(name, key, id)     \
    static_assert(KeyAt(id, key), #name); \
    const vrxMessageDef& name = kMessages[static_cast<std::size_t>(id - vrxMessageTable::kFirstId)]
// The usual case: the name itself, stringized, is the key expected at that id.
#define KRV_MESSAGE(name, id) KRV_MESSAGE_AS(name, #name, id)

// Each binding below fails to compile if its index or id no longer points at the entry with that
// key, so an inserted or moved row shows up here as a build failure.
KRV_CATEGORY(MESS_CATEGORY_COOKIE, 1);
KRV_CATEGORY(MESS_CATEGORY_CONFIGURATION, 2);
KRV_CATEGORY(MESS_CATEGORY_KRV_ID, 3);
KRV_CATEGORY(MESS_CATEGORY_EXCEPTION, 4);
KRV_CATEGORY(MESS_CATEGORY_HEARTBEAT, 5);
KRV_CATEGORY(MESS_CATEGORY_HIT_COUNT, 6);
KRV_CATEGORY(MESS_CATEGORY_BAD_HIT, 7);
KRV_CATEGORY(MESS_CATEGORY_LOG_FILE, 8);
KRV_CATEGORY(MESS_CATEGORY_VRXROTATE, 9);
KRV_CATEGORY(MESS_CATEGORY_SERVICE_MODEL, 10);

// Bindings follow id order. A row appended after 1086 needs its own line here to be reachable by
// name.
KRV_MESSAGE(MESS_COOKIE_BAD, 1000);
KRV_MESSAGE(MESS_COOKIE_EXP_LESS_THAN_ZERO, 1001);
KRV_MESSAGE(MESS_COOKIE_EXP_LESS_THAN_HOUR, 1002);
KRV_MESSAGE(MESS_COOKIE_EXP_INVALID, 1003);
KRV_MESSAGE(MESS_COOKIE_VERSION_INVALID, 1004);
KRV_MESSAGE(MESS_COOKIE_MAGIC_CODE, 1005);
KRV_MESSAGE(MESS_COOKIE_SETTINGS, 1006);
KRV_MESSAGE(MESS_COOKIE_PATH_BAD, 1007);
KRV_MESSAGE(MESS_COOKIE_CONNECTION_NOT_SECURE, 1008);
KRV_MESSAGE(MESS_COOKIE_REISSUED, 1009);
KRV_MESSAGE(MESS_COUNT_METER_TIME_RESET, 1010);
KRV_MESSAGE(MESS_CP_ID_PARAM_INVALID, 1011);
KRV_MESSAGE(MESS_CP_ID_TOO_MANY_CHARS, 1012);
KRV_MESSAGE(MESS_KRV_ID_INCORRECT_SIZE, 1013);
KRV_MESSAGE(MESS_KRV_ID_START, 1014);
KRV_MESSAGE(MESS_KRV_ID_NUMBERS, 1015);
KRV_MESSAGE(MESS_KRV_ID_SEPARATOR, 1016);
KRV_MESSAGE(MESS_KRV_ID_TAMPERED, 1017);
KRV_MESSAGE(MESS_DEBUG_EXCEPTION, 1018);
KRV_MESSAGE(MESS_WARN_EXCEPTION, 1019);
KRV_MESSAGE(MESS_ERROR_EXCEPTION, 1020);
KRV_MESSAGE(MESS_HEARTBEAT_RESTART, 1021);
KRV_MESSAGE(MESS_HEARTBEAT_BAD_SHUTDOWN, 1022);
KRV_MESSAGE(MESS_HIT_COUNT_HOST_NAME, 1023);
KRV_MESSAGE(MESS_HIT_COUNT_HEARBEAT_RESTART, 1024);
KRV_MESSAGE(MESS_HIT_COUNT_HEARBEAT_BAD_SHUTDOWN, 1025);
KRV_MESSAGE(MESS_LOG_ELEMENT_BLANK, 1026);
KRV_MESSAGE(MESS_LOG_ELEMENT_PARAM, 1027);
KRV_MESSAGE(MESS_LOG_ELEMENT_UNSUPPORTED, 1028);
KRV_MESSAGE(MESS_LOG_ELEMENT_KRV_URI_OVERRIDDEN, 1029);
KRV_MESSAGE(MESS_LOG_ELEMENT_TRUNCATED, 1030);
KRV_MESSAGE(MESS_LOG_HIT_MISSING_PARAM, 1031);
KRV_MESSAGE(MESS_INVALID_URI_STEM, 1032);
KRV_MESSAGE(MESS_INVALID_KRV_ID, 1033);
KRV_MESSAGE(MESS_URL_TOO_LONG, 1034);
KRV_MESSAGE(MESS_LOG_DIR_CREATED, 1035);
KRV_MESSAGE(MESS_LOG_DIR_CREATE_FAILURE, 1036);
KRV_MESSAGE(MESS_LOG_USING_ALTERNATE, 1037);
KRV_MESSAGE(MESS_LOG_FILE_NO_FLUSH, 1038);
KRV_MESSAGE(MESS_LOG_FILE_UNRELEASED_HANDLE, 1039);
KRV_MESSAGE(MESS_LOG_ROTATION_HOURS_INTERVAL, 1040);
// Shares its key with 1040; the minutes-interval warning.
KRV_MESSAGE_AS(MESS_LOG_ROTATION_MINUTES_INTERVAL, "MESS_LOG_ROTATION_HOURS_INTERVAL", 1041);
KRV_MESSAGE(MESS_LOG_ROTATION_MAX_UNDER_ZERO, 1042);
KRV_MESSAGE(MESS_LOG_ROTATION_WEEK_START, 1043);
KRV_MESSAGE(MESS_INVALID_P3P_ORIGIN, 1044);
KRV_MESSAGE(MESS_MAX_HANDLE_COUNT_TOO_BIG, 1045);
KRV_MESSAGE(MESS_MAX_HANDLE_COUNT_TOO_SMALL, 1046);
KRV_MESSAGE(MESS_WRITE_BUFFER_SETTING, 1047);
KRV_MESSAGE(MESS_INVALID_HEART_BEAT_SETTING, 1048);
KRV_MESSAGE(MESS_LOG_SERVER_SETTINGS, 1049);
KRV_MESSAGE(MESS_INVALID_FLUSH_RATE_SETTING, 1050);
KRV_MESSAGE(MESS_INVALID_FILE_CHECK_SETTING, 1051);
KRV_MESSAGE(MESS_INVALID_HIT_COUNT_FLUSH_SETTING, 1052);
KRV_MESSAGE(MESS_HIT_COUNT_FLUSHES_PER_ROTATION_SETTING, 1053);
KRV_MESSAGE(MESS_HIT_COUNT_ROTATION_MAX_UNDER_ZERO, 1054);
KRV_MESSAGE(MESS_INVALID_KVRID_BACK_TO_VERSION_SETTING, 1055);
KRV_MESSAGE(MESS_REPLAY_DATE_RANGE, 1056);
KRV_MESSAGE(MESS_REPLAY_TOO_MANY_PATHS, 1057);
KRV_MESSAGE(MESS_REPLAY_NO_DATE_RANGES, 1058);
KRV_MESSAGE(MESS_VRXROTATE_USAGE, 1059);
KRV_MESSAGE(MESS_VRXROTATE_PATH_TOO_LONG, 1060);
KRV_MESSAGE(MESS_VRXROTATE_READ_FAILURE, 1061);
KRV_MESSAGE(MESS_INVALID_SITEMAP_RELOAD_RATE_SETTING, 1062);
KRV_MESSAGE(MESS_INVALID_SLEEP_TIME_RATE_SETTING, 1063);
KRV_MESSAGE(MESS_SITEMAP_HEARBEAT_RESTART, 1064);
KRV_MESSAGE(MESS_SITEMAP_HEARBEAT_BAD_SHUTDOWN, 1065);
KRV_MESSAGE(MESS_SITEMAP_USING_BACKUP, 1066);
KRV_MESSAGE(MESS_SITEMAP_LOAD_FAILURE, 1067);
KRV_MESSAGE(MESS_SITEMAP_INVALID_KRV_ID, 1068);
KRV_MESSAGE(MESS_INVALID_ROTATION_RATE_STANDARD_LAG_SETTING, 1069);
KRV_MESSAGE(MESS_INVALID_ROTATION_RATE_SHORT_LAG_SETTING, 1070);
KRV_MESSAGE(MESS_INVALID_ROTATION_RATE_REALTIME_SETTING, 1071);
KRV_MESSAGE(MESS_INVALID_ROTATION_RATE_OTHER_LAG_SETTING, 1072);
KRV_MESSAGE(MESS_LOG_FILE_RENAME_FAILURE, 1073);
KRV_MESSAGE(MESS_AUDIT_FILE_RENAME_FAILURE, 1074);
KRV_MESSAGE(MESS_VRXROTATE_LINES_DROPPED, 1075);
KRV_MESSAGE(MESS_VRXROTATE_WRITE_RESUMED, 1076);
KRV_MESSAGE(MESS_LOG_FILE_LOST, 1077);
KRV_MESSAGE(MESS_LOG_FILE_PAST_SIZE_LIMIT, 1078);
KRV_MESSAGE(MESS_LOG_HITS_NOT_LOGGED, 1079);
KRV_MESSAGE(MESS_LOG_WRITE_RESUMED, 1080);
KRV_MESSAGE(MESS_SITEMAP_NOT_LOADED, 1081);
KRV_MESSAGE(MESS_SITEMAP_LOADED, 1082);
KRV_MESSAGE(MESS_VRXROTATE_INPUT_ENDED, 1083);
KRV_MESSAGE(MESS_LOG_FILE_OPEN_AGAIN, 1084);
KRV_MESSAGE(MESS_SITEMAP_FROM_WORKING_COPY, 1085);
KRV_MESSAGE(MESS_START_UP_HELD_UP, 1086);

#undef KRV_MESSAGE
#undef KRV_MESSAGE_AS
#undef KRV_CATEGORY

// Maps an id to its entry by subtracting kFirstId. The pointer refers to the constant table and
// stays valid for the whole run.
const vrxMessageDef* vrxMessageTable::FindById(std::int32_t id) {
    // Ids outside kFirstId..kLastId, such as 999 or 1087, give nullptr, which callers must check
    // for.
    if (id < kFirstId || id > kLastId) return nullptr;
    return &kMessages[static_cast<std::size_t>(id - kFirstId)];
}

// Looks up a category by the same 1-based index that rows use.
const vrxMessageCategory* vrxMessageTable::FindCategory(std::uint16_t index) {
    // 0 and anything above kCategoryCount give nullptr. Index 10 returns Service Model, the last
    // category.
    if (index < 1 || index > kCategoryCount) return nullptr;
    return &kCategories[index - 1];
}

// Takes a 0-based position, not an id: At(0) is id 1000.
const vrxMessageDef& vrxMessageTable::At(std::size_t position) {
    // A position past the end is clamped to the last entry, so At(500) returns id 1086 instead of
    // failing. The table is never empty, so kMessageCount - 1 is a valid position.
    return kMessages[position < kMessageCount ? position : kMessageCount - 1];
}
