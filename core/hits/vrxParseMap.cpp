#include "vrxParseMap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vrxCriticalSection.h"
#include "vrxStringBuffer.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

constexpr std::size_t kReservedValueRoom = 256;
constexpr std::size_t kInitialNameRoom = 100;

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Guards building and destroying maps and adding names. Made on first use, so
// that a map built during another file's static construction finds it ready.
vrxCriticalSection& ClassLock() {
    static vrxCriticalSection lock(0);
    return lock;
}

}  // namespace

vrxParseMapValue::vrxParseMapValue() {
    m_value.reserve(kReservedValueRoom);
}

vrxParseMapValue::~vrxParseMapValue() = default;

std::uint32_t vrxParseMap::HashName(const char* name) {
    return name == nullptr ? 0 : HashBytes(std::string_view(name));
}

std::uint32_t vrxParseMap::HashBytes(std::string_view s) {
    std::uint32_t h = 0;
    for (char c : s) {
        const auto lowered = static_cast<std::int8_t>(LowerAscii(c));
        h = 5 * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(lowered));
    }
    return h;
}

bool vrxParseMap::NameEqual::operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

vrxParseMap::vrxParseMap(const std::vector<std::string>& names) {
    vrxLockGuard guard(&ClassLock());
    m_index.reserve(names.size() > kInitialNameRoom ? names.size() : kInitialNameRoom);
    m_values.reserve(names.size());
    try {
        // A name given twice keeps both slots; the index refers to the later one.
        for (const std::string& name : names) AddNameUnlocked(name.c_str(), false);
    } catch (...) {
        for (vrxParseMapValue* value : m_values) delete value;
        throw;
    }
}

vrxParseMap::vrxParseMap() {
    m_index.reserve(kInitialNameRoom);
}

vrxParseMap::~vrxParseMap() {
    vrxLockGuard guard(&ClassLock());
    for (vrxParseMapValue* value : m_values) delete value;
}

void vrxParseMap::AddName(const char* name) {
    if (name == nullptr) return;
    vrxLockGuard guard(&ClassLock());
    AddNameUnlocked(name, true);
}

void vrxParseMap::AddNameUnlocked(const char* name, bool keepExisting) {
    if (name == nullptr) return;
    for (Recent& recent : m_recent) recent = Recent{};
    auto found = m_index.find(std::string_view(name));
    if (found != m_index.end() && keepExisting) return;
    auto* value = new vrxParseMapValue();
    try {
        m_values.push_back(value);
    } catch (...) {
        delete value;
        throw;
    }
    if (found != m_index.end()) {
        found->second = m_values.size() - 1;
    } else {
        m_index.emplace(std::string(name), m_values.size() - 1);
    }
}

vrxParseMapValue* vrxParseMap::Find(const char* name) const {
    if (name == nullptr) return nullptr;
    Recent& recent = m_recent[(reinterpret_cast<std::uintptr_t>(name) / alignof(std::max_align_t)) % kRecentCount];
    if (recent.name == name && std::strcmp(recent.key->c_str(), name) == 0) return recent.slot;
    auto found = m_index.find(std::string_view(name));
    if (found == m_index.end()) return nullptr;
    recent = Recent{name, &found->first, m_values[found->second]};
    return recent.slot;
}

bool vrxParseMap::Contains(const char* name) const {
    return Find(name) != nullptr;
}

bool vrxParseMap::IsSet(const char* name) const {
    const vrxParseMapValue* slot = Find(name);
    return slot != nullptr && slot->m_set;
}

bool vrxParseMap::Get(const char* name, const char*& out) const {
    const vrxParseMapValue* slot = Find(name);
    if (slot == nullptr || !slot->m_set) return false;
    out = slot->m_value.c_str();
    return true;
}

bool vrxParseMap::Set(const char* name, const std::string& value, bool overwrite, bool add, bool finalText) {
    return Set(name, value.c_str(), overwrite, add, finalText);
}

bool vrxParseMap::Set(const char* name, const char* value, bool overwrite, bool add, bool finalText) {
    if (name == nullptr) return false;
    vrxParseMapValue* slot = Find(name);
    if (slot == nullptr) {
        if (!add) return false;
        AddName(name);
        slot = Find(name);
        if (slot == nullptr) return false;
    } else if (slot->m_set && !overwrite) {
        return false;
    }
    // The value may point into this slot's own text (a caller storing back
    // what Get gave it); assign handles the overlap.
    slot->m_value.assign(value != nullptr ? value : "");
    slot->m_set = true;
    slot->m_decoded = finalText;
    return true;
}

bool vrxParseMap::GetDecoded(const char* name, const char*& out) {
    vrxParseMapValue* slot = Find(name);
    if (slot == nullptr || !slot->m_set) return false;
    if (!slot->m_decoded) {
        // "%00" stays as written: the value is a C text from here on, and every other control
        // byte reaches the log line written "%XX" too.
        slot->m_value.resize(vrxUtility::UrlDecodeKeepingNul(slot->m_value.data()));
        slot->m_decoded = true;
    }
    out = slot->m_value.c_str();
    return true;
}

bool vrxParseMap::IsDecoded(const char* name) const {
    const vrxParseMapValue* slot = Find(name);
    return slot != nullptr && slot->m_set && slot->m_decoded;
}

bool vrxParseMap::MarkDecoded(const char* name) {
    vrxParseMapValue* slot = Find(name);
    if (slot == nullptr || !slot->m_set) return false;
    slot->m_decoded = true;
    return true;
}

void vrxParseMap::Reset() {
    for (vrxParseMapValue* value : m_values) {
        value->m_set = false;
        value->m_decoded = false;
    }
}

// The splitter of query strings, which fills a map.
namespace {

const vrxMessageText kInvalidUsage{1010, "Invalid usage: %s"};
constexpr std::size_t kFieldSize = 4096;  // names and values keep their first 4095 characters

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Copies [begin, end) cut to the field, terminated.
void CopyField(char* field, const char* begin, const char* end) {
    std::size_t n = static_cast<std::size_t>(end - begin);
    if (n > kFieldSize - 1) n = kFieldSize - 1;
    std::memcpy(field, begin, n);
    field[n] = '\0';
}

}  // namespace

void vrxParseMap::ParseString(const char* text, vrxParseMap& map, vrxStringBuffer& rest, char outer, char inner) {
    if (text == nullptr || text[0] == '\0') {
        throw whException("vrxParseMap", "ParseString", __FILE__, __LINE__,
                          vrxFormattedMessage(kInvalidUsage, "String to parse is empty."));
    }
    if (outer == inner) {
        throw whException("vrxParseMap", "ParseString", __FILE__, __LINE__,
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
