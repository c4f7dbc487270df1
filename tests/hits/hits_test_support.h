#pragma once
// Shared fixture of the hit-processing suites: a temporary installation root whose "krv.cfg" a
// test rewrites between table rows, with every settings class, the debug log and the log
// elements made to load it afresh; the audit file is where reports are read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "TempDir.h"
#include "qzAuditSettings.h"
#include "vrxCookieSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxLogElementMap.h"
#include "vrxLogServerSettings.h"
#include "vrxServiceModelSettings.h"

namespace krvtest {

// Log elements as a site would configure them: "KRV_URI" is "uri", and so on.
inline const char* const kElementSections =
    "[logserver]\nlogelementcount = 5\n"
    "[logelementmap0]\nlogelement = KRV_URI\nparameter = uri\nrequired = true\n"
    "[logelementmap1]\nlogelement = KRV_QUERY\nparameter = query\n"
    "[logelementmap2]\nlogelement = KRV_REFERRER\nparameter = ref\nrequired = true\n"
    "[logelementmap3]\nlogelement = KRV_REDIRECT\nparameter = krvredirect\n"
    "[logelementmap4]\nlogelement = KRV_CFG\nparameter = cfg\n";

class HitsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new TempDir;
        ::setenv("QZ_ROOT", root_->Path().c_str(), 1);
        ::unsetenv("QZ_CFGFILE");
        ::unsetenv("QZ_DEBUG_LEVEL");
        ::mkdir((root_->Path() + "/log").c_str(), 0755);
        ::mkdir((root_->Path() + "/cfg").c_str(), 0755);
    }

    static void TearDownTestSuite() {
        ResetAll();
        delete root_;
        root_ = nullptr;
    }

    void SetUp() override { Configure(""); }

    // Writes the configuration (the debug level first, then the sections given) and makes the
    // next use of any setting, the debug log or the log elements load it afresh.
    void Configure(const std::string& sections, int debugLevel = 1) {
        WriteFile(root_->Path() + "/cfg/krv.cfg",
                  "[auditlog]\ndebuglevel = " + std::to_string(debugLevel) + "\n" + sections + "\n");
        ResetAll();
        auditMark_ = ReadFile(AuditPath()).size();
    }

    // What reached the audit file since the last Configure or NewAudit.
    std::string NewAudit() {
        const std::string all = ReadFile(AuditPath());
        const std::string added = all.size() > auditMark_ ? all.substr(auditMark_) : std::string();
        auditMark_ = all.size();
        return added;
    }

    static std::string AuditPath() { return root_->Path() + "/log/krv.audit"; }
    static const std::string& Root() { return root_->Path(); }

private:
    static void ResetAll() {
        vrxLogElementMap::ResetForTesting();
        vrxCookieSettings::ResetForTesting();
        vrxServiceModelSettings::ResetForTesting();
        vrxLogServerSettings::ResetForTesting();
        vrxDebugLog::ResetForTesting();
        qzAuditSettings::ResetForTesting();
        vrxEnv::ResetForTesting();
    }

    static inline TempDir* root_ = nullptr;
    std::size_t auditMark_ = 0;
};

}  // namespace krvtest
