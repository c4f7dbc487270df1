#include "vrxUtility.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vrxEnv.h"
#include "whException.h"

namespace {

const vrxMessageText kInvalidUsage{1010, "Invalid usage: %s"};

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochDifferenceSeconds = 11644473600ull;

}  // namespace

[[gnu::hot]] bool vrxUtility::TailMatch(const char* tail, const char* text, std::int32_t tailLength,
                                        std::int32_t textLength) {
    if (tail == nullptr || text == nullptr) return false;
    std::size_t tl = tailLength < 0 ? std::strlen(tail) : static_cast<std::size_t>(tailLength);
    if (tl == 0)
        throw whException(
            "vrxUtility", "TailMatch", "./src/vrxutility", __LINE__,
            vrxFormattedMessage(kInvalidUsage, "The tail to be matched must not be a zero length string."));
    std::size_t xl = textLength < 0 ? std::strlen(text) : static_cast<std::size_t>(textLength);
    return tl <= xl && std::memcmp(text + (xl - tl), tail, tl) == 0;
}

std::int32_t vrxUtility::SkipBlanks(const char* text, std::int32_t start) {
    if (text == nullptr || start < 0) return start;
    std::int32_t i = start;
    while (text[i] != '\0' && IsBlank(text[i])) ++i;
    return i;
}

std::int32_t vrxUtility::TrimBlanksBack(const char* text, std::int32_t end, std::int32_t count) {
    if (text == nullptr || count < 1) return end;
    std::int32_t i = end;
    std::int32_t looked = 0;
    while (i > 0 && looked < count && IsBlank(text[i - 1])) {
        --i;
        ++looked;
    }
    return i;
}

void vrxUtility::ReplaceBlanks(char* text, char ch) {
    if (text == nullptr) return;
    for (char* p = text; *p != '\0'; ++p)
        if (IsBlank(*p)) *p = ch;
}

bool vrxUtility::HasNonBlank(const char* text) {
    if (text == nullptr) return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (!IsBlank(*p)) return true;
    return false;
}

bool vrxUtility::HasNonBlankDecoded(const char* text) {
    if (text == nullptr) return false;
    const char* p = text;
    while (*p != '\0') {
        if (IsBlank(*p)) {
            ++p;
        } else if (*p == '%') {
            if (p[1] == '\0' || p[2] == '\0') {
                ++p;  // a lone "%" near the end is skipped by itself
            } else if ((p[1] == '2' && p[2] == '0') || (p[1] == '0' && p[2] == '9')) {
                p += 3;
            } else {
                return true;
            }
        } else {
            return true;
        }
    }
    return false;
}

bool vrxUtility::ContainsWhiteSpace(const char* text) {
    if (text == nullptr) return false;
    return std::strpbrk(text, " \t\r\n") != nullptr;
}

namespace {

// Each byte's value as a hexadecimal digit, 0xFF for a byte that is none.
struct HexTable {
    std::uint8_t value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c) {
            value[c] = 0xFF;
            if (c >= '0' && c <= '9') value[c] = static_cast<std::uint8_t>(c - '0');
            if (c >= 'A' && c <= 'F') value[c] = static_cast<std::uint8_t>(c - 'A' + 10);
            if (c >= 'a' && c <= 'f') value[c] = static_cast<std::uint8_t>(c - 'a' + 10);
        }
    }
};
constexpr HexTable kHexDigits;

inline unsigned HexDigit(char c) {
    return kHexDigits.value[static_cast<unsigned char>(c)];
}

// The high bit of each of the eight bytes of word that is "%", and of no other.
inline std::uint64_t PercentBytes(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kLow7 = kOnes * 0x7F;
    const std::uint64_t other = word ^ (kOnes * '%');
    // Only a zero byte stays below 0x80 when 0x7F is added to its low seven bits; no sum
    // carries into the next byte.
    return ~(((other & kLow7) + kLow7) | other) & (kOnes * 0x80);
}

// The number of characters from at to the first "%" before end, or to end. Looks sixteen
// characters at a time, and reads nothing outside text..end: the last block of a text of at
// least sixteen is read whole from its end, its characters before at passed over (they may
// have been written over already).
inline std::size_t PlainLength(const char* text, const char* at, const char* end) {
    const char* p = at;
#if defined(__SSE2__)
    const __m128i percent = _mm_set1_epi8('%');
    for (; end - p >= 16; p += 16) {
        const auto found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), percent)));
        if (found != 0) return static_cast<std::size_t>(p - at) + static_cast<std::size_t>(__builtin_ctz(found));
    }
    if (p == end) return static_cast<std::size_t>(end - at);
    if (end - text >= 16) {
        const char* last = end - 16;
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(
                               _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last)), percent))) >>
                           (p - last);
        if (found == 0) return static_cast<std::size_t>(end - at);
        return static_cast<std::size_t>(p - at) + static_cast<std::size_t>(__builtin_ctz(found));
    }
#endif
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t found = PercentBytes(word);
        if (found != 0) return static_cast<std::size_t>(p - at) + static_cast<std::size_t>(__builtin_ctzll(found) / 8);
    }
    while (p < end && *p != '%') ++p;
    return static_cast<std::size_t>(p - at);
}

template <typename Piece>
inline Piece LoadPiece(const char* at) {
    Piece piece;
    std::memcpy(&piece, at, sizeof piece);
    return piece;
}

