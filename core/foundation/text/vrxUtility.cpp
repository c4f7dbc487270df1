#include "vrxUtility.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "vrxEnv.h"
#include "whException.h"

namespace {

const vrxMessageText kInvalidUsage{1010, "Invalid usage: %s"};

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochDifferenceSeconds = 11644473600ull;

}  // namespace

bool vrxUtility::TailMatch(const char* tail, const char* text, std::int32_t tailLength, std::int32_t textLength) {
    if (tail == nullptr || text == nullptr) return false;
    std::size_t tl = tailLength < 0 ? std::strlen(tail) : static_cast<std::size_t>(tailLength);
    if (tl == 0)
        throw whException(
            "vrxUtility", "TailMatch", "./src/vrxutility", __LINE__,
            vrxFormattedMessage(kInvalidUsage, "The tail to be matched must not be a zero length string."));
    std::size_t xl = textLength < 0 ? std::strlen(text) : static_cast<std::size_t>(textLength);
    if (tl > xl) return false;
    const char* a = tail + tl;
    const char* b = text + xl;
    while (a != tail) {
        if (*--a != *--b) return false;
    }
    return true;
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

// The high bit of each of the eight bytes of word that is "%", and of no other.
inline std::uint64_t PercentBytes(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kLow7 = kOnes * 0x7F;
    const std::uint64_t other = word ^ (kOnes * '%');
    // Only a zero byte stays below 0x80 when 0x7F is added to its low seven bits; no sum
    // carries into the next byte.
    return ~(((other & kLow7) + kLow7) | other) & (kOnes * 0x80);
}

// Decodes in place the length characters at text (followed by its NUL) and gives the decoded
// text's end; with `keepNul`, "%00" stays as written. The stretches without "%" are passed
// eight characters at a time: a page's path or referrer is mostly such stretches.
char* DecodeEscapes(char* text, std::size_t length, bool keepNul) {
    const char* in = text;
    const char* const end = text + length;
    char* out = text;
    while (in < end) {
        if (end - in >= 8) {
            std::uint64_t word;
            std::memcpy(&word, in, sizeof word);
            const std::uint64_t percents = PercentBytes(word);
            const auto plain = static_cast<std::size_t>(percents == 0 ? 8 : __builtin_ctzll(percents) / 8);
            // The word's bytes after a "%" land where the output goes on, never on a character
            // still to be read, once the escapes have put eight characters between the two.
            if (out != in) {
                if (plain == 8 || in - out >= 8) {
                    std::memcpy(out, &word, sizeof word);
                } else {
                    std::memmove(out, in, plain);
                }
            }
            in += plain;
            out += plain;
            if (plain == 8) continue;
        } else if (*in != '%') {
            *out++ = *in++;
            continue;
        }
        // At a "%": the NUL after the text ends a cut escape.
        const int hi = HexValue(in[1]);
        const int lo = hi >= 0 ? HexValue(in[2]) : -1;
        if (hi >= 0 && lo >= 0 && !(keepNul && (hi | lo) == 0)) {
            *out++ = static_cast<char>((hi << 4) | lo);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return out;
}

}  // namespace

void vrxUtility::UrlDecodeInPlace(char* text) {
    if (text == nullptr) return;
    DecodeEscapes(text, std::strlen(text), false);
}

std::size_t vrxUtility::UrlDecodeKeepingNul(char* text) {
    if (text == nullptr) return 0;
    return UrlDecodeKeepingNul(text, std::strlen(text));
}

std::size_t vrxUtility::UrlDecodeKeepingNul(char* text, std::size_t length) {
    if (text == nullptr) return 0;
    return static_cast<std::size_t>(DecodeEscapes(text, length, true) - text);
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
