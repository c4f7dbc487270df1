/*
 * Decodes hexadecimal compact-policy identifiers into space-separated token texts. A process-wide
 * table of 100 flag names gives each token a group word (0 to 3) and a single bit. The first codec
 * object builds the table once under a once_flag. The static methods create a throwaway codec so
 * the table exists before they read it. Decoded texts can be kept in a bounded, locked cache that
 * drops its oldest insertion when full.
 */
#include "vrxCompactPolicyCodec.h"

#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxMessageDef.h"

namespace {

const char* const kGroup0[] = {"ADM",  "ADMa", "ADMi", "ADMo", "ALL", "BUS",  "CAO",  "CNT",  "COM",  "CON", "CONa",
                               "CONi", "CONo", "COR",  "CUR",  "DEL", "DELa", "DELi", "DELo", "DEM",  "DEV", "DEVa",
                               "DEVi", "DEVo", "DSP",  "FIN",  "GOV", "HEA",  "HIS",  "HISa", "HISi", "HISo"};
const char* const kGroup1[] = {"IDC", "IND", "INT",  "IVA",  "IVAa", "IVAi", "IVAo", "IVD",  "IVDa", "IVDi", "IVDo",
                               "LAW", "LEG", "LOC",  "MON",  "NAV",  "NID",  "NOI",  "NON",  "NOR",  "ONL",  "OTC",
                               "OTI", "OTP", "OTPa", "OTPi", "OTPo", "OTR",  "OTRa", "OTRi", "OTRo", "OUR"};
const char* const kGroup2[] = {"PHY", "POL",  "PRE",  "PSA",  "PSAa", "PSAi", "PSAo", "PSD",  "PSDa", "PSDi", "PSDo",
                               "PUB", "PUBa", "PUBi", "PUBo", "PUR",  "SAM",  "SAMa", "SAMi", "SAMo", "STA",  "STP",
                               "TAI", "TAIa", "TAIi", "TAIo", "TEL",  "TELa", "TELi", "TELo", "TST",  "UNI"};
const char* const kGroup3[] = {"UNR", "UNRa", "UNRi", "UNRo"};

// Three full 32-bit group words and a fourth using four bits make 100 tokens, matching
// kTokenCount.
static_assert(std::size(kGroup0) == 32 && std::size(kGroup1) == 32 && std::size(kGroup2) == 32 &&
              std::size(kGroup3) == 4);

// The token table: filled once, then only read. Its storage goes at exit.
struct TokenTable {
    std::vector<vrxFlagName*> entries;
    ~TokenTable() {
        // The table owns its entries and frees them when the static is destroyed at exit.
        for (vrxFlagName* entry : entries) delete entry;
    }
};

TokenTable& Table() {
    static TokenTable table;
    return table;
}

std::once_flag g_tableBuilt;  // the table is built exactly once; late callers wait for it

// Decoded policies by identifier text, bounded: identifiers come from
// clients, and "1", "01", "001"... are all different keys.
struct PolicyCache {
    vrxCriticalSection lock{0};  // held only for one lookup or insertion
    // Identifier text to decoded policy; every key here also appears once in order.
    std::unordered_map<std::string, std::string> map KRV_GUARDED_BY(lock);
    std::deque<std::string> order KRV_GUARDED_BY(lock);  // insertion order, oldest first
    PolicyCache() { map.reserve(100); }
};

PolicyCache& Cache() {
    static PolicyCache cache;
    return cache;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint32_t HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    // Only called after ValidateIdentifier, so any other character here is 'A' to 'F'.
    return static_cast<std::uint32_t>(c - 'A' + 10);
}

}  // namespace

// Members start at zero and are then set through the setters, so the name is cut and terminated as
// SetName does.
vrxFlagName::vrxFlagName(std::uint32_t group, std::uint32_t mask, const char* name) : m_name{}, m_mask(0), m_group(0) {
    SetGroup(group);
    SetMask(mask);
    SetName(name);
}

vrxFlagName::~vrxFlagName() = default;

void vrxFlagName::SetName(const char* name) {
    // Zero-filling first leaves the name terminated even after a 7-character copy; a null name
    // stays empty.
    std::memset(m_name, 0, sizeof m_name);
    if (name == nullptr) return;
    std::size_t n = std::strlen(name);
    if (n > sizeof m_name - 1) n = sizeof m_name - 1;
    std::memcpy(m_name, name, n);
}

vrxCompactPolicyCodec::vrxCompactPolicyCodec() {
    // call_once makes concurrent first constructions wait until the table is complete.
    std::call_once(g_tableBuilt, [] { BuildTokenTable(); });
}

vrxCompactPolicyCodec::~vrxCompactPolicyCodec() = default;

