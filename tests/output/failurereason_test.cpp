// Reports of a failed system call name the path and the system's reason, so that an operator
// knows which mend it wants: a log file that cannot be opened, a log folder that cannot be
// made, a configuration file that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "LogControllerEnv.h"
#include "TempDir.h"
#include "vrxEnv.h"
#include "vrxLogFileControllerPool.h"
#include "whException.h"

using ctltest::ControllerRoot;
using ctltest::kModes;
using ctltest::Local;
using ctltest::Mode;

namespace {

// The message of the exception that one write throws; empty when none is thrown.
std::string WriteFailure(time_t t) {
    try {
        ctltest::WriteRecord("NonHosted", t, "a line\r\n");
    } catch (const whException& e) {
        return e.GetMessage();
    }
    return "";
}

class FailureReasonModes : public ::testing::TestWithParam<Mode> {};

TEST_P(FailureReasonModes, AFileThatCannotBeOpenedIsReportedWithTheReason) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily");
    const std::string file = root.WebLog() + "mzt_dec_14_2026.log";
    krvtest::WriteFile(file + "/blocker", "");  // a folder in the file's place
    const std::string expected = "Failed to open the following file: " + file + " (Is a directory)";
    EXPECT_EQ(WriteFailure(Local(2026, 12, 14, 10, 0, 0)), expected);
    vrxLogFileControllerPool::ShutDown();
    EXPECT_NE(root.Audit().find(expected), std::string::npos) << root.Audit();
}

TEST_P(FailureReasonModes, ALogFolderThatCannotBeMadeIsReportedWithTheReason) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily");
    krvtest::WriteFile(root.Root() + "/weblog", "a file where the log folder belongs");
    EXPECT_NE(WriteFailure(Local(2026, 12, 14, 10, 0, 0)), "");
    vrxLogFileControllerPool::ShutDown();
    const std::string audit = root.Audit();
    EXPECT_NE(audit.find("Failed to create log file directory " + root.WebLog() + " (Not a directory)"),
              std::string::npos)
        << audit;
    EXPECT_EQ(audit.find("Created log file directory"), std::string::npos) << audit;
    EXPECT_NE(
        audit.find("Failed to open the following file: " + root.WebLog() + "mzt_dec_14_2026.log (Not a directory)"),
        std::string::npos)
        << audit;
}

INSTANTIATE_TEST_SUITE_P(FileModes, FailureReasonModes, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

TEST(FailureReason, AConfigurationThatCannotBeReadIsReportedWithTheReason) {
    krvtest::TempDir root;
    ::setenv("QZ_ROOT", root.Path().c_str(), 1);
    ::unsetenv("QZ_CFGFILE");
    const std::string config = root.Path() + "/cfg/krv.cfg";
    struct {
        const char* name;
        bool folder;
        const char* reason;
    } cases[] = {
        {"missing", false, " (No such file or directory)"},
        {"a folder in its place", true, " (Is a directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder) krvtest::WriteFile(config + "/blocker", "");
        vrxEnv::ResetForTesting();
        try {
            vrxEnv::Instance();
            ADD_FAILURE() << "no exception";
        } catch (const whException& e) {
            EXPECT_EQ(e.GetMessage(), "Failed to load the required configuration file: " + config + c.reason);
        }
    }
    vrxEnv::ResetForTesting();
    ::unsetenv("QZ_ROOT");
}

}  // namespace
