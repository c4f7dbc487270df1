// The Apache request record over requests built in APR pools, as httpd hands them to the
// hooks: what the core sets stays in the record and never changes the live request, a new
// request starts from a clean record and each hit from settings as newly made, the buffers
// give their real capacity, and the log note is a copy in the request's pool that fits one
// pipe write.
#include <gtest/gtest.h>

#include <apr_general.h>
#include <apr_pools.h>
#include <apr_strings.h>
#include <apr_tables.h>
#include <httpd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ConfiguredRoot.h"
#include "TempDir.h"
#include "Thrown.h"
#include "apacheRequestData.h"
#include "vrxHitSettings.h"

namespace {

// The environment is registered before any test runs; its text sets the audit log type and debug
// level 2, and the note test later searches the file at ConfiguredRoot::AuditPath() for
// "truncated".
const auto* const g_root =
    ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n"));

// The scheme httpd would report for the request; the test's stand-in for the core's hook.
const char* g_scheme = "http";

}  // namespace

// Defined with C linkage and returning whatever g_scheme holds at the moment of the call, so
// IsSrcSecure's answer can be changed between two calls in one test.
extern "C" const char* ap_run_http_scheme(const request_rec*) {
    return g_scheme;
}

namespace {

// One connection and its requests, each in its own pool, as httpd makes them.
class RequestRecordTest : public ::testing::Test {
protected:
    // apr_initialize runs once for the suite, before SetUp creates any pool.
    static void SetUpTestSuite() { apr_initialize(); }

    // Each test gets a new connection pool, and g_scheme goes back to "http" so that a test which
    // set "HTTPS" does not carry it into the next.
    void SetUp() override {
        apr_pool_create(&connectionPool_, nullptr);
        // apr_pcalloc zeroes the record, so every conn_rec field not set below is null or zero.
        connection_ = static_cast<conn_rec*>(apr_pcalloc(connectionPool_, sizeof(conn_rec)));
        connection_->pool = connectionPool_;
        connection_->local_ip = apr_pstrdup(connectionPool_, "127.0.0.1");
        connection_->client_ip = apr_pstrdup(connectionPool_, "10.9.9.9");
        g_scheme = "http";
    }
    // Destroying the connection pool also destroys each request pool NewRequest made as its child,
    // so requests need no clean-up of their own.
    void TearDown() override { apr_pool_destroy(connectionPool_); }

    request_rec* NewRequest(const char* uri, const char* args) {
        apr_pool_t* pool = nullptr;
        // Each request pool is a child of the connection pool, so what is copied into it lives as
        // long as that request's pool.
        apr_pool_create(&pool, connectionPool_);
        // Zeroed memory leaves bytes_sent at 0 and user null, values the first test checks are
        // still there after the record's setters ran.
        auto* r = static_cast<request_rec*>(apr_pcalloc(pool, sizeof(request_rec)));
        r->pool = pool;
        r->connection = connection_;
        // headers_in, headers_out and notes must exist as tables because the record reads and
        // writes them with apr_table calls.
        r->headers_in = apr_table_make(pool, 8);
        r->headers_out = apr_table_make(pool, 8);
        r->notes = apr_table_make(pool, 4);
        r->method = apr_pstrdup(pool, "GET");
        r->protocol = apr_pstrdup(pool, "HTTP/1.1");
        r->uri = apr_pstrdup(pool, uri);
        // A null args stays null so the record can report no query at all, as the rebinding test
        // expects.
        r->args = args != nullptr ? apr_pstrdup(pool, args) : nullptr;
        // With args "a=1" this gives "/krv.gif?a=1"; with args null the separator is "" and
        // apr_pstrcat stops at the null args, giving just the uri.
        r->unparsed_uri = apr_pstrcat(pool, uri, args != nullptr ? "?" : "", args, static_cast<char*>(nullptr));
        // The request line as httpd keeps it, e.g. "GET /krv.gif?a=1 HTTP/1.1", which
        // GetSrcRequest returns unchanged.
        r->the_request = apr_pstrcat(pool, "GET ", r->unparsed_uri, " HTTP/1.1", static_cast<char*>(nullptr));
        r->status = 200;
        r->request_time = apr_time_from_sec(1700000000);
        r->useragent_ip = apr_pstrdup(pool, "192.0.2.7");
        return r;
    }

