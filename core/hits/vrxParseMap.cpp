#include "vrxParseMap.h"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vrxCriticalSection.h"
#include "vrxLineBytes.h"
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

namespace {

// The eight bytes of a word with A-Z lowered and every other byte as it is: a byte's low seven
// bits plus 0x3F reach 0x80 from 'A' on and plus 0x25 from past 'Z' on, with no carry into the
// next byte, and a byte with its high bit set is no letter.
std::uint64_t LowerWord(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kLow7 = kOnes * 0x7F;
    constexpr std::uint64_t kHighBits = kOnes * 0x80;
    const std::uint64_t low7 = word & kLow7;
    const std::uint64_t fromA = low7 + kOnes * (0x80 - 'A');
    const std::uint64_t pastZ = low7 + kOnes * (0x80 - 'Z' - 1);
    const std::uint64_t upper = fromA & ~pastZ & ~word & kHighBits;
    return word | (upper >> 2);
}

std::uint64_t Load64(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

std::uint32_t Load32(const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

}  // namespace

inline vrxParseMap::Probe vrxParseMap::ProbeOf(std::string_view name) {
    const char* const at = name.data();
    const std::size_t n = name.size();
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // Every byte is read at least once, at a place fixed by the length alone.
    if (n >= 8) {
        first = Load64(at);
        last = Load64(at + n - 8);
    } else if (n >= 4) {
        first = Load32(at) | (std::uint64_t{Load32(at + n - 4)} << 32);
    } else if (n > 0) {
        first = static_cast<unsigned char>(at[0]) | (std::uint64_t{static_cast<unsigned char>(at[n / 2])} << 8) |
                (std::uint64_t{static_cast<unsigned char>(at[n - 1])} << 16);
    }
    first = LowerWord(first);
    last = LowerWord(last);
    const std::uint64_t mixed = (first ^ (last * 0xC2B2AE3D27D4EB4FULL) ^ n) * 0x9E3779B97F4A7C15ULL;
    return Probe{first, last, static_cast<std::uint32_t>(mixed >> 32)};
}

// Never destroyed, so that a map built late in the process's end finds it.
std::shared_ptr<const vrxParseMap::Index>& vrxParseMap::LastIndex() {
    static auto* last = new std::shared_ptr<const Index>();
    return *last;
}

std::shared_ptr<const vrxParseMap::Index> vrxParseMap::SharedIndex(const std::vector<std::string>& names) {
    ClassLock().AssertHeld();
    std::shared_ptr<const Index>& last = LastIndex();
    if (last != nullptr && last->names == names) return last;
    auto built = std::make_shared<Index>();
    built->names = names;
    built->keys.reserve(names.size());
    // A name given twice keeps both slots; the index refers to the later one.
    for (const std::string& name : names) {
        if (built->keys.size() >= kKeyMask) throw std::length_error("vrxParseMap: too many names");
        built->Add(name, ProbeOf(name), built->slots++);
    }
    last = built;
    return built;
}

vrxParseMap::vrxParseMap(const std::vector<std::string>& names) {
    vrxLockGuard guard(&ClassLock());
    m_index = SharedIndex(names);
    m_values.reserve(names.size());
    m_setSlots.reserve(names.size());
    try {
        for (std::size_t n = 0; n < names.size(); ++n) m_values.push_back(new vrxParseMapValue());
    } catch (...) {
        for (vrxParseMapValue* value : m_values) delete value;
        throw;
    }
    // The shared index's slot numbers are this map's.
    assert(m_index->slots == m_values.size());
}

vrxParseMap::vrxParseMap() {
    auto own = std::make_shared<Index>();
    m_own = own.get();
    m_index = std::move(own);
}

vrxParseMap::~vrxParseMap() {
    vrxLockGuard guard(&ClassLock());
    for (vrxParseMapValue* value : m_values) delete value;
}

void vrxParseMap::AddName(const char* name) {
    if (name == nullptr) return;
    vrxLockGuard guard(&ClassLock());
    AddNameUnlocked(name);
}

void vrxParseMap::AddNameUnlocked(const char* name) {
    for (Recent& recent : m_recent) recent = Recent{};
    const std::string_view text(name);
    const Probe probe = ProbeOf(text);
    if (m_index->FindKey(text, probe) != nullptr) return;
    // The index numbers keys in 24 bits.
    if (m_index->keys.size() >= kKeyMask) throw std::length_error("vrxParseMap: too many names");
    // Room for every slot to be set, and the map's own index, made before the slot is counted,
    // so that a failure leaves the map as it was. The other maps sharing the index keep it.
    if (m_setSlots.capacity() <= m_values.size()) m_setSlots.reserve(2 * m_values.size() + 1);
    if (m_own == nullptr) {
        auto own = std::make_shared<Index>(*m_index);
        // Its own index is compared with no list.
        own->names.clear();
        m_own = own.get();
        m_index = std::move(own);
    }
    auto* value = new vrxParseMapValue();
    try {
        m_values.push_back(value);
    } catch (...) {
        delete value;
        throw;
    }
    m_own->Add(text, probe, m_values.size() - 1);
    m_own->slots = m_values.size();
}

void vrxParseMap::Index::Add(std::string_view name, const Probe& probe, std::size_t slot) {
    if (const Key* known = FindKey(name, probe); known != nullptr) {
        keys[static_cast<std::size_t>(known - keys.data())].slot = slot;
        return;
    }
    // Sized for 100 names at first, and twice as large whenever it would be more than four
    // fifths full.
    std::size_t size = places.empty() ? 128 : places.size();
    while ((keys.size() + 1) * 5 > size * 4) size *= 2;
    keys.push_back(Key{std::string(name), probe.first, probe.last, probe.hash, slot});
    firstBytes[LengthClass(name.size())] |=
        name.empty() ? ~std::uint32_t{0} : std::uint32_t{1} << (static_cast<unsigned char>(name[0]) & 31);
    if (size != places.size()) {
        places.assign(size, 0);
        for (std::uint32_t key = 0; key < keys.size(); ++key) PlaceKey(key);
    } else {
        PlaceKey(static_cast<std::uint32_t>(keys.size() - 1));
    }
}

void vrxParseMap::Index::PlaceKey(std::uint32_t key) {
    const std::size_t mask = places.size() - 1;
    const std::uint32_t hash = keys[key].hash;
    std::size_t at = hash & mask;
    while (places[at] != 0) at = (at + 1) & mask;
    places[at] = (hash & ~kKeyMask) | (key + 1);
}

inline const vrxParseMap::Key* vrxParseMap::Index::FindKey(std::string_view name, const Probe& probe) const {
    if (places.empty()) return nullptr;
    const std::size_t mask = places.size() - 1;
    const std::uint32_t tag = probe.hash & ~kKeyMask;
    for (std::size_t at = probe.hash & mask;; at = (at + 1) & mask) {
        const std::uint32_t place = places[at];
        if (place == 0) return nullptr;
        if ((place & ~kKeyMask) == tag) {
            const Key& key = keys[(place & kKeyMask) - 1];
            if (key.first == probe.first && key.last == probe.last && key.text.size() == name.size() &&
                (name.size() <= kWordsCoverAll || SameName(key.text, name))) {
                return &key;
            }
        }
    }
}

// The fast way, inline where a slot is asked for by name: the entry of the name's address.
inline vrxParseMapValue* vrxParseMap::Find(const char* name) const {
    if (name == nullptr) return nullptr;
    // The names' texts often lie in objects of one size, a fixed stride apart: the address is
    // mixed, so that they do not all fall on the same entry.
    const std::uint64_t mixed =
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name)) >> 3) * 0x9E3779B97F4A7C15ULL;
    static_assert(kRecentCount == 16, "the top four bits of the mixed address choose the entry");
    Recent& recent = m_recent[mixed >> 60];
    if (recent.name == name && std::strcmp(recent.key->c_str(), name) == 0) return recent.slot;
    return FindAndRemember(name, recent);
}

