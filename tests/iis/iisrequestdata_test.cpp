// The IIS request record over a fake server: items read once per request from the server
// variables (and what happens when one is missing or too long), the setters and their limits,
// the request line, the query fix-up, the response headers and cookies, the buffers, and the
// errors of a record that is not bound to a request or a send-response notification.
#include "iisRequestData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ConfiguredRoot.h"
#include "IisStandIn.h"
#include "TempDir.h"
#include "Thrown.h"
#include "iisThreadRequestData.h"
#include "vrxCookiePool.h"
#include "vrxRequestPool.h"
#include "whException.h"

namespace {

// The auditlog section sets up the file that the overlong-setter test reads back through
// AuditPath. The logserver section names Accept and Host as the headers that CollectHeaderParams
// turns into parameters, in that order.
const auto* const g_root = ::testing::AddGlobalTestEnvironment(
    new krvtest::ConfiguredRoot("[auditlog]\ntype = krv\ndebuglevel = 2\n[logserver]\nenableheaderparams = "
                                "true\nheaderparamslist = Accept,Host\n"));

// The server side of one request: its variables, and the headers the record passes on.
struct FakeServer {
    // Keyed by the variable name the record asks for, such as "URL" or "QUERY_STRING". A name that
    // is absent answers as a missing value.
    std::map<std::string, std::string> variables;
    // Counted before the lookup, so reads of missing names count too. The tests use these counts
    // to prove the record caches each item per request.
    std::map<std::string, int> reads;  // server-variable reads by name
    // Kept in call order with the name exactly as the record passed it, so tests can check the
    // colon the record appends.
    std::vector<std::pair<std::string, std::string>> setHeaders, addedHeaders;
    std::map<std::string, std::string> responseHeaders;  // what GetHeader finds
    std::map<std::string, std::string> requestHeaders;   // what the header notification's GetHeader finds
    // ServerContext points back at this object. The fixture therefore holds the FakeServer by
    // value and never copies it, since a copy would still point at the original.
    isapi::HTTP_FILTER_CONTEXT context{};
    isapi::HTTP_FILTER_SEND_RESPONSE sendResponse{};
    // Only CollectHeaderParams is given this one; the record binds to sendResponse through Bind.
    isapi::HTTP_FILTER_PREPROC_HEADERS preprocHeaders{};

    // The lambdas capture nothing, so they convert to the plain function pointers the interface
    // structs hold. Each one finds its server through the context instead.
    FakeServer() {
        context.ServerContext = this;
        context.GetServerVariable = [](isapi::HTTP_FILTER_CONTEXT* c, const char* name, void* buffer,
                                       isapi::DWORD* size) {
            FakeServer& s = Of(c);
            ++s.reads[name];
            const auto found = s.variables.find(name);
            // A missing variable goes in as null, which CopyIsapiValue answers with failure and a
            // needed size of 0.
            return krvtest::CopyIsapiValue(found == s.variables.end() ? nullptr : found->second.c_str(), buffer, size);
        };
        // The send-response GetHeader reads the answer's headers. GetSrcOutHeader and
        // GetSrcInHeader both go through it, as their failure without the notification shows.
        sendResponse.GetHeader = [](isapi::HTTP_FILTER_CONTEXT* c, const char* name, void* buffer, isapi::DWORD* size) {
            const auto found = Of(c).responseHeaders.find(name);
            return krvtest::CopyIsapiValue(found == Of(c).responseHeaders.end() ? nullptr : found->second.c_str(),
                                           buffer, size);
        };
        preprocHeaders.GetHeader = [](isapi::HTTP_FILTER_CONTEXT* c, const char* name, void* buffer,
                                      isapi::DWORD* size) {
            const auto found = Of(c).requestHeaders.find(name);
            return krvtest::CopyIsapiValue(found == Of(c).requestHeaders.end() ? nullptr : found->second.c_str(),
                                           buffer, size);
        };
        // SetHeader and AddHeader only record the call and always report success.
        sendResponse.SetHeader = [](isapi::HTTP_FILTER_CONTEXT* c, const char* name, const char* value) {
            Of(c).setHeaders.emplace_back(name, value);
            return isapi::kTrue;
        };
        sendResponse.AddHeader = [](isapi::HTTP_FILTER_CONTEXT* c, const char* name, const char* value) {
            Of(c).addedHeaders.emplace_back(name, value);
            return isapi::kTrue;
        };
    }
    // This is valid only for contexts built by a FakeServer, whose constructor set ServerContext.
    static FakeServer& Of(isapi::HTTP_FILTER_CONTEXT* c) { return *static_cast<FakeServer*>(c->ServerContext); }
};

class IisRecord : public ::testing::Test {
protected:
    // HTTPS is absent here, so IsSrcSecure reads false unless a test adds it before the first
    // read.
    void SetUp() override {
        server.variables = {{"URL", "/krv.gif"},           {"QUERY_STRING", "a=1"},
                            {"REQUEST_METHOD", "GET"},     {"SERVER_PROTOCOL", "HTTP/1.1"},
                            {"HTTP_COOKIE", "QZ_KRV=v1"},  {"REMOTE_ADDR", "10.1.2.3"},
                            {"HTTP_USER_AGENT", "Agent 1"}};
        Bind();
    }
    // What the filter does at the start of a request and at its send-response notification.
    void Bind() {
        // Reset forgets what the last request read or set: cached variables, the KRV id, the
        // status, buffer contents and flags. The next reads therefore go to the server again.
        record.Reset();
        record.SetContext(&server.context);
        record.SetSendResponse(&server.sendResponse);
    }
    // This maps null to "(null)" so results can be compared as std::string without building a
    // string from a null pointer.
    static std::string Text(const char* text) { return text == nullptr ? "(null)" : text; }

