/*
 * Computes and checks the four-character check codes of KRV IDs. KRVIdCheckCodeOf hashes the
 * covered leading characters into a digit-letter-digit-letter code. The Make functions choose how
 * many characters are covered, whether they are lowered first, and the letter case. The Check
 * functions test length, prefix, base characters and the "_" separator in that order, then
 * recompute the code and compare it with the four characters after the separator. Each returns the
 * first failure it finds.
 */
#include "vrxKRVIdFormat.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kCoveredLength = 25;    // positions 0-24 of a current ID
constexpr std::size_t kOldCoveredLength = 9;  // positions 0-8 of an old ID
constexpr std::size_t kSeparatorPos = 25;
constexpr std::size_t kOldSeparatorPos = 9;

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of id, looking no further than limit + 1 characters: enough to tell
// "exactly limit" from "anything else" without walking a long text.
std::size_t BoundedLength(const char* id, std::size_t limit) {
    // A text one character longer than limit stops the walk at limit + 1, so it differs from limit
    // and fails the size check.
    std::size_t n = 0;
    while (n <= limit && id[n] != '\0') ++n;
    return n;
}

// Shared tail of the two current-format checks, on a text already in the case
// that the check compares in.
int CheckCurrent(const char* id, const char* prefix, bool upper) {
    if (std::memcmp(id, prefix, 3) != 0) return KRVID_BAD_PREFIX;
    for (std::size_t i = 3; i < kCoveredLength; ++i) {
        if (!IsAsciiAlnum(id[i])) return KRVID_BAD_BASE;
    }
    if (id[kSeparatorPos] != '_') return KRVID_BAD_SEPARATOR;
    char code[KRVID_CHECK_CODE_SIZE];
    if (upper) {
        // The upper-case variant hashes the ID exactly as written. The other variant hashes a
        // lowered copy and yields lower-case letters, so its stored code must be lower case.
        MakeUpperCaseKRVIdCheckCode(id, code, sizeof code);
    } else {
        MakeKRVIdCheckCode(id, code, sizeof code);
    }
    if (std::memcmp(code, id + kSeparatorPos + 1, 4) != 0) return KRVID_TAMPERED;
    return KRVID_VALID;
}

}  // namespace

void KRVIdCheckCodeOf(const char* text, std::size_t count, bool lowerFirst, bool upperLetters, char* out,
                      std::size_t size) {
    if (out == nullptr || size == 0) return;
    // FNV-1a over the covered characters, then a finalising mix so that every
    // input bit reaches the low digits that the code is cut from.
    std::uint32_t h = 2166136261u;
    // Hashing stops at a NUL before count, so a short text still yields a code.
    for (std::size_t i = 0; text != nullptr && i < count && text[i] != '\0'; ++i) {
        const char c = lowerFirst ? LowerAscii(text[i]) : text[i];
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;

    const char letterBase = upperLetters ? 'A' : 'a';
    char code[4];
    // Digits and letters alternate, each taken from the remaining quotient of h. For example, h %
    // 10 == 7 gives '7' first, and h is then divided so the next remainder picks one of 26
    // letters.
    code[0] = static_cast<char>('0' + h % 10);
    h /= 10;
    code[1] = static_cast<char>(letterBase + h % 26);
    h /= 26;
    code[2] = static_cast<char>('0' + h % 10);
    h /= 10;
    code[3] = static_cast<char>(letterBase + h % 26);

    std::size_t n = 0;
    // The code is cut to size - 1 characters and always terminated: a size of 3 yields two
    // characters and a NUL.
    for (; n < 4 && n + 1 < size; ++n) out[n] = code[n];
    out[n] = '\0';
}

int KRVIdLength() {
    return static_cast<int>(KRVID_LENGTH);
}

void MakeKRVIdCheckCode(const char* id, char* out, std::size_t size) {
    KRVIdCheckCodeOf(id, kCoveredLength, true, false, out, size);
}

void MakeUpperCaseKRVIdCheckCode(const char* id, char* out, std::size_t size) {
    KRVIdCheckCodeOf(id, kCoveredLength, false, true, out, size);
}

void MakeOldKRVIdCheckCode(const char* id, char* out, std::size_t size) {
    KRVIdCheckCodeOf(id, kOldCoveredLength, false, true, out, size);
}

int CheckKRVIdFormat(const char* id) {
    if (id == nullptr || BoundedLength(id, KRVID_LENGTH) != KRVID_LENGTH) return KRVID_INCORRECT_SIZE;
    char lowered[KRVID_LENGTH + 1];
    // Lowering the whole ID makes the prefix, separator and code comparisons ignore case.
    for (std::size_t i = 0; i < KRVID_LENGTH; ++i) lowered[i] = LowerAscii(id[i]);
    lowered[KRVID_LENGTH] = '\0';
    return CheckCurrent(lowered, "krv", false);
}

int CheckUpperCaseKRVIdFormat(const char* id) {
    if (id == nullptr || BoundedLength(id, KRVID_LENGTH) != KRVID_LENGTH) return KRVID_INCORRECT_SIZE;
    return CheckCurrent(id, "KRV", true);
}

int CheckOldKRVIdFormat(const char* id) {
    if (id == nullptr || BoundedLength(id, KRVID_OLD_LENGTH) != KRVID_OLD_LENGTH) {
        return KRVID_INCORRECT_SIZE;
    }
    if (std::memcmp(id, "KRV", 3) != 0) return KRVID_BAD_PREFIX;
    // Old IDs hold only digits between "KRV" and the separator, not letters.
    for (std::size_t i = 3; i < kOldCoveredLength; ++i) {
        if (!IsDigit(id[i])) return KRVID_BAD_BASE;
    }
    if (id[kOldSeparatorPos] != '_') return KRVID_BAD_SEPARATOR;
    char code[KRVID_CHECK_CODE_SIZE];
    MakeOldKRVIdCheckCode(id, code, sizeof code);
    if (std::memcmp(code, id + kOldSeparatorPos + 1, 4) != 0) return KRVID_TAMPERED;
    return KRVID_VALID;
}
