#pragma once
// The bytes that end a field or a line of the log for the line itself or for its readers: the
// blanks, the other control bytes (vertical tab, form feed and 0x1C to 0x1F end a line for
// common readers) and DEL; the host's headers may carry any of them. Found eight at a time, since the texts of a hit that
// are looked through for them (the tag's other pairs, a cookie header) run to kilobytes and
// every hit looks. No state, no lock.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vrxLineBytes {

inline bool BreaksTheLine(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

// Whether one of the eight bytes at text breaks the line: the high bit of a byte survives
// where the byte is below 0x21, or (xor DEL) zero; no other byte sets one.
inline bool WordBreaksTheLine(const char* text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::uint64_t word;
    std::memcpy(&word, text, sizeof word);
    const std::uint64_t del = word ^ (kOnes * 0x7F);
    return ((((word - kOnes * 0x21) & ~word) | ((del - kOnes) & ~del)) & kHighBits) != 0;
}

inline bool HasByteBreakingTheLine(const char* text, std::size_t length) {
    std::size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        if (WordBreaksTheLine(text + at)) return true;
    }
    for (; at < length; ++at) {
        if (BreaksTheLine(text[at])) return true;
    }
    return false;
}

// Writes each such byte of text as "+".
inline void ReplaceWithPlus(char* text, std::size_t length) {
    std::size_t at = 0;
    for (; at < length; at += 8) {
        if (at + 8 <= length && !WordBreaksTheLine(text + at)) continue;
        const std::size_t end = at + 8 <= length ? at + 8 : length;
        for (std::size_t k = at; k < end; ++k) {
            if (BreaksTheLine(text[k])) text[k] = '+';
        }
    }
}

}  // namespace vrxLineBytes
