/*
 * Gives the core a request record whose items all live in fixed-size arrays inside the object, so
 * serving a hit allocates nothing. Load refills the items for each hit, and getters hand back
 * pointers into those arrays. Setters copy into the arrays and truncate. Of what the core writes,
 * only the P3P header, the out-cookie text, the cookie count and the two marks are kept. Redirect
 * and header-parameter allocation return null, so those paths get no room.
 */
#pragma once
// A request record as a host keeps one per worker thread: every item in a fixed buffer, reused
// for every hit, so that nothing it does allocates. For the allocation test and the benchmark,
// which must see only the core's own costs. Header-only: the benchmarks link no test library.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "vrxRequestData.h"

namespace krvtest {

class FixedRequestData : public vrxRequestData {
public:
    // Bound from the start; Load must run before the items are read, as only the KRV ID array
    // begins initialized.
    FixedRequestData() { SetLoaded(); }

    // A new hit as the server presents it; the original stem and query stay as given.
    void Load(const char* stem, const char* query, const char* cookie, std::time_t time) {
        Copy(m_origStem, stem);
        Copy(m_origQuery, query);
        Copy(m_stem, stem);
        Copy(m_query, query);
        Copy(m_method, "GET");
        Copy(m_cookie, cookie);
        Copy(m_user, "-");
        Copy(m_referrer, "-");
        Copy(m_client, "192.0.2.17");
        Copy(m_protocol, "HTTP/1.1");
        Copy(m_server, "198.51.100.4");
        m_time = time;
        m_status = 200;
        m_bytes = 43;
        // Load also clears every output of the previous hit, since Reset does nothing in this
        // record.
        m_outCookie[0] = '\0';
        m_krvId[0] = '\0';
        m_headerParams[0] = '\0';
        m_p3p[0] = '\0';
        m_redirectPending = false;
        m_noScript = false;
        m_outCookies = 0;
    }
    // Text longer than 4095 bytes is cut, and an empty text makes GetHeaderParamBuffer return
    // null.
    void SetHeaderParams(const char* text) { Copy(m_headerParams, text); }
    const char* GetP3P() const { return m_p3p; }
    int GetOutCookieCount() const { return m_outCookies; }

    // No request line or original path is kept; both read as empty.
    const char* GetSrcRequest() override { return ""; }
    const char* GetSrcURIStem() override { return m_stem; }
    const char* GetSrcOrigURIStem() override { return m_origStem; }
    const char* GetSrcURIQuery() override { return m_query; }
    const char* GetSrcOrigURIQuery() override { return m_origQuery; }
    const char* GetSrcMethod() override { return m_method; }
    std::time_t GetSrcTime() override { return m_time; }
    const char* GetSrcUserName() override { return m_user; }
    const char* GetSrcInCookie() override { return m_cookie; }
    const char* GetSrcOutCookie() override { return m_outCookie; }
    const char* GetSrcReferrer() override { return m_referrer; }
    const char* GetSrcClientIP() override { return m_client; }
    const char* GetSrcProtocol() override { return m_protocol; }
    const char* GetSrcServerIP() override { return m_server; }
    // A fixed literal, so the user agent costs no copy per hit.
    const char* GetSrcUserAgent() override { return "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101"; }
    int GetSrcStatus() override { return m_status; }
    bool IsSrcSecure() override { return false; }
    std::uint32_t GetSrcBytes() override { return m_bytes; }
    // The URI is the stem as loaded, unaffected by later rewrites of m_stem.
    const char* GetSrcURI() override { return m_origStem; }
    const char* GetSrcKRVId() override { return m_krvId; }
    const char* GetSrcOrigPath() override { return ""; }

