// The visitor cookie of one worker thread during one hit: its name and
// attributes (a copy of the cookie settings taken when the object is made),
// the value taken from the request's Cookie header, the check that the value
// was made by the collector, and a new value for a browser that has none.
// Cleared at the start of every hit; owned by the thread (vrxCookiePool), so
// it takes no lock.
//
// A value is the visitor ID, the client's address, "-" and the time as the
// two halves of a file time ("-%lu.%lu"); version 2 adds "::" and the ID's
// check value (vrxCookieHelper::MakeCookieMAC). The magic code never leaves
// this object's computations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class vrxRequestData;

class vrxCookie final {
public:
    // Copies the cookie settings (loading them on first use); clears; both visit flags false.
    vrxCookie();
    virtual ~vrxCookie();

    // Empty value, valid and new; the visit flags are cleared too, so that no hit carries
    // the flags of an earlier visitor's hit. Gives true.
    virtual bool Clear();
    // Finds this cookie in the Cookie header (a plain text search) and takes its value; a
    // found cookie is no longer new. Throws 1000 for an empty header.
    virtual void Populate(const char* header);
    // Checks the value (and, with "validateoldcookie", the old shapes); stores and gives
    // the result. An invalid value is reported (level 1) with the hit details.
    virtual bool Validate(vrxRequestData& record);
    // A new value for the client address at this moment, signed for version 2 and above.
    virtual void Generate(const char* clientAddress);

    // The value after the first "=" of a found cookie text, when one character follows.
    void PopulateValue(std::string_view cookie);

    // Appends the visitor ID of the address (null is taken as empty) at this moment.
    static void MakeVisitorId(const char* clientAddress, std::string& out);
    // A signed value: its check value, the 32 characters after the last "::" (an IPv6
    // address holds "::" itself), equals the one of the text before them, in upper case.
    static bool CheckMAC(std::string_view value);
    // The old unsigned shape: four-part dotted digits, "-", digits "." digits.
    static bool CheckOldShape(std::string_view value);
    // The old shape followed by "::" and any 32 characters.
    static bool CheckOldShapeWithMAC(std::string_view value);
    // Counts the dots of text and tells whether every character is a digit or a dot.
    static void CheckDigitsAndDots(std::string_view text, int& dots, bool& digitsAndDots);

    const std::string& GetValue() const { return m_value; }
    void SetValue(std::string_view value) { m_value.assign(value.data(), value.size()); }
    const std::string& GetName() const { return m_name; }
    const std::string& GetPath() const { return m_path; }
    // The cookie server's per-site path in the hosted service model.
    void SetPath(std::string_view path) { m_path.assign(path.data(), path.size()); }
    const std::string& GetDomain() const { return m_domain; }
    const std::string& GetExpirationDate() const { return m_expirationDate; }
    std::int32_t GetExpirationType() const { return m_expirationType; }
    std::int32_t GetExpirationSeconds() const { return m_expirationSeconds; }
    std::int32_t GetVersion() const { return m_version; }
    bool IsSecure() const { return m_secure; }
    bool IsIncludePath() const { return m_includePath; }

    bool IsValid() const { return m_valid; }
    void SetValid(bool valid) { m_valid = valid; }
    bool IsNew() const { return m_new; }
    void SetNew(bool isNew) { m_new = isNew; }
    bool IsNewSessionVisit() const { return m_newSessionVisit; }
    void SetNewSessionVisit(bool value) { m_newSessionVisit = value; }
    bool IsNewDayVisit() const { return m_newDayVisit; }
    void SetNewDayVisit(bool value) { m_newDayVisit = value; }

private:
    std::string m_value;
    std::string m_name;
    std::string m_path;
    std::string m_domain;
    std::string m_expirationDate;
    std::int32_t m_expirationType = 0;
    std::int32_t m_expirationSeconds = 0;
    std::int32_t m_version = 0;
    bool m_valid = true;
    bool m_new = true;
    bool m_secure = false;
    bool m_includePath = false;
    bool m_newSessionVisit = false;
    bool m_newDayVisit = false;
};
