/*
 * Keeps a NUL-terminated char string as a pointer, a length and a capacity that includes the
 * terminator's byte, so writable text keeps length below capacity. Every growing path asks
 * EnsureRoom, which calls the virtual Resize. If capacity is still short afterwards, the text is
 * kept or emptied rather than overrun. Text that may lie in the buffer itself is copied aside
 * before growth frees it. Searches return npos on no match, and they fold case through tolower
 * when caseSensitive is false.
 */
#include "vrxStringBuffer.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uint32_t npos = vrxStringBuffer::npos;

// The cast to unsigned char comes first because passing tolower a negative char other than EOF is
// undefined.
inline unsigned char Fold(char c, bool caseSensitive) {
    const auto u = static_cast<unsigned char>(c);
    return caseSensitive ? u : static_cast<unsigned char>(std::tolower(u));
}

inline bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Length of at most `limit` characters of a text, so that a count larger than the text
// never reads past its terminator.
inline std::uint32_t BoundedLength(const char* text, std::uint32_t limit) {
    return static_cast<std::uint32_t>(strnlen(text, limit));
}

// Clamps to npos - 1, so a huge text never yields npos, which callers read as "no position".
inline std::uint32_t TextLength(const char* text) {
    const std::size_t n = std::strlen(text);
    return n >= npos ? npos - 1 : static_cast<std::uint32_t>(n);
}

// Linear scan, so a set of k characters costs k comparisons per tested position. A zero setLength
// matches nothing.
bool InSet(char c, const char* set, std::uint32_t setLength, bool caseSensitive) {
    const unsigned char x = Fold(c, caseSensitive);
    for (std::uint32_t k = 0; k < setLength; ++k) {
        if (Fold(set[k], caseSensitive) == x) return true;
    }
    return false;
}

}  // namespace

vrxStringBuffer::vrxStringBuffer() : m_text(new char[GrowBy]), m_length(0), m_capacity(GrowBy) {
    m_text[0] = '\0';
}

// A null text gives an empty string with GrowBy bytes. Otherwise capacity is length plus GrowBy,
// so a 5-character text gets 5 + GrowBy bytes.
vrxStringBuffer::vrxStringBuffer(const char* text) : m_text(nullptr), m_length(0), m_capacity(GrowBy) {
    if (text != nullptr) {
        m_length = TextLength(text);
        m_capacity = m_length + GrowBy;
    }
    m_text = new char[m_capacity];
    if (m_length > 0) std::memcpy(m_text, text, m_length);
    m_text[m_length] = '\0';
}

vrxStringBuffer::vrxStringBuffer(std::uint32_t capacity)
    : m_text(nullptr), m_length(0), m_capacity(capacity == 0 ? 1 : capacity) {
    m_text = new char[m_capacity];
    m_text[0] = '\0';
}

vrxStringBuffer::vrxStringBuffer(const vrxStringBuffer& other)
    : m_text(nullptr), m_length(other.m_length), m_capacity(other.m_capacity) {
    // A source with no spare byte, such as a view whose capacity equals its length, gets length +
    // GrowBy here, so the copy has room for its terminator.
    if (m_capacity <= m_length) m_capacity = m_length + GrowBy;
    m_text = new char[m_capacity];
    if (m_length > 0) std::memcpy(m_text, other.m_text, m_length);
    m_text[m_length] = '\0';
}

// Capacity 0 makes a read-only view: capacity equals length and nothing is written, so the text
// keeps whatever terminator it already has.
vrxStringBuffer::vrxStringBuffer(char* buffer, std::uint32_t capacity, std::uint32_t length)
    : m_text(buffer), m_length(length), m_capacity(capacity == 0 ? length : capacity) {
    if (capacity != 0) {
        // A length that leaves no room for the terminator is the caller's slip; cut rather
        // than write past the buffer.
        if (m_length >= m_capacity) m_length = m_capacity - 1;
        // Capacity 8 with length 10 cuts the length to 7 and writes the terminator at index 7.
        m_text[m_length] = '\0';
    }
}

vrxStringBuffer& vrxStringBuffer::operator=(const vrxStringBuffer& other) {
    // Goes through Assign, so self-assignment and a refused growth follow the same rules as any
    // other assignment.
    Assign(other);
    return *this;
}

vrxStringBuffer::~vrxStringBuffer() {
    delete[] m_text;
}

