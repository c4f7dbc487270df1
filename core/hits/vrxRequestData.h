// The request record: how the collector core sees one request of the web
// server it runs in. Each host implements it over its own request structures;
// the core never touches those directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

class vrxRequestData {
public:
    vrxRequestData();
    // Slot 0.
    virtual ~vrxRequestData();

    // Slots 1-21: request items as the record holds them. Texts stay valid
    // until the same item is set again or the record is reset.
    virtual const char* GetSrcRequest() = 0;
    virtual const char* GetSrcURIStem() = 0;
    virtual const char* GetSrcOrigURIStem() = 0;
    virtual const char* GetSrcURIQuery() = 0;
    virtual const char* GetSrcOrigURIQuery() = 0;
    virtual const char* GetSrcMethod() = 0;
    virtual std::time_t GetSrcTime() = 0;
    virtual const char* GetSrcUserName() = 0;
    virtual const char* GetSrcInCookie() = 0;
    virtual const char* GetSrcOutCookie() = 0;
    virtual const char* GetSrcReferrer() = 0;
    virtual const char* GetSrcClientIP() = 0;
    virtual const char* GetSrcProtocol() = 0;
    virtual const char* GetSrcServerIP() = 0;
    virtual const char* GetSrcUserAgent() = 0;
    virtual int GetSrcStatus() = 0;
    virtual bool IsSrcSecure() = 0;
    virtual std::uint32_t GetSrcBytes() = 0;
    virtual const char* GetSrcURI() = 0;
    virtual const char* GetSrcKRVId() = 0;
    virtual const char* GetSrcOrigPath() = 0;

    // Slots 22-41: items the core overwrites with the tag's values, and the
    // response headers and cookies it adds.
    virtual void SetSrcRequest(const char* method, const char* stem, const char* query, const char* extraQuery) = 0;
    virtual void SetSrcURIStem(const char* stem) = 0;
    virtual void SetSrcURIQuery(const char* query) = 0;
    virtual void SetSrcMethod(const char* method) = 0;
    virtual void SetSrcTime(std::time_t t) = 0;
    virtual void SetSrcUserName(const char* name) = 0;
    virtual void SetSrcInCookie(const char* cookie) = 0;
    virtual void SetSrcOutCookie(const char* cookie) = 0;
    virtual void AddSrcOutCookie(const char* cookie) = 0;
    virtual void SetSrcReferrer(const char* referrer) = 0;
    virtual void SetSrcClientIP(const char* ip) = 0;
    virtual void SetSrcProtocol(const char* protocol) = 0;
    virtual void SetSrcServerIP(const char* ip) = 0;
    virtual void SetSrcExpires(const char* value) = 0;
    virtual void SetSrcStatus(int status) = 0;
    virtual void SetSrcBytes(std::int32_t bytes) = 0;
    virtual bool AddSrcOutHeader(const char* name, const char* value) = 0;
    virtual bool SetSrcOutHeader(const char* name, const char* value) = 0;
    virtual void SetSrcKRVId(const char* id) = 0;
    virtual void SetSrcOrigPath(const char* path) = 0;

    // Slots 42-43: the size comes in as the buffer's capacity and goes out as
    // the value's length.
    virtual bool GetSrcOutHeader(const char* name, char* buffer, std::uint32_t* size) = 0;
    virtual bool GetSrcInHeader(const char* name, char* buffer, std::uint32_t* size) = 0;

    // Slots 44-59: response buffers, the per-request reset and the two marks.
    virtual char* AllocOutCookieBuffer(std::size_t size) = 0;
    virtual void ReleaseOutCookieBuffer(char* buffer) = 0;
    virtual const char* GetOutCookieBuffer() = 0;
    virtual void Reset() = 0;
    virtual char* AllocRedirectBuffer(std::size_t size) = 0;
    virtual char* GetRedirectBuffer() = 0;
    virtual std::size_t GetRedirectBufferSize() = 0;
    virtual void ReleaseRedirectBuffer(char* buffer) = 0;
    virtual char* AllocHeaderParamBuffer(std::size_t size) = 0;
    virtual const char* GetHeaderParamBuffer() = 0;
    virtual std::size_t GetHeaderParamBufferSize() = 0;
    virtual void ReleaseHeaderParamBuffer(char* buffer) = 0;
    virtual void SetRedirectPending(bool pending) = 0;
    virtual bool IsRedirectPending() = 0;
    virtual void SetNoScriptHit(bool noScript) = 0;
    virtual bool IsNoScriptHit() = 0;

    // Throws 1013 unless an adapter has bound the record to a host request. Inline: every stage
    // of every hit asks.
    void CheckValidity() const {
        if (!m_loaded) [[unlikely]] {
            ThrowNotLoaded();
        }
    }
    bool IsLoaded() const { return m_loaded; }

    // Where the parsing stage put the visitor cookie that the browser kept into the query,
    // which the host ends with the stage's extra text: the bytes from the cookie's name to the
    // query's end, and the length of its name and value. The tag's own pairs before it may
    // carry the same name; the line's budget cuts this piece on its own.
    struct KeptCookie {
        // Not set by the parsing stage (a record filled by other means): the query is searched.
        static constexpr std::size_t kUnparsed = static_cast<std::size_t>(-1);
        std::size_t fromEnd = kUnparsed;  // 0: the stage put none
        std::size_t length = 0;
    };
    void SetKeptCookie(const KeptCookie& kept) { m_keptCookie = kept; }
    const KeptCookie& GetKeptCookie() const { return m_keptCookie; }

protected:
    // Adapters call this once they hold the host's request; nothing clears it.
    void SetLoaded() { m_loaded = true; }

private:
    [[noreturn, gnu::cold]] static void ThrowNotLoaded();

    bool m_loaded;
    KeptCookie m_keptCookie;
};

// Copies at most size - 1 characters of source and always terminates the
// destination (size 0 writes nothing). A null source copies nothing.
// Returns the number of characters copied.
std::size_t BoundedCopy(char* destination, const char* source, std::size_t size);