template <typename Piece>
inline void StorePiece(char* at, Piece piece) {
    std::memcpy(at, &piece, sizeof piece);
}

// Moves length characters from in down to out (out not after in) in whole words, with no call
// for the short stretches between escapes: one up to sixteen long is read whole, as its first
// and last word, before either is written; a longer one goes word by word, each read before it
// is written, its last word read first: a word written may cover that last word's source,
// never the next word's.
inline void MoveDown(char* out, const char* in, std::size_t length) {
    if (length >= 16) {
        if (length >= 128) {
            std::memmove(out, in, length);
            return;
        }
        const auto last = LoadPiece<std::uint64_t>(in + length - 8);
        for (std::size_t at = 0; at < length - 8; at += 8) StorePiece(out + at, LoadPiece<std::uint64_t>(in + at));
        StorePiece(out + length - 8, last);
    } else {
        vrxUtility::MoveShort(out, in, length);
    }
}

// Decodes in place the length characters at text (followed by its NUL) and gives the decoded
// text's end; with `keepNul`, "%00" stays as written. A page's path, query or referrer holds
// an escape every few characters: from the first "%" on, each escape is decoded and the plain
// stretch after it moved down whole.
template <bool keepNul>
char* DecodeEscapes(char* text, std::size_t length) {
    const char* const end = text + length;
    const char* in = text + PlainLength(text, text, end);
    char* out = text + (in - text);
    while (in < end) {
        // At a "%": the NUL after the text ends a cut escape.
        const unsigned hi = HexDigit(in[1]);
        const unsigned lo = hi < 16 ? HexDigit(in[2]) : 0xFF;
        const unsigned byte = (hi << 4) | lo;
        if ((hi | lo) < 16 && !(keepNul && byte == 0)) {
            *out++ = static_cast<char>(byte);
            in += 3;
        } else {
            *out++ = *in++;
        }
        const std::size_t plain = PlainLength(text, in, end);
        MoveDown(out, in, plain);
        in += plain;
        out += plain;
    }
    *out = '\0';
    return out;
}

}  // namespace

void vrxUtility::UrlDecodeInPlace(char* text) {
    if (text == nullptr) return;
    DecodeEscapes<false>(text, std::strlen(text));
}

std::size_t vrxUtility::UrlDecodeKeepingNul(char* text) {
    if (text == nullptr) return 0;
    return UrlDecodeKeepingNul(text, std::strlen(text));
}

std::size_t vrxUtility::UrlDecodeKeepingNul(char* text, std::size_t length) {
    if (text == nullptr) return 0;
    return static_cast<std::size_t>(DecodeEscapes<true>(text, length) - text);
}

bool vrxUtility::GetSystemFileTime(vrxFileTime* ft) {
    if (ft == nullptr) return false;
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    if (ms < 0) return false;
    // Millisecond resolution, in 100-nanosecond units since 1601.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(ms) + kEpochDifferenceSeconds * 1000ull) * 10000ull;
    ft->low = static_cast<std::uint32_t>(ticks & 0xFFFFFFFFull);
    ft->high = static_cast<std::uint32_t>(ticks >> 32);
    return true;
}

bool vrxUtility::IsPathSeparator(char ch) {
    return ch == '/' || ch == '\\';
}

bool vrxUtility::EndsWithSeparator(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    return IsPathSeparator(text[std::strlen(text) - 1]);
}

bool vrxUtility::StartsWithSeparator(const char* text) {
    return text != nullptr && IsPathSeparator(*text);
}

bool vrxUtility::HasExtension(const char* path, const char* extension) {
    if (path == nullptr || extension == nullptr) return false;
    const std::size_t pl = std::strlen(path);
    const std::size_t el = std::strlen(extension);
    if (el == 0 || el >= pl) return false;
    const char* tail = path + (pl - el);
    for (std::size_t i = 0; i < el; ++i)
        if (Lower(tail[i]) != Lower(extension[i])) return false;
    return extension[0] == '.' || tail[-1] == '.';
}

const char* vrxUtility::GetLastPathComponent(const char* path) {
    if (path == nullptr) return path;
    const std::size_t n = std::strlen(path);
    if (n <= 1) return path;
    for (std::size_t i = n - 1; i > 0; --i) {
        if (IsPathSeparator(path[i - 1])) return path + i;
    }
    return path;
}

std::string vrxUtility::ExpandRootPath(const std::string& text) {
    static constexpr char kMacro[] = "%qz_root%";
    static constexpr std::size_t kMacroLength = sizeof(kMacro) - 1;
    vrxEnv::Instance();
    // A "\" in a configured directory is a separator here, so both spellings work.
    auto slashes = [](std::string s) {
        for (char& c : s)
            if (c == '\\') c = '/';
        return s;
    };
    bool macro = text.size() >= kMacroLength;
    for (std::size_t i = 0; macro && i < kMacroLength; ++i)
        if (Lower(text[i]) != kMacro[i]) macro = false;
    if (!macro) return slashes(text);
    std::string result = vrxEnv::GetRoot();
    if (!EndsWithSeparator(result.c_str())) result.push_back('/');
    std::size_t rest = kMacroLength;
    if (rest < text.size() && IsPathSeparator(text[rest])) ++rest;
    result.append(text, rest, std::string::npos);
    return slashes(result);
}