// Always allocates a fresh buffer, even when shrinking. With keepText, the text is cut to
// newCapacity - 1 characters, so 10 characters moved into capacity 4 keep 3. Without keepText, the
// string becomes empty.
void vrxStringBuffer::Resize(std::uint32_t newCapacity, bool keepText) {
    // A zero request still gets one byte for the terminator.
    if (newCapacity == 0) newCapacity = 1;
    char* fresh = new char[newCapacity];
    std::uint32_t length = 0;
    if (keepText && m_text != nullptr) {
        length = m_length < newCapacity ? m_length : newCapacity - 1;
        if (length > 0) std::memcpy(fresh, m_text, length);
    }
    fresh[length] = '\0';
    // Any pointer into the old text becomes invalid here, which is why Assign and AppendGrowing
    // copy such text aside before growing.
    delete[] m_text;
    m_text = fresh;
    m_length = length;
    m_capacity = newCapacity;
}

// needed counts the terminator, and growTo adds slack. Both are 64-bit so that length plus count
// plus one cannot wrap, and growTo is clamped to npos because capacity is 32-bit.
bool vrxStringBuffer::EnsureRoom(std::uint64_t needed, std::uint64_t growTo) {
    if (needed <= m_capacity) return true;
    Resize(growTo > npos ? npos : static_cast<std::uint32_t>(growTo), true);
    // Checked again because Resize may be overridden, or the clamp to npos may leave less room
    // than needed.
    if (needed <= m_capacity) return true;
    // A view over text that it may only read (no room even for its own terminator, perhaps a
    // literal) refuses the change and keeps its text: that storage is never written.
    if (m_capacity <= m_length) return false;
    // A string that cannot grow keeps nothing of a text that does not fit.
    m_length = 0;
    m_text[0] = '\0';
    return false;
}

// Compares addresses as integers over the whole capacity, not just the length, so a pointer to the
// terminator or to spare room also counts as inside.
bool vrxStringBuffer::PointsIntoBuffer(const char* p) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = reinterpret_cast<std::uintptr_t>(m_text);
    return m_text != nullptr && at >= begin && at < begin + m_capacity;
}

void vrxStringBuffer::AssignChar(char c) {
    if (!EnsureRoom(2, 1 + GrowBy)) return;
    m_text[0] = c;
    m_text[1] = '\0';
    m_length = 1;
}

void vrxStringBuffer::Assign(const char* text) {
    // Assigning the buffer's own start changes nothing, since that text is already in place.
    if (text == nullptr || text == m_text) return;
    const std::uint32_t length = TextLength(text);
    std::string keep;
    // Copied aside only when growth will happen and the text lies inside the buffer. Otherwise the
    // memmove below copes with the overlap in place, so assigning m_text + 2 simply shifts the
    // tail down.
    if (length >= m_capacity && PointsIntoBuffer(text)) {
        keep.assign(text, length);  // growing frees the buffer the text lies in
        text = keep.c_str();
    }
    // Needs length + 1 bytes and grows to length + GrowBy. If that is refused, EnsureRoom has
    // already kept or emptied the current text.
    if (!EnsureRoom(std::uint64_t{length} + 1, std::uint64_t{length} + GrowBy)) return;
    std::memmove(m_text, text, length);
    m_text[length] = '\0';
    m_length = length;
}

void vrxStringBuffer::Assign(const vrxStringBuffer& other) {
    if (&other == this) return;
    const std::uint32_t length = other.m_length;
    const char* text = other.m_text;
    std::string keep;
    // Another object's text can still lie inside this buffer, for example a view over it, so the
    // same copy-aside rule applies.
    if (length >= m_capacity && PointsIntoBuffer(text)) {
        keep.assign(text, length);
        text = keep.c_str();
    }
    if (!EnsureRoom(std::uint64_t{length} + 1, std::uint64_t{length} + GrowBy)) return;
    // memmove because the two texts may overlap.
    if (length > 0) std::memmove(m_text, text, length);
    m_text[length] = '\0';
    m_length = length;
}

[[gnu::hot]] void vrxStringBuffer::Append(const char* text, std::uint32_t count) {
    // A count equal to npos, the value a failed search returns, appends nothing.
    if (text == nullptr || count == 0 || count == npos) return;
    // Worked case: length 10 and count 5 need 16 bytes, so capacity 16 takes the fast path and
    // capacity 15 goes to AppendGrowing.
    const std::uint64_t needed = std::uint64_t{m_length} + count + 1;
    if (needed > m_capacity) [[unlikely]] {
        AppendGrowing(text, count, needed);
        return;
    }
    // Text written in place behind the string's end (a line formatted into the room) needs no
    // copy: it is only counted.
    if (text != m_text + m_length) std::memmove(m_text + m_length, text, count);
    m_length += count;
    m_text[m_length] = '\0';
}

