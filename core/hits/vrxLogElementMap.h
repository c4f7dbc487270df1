// The log elements: which query parameter of a tracking request carries which
// item of the log line (the page's URI, its query, the referrer, ...). The
// mapping is read once from the "logelementcount" and "logelementmap<n>"
// configuration sections; the request stages then read and write the
// elements' values in the thread's parameter map through it.
//
// Locks: the class lock guards the one-time build of the tables; after the
// initialized flag is set (release) the tables are only read, without a lock.
// The values themselves live in the caller's per-thread parameter map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class qzConfig;
class vrxParseMap;
class vrxRequestData;

// Element ids; 0 is no element.
enum vrxLogElementId : std::int32_t {
    KRV_URI = 1,
    KRV_QUERY = 2,
    KRV_REFERRER = 3,
    KRV_METHOD = 4,
    KRV_AUTHUSER = 5,
    KRV_STATUS = 6,
    KRV_SERVERIP = 7,
    KRV_PROTOCOL = 8,
    KRV_BYTES = 9,
    KRV_DATE = 10,
    KRV_CLIENTIP = 11,
    KRV_P3P = 12,
    KRV_CFG = 13,
    KRV_REDIRECT = 14,
    KRV_REPLAYDATE = 15,
};
inline constexpr std::int32_t kLogElementCount = 15;

// One definition as the configuration gives it.
class vrxLogElementDef {
public:
    vrxLogElementDef();
    virtual ~vrxLogElementDef();

    std::string m_elementName;  // "logelement"
    std::string m_parameter;    // "parameter"
    bool m_required = false;    // "required"
};

// One accepted element.
class vrxLogElement {
public:
    vrxLogElement(const std::string& parameter, bool required);
    virtual ~vrxLogElement();

    std::string m_parameter;
    bool m_required;
};

class vrxMapRetriever {
public:
    // Reads "logelementcount" (section "logserver") and that many "logelementmap<n>"
    // sections into defs, in order. Throws 1028 for a count outside 0 to 49.
    static bool Get(std::vector<vrxLogElementDef>& defs, qzConfig& config);
};

class vrxLogElementMap {
public:
    // Largest escaped value that SetValue stores.
    static constexpr std::size_t kMaxEscapedLength = 4095;

    // Builds the tables once (every operation below calls it first). Throws 1028 from the
    // retriever or 1027 when no KRV_URI is configured; the tables then stay empty and the
    // next call tries again (and reports the dropped definitions again).
    static void Initialize();

    // The parameters of every accepted definition, in configuration order: the names of
    // the per-thread parameter map.
    static const std::vector<std::string>& GetParamNames();
    // The parameters of the required definitions (KRV_URI always among them).
    static const std::vector<std::string>& GetRequiredParamNames();
    // The parameter of a configured element, or null.
    static const char* GetParamName(std::int32_t id);

    // Points out at the element's value in map. decode percent-decodes it in place, once
    // per stored value (a value decoded before, or stored final by SetValue, is left as it
    // is). Without allowBlank the result is false for a value of blanks only ("%20" and
    // "%09" count as blanks when this read did not decode). False when the element is not
    // configured or its parameter is not set.
    static bool GetValue(vrxParseMap& map, std::int32_t id, const char*& out, bool decode, bool allowBlank);
    // Stores *value as the element's value (overwriting). With encode, blanks, CR and LF
    // (CR LF once) become "%20", the text is cut to kMaxEscapedLength characters (never
    // inside an escape), stored as final text and *value is pointed at the stored text.
    // Nothing happens for an element that is not configured. Throws 1010 for a null value.
    static void SetValue(vrxParseMap& map, std::int32_t id, const char** value, bool encode);
    // True when every required parameter is set in map; otherwise reports the first
    // missing one with the hit details (level 1, MESS_LOG_HIT_MISSING_PARAM) and gives false.
    static bool CheckRequired(vrxRequestData& record, vrxParseMap& map);

    // Empties the tables so that a test can build them from another configuration. Not for
    // use while other threads use the elements.
    static void ResetForTesting();
};
