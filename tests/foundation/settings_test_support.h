#pragma once
// Shared fixture of the settings tests: a temporary installation root with a real "krv.cfg", the
// audit file as the place where warnings and reports are read back, and helpers that reload the
// configuration between table rows, so that a whole table runs in one process.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Registry.h"
#include "SystemLog.h"
#include "TempDir.h"
#include "qzAuditSettings.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"

namespace krvtest {

// Values in force, as text, for the settings tables.
inline std::string Num(std::int64_t v) {
    return std::to_string(v);
}
inline std::string Flag(bool v) {
    return v ? "true" : "false";
}

// One row of a settings table.
struct SettingsRow {
    const char* body;        // lines of the section under test
    std::string (*value)();  // the value in force, as text
    const char* expect;      // expected value ("@" stands for the installation root)
    const char* warning;     // expected warning, or "" for none
};

class SettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new TempDir;
        ::setenv("QZ_ROOT", root_->Path().c_str(), 1);
        ::setenv("QZ_DEBUG_LEVEL", "2", 1);  // information reports reach the audit file too
        ::unsetenv("QZ_CFGFILE");
        ::mkdir((root_->Path() + "/log").c_str(), 0755);
        ::mkdir((root_->Path() + "/cfg").c_str(), 0755);
        // The system-log source registers itself in the registry store: keep that in the root.
        previousStore_ = platform::Registry::GetStorePath();
        platform::Registry::SetStorePath(root_->Path() + "/registry");
        vrxEnv::ResetForTesting();
        vrxDebugLog::ResetForTesting();
        qzAuditSettings::ResetForTesting();
        platform::SetSystemLogSink([](platform::SystemLogPriority, const std::string& text) {
            std::lock_guard<std::mutex> lock(systemLogLock_);
            systemLog_ += text + "\n";
        });
    }

    static void TearDownTestSuite() {
        platform::SetSystemLogSink(nullptr);
        platform::Registry::SetStorePath(previousStore_);
        vrxDebugLog::ResetForTesting();
        qzAuditSettings::ResetForTesting();
        vrxEnv::ResetForTesting();
        delete root_;
        root_ = nullptr;
    }

    static const std::string& Root() { return root_->Path(); }
    static std::string ConfigPath() { return Root() + "/cfg/krv.cfg"; }
    static std::string AuditPath() { return Root() + "/log/krv.audit"; }

    // Writes the configuration file (with an "auditlog" section that sends every report to the
    // audit file and the system log), makes the next lookup load it afresh and marks where the audit file stands.
    void Configure(const std::string& body) {
        WriteFile(ConfigPath(), "[auditlog]\ntype = both\nsystemdebuglevel = 2\n" + body + "\n");
        vrxEnv::ResetForTesting();
        auditMark_ = ReadFile(AuditPath()).size();
    }

    // Writes "[section]" with the given lines as the configuration and makes `Settings` load
    // it afresh at its next getter.
    template <class Settings>
    void LoadSection(const char* section, const std::string& body) {
        Configure("[" + std::string(section) + "]\n" + body);
        Settings::ResetForTesting();
    }

    // The load wrote the row's warning, or none when the row expects none.
    static void ExpectRowWarning(const SettingsRow& r, const std::vector<std::string>& warnings) {
        if (*r.warning == '\0') {
            EXPECT_TRUE(warnings.empty()) << r.body << ": " << (warnings.empty() ? "" : warnings[0]);
        } else {
            ASSERT_EQ(warnings.size(), 1u) << r.body;
            EXPECT_EQ(warnings[0], r.warning) << r.body;
        }
    }

    // The text with its "@" replaced by the installation root.
    static std::string Expand(const std::string& text) {
        std::string out = text;
        const std::size_t at = out.find('@');
        if (at != std::string::npos) out.replace(at, 1, Root());
        return out;
    }

    // Removes the configuration file (the next load fails) and marks the audit file.
    void Unconfigure() {
        std::remove(ConfigPath().c_str());
        vrxEnv::ResetForTesting();
        auditMark_ = ReadFile(AuditPath()).size();
    }

    // Texts of the audit entries written since the last Configure, in order.
    std::vector<std::string> NewEntries() const {
        const std::string all = ReadFile(AuditPath());
        std::vector<std::string> entries;
        if (all.size() <= auditMark_) return entries;
        std::istringstream in(all.substr(auditMark_));
        std::string line;
        bool open = false;
        while (std::getline(in, line)) {
            if (IsEntryStart(line)) {
                entries.emplace_back();
                open = true;
            } else if (open) {
                if (!entries.back().empty()) entries.back() += "\n";
                entries.back() += line;
            }
        }
        return entries;
    }

    // The new entries, without the information report that begins with the given text.
    std::vector<std::string> NewWarnings(const std::string& reportStart) const {
        std::vector<std::string> warnings;
        for (const std::string& e : NewEntries()) {
            if (reportStart.empty() || e.rfind(reportStart, 0) != 0) warnings.push_back(e);
        }
        return warnings;
    }

    // Everything that reached the system log since the suite began.
    static std::string SystemLogText() {
        std::lock_guard<std::mutex> lock(systemLogLock_);
        return systemLog_;
    }

private:
    // A line "Mmm-dd-yyyy hh:mm:ss: ####" opens an entry; its text follows on the next lines.
    static bool IsEntryStart(const std::string& line) {
        const std::string shape = "Aaa-00-0000 00:00:00: ####";
        if (line.size() != shape.size()) return false;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            const bool ok = shape[i] == 'A'   ? std::isupper(c) != 0
                            : shape[i] == 'a' ? std::islower(c) != 0
                            : shape[i] == '0' ? std::isdigit(c) != 0
                                              : line[i] == shape[i];
            if (!ok) return false;
        }
        return true;
    }

    static inline TempDir* root_ = nullptr;
    static inline std::string previousStore_;
    static inline std::mutex systemLogLock_;  // guards systemLog_: the sink may run on any thread
    static inline std::string systemLog_;
    std::size_t auditMark_ = 0;
};

}  // namespace krvtest
