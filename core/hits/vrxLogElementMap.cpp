#include "vrxLogElementMap.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "qzConfig.h"
#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxHitDetails.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxParseMap.h"
#include "vrxRequestData.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

const vrxMessageText kInvalidUsage{1010, "Invalid usage: %s"};
const vrxMessageText kMissingElement{1027, "Failed to retrieve a required paramater: %s"};
const vrxMessageText kBadCount{1028, "In the configuration file, the logelementcount must be (>= 0) and (< %d)."};

constexpr std::int32_t kCountLimit = 50;

struct ElementName {
    const char* name;
    vrxLogElementId id;
};

const ElementName kElementNames[kLogElementCount] = {
    {"KRV_URI", KRV_URI},           {"KRV_QUERY", KRV_QUERY},       {"KRV_REFERRER", KRV_REFERRER},
    {"KRV_METHOD", KRV_METHOD},     {"KRV_AUTHUSER", KRV_AUTHUSER}, {"KRV_STATUS", KRV_STATUS},
    {"KRV_SERVERIP", KRV_SERVERIP}, {"KRV_PROTOCOL", KRV_PROTOCOL}, {"KRV_BYTES", KRV_BYTES},
    {"KRV_DATE", KRV_DATE},         {"KRV_CLIENTIP", KRV_CLIENTIP}, {"KRV_P3P", KRV_P3P},
    {"KRV_CFG", KRV_CFG},           {"KRV_REDIRECT", KRV_REDIRECT}, {"KRV_REPLAYDATE", KRV_REPLAYDATE},
};

// Exact, with case; 0 for a name that is no element.
std::int32_t ElementId(const std::string& name) {
    for (const ElementName& element : kElementNames) {
        if (name == element.name) return element.id;
    }
    return 0;
}

struct Tables {
    std::unique_ptr<vrxLogElement> elements[kLogElementCount + 1];  // by id; null when not configured
    // The elements' parameters by id, null when not configured: read for every element of
    // every hit.
    const char* names[kLogElementCount + 1] = {};
    std::vector<std::string> allNames;
    std::vector<std::string> requiredNames;
};

// Built under the class lock and published by g_initialized; read without a lock after.
Tables g_tables;
std::atomic<bool> g_initialized{false};

vrxCriticalSection& ClassLock() {
    static vrxCriticalSection lock(0);
    return lock;
}

bool IsBlankByte(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Builds the tables unless they are built: one acquire read once they are, and no call.
inline void EnsureTables() {
    if (!g_initialized.load(std::memory_order_acquire)) vrxLogElementMap::Initialize();
}

// The parameter of a configured element, or null, once the tables are built.
inline const char* ConfiguredName(std::int32_t id) {
    if (id < 1 || id > kLogElementCount) return nullptr;
    return g_tables.names[id];
}

// The same, building the tables first when they are not.
inline const char* ParamName(std::int32_t id) {
    EnsureTables();
    return ConfiguredName(id);
}

}  // namespace

vrxLogElementDef::vrxLogElementDef() = default;
vrxLogElementDef::~vrxLogElementDef() = default;

vrxLogElement::vrxLogElement(const std::string& parameter, bool required)
    : m_parameter(parameter), m_required(required) {}
vrxLogElement::~vrxLogElement() = default;

bool vrxMapRetriever::Get(std::vector<vrxLogElementDef>& defs, qzConfig& config) {
    const std::int32_t count = config.GetInt("logelementcount", 0, "logserver");
    if (count < 0 || count >= kCountLimit) {
        throw whException("vrxMapRetriever", "Get()", __FILE__, __LINE__, vrxFormattedMessage(kBadCount, kCountLimit));
    }
    for (std::int32_t n = 0; n < count; ++n) {
        const std::string section = "logelementmap" + std::to_string(n);
        vrxLogElementDef def;
        config.GetString(def.m_elementName, "logelement", "", section.c_str());
        config.GetString(def.m_parameter, "parameter", "", section.c_str());
        def.m_required = config.GetBool("required", false, section.c_str());
        defs.push_back(std::move(def));
    }
    return true;
}

void vrxLogElementMap::Initialize() {
    if (g_initialized.load(std::memory_order_acquire)) return;
    vrxLockGuard guard(&ClassLock());
    if (g_initialized.load(std::memory_order_relaxed)) return;

    // Every attempt starts from empty tables, so a failed one leaves nothing behind.
    Tables built;
    std::vector<vrxLogElementDef> defs;
    vrxMapRetriever::Get(defs, vrxEnv::Instance());
    const bool replay = vrxLogServerSettings::GetReplayInProgress();

    std::vector<std::pair<std::int32_t, const vrxLogElementDef*>> accepted;
    int number = 0;
    for (const vrxLogElementDef& def : defs) {
        ++number;
        if (def.m_elementName.empty()) {
            vrxDebugLog::LogMessage(MESS_LOG_ELEMENT_BLANK, std::to_string(number).c_str());
            continue;
        }
        if (def.m_parameter.empty()) {
            vrxDebugLog::LogMessage(MESS_LOG_ELEMENT_PARAM, def.m_elementName.c_str());
            continue;
        }
        const std::int32_t id = ElementId(def.m_elementName);
        if (id == 0) {
            vrxDebugLog::LogMessage(MESS_LOG_ELEMENT_UNSUPPORTED, def.m_elementName.c_str());
            continue;
        }
        // The client address is the server's own unless hits are being replayed.
        if (id == KRV_CLIENTIP && !replay) continue;
        accepted.emplace_back(id, &def);
    }

    bool haveUri = false;
    for (const auto& [id, def] : accepted) {
        bool required = def->m_required;
        built.elements[id] = std::make_unique<vrxLogElement>(def->m_parameter, required);
        built.names[id] = built.elements[id]->m_parameter.c_str();
        if (id == KRV_URI) {
            haveUri = true;
            if (!required) {
                required = true;
                vrxDebugLog::LogMessage(MESS_LOG_ELEMENT_KRV_URI_OVERRIDDEN);
            }
        }
        if (required) built.requiredNames.push_back(def->m_parameter);
        built.allNames.push_back(def->m_parameter);
    }
    if (!haveUri) {
        throw whException("vrxLogElementMap", "Initialize", __FILE__, __LINE__,
                          vrxFormattedMessage(kMissingElement, "KRV_URI"));
    }

    g_tables = std::move(built);
    g_initialized.store(true, std::memory_order_release);
}

