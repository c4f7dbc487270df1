#include "vrxParseMap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "vrxCriticalSection.h"
#include "vrxStringBuffer.h"
#include "vrxUtility.h"
#include "whException.h"

namespace {

constexpr std::size_t kReservedValueRoom = 256;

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

bool vrxParseMap::SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Mostly the tag writes a name as the configuration does.
    if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

vrxParseMap::vrxParseMap(const std::vector<std::string>& names) {
    vrxLockGuard guard(&ClassLock());
    m_keys.reserve(names.size());
    m_values.reserve(names.size());
    try {
        // A name given twice keeps both slots; the index refers to the later one.
        for (const std::string& name : names) AddNameUnlocked(name.c_str(), false);
    } catch (...) {
        for (vrxParseMapValue* value : m_values) delete value;
        throw;
    }
}

vrxParseMap::vrxParseMap() = default;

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
    const std::string_view text(name);
    const std::uint32_t hash = HashBytes(text);
    const Key* known = FindKey(text, hash);
    if (known != nullptr && keepExisting) return;
    // The index numbers keys in 24 bits.
    if (known == nullptr && m_keys.size() >= kKeyMask) throw std::length_error("vrxParseMap: too many names");
    // Room for every slot to be set, made before the slot is counted, so that a failure leaves
    // the map as it was.
    if (m_setSlots.capacity() <= m_values.size()) m_setSlots.reserve(2 * m_values.size() + 1);
    auto* value = new vrxParseMapValue();
    try {
        m_values.push_back(value);
    } catch (...) {
        delete value;
        throw;
    }
    if (known != nullptr) {
        m_keys[static_cast<std::size_t>(known - m_keys.data())].slot = m_values.size() - 1;
        return;
    }
    // Sized for 100 names at first, and twice as large whenever it would be more than four
    // fifths full.
    std::size_t size = m_places.empty() ? 128 : m_places.size();
    while ((m_keys.size() + 1) * 5 > size * 4) size *= 2;
    m_keys.push_back(Key{std::string(text), hash, m_values.size() - 1});
    m_lengths |= LengthBit(text.size());
    if (size != m_places.size()) {
        m_places.assign(size, 0);
        for (std::uint32_t key = 0; key < m_keys.size(); ++key) PlaceKey(key);
    } else {
        PlaceKey(static_cast<std::uint32_t>(m_keys.size() - 1));
    }
}

void vrxParseMap::PlaceKey(std::uint32_t key) {
    const std::size_t mask = m_places.size() - 1;
    const std::uint32_t hash = m_keys[key].hash;
    std::size_t at = hash & mask;
    while (m_places[at] != 0) at = (at + 1) & mask;
    m_places[at] = (hash & ~kKeyMask) | (key + 1);
}

const vrxParseMap::Key* vrxParseMap::FindKey(std::string_view name, std::uint32_t hash) const {
    if (m_places.empty()) return nullptr;
    const std::size_t mask = m_places.size() - 1;
    const std::uint32_t tag = hash & ~kKeyMask;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t place = m_places[at];
        if (place == 0) return nullptr;
        if ((place & ~kKeyMask) == tag) {
            const Key& key = m_keys[(place & kKeyMask) - 1];
            if (key.hash == hash && SameName(key.text, name)) return &key;
        }
    }
}

vrxParseMapValue* vrxParseMap::Find(std::string_view name, std::uint32_t hash) const {
    const Key* key = FindKey(name, hash);
    return key != nullptr ? m_values[key->slot] : nullptr;
}

vrxParseMapValue* vrxParseMap::Find(const char* name) const {
    if (name == nullptr) return nullptr;
    // The names' texts often lie in objects of one size, a fixed stride apart: the address is
    // mixed, so that they do not all fall on the same entry.
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name)) >> 3) * 0x9E3779B97F4A7C15ULL;
    static_assert(kRecentCount == 16, "the top four bits of the mixed address choose the entry");
    Recent& recent = m_recent[mixed >> 60];
    if (recent.name == name && std::strcmp(recent.key->c_str(), name) == 0) return recent.slot;
    const std::string_view text(name);
    const Key* key = FindKey(text, HashBytes(text));
    if (key == nullptr) return nullptr;
    recent = Recent{name, &key->text, m_values[key->slot]};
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
    MarkSet(slot, finalText);
    return true;
}

