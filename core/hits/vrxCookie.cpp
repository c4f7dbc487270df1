/*
 * Holds a visitor cookie that starts from the configured name, path, domain, expiry and version.
 * Populate finds the named cookie in a request header and copies its value. Validate accepts a
 * value whose check value matches or, when the settings allow old cookies, one of two older
 * shapes. Generate builds a new visitor ID from the client address and the current file time.
 * Clear resets the value and per-hit flags.
 */
#include "vrxCookie.h"

#include <cstdio>

#include "vrxCookieHelper.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxHitDetails.h"
#include "vrxMessageDef.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

const vrxMessageText kPlainText{1000, "%s"};

// Capacities are reserved up front so typical values are assigned without reallocating.
constexpr std::size_t kValueRoom = 4000;
constexpr std::size_t kNameRoom = 256;
constexpr std::size_t kDomainRoom = 512;

bool IsDigitOrDot(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

// Not empty, digits and dots only, with exactly the given number of dots.
bool IsDottedNumber(std::string_view text, int dots) {
    int found = 0;
    bool digitsAndDots = false;
    vrxCookie::CheckDigitsAndDots(text, found, digitsAndDots);
    return !text.empty() && digitsAndDots && found == dots;
}

}  // namespace

vrxCookie::vrxCookie() {
    m_value.reserve(kValueRoom);
    m_name.reserve(kNameRoom);
    m_path.reserve(kNameRoom);
    m_domain.reserve(kDomainRoom);
    // Clear runs before the settings are loaded, so a new object starts with an empty value,
    // marked valid and new.
    Clear();
    m_name = vrxCookieSettings::GetCookieName();
    m_path = vrxCookieSettings::GetPath();
    m_domain = vrxCookieSettings::GetDomain();
    m_expirationDate = vrxCookieSettings::GetExpirationDate();
    m_expirationType = vrxCookieSettings::GetExpirationType();
    m_expirationSeconds = vrxCookieSettings::GetExpirationSeconds();
    m_version = vrxCookieSettings::GetCookieVersion();
    m_secure = vrxCookieSettings::GetSecure();
    m_includePath = vrxCookieSettings::GetIncludePath();
}

vrxCookie::~vrxCookie() = default;

bool vrxCookie::Clear() {
    m_value.clear();
    m_valid = true;
    m_new = true;
    // The object serves every hit of its thread: flags left from another visitor's hit
    // would be logged with this one.
    m_newSessionVisit = false;
    m_newDayVisit = false;
    return true;
}

[[gnu::hot]] void vrxCookie::Populate(const char* header) {
    if (header == nullptr || header[0] == '\0') {
        // A null or empty header is an error. A header that merely lacks the cookie returns
        // quietly and leaves the object marked new.
        throw whException("vrxCookie", "Populate()", __FILE__, __LINE__,
                          vrxFormattedMessage(kPlainText, "Attempted to parse empty cookie string."));
    }
    std::string_view found;
    if (!vrxCookieHelper::FindCookie(header, m_name.c_str(), found)) return;
    m_new = false;
    PopulateValue(found);
}

// The string's own code is built in, so that it lies among the hit's code rather than pages away.
[[gnu::hot, gnu::flatten]] void vrxCookie::PopulateValue(std::string_view cookie) {
    std::string_view value;
    vrxCookieHelper::GetCookieValue(cookie, value);
    // An empty value leaves m_value as it was, which after Clear is empty.
    if (!value.empty()) m_value.assign(value.data(), value.size());
}

bool vrxCookie::Validate(vrxRequestData& record) {
    try {
        m_valid = CheckMAC(m_value);
        // The MAC form is tried first; the old shapes count only when the settings allow them.
        if (!m_valid && vrxCookieSettings::GetValidateOldCookie()) {
            m_valid = CheckOldShape(m_value) || CheckOldShapeWithMAC(m_value);
        }
        // Hit details are built only when level 1 logging is on, so a bad cookie costs nothing
        // more otherwise.
        if (!m_valid && vrxDebugLog::IsLogLevel(1)) {
            std::string details;
            AppendHitDetails(record, details);
            vrxDebugLog::LogMessageRaw(MESS_COOKIE_BAD, details.c_str());
        }
        return m_valid;
    } catch (const whException& e) {
        // The exception is reported with its context and then rethrown, so the caller still sees
        // it.
        vrxExceptionController::ProcessException(e, vrxMethodContext("vrxCookie", "Validate()"));
        throw;
    }
}

void vrxCookie::Generate(const char* clientAddress) {
    m_value.clear();
    MakeVisitorId(clientAddress, m_value);
    // Only version 2 and above get a check value appended; lower versions keep the bare ID.
    if (m_version >= 2) vrxCookieHelper::AppendCookieMAC(m_value);
}

void vrxCookie::MakeVisitorId(const char* clientAddress, std::string& out) {
    if (clientAddress != nullptr) out += clientAddress;
    vrxFileTime now;
    vrxUtility::GetSystemFileTime(&now);  // an unreadable clock leaves 0.0
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "-%lu.%lu", static_cast<unsigned long>(now.low),
                  static_cast<unsigned long>(now.high));
    out += stamp;
}

bool vrxCookie::CheckMAC(std::string_view value) {
    // The check value follows the last "::": an IPv6 client address in the visitor ID
    // holds "::" itself.
    const std::size_t separator = value.rfind("::");
    if (separator == std::string_view::npos) return false;
    const std::string_view mac = value.substr(separator + 2);
    // A check value of any other length fails at once, before any MAC is computed.
    if (mac.size() != vrxCookieHelper::kMACLength) return false;
    char expected[vrxCookieHelper::kMACLength + 1];
    // The MAC is recomputed over everything before the last "::" and compared in full.
    vrxCookieHelper::MakeCookieMAC(value.substr(0, separator), expected);
    return mac == std::string_view(expected, vrxCookieHelper::kMACLength);
}

bool vrxCookie::CheckOldShape(std::string_view value) {
    if (value.empty() || value.find("::") != std::string_view::npos) return false;
    const std::size_t dash = value.find('-');
    if (dash == std::string_view::npos || dash + 1 >= value.size()) return false;
    return IsDottedNumber(value.substr(0, dash), 3) && IsDottedNumber(value.substr(dash + 1), 1);
}

bool vrxCookie::CheckOldShapeWithMAC(std::string_view value) {
    if (value.empty()) return false;
    const std::size_t separator = value.find("::");
    const std::size_t dash = value.find('-');
    if (separator == std::string_view::npos || dash == std::string_view::npos) return false;
    // The "::" must follow the dash, so the part between them is the one-dot number. Here the text
    // after "::" is judged only by having kMACLength characters.
    if (dash + 1 >= value.size() || separator < dash) return false;
    return IsDottedNumber(value.substr(0, dash), 3) &&
           IsDottedNumber(value.substr(dash + 1, separator - dash - 1), 1) &&
           value.size() - separator - 2 == vrxCookieHelper::kMACLength;
}

void vrxCookie::CheckDigitsAndDots(std::string_view text, int& dots, bool& digitsAndDots) {
    // Empty text gives zero dots and true, which is why IsDottedNumber also requires non-empty
    // text.
    dots = 0;
    digitsAndDots = true;
    for (char c : text) {
        if (c == '.') ++dots;
        if (!IsDigitOrDot(c)) digitsAndDots = false;
    }
}
