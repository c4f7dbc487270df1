// The per-request table of query parameters: a fixed set of names (compared
// without regard to ASCII case), each with a value slot that is set or not.
//
// The index of names (what a lookup reads) is kept apart from the slots: maps built
// from the same list of names share one unchangeable index, so that every worker
// thread's lookups read the same memory, which stays in the caches, while each map
// keeps its own slots. A map that learns a name takes its own copy of the index
// first. The last index built is kept for the next map under the class lock (the
// lock also taken to build and destroy maps and to add names), never on a hit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class vrxStringBuffer;

class vrxParseMapValue {
public:
    vrxParseMapValue();
    virtual ~vrxParseMapValue();

    std::string m_value;
    bool m_set = false;
    // The value has been percent-decoded in place since it was last stored, so
    // a further decoding read must leave it alone ("%2532" decodes once to "%32").
    bool m_decoded = false;
};

class vrxParseMap {
public:
    // One empty, unset slot per name, in list order.
    explicit vrxParseMap(const std::vector<std::string>& names);
    vrxParseMap();
    virtual ~vrxParseMap();

    vrxParseMap(const vrxParseMap&) = delete;
    vrxParseMap& operator=(const vrxParseMap&) = delete;

    // Adds a name with a new unset slot unless the map already knows it.
    void AddName(const char* name);

    bool Contains(const char* name) const;
    bool IsSet(const char* name) const;
    // False when the name is unknown or its slot unset; otherwise out points at
    // the stored text, valid until the slot next changes.
    bool Get(const char* name, const char*& out) const;

    // Unknown name: added and set when add is true, else refused. A set slot
    // is replaced only with overwrite. A raw value (the default) is decoded by
    // the next decoding read; finalText stores text that must reach the log as
    // it is (already escaped), which decoding reads leave alone.
    bool Set(const char* name, const std::string& value, bool overwrite, bool add, bool finalText = false);
    bool Set(const char* name, const char* value, bool overwrite, bool add, bool finalText = false);

    // As Get, but percent-decodes the stored value in place the first time it
    // is read this way after being stored; later reads give the same text.
    // "%00" stays as it stands: a NUL would end the text there.
    bool GetDecoded(const char* name, const char*& out);
    // Whether a set slot holds text that decoding reads must not decode again.
    bool IsDecoded(const char* name) const;
    // Marks a set slot's text as final (for instance a value stored already
    // escaped), so that decoding reads leave it as it is. False when the name
    // is unknown or its slot unset.
    bool MarkDecoded(const char* name);

    // Clears every set flag (and decoded mark); the texts keep their room. Only the slots set
    // since the last reset are touched.
    void Reset();

    std::size_t Size() const { return m_values.size(); }

    // Whether both maps read one index of names (for tests).
    bool SharesIndexWith(const vrxParseMap& other) const { return m_index == other.m_index; }

    // The name hash: h = 5h + c over the bytes, A-Z lowered, c signed 8-bit.
    static std::uint32_t HashName(const char* name);

    // Splits text into pairs at outer and name/value at inner, storing the first occurrence
    // of each name the map knows and collecting every other pair in rest. Throws whException
    // 1010 for an empty text or equal delimiters, before touching map or rest.
    static void ParseString(const char* text, vrxParseMap& map, vrxStringBuffer& rest, char outer, char inner);
    // As ParseString, and tells whether the text holds a byte that would break a log line (a
    // blank, another control byte or DEL; see vrxLineBytes): where it holds none, neither does
    // the rest it made, which then needs no look of its own.
    static bool ParseStringFindingBreaks(const char* text, vrxParseMap& map, vrxStringBuffer& rest, char outer,
                                         char inner);

private:
    // What the index knows of a name: its bytes with A-Z lowered, read as words (the first and
    // the last eight, or for a shorter name every byte once), and a hash mixed from those and
    // the length. Equal words and length are equal names up to case for names of at most
    // sixteen characters, so that a lookup mostly costs a few instructions a name rather than
    // a few a character.
    struct Probe {
        std::uint64_t first;
        std::uint64_t last;
        std::uint32_t hash;
    };
    static constexpr std::size_t kWordsCoverAll = 16;
    static Probe ProbeOf(std::string_view name);

