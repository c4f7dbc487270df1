// Compact-policy identifiers: validation, decoding, the token table and the
// bounded process-wide cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "vrxCompactPolicyCodec.h"

namespace {

// Reports go to the audit file under a temporary root for the whole process.
class AuditRoot : public ::testing::Environment {
public:
    // Writes a configuration with audit debug level 1 and a file under log/, then points QZ_ROOT
    // at the temporary root and removes QZ_CFGFILE and QZ_DEBUG_LEVEL so that this configuration
    // file alone sets the level.
    void SetUp() override {
        root_ = std::make_unique<krvtest::TempDir>();
        krvtest::WriteFile(*root_ / "cfg/krv.cfg", "[auditlog]\ndebuglevel = 1\n");
        krvtest::WriteFile(*root_ / "log/.keep", "");
        setenv("QZ_ROOT", root_->Path().c_str(), 1);
        unsetenv("QZ_CFGFILE");
        unsetenv("QZ_DEBUG_LEVEL");
    }
    // Reads the whole audit file on every call; it is static so that AuditAddedBy can use it
    // without an instance.
    static std::string Audit() { return krvtest::ReadFile(*root_ / "log/krv.audit"); }

private:
    static std::unique_ptr<krvtest::TempDir> root_;
};
// The root is owned by the process-wide environment, so it outlives every test.
std::unique_ptr<krvtest::TempDir> AuditRoot::root_;
::testing::Environment* const g_auditRoot = ::testing::AddGlobalTestEnvironment(new AuditRoot);

// The audit text that the statement adds.
template <class F>
std::string AuditAddedBy(F&& statement) {
    // The added text is the part past the earlier length, so this holds only while the audit file
    // grows and is never rewritten during the statement.
    const std::size_t before = AuditRoot::Audit().size();
    statement();
    return AuditRoot::Audit().substr(before);
}

struct DecodeCase {
    const char* identifier;
    const char* policy;
};

// Identifiers are hexadecimal, case-insensitive, with the last digit lowest: bit k selects table
// entry k. For example, "A" is 1010, which sets bits 1 and 3 (ADMa, ADMo), and "100000000" sets
// bit 32 (IDC). The top digit 8 of a 25-digit identifier is bit 24*4+3 = 99 (UNRo). Leading zeros
// change nothing, zero decodes to an empty policy, and none of these adds to the audit.
TEST(CompactPolicyCodec, DecodesIdentifiersToTokensInTableOrder) {
    const DecodeCase cases[] = {
        {"1", "ADM"},
        {"0000000000000000000000001", "ADM"},
        {"A", "ADMa ADMo"},
        {"a", "ADMa ADMo"},
        {"8000000000000000000000000", "UNRo"},
        {"0000000008000000000000000", "OUR"},
        {"100000000", "IDC"},
        {"0800000008003000201006000", "COR CUR DSP IND NID NOI OUR UNI"},
        {"0", ""},
        {"0000000000000000000000000", ""},
        {"fffffffff",
         "ADM ADMa ADMi ADMo ALL BUS CAO CNT COM CON CONa CONi CONo COR CUR DEL DELa DELi DELo DEM "
         "DEV DEVa DEVi DEVo DSP FIN GOV HEA HIS HISa HISi HISo IDC IND INT IVA"},
    };
    for (const DecodeCase& c : cases) {
        std::string policy;
        const std::string audit = AuditAddedBy([&] {
            EXPECT_TRUE(vrxCompactPolicyCodec::IdentifierToCompactPolicy(c.identifier, policy)) << c.identifier;
        });
        EXPECT_EQ(policy, c.policy) << c.identifier;
        EXPECT_EQ(audit, "") << c.identifier;
    }
    // Decoding appends to the text already in the output rather than replacing it.
    std::string appended = "CP:";
    EXPECT_TRUE(vrxCompactPolicyCodec::IdentifierToCompactPolicy("1", appended));
    EXPECT_EQ(appended, "CP:ADM");
}

// On failure the output keeps its earlier contents. Too long or illegal texts add a report ending
// with the identifier itself, while empty and null identifiers fail without a report.
TEST(CompactPolicyCodec, RejectsMalformedIdentifiersWithTheirReport) {
    struct Bad {
        const char* identifier;
        const char* report;  // empty: no report
    };
    // Twenty-six digits is one past the 25 that cover the table's 100 bits.
    const std::string twentySix(26, '0');
    const std::string twentySixBad(26, 'x');
    const Bad cases[] = {
        {twentySix.c_str(), "The Compact Policy identifier is invalid.  Too many characters: "},
        {twentySixBad.c_str(), "The Compact Policy identifier is invalid.  Too many characters: "},
        {"0x1", "The Compact Policy identifier is invalid.  Contains illegal characters: "},
        {" 1", "The Compact Policy identifier is invalid.  Contains illegal characters: "},
        {"", ""},
        {nullptr, ""},
    };
    for (const Bad& c : cases) {
        std::string policy = "untouched";
        const std::string audit =
            AuditAddedBy([&] { EXPECT_FALSE(vrxCompactPolicyCodec::IdentifierToCompactPolicy(c.identifier, policy)); });
        EXPECT_EQ(policy, "untouched");
        if (c.report[0] == '\0') {
            EXPECT_EQ(audit, "");
        } else {
            // A search rather than an equality check lets the added audit text hold more than the
            // one report line.
            EXPECT_NE(audit.find(std::string(c.report) + c.identifier + "\n"), std::string::npos) << audit;
        }
        // The length test comes first: a long text of bad characters reports only the length.
        if (c.identifier == twentySixBad.c_str()) {
            // The pointer comparison singles out this case because the array holds twentySixBad's
            // own buffer.
            EXPECT_EQ(audit.find("illegal"), std::string::npos);
        }
    }
}

// Entry k sits in group k/32 with mask 1<<(k%32). For example, k = 63 gives group 1 and mask 1<<31
// (OUR), and k = 99 gives group 3 and mask 1<<3.
TEST(CompactPolicyCodec, TokenTableHoldsTheHundredTokensByGroupAndBit) {
    const auto& table = vrxCompactPolicyCodec::GetTokenTable();
    ASSERT_EQ(table.size(), 100u);
    for (std::size_t k = 0; k < table.size(); ++k) {
        EXPECT_EQ(table[k]->GetGroup(), k / 32) << k;
        EXPECT_EQ(table[k]->GetMask(), 1u << (k % 32)) << k;
    }
    EXPECT_STREQ(table[0]->GetName(), "ADM");
    EXPECT_STREQ(table[31]->GetName(), "HISo");
    EXPECT_STREQ(table[32]->GetName(), "IDC");
    EXPECT_STREQ(table[63]->GetName(), "OUR");
    EXPECT_STREQ(table[95]->GetName(), "UNI");
    EXPECT_STREQ(table[99]->GetName(), "UNRo");

    // Names longer than seven characters are cut to their first seven.
    vrxFlagName longName(1, 2, "ABCDEFGHIJ");
    EXPECT_STREQ(longName.GetName(), "ABCDEFG");
}

// Keys match only as exact texts: "c1", "C1" and "0c1" are three separate entries. A miss leaves
// the output untouched, and caching a key again replaces its policy.
TEST(CompactPolicyCodec, CacheKeysAreExactTextsAndLaterInsertsReplace) {
    std::string policy = "untouched";
    EXPECT_FALSE(vrxCompactPolicyCodec::GetCachedPolicy("c1", policy));
    EXPECT_EQ(policy, "untouched");

    vrxCompactPolicyCodec::CachePolicy("c1", "ADM");
    vrxCompactPolicyCodec::CachePolicy("C1", "ADM");
    vrxCompactPolicyCodec::CachePolicy("0c1", "ADMa");
    ASSERT_TRUE(vrxCompactPolicyCodec::GetCachedPolicy("c1", policy));
    EXPECT_EQ(policy, "ADM");
    ASSERT_TRUE(vrxCompactPolicyCodec::GetCachedPolicy("0c1", policy));
    EXPECT_EQ(policy, "ADMa");

    vrxCompactPolicyCodec::CachePolicy("c1", "OUR");
    ASSERT_TRUE(vrxCompactPolicyCodec::GetCachedPolicy("c1", policy));
    EXPECT_EQ(policy, "OUR");
    ASSERT_TRUE(vrxCompactPolicyCodec::GetCachedPolicy("C1", policy));
    EXPECT_EQ(policy, "ADM");
}

// Identifiers come from clients: zero-padding gives endless distinct keys for
// one policy, and the cache must not grow with them.
TEST(CompactPolicyCodec, CacheStaysWithinItsLimitDroppingTheOldest) {
    // Each pass adds a leading zero, so every key is new but still decodes to ADM. Past 25
    // characters only the last 25 are decoded, because longer identifiers are rejected. That gives
    // limit+50 distinct inserts.
    const std::size_t limit = vrxCompactPolicyCodec::kCacheLimit;
    std::string key = "1";
    for (std::size_t i = 0; i < limit + 50; ++i) {
        std::string policy;
        if (!vrxCompactPolicyCodec::GetCachedPolicy(key, policy)) {
            const std::string digits = key.size() > 25 ? key.substr(key.size() - 25) : key;
            ASSERT_TRUE(vrxCompactPolicyCodec::IdentifierToCompactPolicy(digits.c_str(), policy));
            vrxCompactPolicyCodec::CachePolicy(key, policy);
        }
        key.insert(key.begin(), '0');
    }
    EXPECT_LE(vrxCompactPolicyCodec::CachedPolicyCount(), limit);

    std::string policy;
    EXPECT_FALSE(vrxCompactPolicyCodec::GetCachedPolicy("1", policy));  // among the oldest
    // The final key gained a zero after its last insert, so removing one zero gives the newest
    // cached key.
    key.erase(key.begin());                                             // the newest key
    ASSERT_TRUE(vrxCompactPolicyCodec::GetCachedPolicy(key, policy));
    EXPECT_EQ(policy, "ADM");
}

// Each thread starts at its own offset into the four identifiers, so misses, decodes and inserts
// of the same key interleave across threads.
TEST(CompactPolicyCodec, ThreadsDecodeAndCacheConcurrently) {
    const char* ids[] = {"1", "A", "0800000008003000201006000", "8000000000000000000000000"};
    const char* policies[] = {"ADM", "ADMa ADMo", "COR CUR DSP IND NID NOI OUR UNI", "UNRo"};
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const int k = (t + i) % 4;
                std::string policy;
                if (!vrxCompactPolicyCodec::GetCachedPolicy(ids[k], policy)) {
                    if (vrxCompactPolicyCodec::IdentifierToCompactPolicy(ids[k], policy)) {
                        vrxCompactPolicyCodec::CachePolicy(ids[k], policy);
                    }
                }
                // Each thread writes only its own counter. A miss whose decode failed would leave
                // the policy empty and count here.
                if (policy != policies[k]) ++mismatches[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