const std::vector<std::string>& vrxLogElementMap::GetParamNames() {
    EnsureTables();
    return g_tables.allNames;
}

const std::vector<std::string>& vrxLogElementMap::GetRequiredParamNames() {
    EnsureTables();
    return g_tables.requiredNames;
}

const char* vrxLogElementMap::GetParamName(std::int32_t id) {
    return ParamName(id);
}

namespace {

// GetValue for a configured element. Out of line: a hit asks for every element, most of them
// not configured, and those answers then cost no saving of registers.
[[gnu::noinline, gnu::hot]] bool ValueOf(vrxParseMap& map, const char* parameter, const char*& out, bool decode,
                                         bool allowBlank) {
    const char* value = nullptr;
    if (!(decode ? map.GetDecoded(parameter, value) : map.Get(parameter, value))) return false;
    out = value;
    if (allowBlank) return true;
    // Most values start with a character that is no blank and no escape.
    if (*value != ' ' && *value != '\t' && *value != '%' && *value != '\0') return true;
    return decode ? vrxUtility::HasNonBlank(value) : vrxUtility::HasNonBlankDecoded(value);
}

[[gnu::noinline]] bool InitializeAndGetValue(vrxParseMap& map, std::int32_t id, const char*& out, bool decode,
                                             bool allowBlank) {
    vrxLogElementMap::Initialize();
    return vrxLogElementMap::GetValue(map, id, out, decode, allowBlank);
}

}  // namespace

[[gnu::hot]] bool vrxLogElementMap::GetValue(vrxParseMap& map, std::int32_t id, const char*& out, bool decode,
                                             bool allowBlank) {
    // Every call below is the last thing done: the ones that answer need no saved registers.
    if (!g_initialized.load(std::memory_order_acquire)) return InitializeAndGetValue(map, id, out, decode, allowBlank);
    const char* parameter = ConfiguredName(id);
    return parameter != nullptr && ValueOf(map, parameter, out, decode, allowBlank);
}

void vrxLogElementMap::SetValue(vrxParseMap& map, std::int32_t id, const char** value, bool encode) {
    if (value == nullptr || *value == nullptr) {
        throw whException("vrxLogElementMap", "SetValue()", __FILE__, __LINE__,
                          vrxFormattedMessage(kInvalidUsage, "Invalid character buffer parameter."));
    }
    const char* parameter = ParamName(id);
    if (parameter == nullptr) return;
    if (!encode) {
        map.Set(parameter, *value, true, false);
        return;
    }

    // No blank may reach a log line: the line's fields are separated by blanks.
    char escaped[kMaxEscapedLength + 1];
    std::size_t length = 0;
    bool afterCR = false;
    for (const char* p = *value; *p != '\0'; ++p) {
        if (*p == '\n' && afterCR) {
            afterCR = false;
            continue;  // CR LF is one line end, one "%20"
        }
        afterCR = *p == '\r';
        if (IsBlankByte(*p)) {
            if (length + 3 > kMaxEscapedLength) break;
            std::memcpy(escaped + length, "%20", 3);
            length += 3;
        } else {
            if (length + 1 > kMaxEscapedLength) break;
            escaped[length++] = *p;
        }
    }
    escaped[length] = '\0';
    // Stored as final text: a later decoding read must not turn "%20" back into a blank.
    if (map.Set(parameter, escaped, true, false, true)) map.Get(parameter, *value);
}

bool vrxLogElementMap::CheckRequired(vrxRequestData& record, vrxParseMap& map) {
    for (const std::string& parameter : GetRequiredParamNames()) {
        if (map.IsSet(parameter.c_str())) continue;
        if (vrxDebugLog::IsLogLevel(1)) {
            std::string argument = EscapeControlCharacters(parameter.c_str());
            AppendHitDetails(record, argument);
            vrxDebugLog::LogMessageRaw(MESS_LOG_HIT_MISSING_PARAM, argument.c_str());
        }
        return false;
    }
    return true;
}

void vrxLogElementMap::ResetForTesting() {
    vrxLockGuard guard(&ClassLock());
    g_tables = Tables();
    g_initialized.store(false, std::memory_order_release);
}