vrxParseMapValue* vrxParseMap::FindAndRemember(const char* name, Recent& recent) const {
    const std::string_view text(name);
    const Index& index = *m_index;
    if (!index.MayKnow(name, text.size())) return nullptr;
    const Key* key = index.FindKey(text, ProbeOf(text));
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

// The delimiters of a text, sixty-four bytes at a time, as bit masks: bit i of outer (inner) is
// set when the byte at base + i is the outer (inner) delimiter, and no bit stands for a byte past
// the text's end. breaking is not zero when a byte of the chunk read would break a log line (a
// blank, another control byte or DEL; see vrxLineBytes). A text's chunks are told once each, so
// that a pair costs a few bit operations rather than a look of its own. Reads only within the
// text: its last chunk is read as the sixty-four bytes that end with the text (bytes before the
// chunk's place, read again), and a text shorter than a chunk from a copy.
class ChunkScan {
public:
    static constexpr std::size_t kChunk = 64;

    ChunkScan(const char* text, const char* textEnd, char outer, char inner)
        : m_text(text), m_end(textEnd), m_outerByte(outer), m_innerByte(inner) {}

    // The masks of the chunk at base, which lies within the text or at its end.
    [[gnu::always_inline]] inline void Load(const char* base, std::uint64_t& outer, std::uint64_t& inner,
                                            std::uint64_t& breaking) const {
        const std::ptrdiff_t left = m_end - base;
        const char* at = base;
        unsigned skipped = 0;
        std::uint64_t within = ~std::uint64_t{0};
        char copy[kChunk];
        if (left < static_cast<std::ptrdiff_t>(kChunk)) {
            if (left <= 0) {
                outer = inner = breaking = 0;
                return;
            }
            if (m_end - m_text >= static_cast<std::ptrdiff_t>(kChunk)) {
                // The chunk that ends with the text, moved down to base: what lay before base
                // drops out, and no bit comes in past the end.
                at = m_end - kChunk;
                skipped = static_cast<unsigned>(kChunk - static_cast<std::size_t>(left));
            } else {
                // Padded with a byte that breaks no line; a delimiter's bit past the end is
                // dropped.
                std::memset(copy, 'A', sizeof copy);
                std::memcpy(copy, base, static_cast<std::size_t>(left));
                at = copy;
                within = (std::uint64_t{1} << left) - 1;
            }
        }
#if defined(__SSE2__)
        const __m128i outerBytes = _mm_set1_epi8(m_outerByte);
        const __m128i innerBytes = _mm_set1_epi8(m_innerByte);
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
        const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 48));
        outer = Bits(_mm_cmpeq_epi8(b0, outerBytes), _mm_cmpeq_epi8(b1, outerBytes), _mm_cmpeq_epi8(b2, outerBytes),
                     _mm_cmpeq_epi8(b3, outerBytes));
        inner = Bits(_mm_cmpeq_epi8(b0, innerBytes), _mm_cmpeq_epi8(b1, innerBytes), _mm_cmpeq_epi8(b2, innerBytes),
                     _mm_cmpeq_epi8(b3, innerBytes));
        using vrxLineBytes::BlockBreakingBytes;
        breaking = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(BlockBreakingBytes(b0), BlockBreakingBytes(b1)),
                                           _mm_or_si128(BlockBreakingBytes(b2), BlockBreakingBytes(b3)))));
