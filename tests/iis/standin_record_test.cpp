// The IIS request record over real requests: a stand-in server on loopback runs a small
// in-process filter that binds each worker thread's record as the IIS filter does and reads
// the request through it, so that the record meets real server variables, real headers and
// the server's value buffers (a value that does not fit is not copied at all).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConfiguredRoot.h"
#include "HttpClient.h"
#include "IisStandIn.h"
#include "TempDir.h"
#include "iisRequestData.h"
#include "iisThreadRequestData.h"

namespace {

// A global environment, set up before any test runs, whose configuration holds only an empty
// [logserver] section.
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot("[logserver]\n"));

// Turns a null value from the record into the text "(null)", so a missing value can be compared as
// a string, as the cookie of the second request in LongValuesAsTheServerGivesThem is.
std::string Text(const char* text) {
    return text == nullptr ? "(null)" : text;
}

// What the record gave for one request.
struct Seen {
    // Each member holds, through Text, the result of one record getter, in the order Proc reads
    // them.
    std::string stem, query, origQuery, cookie, clientIP, agent, protocol, uri;
};

std::mutex g_mutex;
// Proc fills this on the server's worker threads and the test thread reads it through
// SeenRequests, so every access takes g_mutex.
std::vector<Seen> g_seen;  // guarded by g_mutex

// Asks for the preprocessing-headers and send-response notifications, the only two that Proc acts
// on.
isapi::BOOL Version(isapi::HTTP_FILTER_VERSION* version) {
    version->dwFlags = isapi::SF_NOTIFY_PREPROC_HEADERS | isapi::SF_NOTIFY_SEND_RESPONSE;
    return isapi::kTrue;
}

// Works on the record bound to the calling worker thread: the headers notification clears the
// previous request's values and binds the new context, so the later send-response notification on
// that thread reads this request only.
isapi::DWORD Proc(isapi::HTTP_FILTER_CONTEXT* context, isapi::DWORD type, void* notification) {
    iisRequestData* record = GetThreadRequestData();
    if (type == isapi::SF_NOTIFY_PREPROC_HEADERS) {
        record->Reset();
        record->SetContext(context);
    } else if (type == isapi::SF_NOTIFY_SEND_RESPONSE) {
        record->SetSendResponse(static_cast<isapi::HTTP_FILTER_SEND_RESPONSE*>(notification));
        // Every value is read before the response headers are set.
        Seen seen{Text(record->GetSrcURIStem()),  Text(record->GetSrcURIQuery()), Text(record->GetSrcOrigURIQuery()),
                  Text(record->GetSrcInCookie()), Text(record->GetSrcClientIP()), Text(record->GetSrcUserAgent()),
                  Text(record->GetSrcProtocol()), Text(record->GetSrcURI())};
        // These four setters give the P3P header, the two Set-Cookie headers and the Expires
        // header that ReadsTheRequestAndSetsResponseHeaders checks.
        record->SetSrcOutHeader("P3P", "CP=\"NOI\"");
        record->SetSrcOutCookie("QZ_KRV=new");
        record->AddSrcOutCookie("QZ_VT_S=1");
        record->SetSrcExpires("Tue, 1 Jan 1980 01:01:01 GMT");
        std::lock_guard<std::mutex> guard(g_mutex);
        g_seen.push_back(seen);
    }
    // Each notification passes on, so the server still serves the content file itself.
    return isapi::SF_STATUS_REQ_NEXT_NOTIFICATION;
}

class StandInRecord : public ::testing::Test {
protected:
    void SetUp() override {
        krvtest::WriteFile(content_ / "krv.gif", "GIF89a");
        krvtest::IisStandIn::Options options;
        options.contentDir = content_.Path();
        // In-process entry points take the place of a filter library path.
        options.entryPoints = {&Version, &Proc, nullptr};
        server_ = std::make_unique<krvtest::IisStandIn>(options);
        ASSERT_TRUE(server_->Start()) << server_->Error();
        std::lock_guard<std::mutex> guard(g_mutex);
        // Drops what an earlier test recorded; no request has been sent yet, so nothing from this
        // test is lost.
        g_seen.clear();
    }
    void TearDown() override { server_->Stop(); }
    static std::vector<Seen> SeenRequests() {
        std::lock_guard<std::mutex> guard(g_mutex);
        return g_seen;
    }

