// The KRV ID checks: any text, then the same text made into an ID by giving it its check code,
// in both cases. A text given its own code must then pass, and the case-insensitive check must
// give the same answer for the text in either case.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "vrxKRVIdFormat.h"
#include "vrxKRVIdValidator.h"

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool Alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Rejections are reported to the audit file of a root of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    krvfuzz::MakeRoot("[auditlog]\ntype = krv\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = krvfuzz::UpToNul(data, size);

    const int lower = CheckKRVIdFormat(text.c_str());
    const int upper = CheckUpperCaseKRVIdFormat(text.c_str());
    const int old = CheckOldKRVIdFormat(text.c_str());
    FUZZ_CHECK(lower >= KRVID_VALID && lower <= KRVID_TAMPERED, "result in range");
    FUZZ_CHECK(CheckKRVIdFormat(Upper(text).c_str()) == lower, "any case: " + krvfuzz::Shown(text));
    FUZZ_CHECK(CheckKRVIdFormat(krvfuzz::Lower(text).c_str()) == lower, "any case: " + krvfuzz::Shown(text));
    if (lower == KRVID_VALID) FUZZ_CHECK(text.size() == KRVID_LENGTH, "valid IDs have the length");
    if (upper == KRVID_VALID) FUZZ_CHECK(text.size() == KRVID_LENGTH && text.compare(0, 3, "KRV") == 0, "upper shape");
    if (old == KRVID_VALID) {
        std::string key;
        FUZZ_CHECK(GetOldKRVIdKey(text.c_str(), key) && key == text, "old key");
    }

    // The text's first 22 characters as the base of a generated ID.
    std::string base = text.substr(0, 22);
    base.resize(22, '0');
    bool plain = true;
    for (char c : base) plain = plain && Alnum(c);
    char code[KRVID_CHECK_CODE_SIZE];
    std::string id = krvfuzz::Lower("krv" + base + "_");
    MakeKRVIdCheckCode(id.c_str(), code, sizeof code);
    id += code;
    FUZZ_CHECK(id.size() == KRVID_LENGTH, "built ID length");
    FUZZ_CHECK((CheckKRVIdFormat(id.c_str()) == KRVID_VALID) == plain, "own code passes: " + krvfuzz::Shown(id));
    FUZZ_CHECK(CheckKRVIdFormat(Upper(id).c_str()) == CheckKRVIdFormat(id.c_str()), "upper-cased ID");
    std::string upperId = Upper("krv" + base + "_");
    MakeUpperCaseKRVIdCheckCode(upperId.c_str(), code, sizeof code);
    upperId += code;
    FUZZ_CHECK((CheckUpperCaseKRVIdFormat(upperId.c_str()) == KRVID_VALID) == plain, "upper own code passes");
    if (plain) {
        // One changed base character is caught unless it changes only case.
        std::string tampered = id;
        tampered[3 + (static_cast<unsigned char>(text.empty() ? 0 : text[0]) % 22)] ^= 0x01;
        const int r = CheckKRVIdFormat(tampered.c_str());
        FUZZ_CHECK(r != KRVID_VALID || krvfuzz::Lower(tampered) != id, "one flipped bit");
    }

    // Short code buffers are cut, never overrun.
    for (std::size_t n = 0; n <= KRVID_CHECK_CODE_SIZE; ++n) {
        char small[KRVID_CHECK_CODE_SIZE] = {'x', 'x', 'x', 'x', 'x'};
        MakeKRVIdCheckCode(text.c_str(), small, n);
        if (n > 0) FUZZ_CHECK(std::strlen(small) == n - 1, "cut code");
    }
    return 0;
}
