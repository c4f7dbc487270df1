#pragma once
// The bytes that end a field or a line of the log for the line itself or for its readers: the
// blanks, the other control bytes (vertical tab, form feed and 0x1C to 0x1F end a line for
// common readers) and DEL; the host's headers may carry any of them. Found sixteen or eight at
// a time, since the texts of a hit that are looked through for them (the tag's other pairs, a
// cookie header) run to kilobytes and every hit looks. No state, no lock.
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vrxLineBytes {

inline bool BreaksTheLine(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

// The high bit of each of the eight bytes at text that breaks the line, and of no other: no
// sum carries into the next byte, so that a blank is told exactly however many stand together.
inline std::uint64_t WordBreakingBytes(const char* text) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kLow7 = kOnes * 0x7F;
    constexpr std::uint64_t kHighBits = kOnes * 0x80;
    std::uint64_t word;
    std::memcpy(&word, text, sizeof word);
    // Below 0x21: neither the high bit nor the seven low bits plus 0x5F reach 0x80.
    const std::uint64_t low = ~(((word & kLow7) + kOnes * 0x5F) | word) & kHighBits;
    // DEL: the byte xor DEL is zero, which alone stays below 0x80 when 0x7F is added.
    const std::uint64_t del = word ^ kLow7;
    const std::uint64_t isDel = ~(((del & kLow7) + kLow7) | del) & kHighBits;
    return low | isDel;
}

#if defined(__SSE2__)
// The sixteen bytes of block, each all ones where the byte breaks the line: at most 0x20 as an
// unsigned byte (its minimum with 0x20 is itself), or DEL.
inline __m128i BlockBreakingBytes(__m128i block) {
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x20)), block);
    return _mm_or_si128(low, _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F)));
}

// The same for the sixteen bytes at text.
inline __m128i BlockBreakingBytes(const char* text) {
    return BlockBreakingBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)));
}
#endif

// A text of a block or more ends with the block that ends at its last byte, one of a word or
// more with that word: they overlap bytes already looked at, and read none past the text.
[[gnu::hot]] inline bool HasByteBreakingTheLine(const char* text, std::size_t length) {
    std::size_t at = 0;
#if defined(__SSE2__)
    if (length >= 16) {
        // Four blocks a turn: a query's pairs run to hundreds of bytes, and hold none.
        for (; at + 64 <= length; at += 64) {
            const __m128i found =
                _mm_or_si128(_mm_or_si128(BlockBreakingBytes(text + at), BlockBreakingBytes(text + at + 16)),
                             _mm_or_si128(BlockBreakingBytes(text + at + 32), BlockBreakingBytes(text + at + 48)));
            if (_mm_movemask_epi8(found) != 0) return true;
        }
        for (; at + 16 <= length; at += 16) {
            if (_mm_movemask_epi8(BlockBreakingBytes(text + at)) != 0) return true;
        }
        return at < length && _mm_movemask_epi8(BlockBreakingBytes(text + length - 16)) != 0;
    }
#endif
    if (length >= 8) {
        for (; at + 8 <= length; at += 8) {
            if (WordBreakingBytes(text + at) != 0) return true;
        }
        return at < length && WordBreakingBytes(text + length - 8) != 0;
    }
    for (; at < length; ++at) {
        if (BreaksTheLine(text[at])) return true;
    }
    return false;
}

// Each such byte of the eight at text written as "+".
inline void ReplaceWithPlusInWord(char* text) {
    constexpr std::uint64_t kPlus = 0x0101010101010101ULL * '+';
    const std::uint64_t found = WordBreakingBytes(text);
    if (found == 0) return;
    const std::uint64_t bytes = (found >> 7) * 0xFF;
    std::uint64_t word;
    std::memcpy(&word, text, sizeof word);
    word = (word & ~bytes) | (kPlus & bytes);
    std::memcpy(text, &word, sizeof word);
}

#if defined(__SSE2__)
// The same for sixteen.
inline void ReplaceWithPlusInBlock(char* text) {
    const __m128i found = BlockBreakingBytes(text);
    if (_mm_movemask_epi8(found) == 0) return;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i plussed = _mm_or_si128(_mm_and_si128(found, _mm_set1_epi8('+')), _mm_andnot_si128(found, block));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text), plussed);
}
#endif

// Writes each such byte of text as "+", sixteen or eight at a time: a user agent holds a
// blank in most of its words. The tail is the block (or word) that ends at the last byte, as
// above: a "+" that the overlap meets again stays one.
inline void ReplaceWithPlus(char* text, std::size_t length) {
    std::size_t at = 0;
#if defined(__SSE2__)
    if (length >= 16) {
        for (; at + 16 <= length; at += 16) ReplaceWithPlusInBlock(text + at);
        if (at < length) ReplaceWithPlusInBlock(text + length - 16);
        return;
    }
#endif
    if (length >= 8) {
        for (; at + 8 <= length; at += 8) ReplaceWithPlusInWord(text + at);
        if (at < length) ReplaceWithPlusInWord(text + length - 8);
        return;
    }
    for (; at < length; ++at) {
        if (BreaksTheLine(text[at])) text[at] = '+';
    }
}
}  // namespace vrxLineBytes
