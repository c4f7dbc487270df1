#pragma once
// The request record of the IIS filter: how the collector core sees the request that the web
// server is answering through the filter interface. Items the server knows (stem, query,
// cookie, addresses, agent, protocol) are read from its server variables on first use and kept
// for the request; items the core sets replace them; response headers and cookies go out
// through the send-response notification's header functions.
//
// Each worker thread owns one record (the filter's per-thread holder builds it on the thread's
// first notification and frees it when the thread ends), so nothing here is locked. Every
// buffer is allocated with the record and reused; a request allocates only when a value
// outgrows a growable buffer. The query, the User-Agent and the Cookie header are such
// buffers: they are read whole, and the line's budget shortens them when the line is formatted.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "IsapiFilter.h"
#include "vrxRequestData.h"

class iisRequestData : public vrxRequestData {
public:
    // Longest response header name the record passes on, without its colon.
    static constexpr std::size_t kMaxHeaderNameLength = 46;
    // Largest query, User-Agent or Cookie header the record reads (terminator included); the
    // server's own limits are far below it, so this only guards against a server reporting
    // nonsense. A longer value reads as none.
    static constexpr std::uint32_t kMaxVariableSize = 65536;
    // Longest request header value collected as a header parameter.
    static constexpr std::size_t kMaxHeaderValueLength = 4095;

    iisRequestData();
    ~iisRequestData() override;
    iisRequestData(const iisRequestData&) = delete;
    iisRequestData& operator=(const iisRequestData&) = delete;

    // Binds the record to the request the server is notifying about.
    void SetContext(isapi::HTTP_FILTER_CONTEXT* context);
    // The header functions of the current send-response notification.
    void SetSendResponse(isapi::HTTP_FILTER_SEND_RESPONSE* notification);
    // The bound context; throws 1000 when there is none.
    isapi::HTTP_FILTER_CONTEXT* GetContextSafe();
    // The bound context, or null.
    isapi::HTTP_FILTER_CONTEXT* GetContext() const { return m_context; }
    // Lets go of the request's context and notification once its last notification is done, so
    // that nothing of it is used after the server has finished the request. The items stay.
    void Unbind();
    // Collects the configured request headers ("headerparamslist") as "QZ.hdr." parameters in
    // the record's header-parameter text, where the parsing stage finds them. Each value is
    // read up to kMaxHeaderValueLength characters and kept whole, however its escaping grows
    // it; a longer value, or one the server does not give, is left out.
    void CollectHeaderParams(isapi::HTTP_FILTER_PREPROC_HEADERS* headers);
    // Stores the query without its leading blanks and one "?", then "&" and the extra text,
    // both whole: the line's budget shortens them when the line does not fit. Throws 1025 only
    // when no room can be had for both (the query is then already stored).
    void FixupURIQuery(const char* query, const char* extra);

    // ---- vrxRequestData, in slot order ----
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

private:
    struct RequestItems;
    template <std::size_t N>
    struct VariableItem;
    struct WholeItem;

    template <std::size_t N>
    const char* ReadVariable(VariableItem<N>& item, const char* variable);
    const char* ReadWhole(WholeItem& item, const char* variable);
    template <std::size_t N>
    void SetFixed(VariableItem<N>& item, const char* value, const char* method, const char* element);
    // Calls SetHeader or AddHeader with the name and its colon.
    bool PassHeader(const char* name, const char* value, bool add, const char* method);
    isapi::HTTP_FILTER_SEND_RESPONSE* GetSendResponseSafe(const char* method, const char* text);

    isapi::HTTP_FILTER_CONTEXT* m_context = nullptr;
    isapi::HTTP_FILTER_SEND_RESPONSE* m_sendResponse = nullptr;
    std::unique_ptr<RequestItems> m_items;
};
