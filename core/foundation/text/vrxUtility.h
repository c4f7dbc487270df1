#pragma once
// Small text and path helpers used on the request path and by the settings loaders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The current UTC time as a count of 100-nanosecond intervals since 1601-01-01,
// split into its low and high 32-bit halves (the visitor ID prints both halves).
struct vrxFileTime {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};

class vrxUtility {
public:
    // True when text ends with tail (case counts). A negative length means the C length.
    // Throws whException 1010 when the tail is empty.
    static bool TailMatch(const char* tail, const char* text, std::int32_t tailLength = -1,
                          std::int32_t textLength = -1);

    // Index of the first non-blank (space/tab) character at or after start.
    static std::int32_t SkipBlanks(const char* text, std::int32_t start);
    // Index just after the last non-blank before end, looking back at most count characters.
    static std::int32_t TrimBlanksBack(const char* text, std::int32_t end, std::int32_t count);
    // Replaces every blank by ch, in place.
    static void ReplaceBlanks(char* text, char ch);
    static bool HasNonBlank(const char* text);
    // As HasNonBlank, but "%20" and "%09" count as blanks.
    static bool HasNonBlankDecoded(const char* text);
    // True when the text holds a space, tab, CR or LF.
    static bool ContainsWhiteSpace(const char* text);
    // Decodes %XX escapes in place ("+" stays as it is).
    static void UrlDecodeInPlace(char* text);
    // The same, but "%00" stays as written: a decoded NUL would silently end the C text, where
    // other control bytes go on as themselves. Gives the decoded length.
    static std::size_t UrlDecodeKeepingNul(char* text);
    // The same over a text whose length is known, with its NUL after it and none within.
    static std::size_t UrlDecodeKeepingNul(char* text, std::size_t length);

    // Fills ft with the current UTC time; gives false when the clock cannot be read.
    static bool GetSystemFileTime(vrxFileTime* ft);

    static bool IsPathSeparator(char ch);
    static bool EndsWithSeparator(const char* text);
    static bool StartsWithSeparator(const char* text);
    // True when path ends with extension (any case) and a "." precedes it or starts it.
    static bool HasExtension(const char* path, const char* extension);
    // Pointer into path at its last component; a separator at the very end belongs to it.
    static const char* GetLastPathComponent(const char* path);

    // The text with a leading "%qz_root%" (any case) replaced by the installation root,
    // with exactly one separator between. Loads the configuration singleton on first use
    // and passes its exceptions on (1011, 1012).
    static std::string ExpandRootPath(const std::string& text);

    // Copies length bytes, at most sixteen, from in to out without a call: the first and the
    // last word that cover them are both read before either is written, so out may also lie
    // below in within one text. Reads and writes those bytes only.
    static void MoveShort(char* out, const char* in, std::size_t length) {
        if (length >= 8) {
            MoveEnds<std::uint64_t>(out, in, length);
        } else if (length >= 4) {
            MoveEnds<std::uint32_t>(out, in, length);
        } else if (length >= 2) {
            MoveEnds<std::uint16_t>(out, in, length);
        } else if (length == 1) {
            *out = *in;
        }
    }

private:
    template <typename Word>
    static void MoveEnds(char* out, const char* in, std::size_t length) {
        Word first;
        Word last;
        std::memcpy(&first, in, sizeof first);
        std::memcpy(&last, in + length - sizeof last, sizeof last);
        std::memcpy(out, &first, sizeof first);
        std::memcpy(out + length - sizeof last, &last, sizeof last);
    }
};