#else
        outer = inner = breaking = 0;
        for (unsigned n = 0; n < kChunk; ++n) {
            outer |= std::uint64_t{at[n] == m_outerByte} << n;
            inner |= std::uint64_t{at[n] == m_innerByte} << n;
            breaking |= std::uint64_t{vrxLineBytes::BreaksTheLine(at[n])};
        }
#endif
        outer = (outer >> skipped) & within;
        inner = (inner >> skipped) & within;
    }

private:
#if defined(__SSE2__)
    // The high bits of four blocks' bytes as one word: sixteen bits a block, the first lowest.
    static std::uint64_t Bits(__m128i b0, __m128i b1, __m128i b2, __m128i b3) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(b0))) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(b1))) << 16 |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(b2))) << 32 |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(b3))) << 48;
    }
#endif

    const char* const m_text;
    const char* const m_end;
    const char m_outerByte;
    const char m_innerByte;
};

// Appends a run of pairs that ends before next to the rest, after the outer delimiter when the
// rest has grown since it held before bytes. Out of the splitter's loop, which a hit's pairs
// mostly pass through without ending a run.
[[gnu::hot, gnu::noinline]] void AppendRun(vrxStringBuffer& rest, std::uint32_t before, const char* begin,
                                           const char* next, char outer) {
    if (rest.GetLength() != before) rest.AppendChar(outer);
    rest.Append(begin, static_cast<std::uint32_t>(next - 1 - begin));
}

// The first 4095 characters of a field, as the map stores and looks them up.
std::size_t FieldLength(const char* begin, const char* end) {
    const auto n = static_cast<std::size_t>(end - begin);
    return n < kFieldSize - 1 ? n : kFieldSize - 1;
}

}  // namespace