void vrxCompactPolicyCodec::BuildTokenTable() {
    Table().entries.reserve(kTokenCount);
    AddTokenGroup(0, kGroup0, static_cast<int>(std::size(kGroup0)));
    AddTokenGroup(1, kGroup1, static_cast<int>(std::size(kGroup1)));
    AddTokenGroup(2, kGroup2, static_cast<int>(std::size(kGroup2)));
    AddTokenGroup(3, kGroup3, static_cast<int>(std::size(kGroup3)));
}

void vrxCompactPolicyCodec::AddTokenGroup(std::uint32_t group, const char* const* names, int count) {
    // Bit i of the group word is token i of that group; the i < 32 limit keeps the shift within a
    // 32-bit word.
    for (int i = 0; i < count && i < 32; ++i) {
        Table().entries.push_back(new vrxFlagName(group, 1u << i, names[i]));
    }
}

const std::vector<vrxFlagName*>& vrxCompactPolicyCodec::GetTokenTable() {
    // Constructed only so that the table is built before it is returned.
    vrxCompactPolicyCodec codec;
    return Table().entries;
}

bool vrxCompactPolicyCodec::ValidateIdentifier(const char* identifier) {
    if (identifier == nullptr || identifier[0] == '\0') return false;
    const std::size_t length = std::strlen(identifier);
    // Length is checked before the characters, so an over-long text with bad characters reports
    // only the length.
    if (length > kMaxIdentifierLength) {
        vrxDebugLog::LogMessage(MESS_CP_ID_TOO_MANY_CHARS, identifier);
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!IsHexDigit(identifier[i])) {
            vrxDebugLog::LogMessage(MESS_CP_ID_PARAM_INVALID, identifier);
            return false;
        }
    }
    return true;
}

bool vrxCompactPolicyCodec::IdentifierToCompactPolicy(const char* identifier, std::string& policy) {
    vrxCompactPolicyCodec codec;
    if (!ValidateIdentifier(identifier)) return false;

    // Eight digits at a time from the right: the i-th run is group word i.
    std::uint32_t words[4] = {0, 0, 0, 0};
    const std::size_t length = std::strlen(identifier);
    for (std::size_t digit = 0; digit < length; ++digit) {
        // Example: "100000000" has nine digits. Its first digit is 8 from the right, so it lands
        // in word 1 at shift 0 and sets the first token of group 1. A 25-digit identifier reaches
        // word 3 only with its leftmost digit, which covers that group's four tokens.
        const std::size_t fromRight = length - 1 - digit;  // 0 for the last digit
        const std::size_t word = fromRight / 8;
        const std::size_t shift = (fromRight % 8) * 4;
        words[word] |= HexValue(identifier[digit]) << shift;
    }

    // The table is in group and bit order, so this lists the tokens by position.
    bool first = true;
    for (const vrxFlagName* entry : Table().entries) {
        // "0" validates but sets no bit, so it appends nothing and still returns true; leading
        // zeros never change the tokens.
        if ((words[entry->GetGroup()] & entry->GetMask()) == 0) continue;
        if (!first) policy += ' ';
        policy += entry->GetName();
        first = false;
    }
    return true;
}

bool vrxCompactPolicyCodec::GetCachedPolicy(const std::string& identifier, std::string& policy) {
    vrxCompactPolicyCodec codec;
    PolicyCache& cache = Cache();
    vrxLockGuard guard(&cache.lock);
    auto found = cache.map.find(identifier);
    if (found == cache.map.end()) return false;
    policy = found->second;
    return true;
}

void vrxCompactPolicyCodec::CachePolicy(const std::string& identifier, const std::string& policy) {
    vrxCompactPolicyCodec codec;
    PolicyCache& cache = Cache();
    vrxLockGuard guard(&cache.lock);
    auto found = cache.map.find(identifier);
    // An existing key gets the new text but keeps its place in the order. Lookups never reorder,
    // so eviction follows insertion age, not use.
    if (found != cache.map.end()) {
        found->second = policy;
        return;
    }
    // At the limit the oldest identifier leaves both containers before the new one is added,
    // keeping the size at most kCacheLimit.
    if (cache.map.size() >= kCacheLimit && !cache.order.empty()) {
        cache.map.erase(cache.order.front());
        cache.order.pop_front();
    }
    cache.order.push_back(identifier);
    try {
        cache.map.emplace(identifier, policy);
    } catch (...) {
        // If insertion throws, the order entry just added is taken back so both containers keep
        // the same keys.
        cache.order.pop_back();
        throw;
    }
}

std::size_t vrxCompactPolicyCodec::CachedPolicyCount() {
    PolicyCache& cache = Cache();
    vrxLockGuard guard(&cache.lock);
    return cache.map.size();
}
