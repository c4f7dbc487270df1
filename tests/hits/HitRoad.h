#pragma once
// Shared by the hit suites: a configuration with every log element, a tracking request as a
// host presents it, and the stages a host runs it through.
#include <string>

#include "FakeRequestData.h"
#include "vrxCookieServer.h"
#include "vrxHitSettings.h"
#include "vrxKRVIdFormat.h"
#include "vrxLogHelper.h"
#include "vrxLogRecord.h"
#include "vrxQuickString.h"
#include "vrxRequest.h"
#include "vrxRequestPool.h"

namespace hitroad {

constexpr time_t kHitTime = 1084781350;  // 2004-05-17 08:09:10 UTC

// Every log element, each under a short parameter name; KRV_URI required.
inline std::string Elements() {
    struct Element {
        const char* element;
        const char* parameter;
    } const elements[] = {
        {"KRV_URI", "u"},
        {"KRV_QUERY", "q"},
        {"KRV_REFERRER", "r"},
        {"KRV_METHOD", "m"},
        {"KRV_AUTHUSER", "au"},
        {"KRV_STATUS", "s"},
        {"KRV_SERVERIP", "sip"},
        {"KRV_PROTOCOL", "pv"},
        {"KRV_BYTES", "b"},
        {"KRV_CLIENTIP", "cip"},
        {"KRV_P3P", "p3p"},
        {"KRV_CFG", "cfg"},
        {"KRV_REDIRECT", "krvredirect"},
        {"KRV_REPLAYDATE", "rd"},
    };
    std::string text = "[logserver]\nlogelementcount = 14\n";
    int n = 0;
    for (const Element& e : elements) {
        text += "[logelementmap" + std::to_string(n) + "]\nlogelement = " + e.element + "\nparameter = " + e.parameter +
                "\nrequired = " + (n == 0 ? "true" : "false") + "\n";
        ++n;
    }
    return text;
}

// A generated-looking KRV ID (lower case, valid check code) of 22 base characters.
inline std::string MakeId(const char* base22) {
    std::string id = std::string("krv") + base22 + "_";
    char code[KRVID_CHECK_CODE_SIZE];
    MakeKRVIdCheckCode(id.c_str(), code, sizeof code);
    return id + code;
}

// A request for the tracking image with the given query and Cookie header.
inline void Request(krvtest::FakeRequestData& r, const std::string& query, const std::string& cookie = "",
                    const std::string& stem = "/krv.gif") {
    r.Reset();
    r.uriStem = r.origUriStem = stem;
    r.uriQuery = r.origUriQuery = query;
    r.uri = stem + "?" + query;
    r.method = "GET";
    r.clientIP = "10.1.2.3";
    r.serverIP = "192.168.0.1";
    r.protocol = "HTTP/1.1";
    r.userAgent = "Mozilla/4.0 (compatible)";
    r.inCookie = cookie;
    r.time = kHitTime;
}

// The stages up to the decision: true when the hit is to be logged.
inline bool RunStages(krvtest::FakeRequestData& r, vrxHitSettings& settings) {
    vrxLogHelper::Initialize(r);
    vrxLogHelper::Initialize(r, settings, true);
    if (vrxRequestPool::GetRequest()->IsValid()) vrxCookieServer::ProcessCookie(r, settings, true);
    return vrxLogHelper::ParseRequest(r);
}

inline bool RunStages(krvtest::FakeRequestData& r) {
    vrxHitSettings settings;
    return RunStages(r, settings);
}

// The line the hit gives at kHitTime, without its line end.
inline std::string Line(krvtest::FakeRequestData& r) {
    char buffer[vrxLogRecord::kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    vrxLogRecord::FormatLogRecord(line, kHitTime, r, false);
    return line.GetText();
}

}  // namespace hitroad