// Append's way when the room must grow (or cannot), out of line: most appends fit.
void vrxStringBuffer::AppendGrowing(const char* text, std::uint32_t count, std::uint64_t needed) {
    std::string keep;
    // Covers appending a string to itself with no room left: the source would be freed by Resize
    // before it was read.
    if (PointsIntoBuffer(text)) {
        keep.assign(text, count);  // appending a string to itself: the old buffer goes on growth
        text = keep.c_str();
    }
    // On success, Append is called again and now takes the fast path. On refusal nothing is
    // appended, and EnsureRoom may have emptied the string.
    if (EnsureRoom(needed, needed + GrowBy)) Append(text, count);
}

void vrxStringBuffer::Append(const char* text) {
    if (text == nullptr) return;
    Append(text, TextLength(text));
}

void vrxStringBuffer::Append(const vrxStringBuffer& other) {
    Append(other.m_text, other.m_length);
}

void vrxStringBuffer::AppendChar(char c) {
    // Two more bytes: the character and the terminator.
    const std::uint64_t needed = std::uint64_t{m_length} + 2;
    if (!EnsureRoom(needed, needed + GrowBy)) return;
    m_text[m_length++] = c;
    m_text[m_length] = '\0';
}

void vrxStringBuffer::AppendNumber(std::int32_t number) {
    char digits[24];
    // 24 bytes hold any 32-bit value with its sign and terminator.
    std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(number));
    Append(digits);
}

// Bounds are inclusive, so from 2 to 4 appends three characters, and a to past the end is clamped
// to the last character. An empty source, a start at or past the end, or from greater than to
// appends nothing.
void vrxStringBuffer::AppendRange(const vrxStringBuffer& source, std::uint32_t from, std::uint32_t to) {
    if (source.m_length == 0 || from >= source.m_length || from > to) return;
    if (to >= source.m_length) to = source.m_length - 1;
    Append(source.m_text + from, to - from + 1);
}

void vrxStringBuffer::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Format replaces the text; FormatV with append set to true adds to it instead.
    FormatV(false, format, args);
    va_end(args);
}

void vrxStringBuffer::FormatV(bool append, const char* format, va_list args) {
    // Formatting into a stack buffer first means an argument that points into this string stays
    // readable while the string is replaced.
    char work[FormatBufferSize];
    work[0] = '\0';
    if (format != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // vsnprintf cuts the output to FormatBufferSize - 1 characters, and a formatting error
        // leaves an empty string.
        if (std::vsnprintf(work, sizeof work, format, args) < 0) work[0] = '\0';
#pragma GCC diagnostic pop
    }
    if (append)
        Append(work);
    else
        Assign(work);
}

void vrxStringBuffer::Chop(std::uint32_t n) {
    if (m_length == 0 || n == 0) return;
    // An n at least as large as the length empties the string, so Chop(10) on "abc" leaves "".
    m_length = n >= m_length ? 0 : m_length - n;
    m_text[m_length] = '\0';
}

void vrxStringBuffer::Erase(std::uint32_t from, std::uint32_t to) {
    // A start at or past the end has nothing to remove (and nothing may be written there).
    if (m_length == 0 || from > to || from >= m_length) return;
    // A to at or past the last index cuts the string at from, so "abcdef" with from 2 and to 9
    // leaves "ab".
    if (to >= m_length - 1) {
        m_length = from;
        m_text[m_length] = '\0';
        return;
    }
    // Erasing 1 to 2 from "abcdef" removes two characters: four bytes, "def" plus the terminator,
    // move down to index 1, which leaves "adef".
    const std::uint32_t removed = to - from + 1;
    // Moves the tail and its terminator down over the gap.
    std::memmove(m_text + from, m_text + to + 1, m_length - to);
    m_length -= removed;
}

