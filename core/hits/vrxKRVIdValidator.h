// Per-request KRV ID validation: takes the candidate ID from the first path
// segment, applies the format checks that "krvidbacktoversion" allows, and
// reports a rejected ID.
#pragma once

#include <string>

#include "vrxKRVIdFormat.h"

class vrxStringBuffer;

// Reports result codes 1 to 5 through the debug log (level-1 MESS_KRV_ID_*
// entries) with the ID as the one argument; any other code reports nothing.
void ReportKRVIdCheckResult(int result, const char* id);

// The log-file key of an old-format ID is the ID itself: with a 14-character
// ID sets key to it and returns true; otherwise leaves key alone, false.
bool GetOldKRVIdKey(const char* id, std::string& key);
bool GetOldKRVIdKey(const char* id, vrxStringBuffer& key);

class vrxKRVIdValidator {
public:
    vrxKRVIdValidator();
    virtual ~vrxKRVIdValidator();

    // Empties the ID and clears valid.
    void Reset();
    // Takes the candidate from path, checks it, stores candidate and result.
    bool Validate(const char* path);
    const char* GetId() const { return m_id; }
    bool IsValid() const { return m_valid; }

private:
    char m_id[256];  // at most KRVID_LENGTH characters are ever copied in
    bool m_valid;
};
