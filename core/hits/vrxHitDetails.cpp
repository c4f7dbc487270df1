#include "vrxHitDetails.h"

#include <string>

#include "vrxCookieHelper.h"
#include "vrxDebugLog.h"
#include "vrxLogServerSettings.h"
#include "vrxRequestData.h"
#include "vrxServiceModelSettings.h"

namespace {

bool HasText(const char* text) {
    return text != nullptr && text[0] != '\0';
}

}  // namespace

void AppendHitDetails(vrxRequestData& record, std::string& text) {
    record.CheckValidity();
    // Every part but the labels comes from the client: escaped, so that a request cannot
    // write lines of its own into the audit file or the system log.
    text += "\nClient IP: ";
    const char* client = record.GetSrcClientIP();
    if (HasText(client)) text += EscapeControlCharacters(client);
    const char* agent = record.GetSrcUserAgent();
    if (HasText(agent)) {
        text += " (";
        text += EscapeControlCharacters(agent);
        text += ")";
    }
    text += "\nURI: ";
    const char* uri = record.GetSrcURI();
    if (HasText(uri)) text += EscapeControlCharacters(uri);
    text += "\nCookie: ";
    const char* header = record.GetSrcInCookie();
    if (HasText(header)) {
        // The visitor-tracking cookies say nothing about what went wrong.
        std::string cookies(header);
        ExtractCookie(cookies, vrxLogServerSettings::GetTrackVisitorsCookieName().c_str());
        ExtractCookie(cookies, vrxServiceModelSettings::GetTrackVisitorsSessionCookieName().c_str());
        ExtractCookie(cookies, vrxServiceModelSettings::GetTrackVisitorsDailyCookieName().c_str());
        text += EscapeControlCharacters(cookies.c_str());
    }
}
