// The converter's encoder and token list: identifiers of known policies, separators and
// order, unknown tokens, and the round trip through the decoder for every token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrxCompactPolicyCodec.h"

namespace {

// A policy string and the 25-digit identifier it must encode to.
struct EncodeCase {
    const char* name;
    const char* policy;
    const char* identifier;
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, GivesIdentifier) {
    // Preset so the check shows that the identifier is replaced, not appended to.
    std::string id = "old";
    ASSERT_TRUE(vrxCompactPolicyCodec::CompactPolicyToIdentifier(GetParam().policy, id)) << GetParam().policy;
    EXPECT_EQ(id, GetParam().identifier);
}

// ADM is bit 0, and UNRo is bit 99, the top bit of the leading 8. OUR gives an 8 at digit 15 from
// the right, which is bit 63, and IDC is bit 32. Token order, commas, CR, LF and repeated
// separators do not change the result. A duplicate sets its bit once, and lower-case noi counts as
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Table, Encode,
    ::testing::Values(
        EncodeCase{"Adm", "ADM", "0000000000000000000000001"}, EncodeCase{"UnrO", "UNRo", "8000000000000000000000000"},
        EncodeCase{"Our", "OUR", "0000000008000000000000000"}, EncodeCase{"Idc", "IDC", "0000000000000000100000000"},
        EncodeCase{"EightTokens", "NOI DSP COR NID CUR OUR IND UNI", "0800000008003000201006000"},
        EncodeCase{"OtherOrderWithCommas", "UNI,IND,OUR,CUR,NID,COR,DSP,NOI", "0800000008003000201006000"},
        EncodeCase{"MixedSeparators", "NOI\nDSP\r\nCOR  NID,,CUR , OUR IND UNI", "0800000008003000201006000"},
        EncodeCase{"Duplicate", "ADM ADM", "0000000000000000000000001"},
        EncodeCase{"UnknownSkipped", "ADM noi XYZ", "0000000000000000000000001"}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(EncodeFails, WithoutKnownTokensAndLeavesIdentifier) {
    // The failing inputs are null, empty, lower case only, an unknown token plus a fragment,
    // separators only, and a tab-joined pair. A tab does not split tokens here; otherwise ADM
    // alone would have made the call succeed.
    for (const char* policy : {static_cast<const char*>(nullptr), "", "noi", "XYZ DM", ", \n\r", "ADM\tDSP"}) {
        std::string id = "untouched";
        EXPECT_FALSE(vrxCompactPolicyCodec::CompactPolicyToIdentifier(policy, id)) << (policy ? policy : "(null)");
        EXPECT_EQ(id, "untouched");
    }
}

TEST(TokenList, HundredNamesInTableOrder) {
    std::string list;
    vrxCompactPolicyCodec::GetTokenList(list);
    EXPECT_EQ(list.rfind("ADM ADMa ADMi ADMo ALL ", 0), 0u);
    // These 19 characters are four blanks plus UNR, UNRa, UNRi and UNRo, so the list has no
    // trailing blank.
    EXPECT_EQ(list.substr(list.size() - 19), " UNR UNRa UNRi UNRo");
    std::vector<std::string> names;
    std::size_t pos = 0;
    // The <= bound also collects an empty name after a trailing blank, which the count of 100
    // would catch.
    while (pos <= list.size()) {
        std::size_t end = list.find(' ', pos);
        if (end == std::string::npos) end = list.size();
        names.push_back(list.substr(pos, end - pos));
        pos = end + 1;
    }
    ASSERT_EQ(names.size(), 100u);
    const auto& table = vrxCompactPolicyCodec::GetTokenTable();
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], table[i]->GetName());

    // Appends to what the caller holds.
    std::string prefixed = "x:";
    vrxCompactPolicyCodec::GetTokenList(prefixed);
    EXPECT_EQ(prefixed, "x:" + list);
}

// Each token alone encodes to 25 digits and decodes back to its name. The whole list sets all 100
// bits, giving 25 f digits, and decodes to the same blank-separated list.
TEST(RoundTrip, EveryTokenAndTheWholeTable) {
    std::string all;
    vrxCompactPolicyCodec::GetTokenList(all);
    for (const vrxFlagName* entry : vrxCompactPolicyCodec::GetTokenTable()) {
        std::string id;
        ASSERT_TRUE(vrxCompactPolicyCodec::CompactPolicyToIdentifier(entry->GetName(), id));
        EXPECT_EQ(id.size(), 25u);
        std::string policy;
        ASSERT_TRUE(vrxCompactPolicyCodec::IdentifierToCompactPolicy(id.c_str(), policy));
        EXPECT_EQ(policy, entry->GetName());
    }
    std::string id;
    ASSERT_TRUE(vrxCompactPolicyCodec::CompactPolicyToIdentifier(all.c_str(), id));
    EXPECT_EQ(id, "f" + std::string(24, 'f'));
    std::string policy;
    ASSERT_TRUE(vrxCompactPolicyCodec::IdentifierToCompactPolicy(id.c_str(), policy));
    EXPECT_EQ(policy, all);
}

}  // namespace
