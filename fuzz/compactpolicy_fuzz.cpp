// The compact-policy codec both ways: any identifier and any policy text. What converts must
// convert back: identifier -> policy -> identifier -> the same policy.
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "vrxCompactPolicyCodec.h"

// Rejections are reported to the audit file of a root of its own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    krvfuzz::MakeRoot("[auditlog]\ntype = krv\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = krvfuzz::UpToNul(data, size);

    // The text as an identifier.
    std::string policy;
    const bool valid = vrxCompactPolicyCodec::ValidateIdentifier(text.c_str());
    FUZZ_CHECK(vrxCompactPolicyCodec::IdentifierToCompactPolicy(text.c_str(), policy) == valid,
               "validation and conversion agree: " + krvfuzz::Shown(text));
    // An identifier with no flag set gives an empty policy, which the encoder refuses as nothing to do.
    if (valid && !policy.empty()) {
        std::string identifier;
        FUZZ_CHECK(vrxCompactPolicyCodec::CompactPolicyToIdentifier(policy.c_str(), identifier),
                   "policy of an identifier converts back: " + krvfuzz::Shown(policy));
        std::string again;
        FUZZ_CHECK(vrxCompactPolicyCodec::IdentifierToCompactPolicy(identifier.c_str(), again) && again == policy,
                   "round trip " + krvfuzz::Shown(text) + " -> " + krvfuzz::Shown(policy) + " -> " +
                       krvfuzz::Shown(identifier) + " -> " + krvfuzz::Shown(again));
    }

    // The text as a policy.
    std::string identifier;
    if (vrxCompactPolicyCodec::CompactPolicyToIdentifier(text.c_str(), identifier)) {
        std::string back;
        FUZZ_CHECK(vrxCompactPolicyCodec::IdentifierToCompactPolicy(identifier.c_str(), back),
                   "identifier of a policy converts: " + krvfuzz::Shown(identifier));
        std::string identifier2;
        FUZZ_CHECK(
            vrxCompactPolicyCodec::CompactPolicyToIdentifier(back.c_str(), identifier2) && identifier2 == identifier,
            "round trip " + krvfuzz::Shown(text) + " -> " + krvfuzz::Shown(identifier) + " -> " + krvfuzz::Shown(back) +
                " -> " + krvfuzz::Shown(identifier2));
    }
    return 0;
}
