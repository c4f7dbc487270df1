// The KRV ID text format and its check codes. Pure functions over texts:
// nothing here reads the configuration or reports, so the ID generators can
// link this file alone.
//
// Current format, 30 characters: "krv" (any case), 22 ASCII letters or digits,
// "_", and a 4-character check code (digit, letter, digit, letter) computed
// from positions 0-24. Old format, 14 characters: "KRV", 6 decimal digits,
// "_", and a check code (digit, upper-case letter, digit, upper-case letter)
// computed from positions 0-8.
#pragma once

#include <cstddef>

// Result codes shared by the three format checks; the first failing test decides.
enum vrxKRVIdResult {
    KRVID_VALID = 0,
    KRVID_INCORRECT_SIZE = 1,
    KRVID_BAD_PREFIX = 2,
    KRVID_BAD_BASE = 3,
    KRVID_BAD_SEPARATOR = 4,
    KRVID_TAMPERED = 5,
};

constexpr std::size_t KRVID_LENGTH = 30;
constexpr std::size_t KRVID_OLD_LENGTH = 14;
constexpr std::size_t KRVID_CHECK_CODE_SIZE = 5;  // four characters and a NUL

// 30.
int KRVIdLength();

// Case-insensitive check of the current format.
int CheckKRVIdFormat(const char* id);
// Exact check of the current format: "KRV" and an upper-case check code.
int CheckUpperCaseKRVIdFormat(const char* id);
// Check of the old 14-character format.
int CheckOldKRVIdFormat(const char* id);

// Write the four check characters and a NUL into out. At most size - 1
// characters are written (the callers pass 5); size 0 writes nothing.
// Positions past the end of a shorter text count as absent.
void MakeKRVIdCheckCode(const char* id, char* out,
                        std::size_t size);  // over positions 0-24, lower-cased; lower-case letters
void MakeUpperCaseKRVIdCheckCode(const char* id, char* out,
                                 std::size_t size);  // over positions 0-24 unchanged; upper-case letters
void MakeOldKRVIdCheckCode(const char* id, char* out,
                           std::size_t size);  // over positions 0-8 unchanged; upper-case letters

// The one arithmetic behind all three rules (and the generators): mixes the
// character codes of the first count characters of text (stopping early at a
// NUL; with lowerFirst each A-Z is lowered before mixing) into digit, letter,
// digit, letter, the letters in upper case when upperLetters is set.
void KRVIdCheckCodeOf(const char* text, std::size_t count, bool lowerFirst, bool upperLetters, char* out,
                      std::size_t size);