    void SetSrcRequest(const char* method, const char* stem, const char* query, const char* extra) override {
        Copy(m_method, method);
        Copy(m_stem, stem);
        Copy(m_query, query);
        // Unlike FakeRequestData, the query is taken as given, with no blanks or "?" removed; a
        // non-empty extra is joined with "&" only when the query already has text.
        if (extra != nullptr && *extra != '\0') {
            const std::size_t length = std::strlen(m_query);
            if (length > 0 && length + 1 < sizeof m_query) m_query[length] = '&';
            BoundedCopy(m_query + length + (length > 0 ? 1 : 0), extra, sizeof m_query - length - 1);
        }
    }
    void SetSrcURIStem(const char* stem) override { Copy(m_stem, stem); }
    void SetSrcURIQuery(const char* query) override { Copy(m_query, query); }
    void SetSrcMethod(const char* method) override { Copy(m_method, method); }
    void SetSrcTime(std::time_t t) override { m_time = t; }
    void SetSrcUserName(const char* name) override { Copy(m_user, name); }
    void SetSrcInCookie(const char* cookie) override { Copy(m_cookie, cookie); }
    void SetSrcOutCookie(const char* cookie) override {
        // When the core passes back the buffer AllocOutCookieBuffer handed out, the text is
        // already in place and only the count rises.
        if (cookie != m_outCookie) Copy(m_outCookie, cookie);
        ++m_outCookies;
    }
    // Added cookies are counted, but their text is not kept.
    void AddSrcOutCookie(const char*) override { ++m_outCookies; }
    void SetSrcReferrer(const char* referrer) override { Copy(m_referrer, referrer); }
    void SetSrcClientIP(const char* ip) override { Copy(m_client, ip); }
    void SetSrcProtocol(const char* protocol) override { Copy(m_protocol, protocol); }
    void SetSrcServerIP(const char* ip) override { Copy(m_server, ip); }
    void SetSrcExpires(const char*) override {}
    void SetSrcStatus(int status) override { m_status = status; }
    void SetSrcBytes(std::int32_t bytes) override { m_bytes = static_cast<std::uint32_t>(bytes); }
    bool AddSrcOutHeader(const char*, const char*) override { return true; }
    bool SetSrcOutHeader(const char* name, const char* value) override {
        // Only a header named exactly "P3P", case included, is kept for GetP3P; every other header
        // is accepted and dropped.
        if (name != nullptr && std::strcmp(name, "P3P") == 0) Copy(m_p3p, value);
        return true;
    }
    void SetSrcKRVId(const char* id) override { Copy(m_krvId, id); }
    void SetSrcOrigPath(const char*) override {}
    bool GetSrcOutHeader(const char*, char*, std::uint32_t*) override { return false; }
    bool GetSrcInHeader(const char*, char*, std::uint32_t*) override { return false; }
    // Hands out the fixed cookie array for any request up to its 1024 bytes and null beyond that.
    char* AllocOutCookieBuffer(std::size_t size) override { return size <= sizeof m_outCookie ? m_outCookie : nullptr; }
    void ReleaseOutCookieBuffer(char*) override {}
    const char* GetOutCookieBuffer() override { return m_outCookie; }
    void Reset() override {}
    // No redirect room is offered: allocation and lookup both give null, and the size is 0.
    char* AllocRedirectBuffer(std::size_t) override { return nullptr; }
    char* GetRedirectBuffer() override { return nullptr; }
    std::size_t GetRedirectBufferSize() override { return 0; }
    void ReleaseRedirectBuffer(char*) override {}
    char* AllocHeaderParamBuffer(std::size_t) override { return nullptr; }
    const char* GetHeaderParamBuffer() override { return m_headerParams[0] != '\0' ? m_headerParams : nullptr; }
    // Reports the array's full size even when GetHeaderParamBuffer gives null.
    std::size_t GetHeaderParamBufferSize() override { return sizeof m_headerParams; }
    void ReleaseHeaderParamBuffer(char*) override {}
    void SetRedirectPending(bool pending) override { m_redirectPending = pending; }
    bool IsRedirectPending() override { return m_redirectPending; }
    void SetNoScriptHit(bool noScript) override { m_noScript = noScript; }
    bool IsNoScriptHit() override { return m_noScript; }

private:
    // A host copies the server's items with memcpy; the copy is the host's cost, not the core's.
    template <std::size_t N>
    static void Copy(char (&to)[N], const char* from) {
        // At most N-1 bytes are taken, leaving room for the terminator: a 100-character address in
        // a 64-byte array keeps its first 63. memmove allows overlap with the target, and null
        // gives an empty item.
        const std::size_t length = from != nullptr ? strnlen(from, N - 1) : 0;
        if (length > 0) std::memmove(to, from, length);
        to[length] = '\0';
    }

    char m_origStem[2048];
    char m_krvId[64] = "";
    char m_origQuery[8192];
    char m_stem[2048];
    char m_query[8192];
    char m_method[64];
    char m_cookie[4096];
    char m_user[256];
    char m_referrer[2048];
    char m_client[64];
    char m_protocol[64];
    char m_server[64];
    char m_outCookie[1024];
    char m_headerParams[4096];
    char m_p3p[1024];
    std::time_t m_time = 0;
    int m_status = 200;
    std::uint32_t m_bytes = 0;
    int m_outCookies = 0;
    bool m_redirectPending = false;
    bool m_noScript = false;
};

}  // namespace krvtest