    apr_pool_t* connectionPool_ = nullptr;
    conn_rec* connection_ = nullptr;
    // One record serves every request of a test, as a thread reuses it; SetRequest rebinds it.
    apacheRequestData record_;
};

TEST_F(RequestRecordTest, ValuesTheCoreSetsStayInTheRecordAndNeverReachTheRequest) {
    request_rec* r = NewRequest("/krv.gif", "st=404");
    apr_table_set(r->headers_in, "Cookie", "QZ_VT=abc");
    apr_table_set(r->headers_in, "Referer", "http://site/page");
    // SetRequest binds the record to r; the setters below write to the record's own values.
    record_.SetRequest(r);

    record_.SetSrcStatus(404);
    record_.SetSrcBytes(123456);
    record_.SetSrcServerIP("10.0.0.1");
    record_.SetSrcTime(1234);
    record_.SetSrcUserName("alice");
    record_.SetSrcInCookie("-");
    record_.SetSrcReferrer("http://tag/referrer");
    record_.SetSrcProtocol("HTTP/1.0");
    // Query and extra text are joined with "&": "a=1" and "QZ.co=Yes" give "a=1&QZ.co=Yes".
    record_.SetSrcRequest("POST", "/page.html", "a=1", "QZ.co=Yes");

    EXPECT_EQ(record_.GetSrcStatus(), 404);
    EXPECT_EQ(record_.GetSrcBytes(), 123456u);
    EXPECT_STREQ(record_.GetSrcServerIP(), "10.0.0.1");
    EXPECT_EQ(record_.GetSrcTime(), 1234);
    EXPECT_STREQ(record_.GetSrcUserName(), "alice");
    EXPECT_STREQ(record_.GetSrcInCookie(), "-");
    EXPECT_STREQ(record_.GetSrcReferrer(), "http://tag/referrer");
    EXPECT_STREQ(record_.GetSrcProtocol(), "HTTP/1.0");
    EXPECT_STREQ(record_.GetSrcMethod(), "POST");
    EXPECT_STREQ(record_.GetSrcURIStem(), "/page.html");
    EXPECT_STREQ(record_.GetSrcURIQuery(), "a=1&QZ.co=Yes");

    // httpd still serves and logs the request it read.
    EXPECT_EQ(r->status, 200);
    // status stays 200 and bytes_sent 0 although SetSrcStatus and SetSrcBytes ran, so the setters
    // never write through to the request or connection.
    EXPECT_EQ(r->bytes_sent, 0);
    EXPECT_STREQ(connection_->local_ip, "127.0.0.1");
    EXPECT_EQ(r->request_time, apr_time_from_sec(1700000000));
    EXPECT_EQ(r->user, nullptr);
    EXPECT_STREQ(apr_table_get(r->headers_in, "Cookie"), "QZ_VT=abc");
    EXPECT_STREQ(apr_table_get(r->headers_in, "Referer"), "http://site/page");
    EXPECT_STREQ(r->protocol, "HTTP/1.1");
    EXPECT_STREQ(r->method, "GET");
    EXPECT_STREQ(r->uri, "/krv.gif");
    EXPECT_STREQ(r->args, "st=404");
}

TEST_F(RequestRecordTest, ReadsTheRequestUntilAValueIsSet) {
    request_rec* r = NewRequest("/krv.gif", "a=1");
    apr_table_set(r->headers_in, "User-Agent", "Agent/1.0");
    record_.SetRequest(r);

    // With nothing set, each getter falls back to the bound request: the_request, uri, args,
    // request_time in seconds, status, the connection's local_ip and the User-Agent header.
    EXPECT_STREQ(record_.GetSrcRequest(), "GET /krv.gif?a=1 HTTP/1.1");
    EXPECT_STREQ(record_.GetSrcURIStem(), "/krv.gif");
    EXPECT_STREQ(record_.GetSrcURIQuery(), "a=1");
    EXPECT_STREQ(record_.GetSrcURI(), "/krv.gif?a=1");
    EXPECT_EQ(record_.GetSrcTime(), 1700000000);
    EXPECT_EQ(record_.GetSrcStatus(), 200);
    EXPECT_STREQ(record_.GetSrcServerIP(), "127.0.0.1");
    EXPECT_STREQ(record_.GetSrcUserAgent(), "Agent/1.0");
    // A missing Cookie header gives null while the id and original path give empty strings, so
    // callers meet both kinds of absent value.
    EXPECT_EQ(record_.GetSrcInCookie(), nullptr);
    EXPECT_STREQ(record_.GetSrcKRVId(), "");
    EXPECT_STREQ(record_.GetSrcOrigPath(), "");
    // The user agent's address as httpd 2.4 sees it, not the connection's peer (a proxy).
    EXPECT_STREQ(record_.GetSrcClientIP(), "192.0.2.7");

    // IsSrcSecure asks ap_run_http_scheme on each call, so the change shows at once; the uppercase
    // "HTTPS" still counts as secure.
    EXPECT_FALSE(record_.IsSrcSecure());
    g_scheme = "HTTPS";
    EXPECT_TRUE(record_.IsSrcSecure());
}

TEST_F(RequestRecordTest, BindingTheNextRequestForgetsEverythingOfThePreviousOne) {
    record_.SetRequest(NewRequest("/krv.gif", "a=1"));
    record_.SetRedirectPending(true);
    record_.SetNoScriptHit(true);
    // The header buffer gets 32 bytes, room for the 13 characters of "QZ.hdr.Host=x" and the
    // terminator.
    std::strcpy(record_.AllocHeaderParamBuffer(32), "QZ.hdr.Host=x");
    record_.AllocRedirectBuffer(64);
    record_.SetSrcKRVId("krv0123456789012345678901_abcd");
    record_.SetSrcStatus(404);
    record_.SetSrcURIQuery("b=2");
    record_.SetSrcTime(5);
    record_.SetNote("KRVLogFormat", "line");

    request_rec* next = NewRequest("/next.gif", nullptr);
    // Rebinding clears every flag, buffer, set value and note; the getters then fall back to the
    // new request: status 200, time 1700000000, and a null query since next has no args.
    record_.SetRequest(next);
    EXPECT_EQ(record_.GetRequest(), next);
    EXPECT_TRUE(record_.IsLoaded());
    EXPECT_FALSE(record_.IsRedirectPending());
    EXPECT_FALSE(record_.IsNoScriptHit());
    EXPECT_EQ(record_.GetHeaderParamBuffer(), nullptr);
    EXPECT_EQ(record_.GetHeaderParamBufferSize(), 0u);
    EXPECT_EQ(record_.GetRedirectBuffer(), nullptr);
    EXPECT_EQ(record_.GetRedirectBufferSize(), 0u);
    EXPECT_STREQ(record_.GetSrcKRVId(), "");
    EXPECT_EQ(record_.GetSrcStatus(), 200);
    EXPECT_EQ(record_.GetSrcURIQuery(), nullptr);
    EXPECT_EQ(record_.GetSrcTime(), 1700000000);
    EXPECT_EQ(record_.GetNote(), nullptr);
}

TEST_F(RequestRecordTest, BuffersGiveTheCapacityThatWasAllocated) {
    record_.SetRequest(NewRequest("/krv.gif", nullptr));
    char* redirect = record_.AllocRedirectBuffer(40);
    EXPECT_EQ(record_.GetRedirectBuffer(), redirect);
    ASSERT_EQ(record_.GetRedirectBufferSize(), 40u);
    // BoundedCopy returns the copied length, 22 for "/krv.gif?krvredirect=1", which fits the 40
    // bytes with its terminator.
    EXPECT_EQ(BoundedCopy(record_.GetRedirectBuffer(), "/krv.gif?krvredirect=1", record_.GetRedirectBufferSize()), 22u);
    EXPECT_STREQ(redirect, "/krv.gif?krvredirect=1");

    char* params = record_.AllocHeaderParamBuffer(16);
    EXPECT_EQ(record_.GetHeaderParamBuffer(), params);
    EXPECT_EQ(record_.GetHeaderParamBufferSize(), 16u);
}

// From the cases: leading spaces, tabs and "?" are dropped, a trailing "&" is not doubled, an
// empty result is stored as "-", and inner spaces stay.
TEST_F(RequestRecordTest, QueryIsJoinedWithTheExtraText) {
    struct Case {
        const char* query;
        const char* extra;
        const char* stored;
    } cases[] = {
        {"", nullptr, "-"}, {nullptr, "", "-"}, {" \t?a=1", "x=2", "a=1&x=2"}, {"a=1&", "x=2", "a=1&x=2"},
        {"", "x=2", "x=2"}, {"a=1", "", "a=1"}, {"?", nullptr, "-"},           {"a b", nullptr, "a b"},
    };
    record_.SetRequest(NewRequest("/krv.gif", nullptr));
    for (const Case& c : cases) {
        // Each call replaces the stored query rather than adding to it, since every case expects
        // only its own text.
        record_.SetSrcRequest("GET", "/", c.query, c.extra);
        EXPECT_STREQ(record_.GetSrcURIQuery(), c.stored) << (c.query ? c.query : "(null)");
    }
}

TEST_F(RequestRecordTest, HeadersAreCopiedOutOnlyWhenTheyFit) {
    request_rec* r = NewRequest("/krv.gif", nullptr);
    const std::string longValue(5000, 'v');
    apr_table_set(r->headers_in, "X-Long", longValue.c_str());
    apr_table_set(r->headers_in, "Accept", "image/gif");
    record_.SetRequest(r);

    char buffer[4096];
    // Filling with '#' shows the buffer is left untouched when a value does not fit.
    std::memset(buffer, '#', sizeof buffer);
    std::uint32_t size = sizeof buffer;
    // The 5000-byte value cannot fit in 4096 bytes, so the call fails and writes nothing.
    EXPECT_FALSE(record_.GetSrcInHeader("X-Long", buffer, &size));
    EXPECT_EQ(buffer[0], '#');
    EXPECT_FALSE(record_.GetSrcInHeader("X-Missing", buffer, &size));

    // size is set back to the full capacity, since the failing calls above may have changed it.
    size = sizeof buffer;
    // The lookup matches "accept" to "Accept" as apr tables match keys without case; on success
    // size becomes the value's length without terminator, 9 for "image/gif".
    ASSERT_TRUE(record_.GetSrcInHeader("accept", buffer, &size));
    EXPECT_STREQ(buffer, "image/gif");
    EXPECT_EQ(size, 9u);
    size = 9;  // no room for the terminator
    // Nine characters plus the terminator need 10 bytes, so a capacity of 9 fails.
    EXPECT_FALSE(record_.GetSrcInHeader("Accept", buffer, &size));
}

// The visitor-tracking cookies are made one after the other in one buffer of the cookie server's:
// each header keeps the text it was given.
TEST_F(RequestRecordTest, EachAddedCookieKeepsItsOwnText) {
    request_rec* r = NewRequest("/krv.gif", nullptr);
    record_.SetRequest(r);
    char buffer[64];
    for (const char* cookie : {"QZ_VT_S=1; path=/a", "QZ_VT_D=1; path=/a"}) {
        std::strcpy(buffer, cookie);
        // Both cookies pass through the same buffer, which is overwritten afterwards, so values
        // that survive unchanged show AddSrcOutCookie keeps a copy of the text.
        record_.AddSrcOutCookie(buffer);
    }
    std::strcpy(buffer, "overwritten");
    std::vector<std::string> cookies;
    // Given the key "Set-Cookie", apr_table_do visits only those entries, in table order;
    // returning 1 keeps the walk going.
    apr_table_do(
        [](void* out, const char*, const char* value) {
            static_cast<std::vector<std::string>*>(out)->push_back(value);
            return 1;
        },
        &cookies, r->headers_out, "Set-Cookie", static_cast<char*>(nullptr));
    EXPECT_EQ(cookies, (std::vector<std::string>{"QZ_VT_S=1; path=/a", "QZ_VT_D=1; path=/a"}));
}

TEST_F(RequestRecordTest, CookiesGoOutAndTheConditionalHeaderGoes) {
    request_rec* r = NewRequest("/krv.gif", nullptr);
    apr_table_set(r->headers_in, "If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT");
    record_.SetRequest(r);
    // Both SetSrcOutCookie and AddSrcOutCookie add a Set-Cookie header, two counted below, while
    // GetSrcOutCookie reports only the one set.
    record_.SetSrcOutCookie("QZ_VT=1");
    record_.AddSrcOutCookie("QZ_VT_S=2");
    // After these calls the If-Modified-Since header is gone from the incoming headers.
    EXPECT_EQ(apr_table_get(r->headers_in, "If-Modified-Since"), nullptr);
    EXPECT_STREQ(record_.GetSrcOutCookie(), "QZ_VT=1");
    int cookies = 0;
    // The comma expression increments the count and returns 1, so every Set-Cookie entry is
    // counted.
    apr_table_do([](void* count, const char*, const char*) { return ++*static_cast<int*>(count), 1; }, &cookies,
                 r->headers_out, "Set-Cookie", static_cast<char*>(nullptr));
    EXPECT_EQ(cookies, 2);

    record_.SetSrcOutHeader("P3P", "CP=\"NOI\"");
    record_.SetSrcExpires("Tue, 1 Jan 1980 01:01:01 GMT");
    char value[64];
    std::uint32_t size = sizeof value;
    ASSERT_TRUE(record_.GetSrcOutHeader("P3P", value, &size));
    EXPECT_STREQ(value, "CP=\"NOI\"");
    EXPECT_STREQ(apr_table_get(r->headers_out, "Expires"), "Tue, 1 Jan 1980 01:01:01 GMT");
}

TEST_F(RequestRecordTest, NoteIsACopyInTheRequestPoolCutToOnePipeWrite) {
    request_rec* first = NewRequest("/krv.gif", nullptr);
    record_.SetRequest(first);
    // room is what kNoteRoom leaves for the note itself once endLength is taken from limit.
    const std::size_t room = apacheRequestData::kNoteRoom.limit - apacheRequestData::kNoteRoom.endLength;
    const std::string fits(room, 'a');
    record_.SetNote("KRVLogFormat", fits.c_str());
    // A note of exactly room bytes is stored whole.
    EXPECT_EQ(std::string(apr_table_get(first->notes, "KRVLogFormat")), fits);

    // The log hook of the first request may run after the thread began the next one.
    request_rec* second = NewRequest("/krv.gif", nullptr);
    // Rebinding to the second request leaves the first request's note in place, where its log hook
    // can still read it.
    record_.SetRequest(second);
    const std::string tooLong(room + 100, 'b');
    record_.SetNote("KRVLogFormat", tooLong.c_str());
    EXPECT_EQ(std::string(apr_table_get(first->notes, "KRVLogFormat")), fits);
    // The long note is cut to its first 4095 characters, so with its terminator it fits 4096
    // bytes, and the cut is reported in the audit file.
    EXPECT_EQ(std::string(apr_table_get(second->notes, "KRVLogFormat")), tooLong.substr(0, 4095));
    EXPECT_LE(std::strlen(apr_table_get(second->notes, "KRVLogFormat")) + 1, 4096u);
    EXPECT_NE(krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath()).find("truncated"), std::string::npos);