// TrimAll drops every whitespace character, including those inside the text, by compacting in
// place. Otherwise, trailing and then leading whitespace is stripped as the flags ask.
void vrxStringBuffer::Trim(std::uint32_t flags) {
    if (m_length == 0) return;
    std::uint32_t length = m_length;
    if (flags & TrimAll) {
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            if (!IsSpace(m_text[i])) m_text[kept++] = m_text[i];
        }
        length = kept;
    } else {
        if (flags & TrimTrailing) {
            while (length > 0 && IsSpace(m_text[length - 1])) --length;
        }
        if ((flags & TrimLeading) && length > 0) {
            std::uint32_t lead = 0;
            while (lead < length && IsSpace(m_text[lead])) ++lead;
            if (lead > 0) {
                // Shifts the kept part down over the leading blanks, so "  ab" has lead 2 and
                // becomes "ab".
                std::memmove(m_text, m_text + lead, length - lead);
                length -= lead;
            }
        }
    }
    // The terminator is rewritten only when something changed, so a view with nothing to trim is
    // never written.
    if (length != m_length) {
        m_length = length;
        m_text[m_length] = '\0';
    }
}

void vrxStringBuffer::Clear() {
    m_length = 0;
    // Guarded because a view made over an empty text with capacity 0 has no byte to write into.
    if (m_capacity > 0) m_text[0] = '\0';
}

// Brute-force search costing up to the text length times the pattern length. count 0 means the
// whole pattern; otherwise its first count characters are used, never past its terminator. An
// empty pattern matches at start whenever start is inside the string.
std::uint32_t vrxStringBuffer::Find(const char* text, std::uint32_t start, std::uint32_t count,
                                    bool caseSensitive) const {
    if (text == nullptr) return npos;
    const std::uint32_t patternLength = count == 0 ? TextLength(text) : BoundedLength(text, count);
    if (m_length == 0 || start >= m_length) return npos;
    // Rejects early when the rest is shorter than the pattern: three characters left cannot hold a
    // four-character pattern.
    if (m_length - start < patternLength) return npos;
    for (std::uint32_t i = start; i + patternLength <= m_length; ++i) {
        std::uint32_t k = 0;
        while (k < patternLength && Fold(m_text[i + k], caseSensitive) == Fold(text[k], caseSensitive)) ++k;
        if (k == patternLength) return i;
    }
    return npos;
}

std::uint32_t vrxStringBuffer::Find(const vrxStringBuffer& pattern, std::uint32_t start, std::uint32_t count,
                                    bool caseSensitive) const {
    // A count beyond the pattern's length is cut to that length, just as the char pointer form is
    // bounded by the terminator.
    const std::uint32_t patternLength = (count == 0 || count > pattern.m_length) ? pattern.m_length : count;
    if (m_length == 0 || start >= m_length) return npos;
    if (m_length - start < patternLength) return npos;
    for (std::uint32_t i = start; i + patternLength <= m_length; ++i) {
        std::uint32_t k = 0;
        while (k < patternLength && Fold(m_text[i + k], caseSensitive) == Fold(pattern.m_text[k], caseSensitive)) ++k;
        if (k == patternLength) return i;
    }
    return npos;
}

std::uint32_t vrxStringBuffer::FindChar(char c, std::uint32_t start, bool caseSensitive) const {
    if (m_length == 0 || start >= m_length) return npos;
    const unsigned char x = Fold(c, caseSensitive);
    for (std::uint32_t i = start; i < m_length; ++i) {
        if (Fold(m_text[i], caseSensitive) == x) return i;
    }
    return npos;
}

std::uint32_t vrxStringBuffer::ReverseFind(char c, std::uint32_t start, bool caseSensitive) const {
    if (m_length == 0) return npos;
    // npos as start means the search begins at the last character.
    if (start == npos) start = m_length - 1;
    if (start >= m_length) return npos;
    const unsigned char x = Fold(c, caseSensitive);
    // Runs from start down to 0 inclusive without unsigned wrap: i starts at start + 1 and is
    // decremented before each test.
    for (std::uint32_t i = start + 1; i-- > 0;) {
        if (Fold(m_text[i], caseSensitive) == x) return i;
    }
    return npos;
}

std::uint32_t vrxStringBuffer::FindFirstOf(const char* set, std::uint32_t start, std::uint32_t count,
                                           bool caseSensitive) const {
    if (set == nullptr) return npos;
    const std::uint32_t setLength = count == 0 ? TextLength(set) : BoundedLength(set, count);
    if (m_length == 0 || start >= m_length || setLength == 0) return npos;
    // Every remaining position is tried: the size of the set says nothing about where a
    // match can lie.
    for (std::uint32_t i = start; i < m_length; ++i) {
        if (InSet(m_text[i], set, setLength, caseSensitive)) return i;
    }
    return npos;
}