    // One name the map knows, with its own copy of the text and the slot the index refers to.
    struct Key {
        std::string text;
        std::uint64_t first;
        std::uint64_t last;
        std::uint32_t hash;
        std::size_t slot;
    };
    // A place of the open-addressed index holds the top byte of the name's index hash and, below
    // it, 1 + its key's number; 0 marks an empty place. Four bytes a place, so that a thread's
    // index for 100 names lies in eight cache lines.
    static constexpr std::uint32_t kKeyBits = 24;
    static constexpr std::uint32_t kKeyMask = (std::uint32_t{1} << kKeyBits) - 1;
    static std::uint32_t HashBytes(std::string_view s);
    static bool SameName(std::string_view a, std::string_view b);
    static std::size_t LengthClass(std::size_t length) { return length < 63 ? length : 63; }

    // The names a map knows and the slot number of each. Unchanged once a map shares it; the
    // slot numbers are valid for every map sharing it, each of which has one slot per name of
    // the list, in list order. What a lookup reads comes first.
    struct Index {
        std::vector<std::uint32_t> places;  // a power of two in size
        std::vector<Key> keys;
        // Whether the map may know a name, told by its length (63 standing for any more) and
        // the low five bits of its first byte, which A-Z and a-z share: bit b of firstBytes[n]
        // is set when the map knows a name of length n whose first byte has low bits b (every
        // bit for the empty name), so that most names a hit carries and the map does not know
        // are told apart without being looked up.
        std::uint32_t firstBytes[64] = {};
        // How many slots the keys refer to.
        std::size_t slots = 0;
        // The list the index was built from, for a shared index; empty for a map's own.
        std::vector<std::string> names;

        // Reads name[0] even for an empty name, which must then be readable.
        bool MayKnow(const char* name, std::size_t length) const {
            return ((firstBytes[LengthClass(length)] >> (static_cast<unsigned char>(name[0]) & 31)) & 1) != 0;
        }
        // The key of the name whose probe is given, or none. Kept at most four fifths full.
        const Key* FindKey(std::string_view name, const Probe& probe) const;
        // Refers the name to the slot, adding it unless it is known.
        void Add(std::string_view name, const Probe& probe, std::size_t slot);
        void PlaceKey(std::uint32_t key);
    };
    // The shared index of the list: the last one built when it was built from the same list,
    // else a new one, which becomes the last. Both under the class lock.
    static std::shared_ptr<const Index> SharedIndex(const std::vector<std::string>& names);
    static std::shared_ptr<const Index>& LastIndex();

    void AddNameUnlocked(const char* name);
    // Sets the slot's flags for a newly stored value, and keeps the slot for the next reset the
    // first time it is set.
    void MarkSet(vrxParseMapValue* slot, bool decoded) {
        if (!slot->m_set) m_setSlots.push_back(slot);
        slot->m_set = true;
        slot->m_decoded = decoded;
    }
    // Stores the value of a pair under its name (split is the pair's inner delimiter, or its end
    // when it has none; end where the pair ends); false when the map does not know the name or
    // has a value for it.
    bool TakeFirst(std::string_view name, const char* split, const char* end);
    struct Recent;
    vrxParseMapValue* Find(const char* name) const;
    // Find's way when the recent entry does not hold the name: the index, then the entry.
    vrxParseMapValue* FindAndRemember(const char* name, Recent& recent) const;

    // What lookups read: the index, shared or the map's own. m_own is the same index when it
    // is the map's own, which a name may be added to, else null.
    std::shared_ptr<const Index> m_index;
    Index* m_own = nullptr;
    std::vector<vrxParseMapValue*> m_values;
    // The slots set since the last reset, each once, so that a reset walks what a hit set rather
    // than every slot a map knows. Kept with room for every slot, so that setting one never
    // allocates.
    std::vector<vrxParseMapValue*> m_setSlots;

    // The slots found last, by where the asked name's text lies: the stages ask for the same
    // few names, from the same texts, at every hit, and an entry is taken only for exactly the
    // text it was found for, so that a hit costs no hashing of them. Emptied when a name is
    // added, and so whenever the index changes. No lock: a map is used by one thread at a
    // time, like the slots themselves.
    struct Recent {
        const char* name = nullptr;
        const std::string* key = nullptr;
        vrxParseMapValue* slot = nullptr;
    };
    static constexpr std::size_t kRecentCount = 16;
    mutable Recent m_recent[kRecentCount];
};