    // The room is counted as httpd escapes the note: four bytes for "\xe9", two for a quote.
    struct Case {
        std::string note;
        std::size_t kept;
    } cases[] = {
        {std::string(1023, '\xE9') + "abc", 1026},
        {std::string(1023, '\xE9') + "abcd", 1026},
        {std::string(2048, '"'), 2047},
        {std::string(1023, '\x01') + "\t\\", 1024},
    };
    // Escaped widths decide the cut: 1023 bytes at four make 4092, plus "abc" makes 4095, so 1026
    // bytes stay and the following "d" does not fit; 2047 quotes at two make 4094 and one more
    // would pass 4095; 1023 control bytes at four plus two for the tab make 4094, so the backslash
    // is dropped.
    for (const Case& c : cases) {
        record_.SetNote("KRVLogFormat", c.note.c_str());
        EXPECT_EQ(std::string(apr_table_get(second->notes, "KRVLogFormat")), c.note.substr(0, c.kept));
        // A note written in the room the record gives is kept there, cut the same way.
        char* room = apacheRequestData::NoteRoom(&record_, c.note.size() + 1);
        std::memcpy(room, c.note.c_str(), c.note.size() + 1);
        record_.SetNoteInRoom("KRVLogFormat", room, c.note.size());
        EXPECT_EQ(apr_table_get(second->notes, "KRVLogFormat"), room);
        EXPECT_EQ(std::string(room), c.note.substr(0, c.kept));
    }

