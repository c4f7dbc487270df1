#pragma once
// A request record for tests: the test sets the request's items directly, runs
// the core against the record, and reads back what the core wrote (the items
// it overwrote, the response headers and cookies, the buffers and marks).
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vrxRequestData.h"

namespace krvtest {

class FakeRequestData : public vrxRequestData {
public:
    // A record starts bound (loaded) unless asked not to be, so that
    // CheckValidity's failure can be shown too.
    explicit FakeRequestData(bool bound = true);
    ~FakeRequestData() override;

    void Bind() { SetLoaded(); }

    // ---- The request, as the host would present it (set by the test) ----
    std::string request;
    std::string uriStem;
    std::string origUriStem;
    std::string uriQuery;
    std::string origUriQuery;
    std::string method;
    std::time_t time = 0;
    std::string userName;
    std::string inCookie;
    std::string referrer;
    std::string clientIP;
    std::string protocol;
    std::string serverIP;
    std::string userAgent;
    int status = 200;
    std::uint32_t bytes = 0;
    bool secure = false;
    std::string uri;  // the request line for messages
    std::string krvId;
    std::string origPath;
    // Request headers by name (looked up without regard to case; a trailing
    // ":" on the asked name is ignored).
    std::map<std::string, std::string> inHeaders;
    // Like the IIS record: empty server-variable items (stems, queries,
    // cookie, client address, user agent) read as null instead of "".
    bool nullWhenEmpty = false;
    // The IIS record where it differs from Apache's: the empty items above read as
    // null, and the KRV ID, unless the test gave one, throws 1000 ("Attempted to
    // retrieve uninitialized data.") until SetSrcKRVId has set it in this request.
    bool iis = false;

    // ---- What the core wrote ----
    struct Header {
        std::string name;
        std::string value;
    };
    std::vector<Header> outHeaders;       // in order; SetSrcOutHeader replaces a same-named one
    std::vector<std::string> outCookies;  // every Set-Cookie, in order
    bool redirectPending = false;
    bool noScriptHit = false;
    int resetCount = 0;
    // The arguments of the last SetSrcRequest.
    struct RequestCall {
        bool called = false;
        std::string method, stem, query, extra;
    } lastSetSrcRequest;

    // The value of the first written header of that name (any case), or null.
    const std::string* OutHeader(const std::string& name) const;
    std::size_t OutHeaderCount(const std::string& name) const;
    // Puts text into the header-parameter buffer, as a host collecting "QZ.hdr." pairs does.
    void SetHeaderParams(const std::string& text);

    // ---- vrxRequestData ----
    const char* GetSrcRequest() override;
    const char* GetSrcURIStem() override;
    const char* GetSrcOrigURIStem() override;
    const char* GetSrcURIQuery() override;
    const char* GetSrcOrigURIQuery() override;
    const char* GetSrcMethod() override;
    std::time_t GetSrcTime() override;
    const char* GetSrcUserName() override;
    const char* GetSrcInCookie() override;
    const char* GetSrcOutCookie() override;
    const char* GetSrcReferrer() override;
    const char* GetSrcClientIP() override;
    const char* GetSrcProtocol() override;
    const char* GetSrcServerIP() override;
    const char* GetSrcUserAgent() override;
    int GetSrcStatus() override;
    bool IsSrcSecure() override;
    std::uint32_t GetSrcBytes() override;
    const char* GetSrcURI() override;
    const char* GetSrcKRVId() override;
    const char* GetSrcOrigPath() override;

    void SetSrcRequest(const char* method, const char* stem, const char* query, const char* extraQuery) override;
    void SetSrcURIStem(const char* stem) override;
    void SetSrcURIQuery(const char* query) override;
    void SetSrcMethod(const char* method) override;
    void SetSrcTime(std::time_t t) override;
    void SetSrcUserName(const char* name) override;
    void SetSrcInCookie(const char* cookie) override;
    void SetSrcOutCookie(const char* cookie) override;
    void AddSrcOutCookie(const char* cookie) override;
    void SetSrcReferrer(const char* referrer) override;
    void SetSrcClientIP(const char* ip) override;
    void SetSrcProtocol(const char* protocol) override;
    void SetSrcServerIP(const char* ip) override;
    void SetSrcExpires(const char* value) override;
    void SetSrcStatus(int status) override;
    void SetSrcBytes(std::int32_t bytes) override;
    bool AddSrcOutHeader(const char* name, const char* value) override;
    bool SetSrcOutHeader(const char* name, const char* value) override;
    void SetSrcKRVId(const char* id) override;
    void SetSrcOrigPath(const char* path) override;

    bool GetSrcOutHeader(const char* name, char* buffer, std::uint32_t* size) override;
    bool GetSrcInHeader(const char* name, char* buffer, std::uint32_t* size) override;

    char* AllocOutCookieBuffer(std::size_t size) override;
    void ReleaseOutCookieBuffer(char* buffer) override;
    const char* GetOutCookieBuffer() override;
    // A new request: every item above is emptied (status 200, bytes 0), the
    // written headers, cookies and marks are cleared, and the buffers keep
    // their room. The record stays bound.
    void Reset() override;
    char* AllocRedirectBuffer(std::size_t size) override;
    char* GetRedirectBuffer() override;
    std::size_t GetRedirectBufferSize() override;
    void ReleaseRedirectBuffer(char* buffer) override;
    char* AllocHeaderParamBuffer(std::size_t size) override;
    const char* GetHeaderParamBuffer() override;
    std::size_t GetHeaderParamBufferSize() override;
    void ReleaseHeaderParamBuffer(char* buffer) override;
    void SetRedirectPending(bool pending) override;
    bool IsRedirectPending() override;
    void SetNoScriptHit(bool noScript) override;
    bool IsNoScriptHit() override;

    // The buffers (capacity = size()); empty until allocated.
    std::vector<char> outCookieBuffer;
    std::vector<char> redirectBuffer;
    std::vector<char> headerParamBuffer;

private:
    const char* Item(const std::string& value) const;
    bool krvIdSet_ = false;  // SetSrcKRVId ran since the last Reset
};

}  // namespace krvtest
