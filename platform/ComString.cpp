#include "ComString.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

// The count is in bytes, as a 32-bit number: at most this many characters.
constexpr std::uint32_t kMaxLength = 0x7FFFFFFEu;

std::uint32_t* Header(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(text) - 1;
}

// Decodes one UTF-8 sequence at text[pos]; false for anything that is not well-formed
// (stray or missing continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
bool DecodeUtf8(const unsigned char* text, std::size_t& pos, char32_t& code) {
    const unsigned char lead = text[pos];
    std::size_t extra = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, code = lead & 0x07, min = 0x10000;
    } else {
        return false;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const unsigned char next = text[pos + i];  // a NUL stops here: it is no continuation byte
        if ((next & 0xC0) != 0x80) return false;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    pos += extra + 1;
    return true;
}

}  // namespace

BSTR BstrAllocLen(const char16_t* text, std::uint32_t length) {
    if (length > kMaxLength) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(char16_t);
    auto* block = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(char16_t)));
    if (block == nullptr) return nullptr;
    block[0] = static_cast<std::uint32_t>(bytes);
    auto* out = reinterpret_cast<BSTR>(block + 1);
    if (text != nullptr) {
        std::memcpy(out, text, bytes);
    } else {
        std::memset(out, 0, bytes);
    }
    out[length] = u'\0';
    return out;
}

BSTR BstrAlloc(const char16_t* text) {
    if (text == nullptr) return nullptr;
    const std::size_t length = std::char_traits<char16_t>::length(text);
    if (length > kMaxLength) return nullptr;
    return BstrAllocLen(text, static_cast<std::uint32_t>(length));
}

BSTR BstrFromUtf8(const char* text) {
    if (text == nullptr) return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // First the length in UTF-16 units, then the text, so that one allocation holds it.
    std::size_t units = 0;
    for (std::size_t pos = 0; bytes[pos] != 0;) {
        char32_t code = 0;
        if (!DecodeUtf8(bytes, pos, code)) return nullptr;
        units += code >= 0x10000 ? 2 : 1;
        if (units > kMaxLength) return nullptr;
    }
    BSTR out = BstrAllocLen(nullptr, static_cast<std::uint32_t>(units));
    if (out == nullptr) return nullptr;
    std::size_t at = 0;
    for (std::size_t pos = 0; bytes[pos] != 0;) {
        char32_t code = 0;
        DecodeUtf8(bytes, pos, code);
        if (code >= 0x10000) {
            code -= 0x10000;
            out[at++] = static_cast<char16_t>(0xD800 + (code >> 10));
            out[at++] = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out[at++] = static_cast<char16_t>(code);
        }
    }
    return out;
}

void BstrFree(BSTR text) {
    if (text != nullptr) std::free(Header(text));
}

std::uint32_t BstrLen(const BSTR text) {
    return text == nullptr ? 0 : *Header(text) / sizeof(char16_t);
}

}  // namespace platform