bool vrxParseMap::GetDecoded(const char* name, const char*& out) {
    vrxParseMapValue* slot = Find(name);
    if (slot == nullptr || !slot->m_set) return false;
    if (!slot->m_decoded) {
        // "%00" stays as written: the value is a C text from here on, and every other control
        // byte reaches the log line written "%XX" too.
        slot->m_value.resize(vrxUtility::UrlDecodeKeepingNul(slot->m_value.data(), slot->m_value.size()));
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

// A slot that is not set carries no decoded mark either (only a set slot is marked), so the
// slots set since the last reset are all there is to clear.
void vrxParseMap::Reset() {
    for (vrxParseMapValue* value : m_setSlots) {
        value->m_set = false;
        value->m_decoded = false;
    }
    m_setSlots.clear();
}

// The splitter of query strings, which fills a map.
namespace {

const vrxMessageText kInvalidUsage{1010, "Invalid usage: %s"};
constexpr std::size_t kFieldSize = 4096;  // names and values keep their first 4095 characters

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The first 4095 characters of a field, as the map stores and looks them up.
std::size_t FieldLength(const char* begin, const char* end) {
    const auto n = static_cast<std::size_t>(end - begin);
    return n < kFieldSize - 1 ? n : kFieldSize - 1;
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

    // Pairs that the map does not take and that stand next to each other in the text, one
    // delimiter apart, reach the rest as they stand there: one piece, not one per pair.
    const char* runBegin = nullptr;
    const char* runEnd = nullptr;
    bool appended = false;  // a pair of this call is already in the rest
    auto flushRun = [&]() {
        if (runBegin == nullptr) return;
        if (appended) rest.AppendChar(outer);
        rest.Append(runBegin, static_cast<std::uint32_t>(runEnd - runBegin));
        appended = true;
        runBegin = nullptr;
    };

    const char* const textEnd = text + std::strlen(text);
    const char* pair = text;
    for (;;) {
        const char* end = static_cast<const char*>(std::memchr(pair, outer, static_cast<std::size_t>(textEnd - pair)));
        if (end == nullptr) end = textEnd;
        const std::size_t pairLength = static_cast<std::size_t>(end - pair);

        // Empty pairs (doubled delimiters, or one at either end) go nowhere.
        if (pairLength > 0) {
            const char* split = static_cast<const char*>(std::memchr(pair, inner, pairLength));
            const char* nameBegin = pair;
            const char* nameEnd = split != nullptr ? split : end;
            while (nameBegin < nameEnd && IsBlank(*nameBegin)) ++nameBegin;
            while (nameEnd > nameBegin && IsBlank(nameEnd[-1])) --nameEnd;
            const std::string_view name(nameBegin, FieldLength(nameBegin, nameEnd));

            // Only names the map knows, and only their first occurrence. The name is looked
            // up where it stands in the text, and the value taken from there, without a copy.
            vrxParseMapValue* slot =
                (map.m_lengths & LengthBit(name.size())) != 0 ? map.Find(name, HashBytes(name)) : nullptr;
            if (slot != nullptr && !slot->m_set) {
                if (split != nullptr) {
                    slot->m_value.assign(split + 1, FieldLength(split + 1, end));
                } else {
                    slot->m_value.clear();
                }
                map.MarkSet(slot, false);
            } else if (runBegin != nullptr && pair == runEnd + 1) {
                runEnd = end;
            } else {
                flushRun();
                runBegin = pair;
                runEnd = end;
            }
        }

        if (end == textEnd) break;
        pair = end + 1;
    }
    flushRun();
}
