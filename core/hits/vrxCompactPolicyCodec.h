// Compact-policy identifiers: up to 25 hexadecimal digits, bit k standing for
// token k of a fixed table of 100 P3P compact-policy tokens. The collector
// decodes them (with a process-wide cache) into the tokens of the P3P header;
// the converter also encodes them and prints the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One token of the table: its name, its single bit within its group word and
// the group (0 to 3).
class vrxFlagName {
public:
    vrxFlagName(std::uint32_t group, std::uint32_t mask, const char* name);
    virtual ~vrxFlagName();

    // Names longer than 7 characters are cut so that the field stays terminated.
    void SetName(const char* name);
    void SetMask(std::uint32_t mask) { m_mask = mask; }
    void SetGroup(std::uint32_t group) { m_group = group; }
    const char* GetName() const { return m_name; }
    std::uint32_t GetMask() const { return m_mask; }
    std::uint32_t GetGroup() const { return m_group; }

private:
    char m_name[8];
    std::uint32_t m_mask;
    std::uint32_t m_group;
};

class vrxCompactPolicyCodec {
public:
    static constexpr std::size_t kMaxIdentifierLength = 25;
    static constexpr std::size_t kTokenCount = 100;
    // Keys come from clients' queries, so the cache holds at most this many;
    // when full, the oldest entry makes room for a new one.
    static constexpr std::size_t kCacheLimit = 4096;

    // Builds the process-wide token table when it is not yet built.
    vrxCompactPolicyCodec();
    virtual ~vrxCompactPolicyCodec();

    // --- Decoding side (the collector and the converter) ---

    // True for 1 to 25 hexadecimal digits; otherwise reports (too many
    // characters before illegal characters; nothing for a null or empty text).
    static bool ValidateIdentifier(const char* identifier);
    // Appends the policy text (set tokens in table order, single spaces).
    // False, policy untouched, when the identifier does not validate.
    static bool IdentifierToCompactPolicy(const char* identifier, std::string& policy);

    // The process-wide cache of decoded policies, keyed byte for byte.
    static bool GetCachedPolicy(const std::string& identifier, std::string& policy);
    static void CachePolicy(const std::string& identifier, const std::string& policy);
    static std::size_t CachedPolicyCount();

    // The token table, in table order (built on first use).
    static const std::vector<vrxFlagName*>& GetTokenTable();

    // --- Encoding side (the converter only) ---
    static bool CompactPolicyToIdentifier(const char* policy, std::string& identifier);
    static void PrintTokenMap();
    static void GetTokenList(std::string& list);

private:
    static void BuildTokenTable();
    static void AddTokenGroup(std::uint32_t group, const char* const* names, int count);
};
