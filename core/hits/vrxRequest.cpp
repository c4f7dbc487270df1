#include "vrxRequest.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxHitDetails.h"
#include "vrxHitSettings.h"
#include "vrxKRVIdValidator.h"
#include "vrxLogElementMap.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxRequestData.h"
#include "vrxServiceModelSettings.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

// The browser appends this when it had to cut the tracking URL at its length limit.
const char kTruncationMarker[] = "&QZ.tu=1";
constexpr std::size_t kTruncationMarkerLength = sizeof kTruncationMarker - 1;

bool IsTruncated(const char* query) {
    if (query == nullptr) return false;
    const std::size_t length = std::strlen(query);
    return length > kTruncationMarkerLength &&
           std::memcmp(query + length - kTruncationMarkerLength, kTruncationMarker, kTruncationMarkerLength) == 0;
}

// A bad hit's report: the message with the hit's details (escaped there) as its argument.
[[gnu::cold]] void ReportBadHit(vrxRequestData& record, const vrxMessageDef& entry) {
    std::string details;
    AppendHitDetails(record, details);
    vrxDebugLog::LogMessageRaw(entry, details.c_str());
}

// The longest interface name taken after an IPv6 address's "%".
constexpr std::size_t kMaxZoneLength = 32;

bool IsZoneName(const char* name) {
    std::size_t length = 0;
    for (; name[length] != '\0'; ++length) {
        const char c = name[length];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed || length == kMaxZoneLength) return false;
    }
    return length > 0;
}

}  // namespace

vrxRequest::vrxRequest() : m_valid(true) {
    vrxRequest::Reset();
}

vrxRequest::~vrxRequest() = default;

void vrxRequest::Reset() {
    m_valid = true;
}

bool vrxRequest::PreReadValidate() {
    m_valid = true;
    return true;
}

[[gnu::hot]] bool vrxRequest::PostReadValidate(vrxRequestData& record, vrxHitSettings& hitSettings, bool report) {
    try {
        record.CheckValidity();
        const char* stem = record.GetSrcURIStem();
        if (!vrxUtility::TailMatch(vrxLogServerSettings::GetLoggingFileName().c_str(), stem)) {
            if (!vrxUtility::TailMatch(vrxLogServerSettings::GetNoScriptFileName().c_str(), stem)) {
                m_valid = false;
                if (report && vrxDebugLog::IsLogLevel(1)) ReportBadHit(record, MESS_INVALID_URI_STEM);
                return false;
            }
            record.SetNoScriptHit(true);
        }

        if (!vrxLogServerSettings::GetLogTruncatedHits() && IsTruncated(record.GetSrcURIQuery())) {
            m_valid = false;
            if (report && vrxDebugLog::IsLogLevel(1)) ReportBadHit(record, MESS_URL_TOO_LONG);
            return false;
        }

        // The visitor ID begins with the client address and the line shows it as a field of
        // its own: only an address text may reach them. A host that knows no address leaves
        // the visitor ID without one.
        const char* client = record.GetSrcClientIP();
        if (client != nullptr && *client != '\0' && !IsAddressText(client)) {
            Reject(record, "an invalid client address", client);
            return false;
        }

        if (!vrxLogServerSettings::GetHostedModel()) return true;

        // The validator reports the exact format failure itself.
        vrxKRVIdValidator id;
        if (!id.Validate(stem)) {
            m_valid = false;
            if (vrxDebugLog::IsLogLevel(1)) ReportBadHit(record, MESS_INVALID_KRV_ID);
            return false;
        }

        // The site list names a site by its ID exactly as its row writes it, letter case included.
        if (vrxServiceModelSettings::GetServiceModel() && vrxServiceModelSettings::GetSiteMapEnabled() &&
            !hitSettings.IsInSiteMap(id.GetId())) {
            m_valid = false;
            if (vrxDebugLog::IsLogLevel(4)) ReportBadHit(record, MESS_SITEMAP_INVALID_KRV_ID);
            return false;
        }

        record.SetSrcKRVId(id.GetId());
        return true;
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext("vrxRequest", "PostReadValidate()"));
        throw;
    }
}

[[gnu::hot]] bool vrxRequest::PostParseValidate(vrxRequestData& record, vrxParseMap& map) {
    try {
        return vrxLogElementMap::CheckRequired(record, map);
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext("vrxRequest", "PostParseValidate()"));
        throw;
    }
}

void vrxRequest::Reject(vrxRequestData& record, const char* reason, const char* value) {
    m_valid = false;
    if (!vrxDebugLog::IsLogLevel(1)) return;
    std::string details;
    AppendHitDetails(record, details);
    LogPrintf(1, "The following hit was discarded due to %s: %s%s\n", reason,
              EscapeControlCharacters(value != nullptr ? value : "").c_str(), details.c_str());
}

[[gnu::hot]] bool vrxRequest::IsAddressText(const char* text) {
    if (text == nullptr) return false;
    const char* zone = std::strchr(text, '%');
    const std::size_t length = zone != nullptr ? static_cast<std::size_t>(zone - text) : std::strlen(text);
    char address[INET6_ADDRSTRLEN];  // the longest IPv6 text and its terminator
    if (length == 0 || length >= sizeof address) return false;
    std::memcpy(address, text, length);
    address[length] = '\0';
    unsigned char binary[16];
    if (zone != nullptr) return inet_pton(AF_INET6, address, binary) == 1 && IsZoneName(zone + 1);
    return inet_pton(AF_INET, address, binary) == 1 || inet_pton(AF_INET6, address, binary) == 1;
}