    // A null note is refused with an exception of message number 1010 rather than stored.
    const whException e = krvtest::Thrown([&] { record_.SetNote("KRVLogFormat", nullptr); });
    EXPECT_EQ(e.GetMessageNumber(), 1010);
}

// Every value of hit settings, as one text to compare.
std::string Describe(const vrxHitSettings& s) {
    // Every getter, including whether cookies read as on, goes into one string, so one comparison
    // catches any value carried over from a hit.
    std::string text =
        std::string("site=") + s.GetKRVId().GetText() + " tag=" + s.GetTagId().GetText() +
        " collection=" + s.GetDataCollection().GetText() + " zone=" + s.GetTimezone().GetText() +
        " enabled=" + s.GetKRVEnabled().GetText() + " cookies=" + s.GetCookiesEnabledText().GetText() +
        (s.AreCookiesEnabled() ? "(on)" : "(off)") + " migrated=" + s.GetFullyMigrated().GetText() +
        " priority=" + std::to_string(s.GetSchedulePriority()) + " weekday=" + std::to_string(s.GetFirstWeekday()) +
        " session=" + std::to_string(s.GetVisitorSessionLength()) + " listed=" + std::to_string(s.GetInSiteMap()) +
        " decoupled=" + std::to_string(s.IsDecoupled()) + " keys=";
    // Each key is followed by ":", so a key left from an earlier hit makes the text longer.
    for (const std::string_view key : s.GetRealtimeIds()) text.append(key).append(":");
    return text;
}

