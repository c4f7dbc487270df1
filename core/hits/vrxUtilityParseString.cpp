// vrxUtility::ParseString lives with the query parameter map it fills.
#include <cstring>

#include "vrxParseMap.h"
#include "vrxStringBuffer.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

const vrxMessageText kInvalidUsage{1010, "Invalid usage: %s"};
constexpr std::size_t kFieldSize = 4096;  // names and values keep their first 4095 characters

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Copies [begin, end) cut to the field, terminated.
void CopyField(char* field, const char* begin, const char* end) {
    std::size_t n = static_cast<std::size_t>(end - begin);
    if (n > kFieldSize - 1) n = kFieldSize - 1;
    std::memcpy(field, begin, n);
    field[n] = '\0';
}

}  // namespace

void vrxUtility::ParseString(const char* text, vrxParseMap& map, vrxStringBuffer& rest, char outer,
                             char inner) {
    if (text == nullptr || text[0] == '\0') {
        throw whException("vrxUtility", "ParseString", __FILE__, __LINE__,
                          vrxFormattedMessage(kInvalidUsage, "String to parse is empty."));
    }
    if (outer == inner) {
        throw whException(
            "vrxUtility", "ParseString", __FILE__, __LINE__,
            vrxFormattedMessage(kInvalidUsage, "Outer and Inner delimiter can not be the same string."));
    }

    char name[kFieldSize];
    char value[kFieldSize];
    bool appended = false;  // a pair of this call is already in the rest

    const char* pair = text;
    for (;;) {
        const char* end = std::strchr(pair, outer);
        if (end == nullptr) end = pair + std::strlen(pair);
        const std::size_t pairLength = static_cast<std::size_t>(end - pair);

        // Empty pairs (doubled delimiters, or one at either end) go nowhere.
        if (pairLength > 0) {
            const char* split = static_cast<const char*>(std::memchr(pair, inner, pairLength));
            const char* nameBegin = pair;
            const char* nameEnd = split != nullptr ? split : end;
            while (nameBegin < nameEnd && IsBlank(*nameBegin)) ++nameBegin;
            while (nameEnd > nameBegin && IsBlank(nameEnd[-1])) --nameEnd;
            CopyField(name, nameBegin, nameEnd);
            if (split != nullptr) {
                CopyField(value, split + 1, end);
            } else {
                value[0] = '\0';
            }

            // Only names the map knows, and only their first occurrence.
            if (!map.Set(name, value, false, false)) {
                if (appended) rest.AppendChar(outer);
                rest.Append(pair, static_cast<std::uint32_t>(pairLength));
                appended = true;
            }
        }

        if (*end == '\0') break;
        pair = end + 1;
    }
}