std::uint32_t vrxStringBuffer::FindFirstOf(const vrxStringBuffer& set, std::uint32_t start, std::uint32_t count,
                                           bool caseSensitive) const {
    const std::uint32_t setLength = (count == 0 || count > set.m_length) ? set.m_length : count;
    if (m_length == 0 || start >= m_length || setLength == 0) return npos;
    for (std::uint32_t i = start; i < m_length; ++i) {
        if (InSet(m_text[i], set.m_text, setLength, caseSensitive)) return i;
    }
    return npos;
}

std::uint32_t vrxStringBuffer::FindLastOf(const char* set, std::uint32_t start, bool caseSensitive) const {
    if (set == nullptr || m_length == 0) return npos;
    if (start == npos) start = m_length - 1;
    if (start >= m_length) return npos;
    // There is no count here, so the whole set up to its terminator is used; an empty set never
    // matches.
    const std::uint32_t setLength = TextLength(set);
    for (std::uint32_t i = start + 1; i-- > 0;) {
        if (InSet(m_text[i], set, setLength, caseSensitive)) return i;
    }
    return npos;
}

// Uses the same inclusive, clamped bounds as AppendRange; out-of-range input gives an empty
// string, not an error.
vrxStringBuffer vrxStringBuffer::SubString(std::uint32_t from, std::uint32_t to) const {
    vrxStringBuffer result;
    if (m_length == 0 || from >= m_length || from > to) return result;
    if (to >= m_length) to = m_length - 1;
    result.Append(m_text + from, to - from + 1);
    return result;
}

std::uint32_t vrxStringBuffer::CopyUntil(char stop, vrxStringBuffer& out, std::uint32_t from, std::uint32_t to,
                                         bool clearOnFailure) const {
    // A NUL stop gives an empty set, which never stops: NUL is only ever the terminator.
    const char stopSet[2] = {stop, '\0'};
    return CopyUntilAny(stopSet, out, from, to, clearOnFailure);
}

std::uint32_t vrxStringBuffer::CopyUntilAny(const char* stopSet, vrxStringBuffer& out, std::uint32_t from,
                                            std::uint32_t to, bool clearOnFailure) const {
    // to is clamped before the checks, so npos means through the end. On an empty string it
    // becomes 0, and the next check rejects the call.
    if (to >= m_length) to = m_length == 0 ? 0 : m_length - 1;
    if (m_length == 0 || from >= m_length || from > to) {
        if (clearOnFailure) out.Clear();
        return npos;
    }
    const std::uint32_t setLength = stopSet == nullptr ? 0 : TextLength(stopSet);
    // Stop characters always match case-sensitively. On a hit, the text before the stop is
    // appended to out without replacing it, and the stop's index is returned: "key=val" from 0
    // with stop '=' appends "key" and returns 3.
    for (std::uint32_t i = from; i <= to; ++i) {
        if (InSet(m_text[i], stopSet, setLength, true)) {
            out.Append(m_text + from, i - from);
            return i;
        }
    }
    // When no stop is found, the scanned range is appended. With clearOnFailure, out is then
    // cleared completely, including whatever it held before the call.
    out.Append(m_text + from, to - from + 1);
    if (clearOnFailure) out.Clear();
    return npos;
}

// Compares folded unsigned bytes, and a null text counts as empty. When one string is a prefix of
// the other, length decides, so "ab" against "abc" gives -1.
int vrxStringBuffer::Compare(const char* text, bool caseSensitive) const {
    if (text == nullptr) text = "";
    const std::uint32_t otherLength = TextLength(text);
    const std::uint32_t common = m_length < otherLength ? m_length : otherLength;
    for (std::uint32_t i = 0; i < common; ++i) {
        const unsigned char a = Fold(m_text[i], caseSensitive);
        const unsigned char b = Fold(text[i], caseSensitive);
        if (a != b) return a < b ? -1 : 1;
    }
    if (m_length == otherLength) return 0;
    return m_length < otherLength ? -1 : 1;
}

long vrxStringBuffer::ToLong() const {
    // atol skips leading whitespace, accepts a sign, stops at the first non-digit and gives 0 when
    // no digits are found.
    return std::atol(m_text);
}
