/*
 * Builds one configured root per test process. SetUp writes the config under cfg, makes a log
 * folder, and points QZ_ROOT (and QZ_DEBUG_LEVEL when given) at the root. It records the root and
 * audit paths in statics, so tests can query them without holding the environment object.
 */
#include "ConfiguredRoot.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "LogLines.h"

namespace krvtest {

ConfiguredRoot::ConfiguredRoot(std::string config, const char* debugLevel)
    : config_(std::move(config)), debugLevel_(debugLevel) {}

void ConfiguredRoot::SetUp() {
    root_ = std::make_unique<TempDir>();
    WriteFile(*root_ / "cfg/krv.cfg", config_);
    ::mkdir((*root_ / "log").c_str(), 0777);
    ::setenv("QZ_ROOT", root_->Path().c_str(), 1);
    // With no level given, the variable keeps whatever value the process already had.
    if (debugLevel_ != nullptr) ::setenv("QZ_DEBUG_LEVEL", debugLevel_, 1);
    s_rootPath = root_->Path();
    s_auditPath = *root_ / "log/krv.audit";
}

void ConfiguredRoot::TearDown() {
    root_.reset();
}

std::string ConfiguredRoot::RootPath() {
    return s_rootPath;
}

std::string ConfiguredRoot::AuditPath() {
    return s_auditPath;
}

std::size_t ConfiguredRoot::AuditOccurrences(const std::string& text) {
    return Occurrences(ReadFile(s_auditPath), text);
}

long ConfiguredRoot::HitCount(const std::string& id) {
    long total = 0;
    for (const std::string& name : ListDir(s_rootPath + "/log")) {
        if (name.find(".hclf") == std::string::npos) continue;
        std::istringstream lines(ReadFile(s_rootPath + "/log/" + name));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
            // A line counts only if it has at least five comma-separated fields and the fourth
            // equals id exactly; "x,y,z,0,17" adds 17 for id "0". atol turns a non-numeric count
            // into 0.
            if (fields.size() > 4 && fields[3] == id) total += std::atol(fields[4].c_str());
        }
    }
    return total;
}

}  // namespace krvtest
