#pragma once
// A temporary installation root with a given "krv.cfg" for a whole test process, for suites
// whose settings load once per process: register it with
//   const auto* const g_root = ::testing::AddGlobalTestEnvironment(new krvtest::ConfiguredRoot(cfg));
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "TempDir.h"

namespace krvtest {

class ConfiguredRoot : public ::testing::Environment {
public:
    // `debugLevel`, when given, becomes QZ_DEBUG_LEVEL.
    explicit ConfiguredRoot(std::string config, const char* debugLevel = nullptr);
    void SetUp() override;
    void TearDown() override;

    // The root set up last, and its audit file.
    static std::string RootPath();
    static std::string AuditPath();
    // How often `text` stands in that audit file.
    static std::size_t AuditOccurrences(const std::string& text);
    // The sum of the counts of one id ("0" the logged hits, "1000000" those not logged) over
    // every hit-count file in the root's log folder.
    static long HitCount(const std::string& id);

private:
    std::string config_;
    const char* debugLevel_;
    std::unique_ptr<TempDir> root_;
    // Written in SetUp, before any test runs.
    static inline std::string s_rootPath;
    static inline std::string s_auditPath;
};

}  // namespace krvtest
