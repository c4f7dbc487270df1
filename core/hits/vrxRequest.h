// The request validator of one worker thread: decides whether a request is a
// tracking hit at all (tracking path, truncation marker) and, in the hosted
// model, whether it names a known site; remembers the verdict for the rest of
// the hit. Reset for every hit; owned by the thread (vrxRequestPool), so it
// takes no lock.
#pragma once

class vrxHitSettings;
class vrxParseMap;
class vrxRequestData;

class vrxRequest final {
public:
    vrxRequest();  // valid
    virtual ~vrxRequest();

    // valid becomes true.
    virtual void Reset();
    // valid becomes true; gives true.
    virtual bool PreReadValidate();
    // Checks the request right after it was read: tracking path (marks a no-script hit),
    // truncation marker, the client address the host reports (none, or an address text: see
    // IsAddressText), and in the hosted model the KRV ID and the site list, whose row
    // fills hitSettings. report allows the messages of a bad path and of a cut-off hit.
    // A passing hosted hit has its ID stored in the record. False (and valid false) on the
    // first failing check, reported as a bad hit when the debug level allows. A whException
    // is reported and passed on.
    virtual bool PostReadValidate(vrxRequestData& record, vrxHitSettings& hitSettings, bool report);
    // The required-element check of the parsed hit (vrxLogElementMap::CheckRequired).
    virtual bool PostParseValidate(vrxRequestData& record, vrxParseMap& map);

    bool IsValid() const { return m_valid; }
    // For a stage that fails the hit for a reason of its own (an error while validating).
    void MarkInvalid() { m_valid = false; }
    // For a stage that finds a value the log line or the visitor cookie cannot take: marks the
    // hit invalid and, at debug level 1, reports "The following hit was discarded due to ",
    // the reason, ": ", the value (control characters escaped) and the hit's details.
    void Reject(vrxRequestData& record, const char* reason, const char* value);

    // An IPv4 address in dotted decimal or an IPv6 address in text form, the latter perhaps
    // with "%" and the name of an interface (letters, digits, ".", "_", "-"; up to 32), as a
    // link-local address comes: no byte of it can end a log field, a line, a header or a
    // cookie's value. False for null.
    static bool IsAddressText(const char* text);

private:
    bool m_valid;
};
