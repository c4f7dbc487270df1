// A whole request through the fake request record: validation, the cookie server, parsing and
// formatting into a log line, in the line buffer and for httpd's pipe, and the first-visit
// redirect. The line must hold no CR, LF, tab or NUL and exactly the configured fields (no blank
// left unescaped inside one, none empty), within its room: the client's values are cut, never
// the line refused. No header or cookie the collector writes may hold a line end.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "HitRoad.h"
#include "vrxCookieServer.h"
#include "whException.h"

using krvtest::FakeRequestData;

namespace {

std::size_t g_fields = 0;

std::size_t Fields(const std::string& line) {
    std::size_t n = 1;
    for (char c : line) n += c == ' ' ? 1 : 0;
    return n;
}

void CheckLine(const std::string& line, const std::string& query) {
    FUZZ_CHECK(line.find_first_of(std::string("\r\n\t\0", 4)) == std::string::npos,
               "line end or tab in " + krvfuzz::Shown(line));
    FUZZ_CHECK(line.find("  ") == std::string::npos && line.front() != ' ' && line.back() != ' ',
               "empty field in " + krvfuzz::Shown(line));
    FUZZ_CHECK(Fields(line) == g_fields,
               std::to_string(Fields(line)) + " fields in " + krvfuzz::Shown(line) + " from " + krvfuzz::Shown(query));
}

void CheckHeaderText(const std::string& text, const char* what) {
    FUZZ_CHECK(text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
               std::string(what) + " holds a line end: " + krvfuzz::Shown(text));
}

void CheckOutput(FakeRequestData& r) {
    for (const FakeRequestData::Header& h : r.outHeaders) {
        CheckHeaderText(h.name, "header name");
        CheckHeaderText(h.value, "header value");
    }
    for (const std::string& c : r.outCookies) CheckHeaderText(c, "cookie");
}

// The line in the room, which must take it: only fixed fields longer than a line are refused,
// and the client writes none of them.
std::string Line(FakeRequestData& r, const vrxLogRecord::LineRoom& room) {
    char buffer[vrxLogRecord::kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    try {
        vrxLogRecord::FormatLogRecord(line, hitroad::kHitTime, r, false, room);
    } catch (const whException& e) {
        FUZZ_CHECK(false, "line refused: " + e.GetMessage());
    }
    const std::size_t counted =
        room.httpdEscapes ? vrxLogRecord::HttpdEscapedLength(line.GetText(), line.GetLength()) : line.GetLength();
    FUZZ_CHECK(counted + room.endLength <= room.limit, std::to_string(counted) + " bytes counted");
    return line.GetText();
}

std::string Text(FuzzedDataProvider& in, std::size_t max) {
    std::string t = in.ConsumeRandomLengthString(max);
    return krvfuzz::UpToNul(t);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    krvfuzz::MakeRoot("[auditlog]\ndebuglevel = 0\n" + hitroad::Elements() +
                      "[cookieserver]\ncookieversion = 2\n[logserver]\nissuep3p = true\np3p = CP=\"NOI\"\n");
    FakeRequestData r;
    hitroad::Request(r, "u=/p");
    r.inCookie = "CALDERWYN_ID=10.1.2.3-1.2";
    hitroad::RunStages(r);
    g_fields = Fields(hitroad::Line(r));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16 * 1024) return 0;
    FuzzedDataProvider in(data, size);
    FakeRequestData r;
    const int stemKind = in.ConsumeIntegralInRange(0, 3);
    const std::string stem = stemKind == 0   ? "/krv.gif"
                             : stemKind == 1 ? "/njs.gif"
                             : stemKind == 2 ? "/" + hitroad::MakeId("0123456789abcdefghijkl") + "/krv.gif"
                                             : Text(in, 64);
    const bool withCookie = in.ConsumeBool();
    const bool noScript = in.ConsumeBool();
    const bool apache = in.ConsumeBool();
    const std::string cookie = Text(in, 128);
    const std::string agent = Text(in, 64);
    const std::string referrer = Text(in, 64);
    const std::string method = Text(in, 8);
    const std::string query = Text(in, 4096);
    hitroad::Request(r, query, withCookie ? "CALDERWYN_ID=10.1.2.3-1.2; " + cookie : cookie, stem);
    r.userAgent = agent;
    r.referrer = referrer;
    if (!method.empty()) r.method = method;
    r.noScriptHit = noScript;
    try {
        if (!hitroad::RunStages(r)) {
            CheckOutput(r);
            return 0;
        }
        if (r.redirectPending) {
            if (vrxCookieServer::BuildRedirect(r, apache)) {
                const std::string redirect = r.redirectBuffer.data();
                if (apache) {
                    CheckHeaderText(redirect, "redirect address");
                } else {
                    // A header block: "Name: value" lines, each ended by CR LF, then an empty line.
                    FUZZ_CHECK(redirect.size() >= 4 && redirect.compare(redirect.size() - 4, 4, "\r\n\r\n") == 0,
                               "header block end: " + krvfuzz::Shown(redirect));
                    std::size_t at = 0;
                    while (at + 2 < redirect.size()) {
                        const std::size_t end = redirect.find("\r\n", at);
                        const std::string header = redirect.substr(at, end - at);
                        CheckHeaderText(header, "redirect header");
                        FUZZ_CHECK(header.find(": ") != std::string::npos, "header line: " + krvfuzz::Shown(header));
                        at = end + 2;
                    }
                }
            }
            CheckOutput(r);
            return 0;
        }
        CheckLine(Line(r, vrxLogRecord::kLineBufferRoom), query);
        CheckLine(Line(r, vrxLogRecord::LineRoom{4096, 1, true}), query);
        vrxLogHelper::PerformFixup(r);
        CheckOutput(r);
    } catch (const whException&) {
        // A stage that fails declines the request.
    }
    return 0;
}
