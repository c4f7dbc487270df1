// The converter's side of the compact-policy codec: the encoder and the printers of
// the token table. Only the converter program calls them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "vrxCompactPolicyCodec.h"
#include "vrxTokenizer.h"

bool vrxCompactPolicyCodec::CompactPolicyToIdentifier(const char* policy, std::string& identifier) {
    if (policy == nullptr || policy[0] == '\0') return false;
    const std::vector<vrxFlagName*>& table = GetTokenTable();

    // Runs of separators count as one; the names are matched exactly (case-sensitive).
    static constexpr std::string_view kSeparators = ", \n\r";
    std::uint32_t words[4] = {0, 0, 0, 0};
    vrxForEachToken(policy, kSeparators, [&](std::string_view token) {
        for (const vrxFlagName* entry : table) {
            if (token == entry->GetName()) {
                words[entry->GetGroup() & 3u] |= entry->GetMask();
                break;
            }
        }
    });
    if ((words[0] | words[1] | words[2] | words[3]) == 0) return false;

    // Group 3 holds only four tokens, so its word is a single digit.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%01x%08x%08x%08x", static_cast<unsigned>(words[3]),
                  static_cast<unsigned>(words[2]), static_cast<unsigned>(words[1]), static_cast<unsigned>(words[0]));
    identifier = buffer;
    return true;
}

void vrxCompactPolicyCodec::PrintTokenMap() {
    for (const vrxFlagName* entry : GetTokenTable()) {
        const unsigned mask = entry->GetMask();
        switch (entry->GetGroup()) {
            case 0: std::printf("%s\t0x%025x\n", entry->GetName(), mask); break;
            case 1: std::printf("%s\t0x%017x00000000\n", entry->GetName(), mask); break;
            case 2: std::printf("%s\t0x%09x0000000000000000\n", entry->GetName(), mask); break;
            default: std::printf("%s\t0x%01x000000000000000000000000\n", entry->GetName(), mask); break;
        }
    }
}

void vrxCompactPolicyCodec::GetTokenList(std::string& list) {
    bool first = true;
    for (const vrxFlagName* entry : GetTokenTable()) {
        if (!first) list += ' ';
        list += entry->GetName();
        first = false;
    }
}
