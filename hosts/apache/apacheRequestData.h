#pragma once
// The request record of the Apache module: the collector core's view of one httpd request.
// Each worker thread has one record (GetInstance), bound to the request at post-read-request and
// reset there; the hooks of that request then run on the same thread.
//
// What the core reads comes from the request_rec until the core sets the item; what it sets
// stays in the record (copied into the request's pool), so that a tag's values never reach the
// live request: a logged "st=404" or a byte count must not change the response, and a server
// address must not stay on the keep-alive connection. Only response headers and cookies (and
// the module's own redirect status) are written into the request.
//
// No lock: a record is used by its own thread only. Every text it keeps lives in the bound
// request's pool, so nothing of one request is read after that request has ended.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "vrxHitSettings.h"
#include "vrxLogRecord.h"
#include "vrxRequestData.h"
#include "vrxStringBuffer.h"

struct request_rec;

class apacheRequestData final : public vrxRequestData {
public:
    // httpd writes each log entry with one write into the pipe: the note as its log-item
    // escaping writes it (up to four bytes for one), and a line feed. Only writes of up to
    // 4,096 bytes reach the rotator whole when several children log at once, so that is the
    // room of the note's line, counted as httpd will write it.
    static constexpr vrxLogRecord::LineRoom kNoteRoom{4096, 1, true};

    apacheRequestData();
    ~apacheRequestData() override;

    // The calling thread's record, made on first use and freed when the thread ends. Throws
    // 1026 when it cannot be made.
    static apacheRequestData* GetInstance();

    // Binds the record to the request of the calling thread and forgets the previous
    // request's values (marks, buffers, overrides, note).
    void SetRequest(request_rec* r);
    // The bound request (null before the first one).
    request_rec* GetRequest() const { return m_request; }

    // Puts a copy of the value into the request's notes, cut to what kNoteRoom holds once
    // httpd has escaped it (reported as a truncated element). Throws 1010 for a null value.
    void SetNote(const char* name, const char* value);
    // The same for a value whose length the caller knows (no NUL within it).
    void SetNote(const char* name, const char* value, std::size_t length);
    // Room in the request's pool for a note of size bytes with its NUL (the line is written
    // there once, rather than into the thread's buffer and then copied); context is the record.
    static char* NoteRoom(void* context, std::size_t size);
    // As SetNote, for a value that NoteRoom gave: kept where it is, cut there if need be.
    void SetNoteInRoom(const char* name, char* value, std::size_t length);
    // The note set last for the bound request, or null.
    const char* GetNote() const { return m_note; }

    // The thread's own texts for the fix-up stage, reused from request to request so that a
    // hit allocates nothing: the log line, and the header parameters being collected.
    vrxStringBuffer& HeaderParamText() { return m_headerParams; }
    // The thread's hit settings, emptied for a new use: the validation's at post-read-request,
    // and the cookie server's own, empty ones at fix-ups. One record of some 12 KiB per thread
    // rather than two on the stack per hit.
    vrxHitSettings& FreshHitSettings() {
        m_hitSettings.Clear();
        return m_hitSettings;
    }
    // Forgets the Cookie header read so far, so that the next read takes it from the request as
    // the hooks before this one left it. Within one hook the module alone changes the request,
    // and never its Cookie header: the cookie server and the line then share one look-up.
    void RereadCookieHeader() { m_cookieHeaderRead = false; }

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
    // Stores the query without leading blanks and one "?", followed by "&" and the extra text.
    void FixupURIQuery(const char* query, const char* extra);
    // The length of a note value that httpd's escaping keeps within the note's room (the value
    // is cut, and the cut reported, beyond it); throws for a null value.
    static std::size_t NoteLength(const char* value, std::size_t whole);
    // A copy of text in the request's pool; "-", which most of a hit's defaults are, is not
    // copied, since nothing writes into the record's texts.
    const char* Copy(const char* text) const;

    // Values the core set for this request; null (or the flag false) means "read r".
    struct Overrides {
        const char* uriStem = nullptr;
        const char* uriQuery = nullptr;
        const char* method = nullptr;
        const char* userName = nullptr;
        const char* inCookie = nullptr;
        const char* referrer = nullptr;
        const char* protocol = nullptr;
        const char* serverIP = nullptr;
        bool hasTime = false;
        std::time_t time = 0;
        bool hasStatus = false;
        int status = 0;
        bool hasBytes = false;
        std::uint32_t bytes = 0;
    };

    // What every hit reads and resets comes first, so that it shares the object's first
    // cache lines and page; the hit settings, which are kilobytes long, come last.
    request_rec* m_request = nullptr;
    const char* m_note = nullptr;
    bool m_redirectPending = false;
    bool m_noScriptHit = false;
    char* m_redirectBuffer = nullptr;
    std::size_t m_redirectBufferSize = 0;
    char* m_headerParamBuffer = nullptr;
    std::size_t m_headerParamBufferSize = 0;
    Overrides m_set;
    // The request's Cookie header as read last (null: none), valid while m_cookieHeaderRead.
    const char* m_cookieHeader = nullptr;
    bool m_cookieHeaderRead = false;
    vrxStringBuffer m_krvId;
    vrxStringBuffer m_headerParams;
    vrxHitSettings m_hitSettings;
};