// The thread's hit settings start every hit as newly made: no site, time zone or realtime key
// of the hit before reaches the next, and the keys do not pile up from hit to hit.
TEST_F(RequestRecordTest, EachHitsSettingsStartAsNewlyMade) {
    // The reference is a default-constructed vrxHitSettings, described once.
    const std::string fresh = Describe(vrxHitSettings());
    for (int hit = 0; hit < 3; ++hit) {
        // On each of three hits FreshHitSettings must give settings equal to the fresh ones,
        // although the previous pass set every value.
        vrxHitSettings& settings = record_.FreshHitSettings();
        EXPECT_EQ(Describe(settings), fresh) << hit;
        settings.SetKRVId("krv0123456789012345678901_abcd");
        settings.SetTagId("tag");
        settings.SetDataCollection("on");
        settings.SetTimezone("-0500");
        settings.SetKRVEnabled("1");
        settings.SetCookiesEnabled("1");
        settings.SetFullyMigrated("1");
        settings.SetSchedulePriority("1");
        settings.SetFirstWeekday("1");
        settings.SetVisitorSessionLength("45");
        settings.SetRealtimeId("rta:decouple");
        settings.SetInSiteMap(true);
        // One key after one SetRealtimeId per hit shows the earlier hits' keys were cleared.
        EXPECT_EQ(settings.GetRealtimeIds().size(), 1u) << hit;
    }
}

TEST_F(RequestRecordTest, EachThreadHasItsOwnRecord) {
    // GetInstance returns the same record on repeated calls from one thread.
    apacheRequestData* mine = apacheRequestData::GetInstance();
    EXPECT_EQ(apacheRequestData::GetInstance(), mine);
    apacheRequestData* other = nullptr;
    // The join makes the thread's write to other visible before the checks; a different, non-null
    // pointer shows each thread gets its own record.
    std::thread([&] { other = apacheRequestData::GetInstance(); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, mine);
}

}  // namespace