// Out of the splitter's loop, which most pairs pass through without a name the map knows. The
// string's own code is built into it, so that it lies among the hit's code rather than pages away.
[[gnu::hot, gnu::noinline, gnu::flatten]] bool vrxParseMap::TakeFirst(std::string_view name, const char* split,
                                                                      const char* end) {
    // The name is looked up where it stands in the text, and the value taken from there,
    // without a copy.
    const Key* key = m_index->FindKey(name, ProbeOf(name));
    if (key == nullptr) return false;
    vrxParseMapValue* slot = m_values[key->slot];
    if (slot->m_set) return false;
    std::string& value = slot->m_value;
    if (split == end) {
        value.clear();
    } else {
        const char* from = split + 1;
        const std::size_t n = FieldLength(from, end);
        // Appending into the kept room costs less than a general assign; a text that lies in
        // the slot's own room takes the assign, which copes with the overlap.
        const auto source = reinterpret_cast<std::uintptr_t>(from);
        const auto room = reinterpret_cast<std::uintptr_t>(value.data());
        if (source + n <= room || source > room + value.capacity()) {
            value.clear();
            value.append(from, n);
        } else {
            value.assign(from, n);
        }
    }
    MarkSet(slot, false);
    return true;
}

void vrxParseMap::ParseString(const char* text, vrxParseMap& map, vrxStringBuffer& rest, char outer, char inner) {
    ParseStringFindingBreaks(text, map, rest, outer, inner);
}

// Out of line: inlined into a large caller, its loop's state would live on the stack.
[[gnu::hot, gnu::noinline]] bool vrxParseMap::ParseStringFindingBreaks(const char* text, vrxParseMap& map,
                                                                       vrxStringBuffer& rest, char outer, char inner) {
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
    const char* runNext = nullptr;  // where a pair that adds to the run would begin, if a run is open
    const std::uint32_t restBefore = rest.GetLength();

    // Taking a value changes no index.
    const Index& index = *map.m_index;
    const char* const textEnd = text + std::strlen(text);
    const ChunkScan scan(text, textEnd, outer, inner);
    const char* base = text;  // the chunk whose masks are at hand
    // The delimiters of the chunk not yet passed, and every line-breaking byte of the chunks read.
    std::uint64_t outers;
    std::uint64_t inners;
    std::uint64_t breaks;
    scan.Load(base, outers, inners, breaks);

    const char* pair = text;
    // Where the pair's name ends: at its first inner delimiter, else with the pair. Known before
    // the pair's end when that delimiter lies in an earlier chunk than the end.
    const char* nameEnd = nullptr;
    for (;;) {
        const char* end;
        if (outers != 0) [[likely]] {
            // Most pairs end within the chunk they begin in.
            const std::uint64_t delimiter = outers & (0 - outers);
            const std::uint64_t before = inners & (delimiter - 1);
            end = base + std::countr_zero(outers);
            if (nameEnd == nullptr) nameEnd = before != 0 ? base + std::countr_zero(before) : end;
            outers ^= delimiter;
            inners ^= before;
        } else {
            if (nameEnd == nullptr && inners != 0) nameEnd = base + std::countr_zero(inners);
            if (textEnd - base > static_cast<std::ptrdiff_t>(ChunkScan::kChunk)) {
                base += ChunkScan::kChunk;
                std::uint64_t breaking;
                scan.Load(base, outers, inners, breaking);
                breaks |= breaking;
                continue;
            }
            end = textEnd;
            if (nameEnd == nullptr) nameEnd = end;
        }

        // Empty pairs (doubled delimiters, or one at either end) go nowhere.
        if (end != pair) {
            const char* nameBegin = pair;
            const char* const split = nameEnd;
            // A blank is a line-breaking byte: a text without one has no name to trim.
            if (breaks != 0) [[unlikely]] {
                while (nameBegin < nameEnd && IsBlank(*nameBegin)) ++nameBegin;
                while (nameEnd > nameBegin && IsBlank(nameEnd[-1])) --nameEnd;
            }

            // Only names the map knows, and only their first occurrence. A name cut to its
            // first 4095 characters falls in the length class of the whole. An empty name's
            // first byte is the delimiter or the text's end, readable either way.
            if (index.MayKnow(nameBegin, static_cast<std::size_t>(nameEnd - nameBegin)) &&
                map.TakeFirst(std::string_view(nameBegin, FieldLength(nameBegin, nameEnd)), split, end)) [[unlikely]] {
            } else if (pair == runNext) [[likely]] {
                runNext = end + 1;
            } else {
                if (runNext != nullptr) AppendRun(rest, restBefore, runBegin, runNext, outer);
                runBegin = pair;
                runNext = end + 1;
            }
        }

        if (end == textEnd) break;
        pair = end + 1;
        nameEnd = nullptr;
    }
    if (runNext != nullptr) AppendRun(rest, restBefore, runBegin, runNext, outer);
    return breaks != 0;
}
