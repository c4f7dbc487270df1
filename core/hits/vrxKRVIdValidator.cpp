/*
 * Takes the first path segment of a request as the candidate ID and runs the format checks in
 * order from the strictest-to-accept current form back to the old one. How far back it goes is
 * read from the settings on each call. The first check that passes ends the search; otherwise the
 * code from the last check tried is reported through the debug log. The candidate and the outcome
 * stay in the validator until the next Validate or Reset.
 */
#include "vrxKRVIdValidator.h"

#include <cstring>

#include "vrxDebugLog.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxStringBuffer.h"

// Only codes 1 to 5 pick a message; KRVID_VALID and any other value return without logging.
void ReportKRVIdCheckResult(int result, const char* id) {
    const vrxMessageDef* entry = nullptr;
    switch (result) {
        case KRVID_INCORRECT_SIZE: entry = &MESS_KRV_ID_INCORRECT_SIZE; break;
        case KRVID_BAD_PREFIX: entry = &MESS_KRV_ID_START; break;
        case KRVID_BAD_BASE: entry = &MESS_KRV_ID_NUMBERS; break;
        case KRVID_BAD_SEPARATOR: entry = &MESS_KRV_ID_SEPARATOR; break;
        case KRVID_TAMPERED: entry = &MESS_KRV_ID_TAMPERED; break;
        default: return;
    }
    vrxDebugLog::LogMessage(*entry, id != nullptr ? id : "");
}

bool GetOldKRVIdKey(const char* id, std::string& key) {
    // Only the length is checked; the contents are copied as they are.
    if (id == nullptr || std::strlen(id) != KRVID_OLD_LENGTH) return false;
    key = id;
    return true;
}

bool GetOldKRVIdKey(const char* id, vrxStringBuffer& key) {
    if (id == nullptr || std::strlen(id) != KRVID_OLD_LENGTH) return false;
    key.Assign(id);
    return true;
}

vrxKRVIdValidator::vrxKRVIdValidator() {
    Reset();
}

vrxKRVIdValidator::~vrxKRVIdValidator() = default;

void vrxKRVIdValidator::Reset() {
    m_id[0] = '\0';
    m_valid = false;
}

bool vrxKRVIdValidator::Validate(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        // An empty path stores "-", so GetId still returns a non-empty text.
        std::strcpy(m_id, "-");
        m_valid = false;
        return false;
    }

    // The candidate is the first path segment, at most the ID length.
    while (*path == '/') ++path;
    std::size_t n = 0;
    // Copying stops at the ID length, at the end of the text or at the next "/", whichever comes
    // first.
    while (n < KRVID_LENGTH && path[n] != '\0' && path[n] != '/') {
        m_id[n] = path[n];
        ++n;
    }
    // With n at most 30, the NUL always fits in the 256-byte buffer.
    m_id[n] = '\0';

    // Which forms count is read per request: 1 accepts all three, 2 the two
    // current ones, 3 only the case-insensitive one.
    const int backTo = vrxLogServerSettings::GetKRVIdBackToVersion();
    // result keeps the code of the last check tried, so a rejected ID is reported with that
    // check's reason.
    int result = CheckKRVIdFormat(m_id);
    if (result != KRVID_VALID && backTo <= 2) {
        result = CheckUpperCaseKRVIdFormat(m_id);
        if (result != KRVID_VALID && backTo <= 1) result = CheckOldKRVIdFormat(m_id);
    }

    m_valid = result == KRVID_VALID;
    if (!m_valid) ReportKRVIdCheckResult(result, m_id);
    return m_valid;
}