    // The server is declared before the record, so it outlives the record, which holds pointers
    // into it.
    FakeServer server;
    iisRequestData record;
};

TEST_F(IisRecord, ReadsEachServerVariableOncePerRequest) {
    EXPECT_EQ(Text(record.GetSrcURIStem()), "/krv.gif");
    EXPECT_EQ(Text(record.GetSrcOrigURIStem()), "/krv.gif");
    EXPECT_EQ(Text(record.GetSrcURIQuery()), "a=1");
    EXPECT_EQ(Text(record.GetSrcInCookie()), "QZ_KRV=v1");
    EXPECT_EQ(Text(record.GetSrcClientIP()), "10.1.2.3");
    EXPECT_EQ(Text(record.GetSrcUserAgent()), "Agent 1");
    EXPECT_EQ(Text(record.GetSrcProtocol()), "HTTP/1.1");
    // These repeated gets must be served from the cache; the counts below stay at 1.
    record.GetSrcURIQuery();
    record.GetSrcInCookie();
    EXPECT_EQ(server.reads["QUERY_STRING"], 1);
    EXPECT_EQ(server.reads["HTTP_COOKIE"], 1);

    // A new request asks again.
    server.variables["QUERY_STRING"] = "b=2";
    // After Bind the changed query is read afresh, which raises its count to 2.
    Bind();
    EXPECT_EQ(Text(record.GetSrcURIQuery()), "b=2");
    EXPECT_EQ(server.reads["QUERY_STRING"], 2);
}

TEST_F(IisRecord, MissingVariablesReadAsNullAndAreAskedForAgain) {
    server.variables.clear();
    EXPECT_EQ(record.GetSrcURIStem(), nullptr);
    EXPECT_EQ(record.GetSrcURIQuery(), nullptr);
    EXPECT_EQ(record.GetSrcInCookie(), nullptr);
    EXPECT_EQ(record.GetSrcClientIP(), nullptr);
    EXPECT_EQ(record.GetSrcUserAgent(), nullptr);
    EXPECT_STREQ(record.GetSrcProtocol(), "");  // the protocol always gives its text
    EXPECT_FALSE(record.IsSrcSecure());
    // It is set after a null read, yet the next get sees it: a miss is not cached.
    server.variables["URL"] = "/late.gif";
    EXPECT_EQ(Text(record.GetSrcURIStem()), "/late.gif");
}

TEST_F(IisRecord, LongQueriesAndAgentsAreReadWholeUpToTheRecordsLimit) {
    for (const char* variable : {"QUERY_STRING", "HTTP_USER_AGENT"}) {
        SCOPED_TRACE(variable);
        // 4095 is the most a fixed setter keeps (see the stem test) and 4096 is one past it. 8000
        // is far beyond; all three come back whole.
        for (const std::size_t length : {std::size_t{4095}, std::size_t{4096}, std::size_t{8000}}) {
            // Bind comes before changing the variable because the read is cached for the rest of
            // the request.
            Bind();
            const std::string value(length, 'v');
            server.variables[variable] = value;
            const bool query = std::string(variable) == "QUERY_STRING";
            EXPECT_EQ(Text(query ? record.GetSrcURIQuery() : record.GetSrcUserAgent()), value);
            if (query) {
                EXPECT_EQ(Text(record.GetSrcOrigURIQuery()), value);
                // The request line carries the query whole, whatever its length.
                EXPECT_EQ(Text(record.GetSrcURI()), "GET /krv.gif?" + value + " HTTP/1.1");
            }
        }
        // Past the limit the value reads as none, as the server would refuse it anyway.
        Bind();
        // A value of kMaxVariableSize characters needs one byte more with its terminator, so it is
        // over the limit and reads as null.
        server.variables[variable] = std::string(iisRequestData::kMaxVariableSize, 'v');
        EXPECT_EQ(std::string(variable) == "QUERY_STRING" ? record.GetSrcURIQuery() : record.GetSrcUserAgent(),
                  nullptr);
    }
    // The query past the limit leaves the request line without it.
    EXPECT_STREQ(record.GetSrcURI(), "GET /krv.gif HTTP/1.1");
}

TEST_F(IisRecord, ACookieHeaderLongerThanTheArrayIsReadWhole) {
    const std::string cookie = "QZ_KRV=" + std::string(5000, 'c');
    server.variables["HTTP_COOKIE"] = cookie;
    EXPECT_EQ(Text(record.GetSrcInCookie()), cookie);
    // Past the record's own limit it reads as no cookie, as the server would refuse it anyway.
    Bind();
    server.variables["HTTP_COOKIE"] = std::string(iisRequestData::kMaxVariableSize, 'c');
    EXPECT_EQ(record.GetSrcInCookie(), nullptr);
    // The grown room stays for the next request.
    Bind();
    server.variables["HTTP_COOKIE"] = cookie;
    EXPECT_EQ(Text(record.GetSrcInCookie()), cookie);
    // Three reads make four server calls. The first long cookie asks again once its room has
    // grown, the refused one stops after learning its size, and the last fits the room kept from
    // the first.
    EXPECT_EQ(server.reads["HTTP_COOKIE"], 4);
}

// The line is built on the first GetSrcURI from the original stem and query. Later setters change
// the current items but neither the line nor the Orig getters.
TEST_F(IisRecord, RequestLineIsBuiltOnceFromTheRequestedStemAndQuery) {
    EXPECT_STREQ(record.GetSrcURI(), "GET /krv.gif?a=1 HTTP/1.1");
    record.SetSrcURIStem("/page.htm");
    record.SetSrcURIQuery("x=9");
    EXPECT_STREQ(record.GetSrcURI(), "GET /krv.gif?a=1 HTTP/1.1");
    EXPECT_STREQ(record.GetSrcURIStem(), "/page.htm");
    EXPECT_STREQ(record.GetSrcOrigURIStem(), "/krv.gif");
    EXPECT_STREQ(record.GetSrcOrigURIQuery(), "a=1");

    // An empty query leaves out the "?" as well as the query.
    server.variables["QUERY_STRING"] = "";
    Bind();
    EXPECT_STREQ(record.GetSrcURI(), "GET /krv.gif HTTP/1.1");
}

TEST_F(IisRecord, FixedSettersCutOverlongValuesAndReportThem) {
    // 4095 characters is the stem's full room. One more character is cut off and the whole value
    // is written to the audit log.
    const std::string fits(4095, 's');
    record.SetSrcURIStem(fits.c_str());
    EXPECT_EQ(Text(record.GetSrcURIStem()), fits);
    // This snapshot lets a failure print only what the overlong setter appended.
    const std::string before = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
    EXPECT_EQ(before.find("URIStem"), std::string::npos);

    const std::string overlong = std::string(4095, 'x') + "Y";
    record.SetSrcURIStem(overlong.c_str());
    EXPECT_EQ(Text(record.GetSrcURIStem()), std::string(4095, 'x'));
    const std::string audit = krvtest::ReadFile(krvtest::ConfiguredRoot::AuditPath());
    EXPECT_NE(audit.find("szURIStem: " + overlong), std::string::npos) << audit.substr(before.size());

    // The client IP keeps 95 characters, so 96 loses its last one.
    record.SetSrcClientIP(std::string(96, '1').c_str());
    EXPECT_EQ(Text(record.GetSrcClientIP()), std::string(95, '1'));
    record.SetSrcProtocol("HTTP/1.0");
    EXPECT_STREQ(record.GetSrcProtocol(), "HTTP/1.0");
    // The cookie is kept whole, like the cookie read from the server.
    const std::string cookie(6000, 'k');
    // 6000 characters is far past the stem's 4095, yet the cookie is stored whole.
    record.SetSrcInCookie(cookie.c_str());
    EXPECT_EQ(Text(record.GetSrcInCookie()), cookie);
    record.SetSrcInCookie("-");
    EXPECT_STREQ(record.GetSrcInCookie(), "-");
}

TEST_F(IisRecord, NullTextsAreRefused) {
    using Setter = void (iisRequestData::*)(const char*);
    // Every text setter throws 1010 on null.
    const Setter setters[] = {
        &iisRequestData::SetSrcURIStem,  &iisRequestData::SetSrcURIQuery, &iisRequestData::SetSrcMethod,
        &iisRequestData::SetSrcUserName, &iisRequestData::SetSrcInCookie, &iisRequestData::SetSrcReferrer,
        &iisRequestData::SetSrcClientIP, &iisRequestData::SetSrcProtocol, &iisRequestData::SetSrcServerIP,
        &iisRequestData::SetSrcKRVId,    &iisRequestData::SetSrcOrigPath, &iisRequestData::SetSrcOutCookie};
    for (Setter setter : setters) {
        const whException e = krvtest::Thrown([&] { (record.*setter)(nullptr); });
        EXPECT_EQ(e.GetMessageNumber(), 1010);
        EXPECT_EQ(e.GetMessage(), "Incorrect usage: Invalid null string.");
        EXPECT_EQ(e.GetClassName(), "iisRequestData");
    }
    // Refused setters change nothing: the stem still reads as the server's URL.
    EXPECT_STREQ(record.GetSrcURIStem(), "/krv.gif");
}

// Leading blanks and a "?" are dropped. The extra text is joined with "&" unless the query already
// ends with one. An empty result reads as null, as in the last case where both are null.
TEST_F(IisRecord, FixupURIQueryJoinsTheExtraText) {
    struct Case {
        const char* query;
        const char* extra;
        const char* stored;
    };
    const Case cases[] = {
        {" ?a=1", "QZ.hdr.X=y", "a=1&QZ.hdr.X=y"},
        {"a=1&", "b=2", "a=1&b=2"},
        {"", "b=2", "b=2"},
        {"\t?a=1", nullptr, "a=1"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        record.FixupURIQuery(c.query, c.extra);
        // An empty stored query reads back as null.
        EXPECT_EQ(Text(record.GetSrcURIQuery()), *c.stored ? c.stored : "(null)") << Text(c.query);
    }

    // Both are kept whole, however long: the line's budget shortens them when it must.
    for (const auto& [query, extra] : {std::pair{std::string(4000, 'q'), std::string(95, 'e')},
                                       std::pair{std::string(8000, 'q'), std::string(9000, 'e')},
                                       std::pair{std::string(10, 'q'), std::string(4, 'e')}}) {
        record.FixupURIQuery(query.c_str(), extra.c_str());
        EXPECT_EQ(Text(record.GetSrcURIQuery()), query + "&" + extra);
    }
    // The stored query may be handed back in.
    record.FixupURIQuery(record.GetSrcURIQuery(), "x=1");
    EXPECT_EQ(Text(record.GetSrcURIQuery()), std::string(10, 'q') + "&eeee&x=1");
}

TEST_F(IisRecord, SetSrcRequestReplacesMethodStemAndQuery) {
    // The query's "?" is dropped and the extra is joined with "&". GetSrcRequest then gives
    // method, stem and query without the protocol.
    record.SetSrcRequest("POST", "/page.htm", "?p=1", "QZ.co=Yes");
    EXPECT_STREQ(record.GetSrcMethod(), "POST");
    EXPECT_STREQ(record.GetSrcURIStem(), "/page.htm");
    EXPECT_STREQ(record.GetSrcURIQuery(), "p=1&QZ.co=Yes");
    EXPECT_STREQ(record.GetSrcRequest(), "POST /page.htm?p=1&QZ.co=Yes");
}

TEST_F(IisRecord, SecureOnlyWhenHttpsIsOnInAnyCase) {
    // Only "on" in any letter case counts; "onx" does not.
    for (const auto& [value, secure] :
         std::vector<std::pair<const char*, bool>>{{"ON", true}, {"on", true}, {"off", false}, {"onx", false}}) {
        server.variables["HTTPS"] = value;
        Bind();
        EXPECT_EQ(record.IsSrcSecure(), secure) << value;
        server.variables["HTTPS"] = "on";
        // HTTPS changed after the first read does not change the answer.
        EXPECT_EQ(record.IsSrcSecure(), secure) << "read once per request";
    }
}

TEST_F(IisRecord, CoreItemsStartEmptyAndTheKrvIdMustBeSetInTheRequest) {
    // Before any setter, the status is 200, the bytes are 0, and the text items are empty rather
    // than null.
    EXPECT_EQ(record.GetSrcStatus(), 200);
    EXPECT_EQ(record.GetSrcBytes(), 0u);
    for (const char* text : {record.GetSrcMethod(), record.GetSrcReferrer(), record.GetSrcUserName(),
                             record.GetSrcServerIP(), record.GetSrcOrigPath()}) {
        EXPECT_STREQ(text, "");
    }
    const whException e = krvtest::Thrown([&] { record.GetSrcKRVId(); });
    EXPECT_EQ(e.GetMessageNumber(), 1000);
    EXPECT_EQ(e.GetMessage(), "Attempted to retrieve uninitialized data.");
    EXPECT_EQ(e.GetMethodName(), "GetSrcKRVId()");

    record.SetSrcKRVId("krv123");
    record.SetSrcStatus(404);
    // -1 is accepted as it stands; nothing checks it.
    record.SetSrcBytes(-1);
    EXPECT_STREQ(record.GetSrcKRVId(), "krv123");
    // Reset clears the KRV id again and returns the status to 200.
    Bind();
    EXPECT_THROW(record.GetSrcKRVId(), whException);
    EXPECT_EQ(record.GetSrcStatus(), 200);
}

TEST_F(IisRecord, RequestTimeIsTakenOnceUnlessSet) {
    const std::time_t before = std::time(nullptr);
    // The clock is taken at the first call and kept; a later SetSrcTime replaces it.
    const std::time_t first = record.GetSrcTime();
    EXPECT_GE(first, before);
    EXPECT_EQ(record.GetSrcTime(), first);
    record.SetSrcTime(1083632523);
    EXPECT_EQ(record.GetSrcTime(), 1083632523);
}

TEST_F(IisRecord, ResponseHeadersAndCookiesGoThroughTheNotification) {
    // The setters append ":" to the name. Expires goes through SetHeader, while both cookie
    // setters use AddHeader so that several Set-Cookie lines can coexist.
    EXPECT_TRUE(record.SetSrcOutHeader("P3P", "CP=\"NOI\""));
    EXPECT_TRUE(record.AddSrcOutHeader("X-One", "1"));
    record.SetSrcExpires("Tue, 1 Jan 1980 01:01:01 GMT");
    record.SetSrcOutCookie("QZ_KRV=new");
    record.AddSrcOutCookie("QZ_VT_S=1");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(server.setHeaders, (Headers{{"P3P:", "CP=\"NOI\""}, {"Expires:", "Tue, 1 Jan 1980 01:01:01 GMT"}}));
    EXPECT_EQ(server.addedHeaders,
              (Headers{{"X-One:", "1"}, {"Set-Cookie:", "QZ_KRV=new"}, {"Set-Cookie:", "QZ_VT_S=1"}}));

    server.responseHeaders["Content-Type:"] = "image/gif";
    char value[32];
    // The size is in and out under the buffer rule: the room going in, the length or needed size
    // coming back.
    std::uint32_t size = sizeof value;
    EXPECT_TRUE(record.GetSrcOutHeader("Content-Type:", value, &size));
    EXPECT_STREQ(value, "image/gif");
    size = 4;
    // Four bytes cannot hold "image/gif" and its terminator, which need 10, so the call fails.
    EXPECT_FALSE(record.GetSrcInHeader("Content-Type:", value, &size));
}

TEST_F(IisRecord, HeaderNamesLongerThanTheirBufferAreRefused) {
    // kMaxHeaderNameLength is the longest name accepted; the colon the record adds does not count
    // against it.
    const std::string longest(iisRequestData::kMaxHeaderNameLength, 'h');
    EXPECT_TRUE(record.SetSrcOutHeader(longest.c_str(), "v"));
    EXPECT_EQ(server.setHeaders.back().first, longest + ":");
    const std::string overlong = longest + "h";
    for (bool add : {false, true}) {
        const whException e = krvtest::Thrown([&] {
            add ? record.AddSrcOutHeader(overlong.c_str(), "v") : record.SetSrcOutHeader(overlong.c_str(), "v");
        });
        EXPECT_EQ(e.GetMessageNumber(), 1010);
    }
    // Only the first, accepted name reached the server. The refused ones threw before any call.
    EXPECT_EQ(server.setHeaders.size(), 1u);
    EXPECT_TRUE(server.addedHeaders.empty());
}

TEST_F(IisRecord, WithoutContextOrNotificationTheOperationsFail) {
    // An unbound record fails every server read, all through GetContextSafe.
    iisRequestData unbound;
    EXPECT_FALSE(unbound.IsLoaded());
    // The unary plus turns each captureless lambda into a function pointer, so the list has one
    // element type.
    for (auto read : {+[](iisRequestData& r) { r.GetSrcURIStem(); }, +[](iisRequestData& r) { r.GetSrcURI(); },
                      +[](iisRequestData& r) { r.IsSrcSecure(); }, +[](iisRequestData& r) { r.GetSrcInCookie(); }}) {
        const whException e = krvtest::Thrown([&] { read(unbound); });
        EXPECT_EQ(e.GetMessageNumber(), 1000);
        EXPECT_EQ(e.GetMessage(), "The HTTP_FILTER_CONTEXT structure must be set prior to calling this method.");
        EXPECT_EQ(e.GetMethodName(), "GetContextSafe()");
    }

    // The context stays bound; only the notification is removed, which the header and cookie
    // operations need.
    record.SetSendResponse(nullptr);
    char buffer[8];
    std::uint32_t size = sizeof buffer;
    for (auto call : {+[](iisRequestData&r, char*, std::uint32_t*) { r.SetSrcOutHeader("A", "b"); },
                      +[](iisRequestData&r, char*, std::uint32_t*) { r.AddSrcOutHeader("A", "b"); },
                      +[](iisRequestData&r, char*b, std::uint32_t*s) { r.GetSrcOutHeader("A:", b, s); },
                      +[](iisRequestData&r, char*b, std::uint32_t*s) { r.GetSrcInHeader("A:", b, s); }}) {
        const whException e = krvtest::Thrown([&] { call(record, buffer, &size); });
        EXPECT_EQ(e.GetMessage(), "The SendResponse structure must be set prior to calling this method.");
    }
    const whException e = krvtest::Thrown([&] { record.SetSrcOutCookie("c=1"); });
    EXPECT_EQ(e.GetMessageNumber(), 1000);
    EXPECT_EQ(e.GetMessage(), "The SendResponse/RawData structure must be set prior to calling this method.");
    // No header reached the server from any refused call.
    EXPECT_TRUE(server.setHeaders.empty());
    EXPECT_TRUE(server.addedHeaders.empty());

    // Binding sets the base's loaded flag, and a reset does not clear it.
    record.Reset();
    EXPECT_TRUE(record.IsLoaded());
}

TEST_F(IisRecord, BuffersGrowOnlyWhenAskedForMoreThanTheyHold) {
    // The redirect buffer starts with 1000 bytes. 999 plus a terminator fits, so it keeps its
    // address and content; 2000 grows it to 2001.
    EXPECT_EQ(record.GetRedirectBufferSize(), 1000u);
    char* small = record.AllocRedirectBuffer(999);
    std::strcpy(small, "Location: /krv.gif");
    EXPECT_EQ(record.AllocRedirectBuffer(10), small);
    EXPECT_STREQ(record.GetRedirectBuffer(), "Location: /krv.gif");
    record.AllocRedirectBuffer(2000);
    EXPECT_EQ(record.GetRedirectBufferSize(), 2001u);

    // The header-parameter buffer stays null until it is allocated.
    EXPECT_EQ(record.GetHeaderParamBuffer(), nullptr);
    std::strcpy(record.AllocHeaderParamBuffer(12), "QZ.hdr.Host=x");
    EXPECT_STREQ(record.GetHeaderParamBuffer(), "QZ.hdr.Host=x");
    // GetSrcOutCookie reads the buffer AllocOutCookieBuffer hands out.
    std::strcpy(record.AllocOutCookieBuffer(20), "QZ_KRV=abc");
    EXPECT_STREQ(record.GetSrcOutCookie(), "QZ_KRV=abc");

    record.SetRedirectPending(true);
    record.SetNoScriptHit(true);
    // Bind drops the header parameters, empties the out-cookie and clears both flags. The redirect
    // buffer keeps its grown size.
    Bind();
    EXPECT_EQ(record.GetHeaderParamBuffer(), nullptr);
    EXPECT_STREQ(record.GetOutCookieBuffer(), "");
    EXPECT_FALSE(record.IsRedirectPending());
    EXPECT_FALSE(record.IsNoScriptHit());
    EXPECT_EQ(record.GetRedirectBufferSize(), 2001u);
}

// The configured headers ("Accept,Host") as header parameters: a value is read up to its
// 4,095 characters and kept whole, however long its escaping makes the parameters; a longer
// one, or one the server does not have, is left out.
TEST_F(IisRecord, HeaderValuesAreCollectedWholeUpToTheirRoom) {
    server.requestHeaders["Host:"] = "h";
    const std::string percents(4095, '%');
    std::string escaped;
    // Each "%" is escaped as "%25", which triples the length far past the read limit, yet the
    // escaped value is kept whole.
    for (std::size_t i = 0; i < percents.size(); ++i) escaped += "%25";
    struct Case {
        std::string accept;
        // "QZ.hdr.Accept=" has 14 characters, so a 4081-character value makes a 4095-character
        // parameter and 4082 goes one past. Both are still kept whole, up to a 4095-character
        // value.
        const char* params;  // null: "QZ.hdr.Accept=" with the value unchanged, and the host
    } const cases[] = {
        {std::string(4081, 'a'), nullptr},
        {std::string(4082, 'a'), nullptr},
        {std::string(4095, 'a'), nullptr},
        {std::string(4096, 'a'), "QZ.hdr.Host=h"},
        {percents, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept.size());
        Bind();
        server.requestHeaders["Accept:"] = c.accept;
        record.CollectHeaderParams(&server.preprocHeaders);
        const std::string value = c.accept == percents ? escaped : c.accept;
        // The parameters are joined by "&" in the configured order, Accept then Host.
        const std::string expected = c.params != nullptr ? c.params : "QZ.hdr.Accept=" + value + "&QZ.hdr.Host=h";
        EXPECT_EQ(Text(record.GetHeaderParamBuffer()), expected);
    }
    // Without the headers, none.
    Bind();
    server.requestHeaders.clear();
    record.CollectHeaderParams(&server.preprocHeaders);
    // With no configured header found, the buffer is never allocated and stays null.
    EXPECT_EQ(record.GetHeaderParamBuffer(), nullptr);
}

}  // namespace

namespace {

// A worker thread's record and the core's objects of that thread go when the thread ends,
// whichever per-thread cleanup the system runs first (the leak and address checkers of the
// sanitizer builds watch this); an explicit release gives the thread a new record next time.
TEST(IisThreadRecord, EachThreadHasItsOwnRecordUntilItEnds) {
    std::vector<iisRequestData*> records(4, nullptr);
    // Because every thread holds its record at once, no record can be freed and reused by another
    // thread's allocation, which would make the distinctness check below fail spuriously.
    std::latch allHold(static_cast<std::ptrdiff_t>(records.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < records.size(); ++t) {
        threads.emplace_back([&records, &allHold, t] {
            records[t] = GetThreadRequestData();
            // The same thread gets the same record on each call.
            EXPECT_EQ(GetThreadRequestData(), records[t]);
            // These create the core's per-thread objects, so their cleanup at thread end is
            // exercised alongside the record's.
            vrxRequestPool::GetRequest();
            vrxCookiePool::GetCookie();
            allHold.arrive_and_wait();  // every thread holds its record at once
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t t = 0; t < records.size(); ++t) {
        EXPECT_NE(records[t], nullptr);
        for (std::size_t u = t + 1; u < records.size(); ++u) EXPECT_NE(records[t], records[u]);
    }

    iisRequestData* mine = GetThreadRequestData();
    mine->SetRedirectPending(true);
    // After the release, the next get gives a fresh record with its flags cleared.
    ReleaseThreadRequestData();
    ReleaseThreadRequestData();  // nothing left to release
    EXPECT_FALSE(GetThreadRequestData()->IsRedirectPending());
    // This leaves the main thread without a record when the test ends.
    ReleaseThreadRequestData();
}

}  // namespace
