#include "vrxRequest.h"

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
void ReportBadHit(vrxRequestData& record, const vrxMessageDef& entry) {
    std::string details;
    AppendHitDetails(record, details);
    vrxDebugLog::LogMessageRaw(entry, details.c_str());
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

bool vrxRequest::PostReadValidate(vrxRequestData& record, vrxHitSettings& hitSettings, bool report) {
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

        if (!vrxLogServerSettings::GetHostedModel()) return true;

        // The validator reports the exact format failure itself.
        vrxKRVIdValidator id;
        if (!id.Validate(stem)) {
            m_valid = false;
            if (vrxDebugLog::IsLogLevel(1)) ReportBadHit(record, MESS_INVALID_KRV_ID);
            return false;
        }

        // The case-insensitive form names one site in any case: the site list keys it lower case.
        char siteKey[KRVID_LENGTH + 1];
        const char* siteId = id.GetId();
        if (CheckKRVIdFormat(siteId) == KRVID_VALID) {
            std::size_t n = 0;
            for (; n < KRVID_LENGTH && siteId[n] != '\0'; ++n) {
                const char c = siteId[n];
                siteKey[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
            siteKey[n] = '\0';
            siteId = siteKey;
        }
        if (vrxServiceModelSettings::GetServiceModel() && vrxServiceModelSettings::GetSiteMapEnabled() &&
            !hitSettings.IsInSiteMap(siteId)) {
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

bool vrxRequest::PostParseValidate(vrxRequestData& record, vrxParseMap& map) {
    try {
        return vrxLogElementMap::CheckRequired(record, map);
    } catch (const whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext("vrxRequest", "PostParseValidate()"));
        throw;
    }
}