    krvtest::TempDir content_;
    std::unique_ptr<krvtest::IisStandIn> server_;
};

TEST_F(StandInRecord, ReadsTheRequestAndSetsResponseHeaders) {
    krvtest::HttpClient client(server_->Port());
    const krvtest::HttpResponse response =
        client.Get("/krv.gif?a=1&b=%20x", {"Cookie: QZ_KRV=abc; other=1", "User-Agent: Agent 1.0"});
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "GIF89a");
    ASSERT_NE(response.Header("P3P"), nullptr);
    EXPECT_EQ(*response.Header("P3P"), "CP=\"NOI\"");
    EXPECT_EQ(response.HeaderCount("Set-Cookie"), 2u);
    ASSERT_NE(response.Header("Expires"), nullptr);

    const std::vector<Seen> seen = SeenRequests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].stem, "/krv.gif");
    EXPECT_EQ(seen[0].query, "a=1&b=%20x");
    EXPECT_EQ(seen[0].cookie, "QZ_KRV=abc; other=1");
    EXPECT_EQ(seen[0].clientIP, "127.0.0.1");
    EXPECT_EQ(seen[0].agent, "Agent 1.0");
    EXPECT_EQ(seen[0].protocol, "HTTP/1.1");
    EXPECT_EQ(seen[0].uri, "GET /krv.gif?a=1&b=%20x HTTP/1.1");
}

TEST_F(StandInRecord, LongValuesAsTheServerGivesThem) {
    krvtest::HttpClient client(server_->Port());
    const std::string longCookie = "QZ_KRV=" + std::string(5000, 'c');
    // The first query is 4,096 characters and the Cookie value is 7 + 5,000 = 5,007 characters;
    // the second query is one shorter and sends no Cookie.
    ASSERT_EQ(client.Get("/krv.gif?" + std::string(4096, 'q'), {"Cookie: " + longCookie}).status, 200);
    ASSERT_EQ(client.Get("/krv.gif?" + std::string(4095, 'q')).status, 200);

    const std::vector<Seen> seen = SeenRequests();
    ASSERT_EQ(seen.size(), 2u);
    // A long query is read whole, also in the request line.
    EXPECT_EQ(seen[0].query, std::string(4096, 'q'));
    EXPECT_EQ(seen[0].origQuery, std::string(4096, 'q'));
    EXPECT_EQ(seen[0].uri, "GET /krv.gif?" + std::string(4096, 'q') + " HTTP/1.1");
    // A long Cookie header is read whole.
    EXPECT_EQ(seen[0].cookie, longCookie);
    // The next request on the same thread starts afresh.
    EXPECT_EQ(seen[1].query.size(), 4095u);
    // The second request has no Cookie header, so after Reset its cookie getter gives null rather
    // than the first request's value.
    EXPECT_EQ(seen[1].cookie, "(null)");
}

TEST_F(StandInRecord, ManyConnectionsEachSeeTheirOwnRequest) {
    constexpr int kClients = 6;
    constexpr int kRequests = 40;
    std::vector<std::thread> clients;
    std::vector<int> failures(kClients, 0);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([this, c, &failures] {
            krvtest::HttpClient client(server_->Port());
            for (int i = 0; i < kRequests; ++i) {
                const std::string id = std::to_string(c) + "-" + std::to_string(i);
                if (client.Get("/krv.gif?id=" + id, {"Cookie: c=" + id}).status != 200) ++failures[c];
            }
        });
    }
    for (std::thread& t : clients) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    const std::vector<Seen> seen = SeenRequests();
    // Six clients with forty requests each make 240 records.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kClients * kRequests));
    // Each client sends the query "id=c-i" and the cookie "c=c-i"; for example, the cookie
    // "c=3-17" with "c=" dropped and "id=" put in front gives "id=3-17", so a record that mixed
    // values from two connections would fail this check.
    for (const Seen& s : seen) EXPECT_EQ("id=" + s.cookie.substr(2), s.query);
}

}  // namespace
