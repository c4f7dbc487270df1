#pragma once
// The strings that cross a component interface: UTF-16 text behind a 32-bit byte count, with
// a terminating zero after the text. The pointer points at the text, so a BSTR reads as a
// plain UTF-16 string; the count lets it hold zeros. Whoever receives one frees it with
// BstrFree. Allocation is plain malloc, so client and server may free each other's strings.
#include <cstddef>
#include <cstdint>

namespace platform {

using BSTR = char16_t*;

// A copy of length characters of text (zeros when text is null); null when memory runs out.
BSTR BstrAllocLen(const char16_t* text, std::uint32_t length);
// A copy of a zero-terminated text; null for a null text or when memory runs out.
BSTR BstrAlloc(const char16_t* text);
// The text of UTF-8 bytes, the system's character set; null for a null text, for bytes that
// are not UTF-8, or when memory runs out.
BSTR BstrFromUtf8(const char* text);
// Frees a string of the functions above; null is ignored.
void BstrFree(BSTR text);
// Characters in the string, from its count; 0 for null.
std::uint32_t BstrLen(const BSTR text);

}  // namespace platform
