#pragma once
// Shared by the fuzz targets: a failed check aborts with what differed, so that libFuzzer keeps
// the input as a finding and the log says why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(condition, what)                                            \
    do {                                                                       \
        if (!(condition)) krvfuzz::Fail(__FILE__, __LINE__, #condition, what); \
    } while (0)

namespace krvfuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* condition, const std::string& what) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, condition, what.c_str());
    std::abort();
}

// Bytes as a C string literal body, for the messages above.
inline std::string Shown(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return "\"" + out + "\"";
}

// The text as a reader of C strings sees it: up to its first NUL.
inline std::string UpToNul(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

inline std::string UpToNul(const std::uint8_t* data, std::size_t size) {
    return UpToNul(std::string(reinterpret_cast<const char*>(data), size));
}

inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string Lower(std::string text) {
    for (char& c : text) c = LowerAscii(c);
    return text;
}

}  // namespace krvfuzz
