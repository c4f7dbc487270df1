// A FIFO at the name of a file that the foundation opens by name: the audit file (in a folder
// that the web server's user owns) with its lock and its trim, at a start with either size-limit
// method and planted while the log runs; the configuration file; the registry store. No call
// waits on it: the name is refused with its reason and the call goes on without the file. Each
// call runs in a child process with a generous bound, which a call that blocks does not meet.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "BoundedCall.h"
#include "LogTestEnv.h"
#include "Registry.h"
#include "qzAuditFile.h"
#include "qzConfig.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "whException.h"

namespace {

using logtest::LogRoot;

constexpr const char* kRefused = "Not a regular file: a FIFO, a socket or a device";

const char* const kTruncate =
    "[auditlog]\nauditlimitbysize = true\nauditlimitbysizemethod = truncate\nauditmaxsize = 10\naudittrimsize = 2\n";
const char* const kRotate =
    "[auditlog]\nauditlimitbysize = true\nauditlimitbysizemethod = rotate\nauditmaxsize = 10\naudittrimsize = 2\n";

struct Case {
    const char* name;
    const char* config;
    const char* fifo;  // under the root; made before the call unless the call plants it
    // Runs in the child: the call's result (0 when it went as it should).
    std::function<int(const LogRoot& root)> call;
    const char* said;  // on standard error; null: nothing to look for
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A few entries at the start of the log: the first opens the audit file.
int Report(const LogRoot&) {
    for (int i = 0; i < 3; ++i) LogPrintf(0, "entry %d after the start", i);
    return 0;
}

std::vector<Case> Cases() {
    return {
        {"audit_file_at_a_start_that_truncates", kTruncate, "log/krv.audit", Report, kRefused},
        {"audit_file_at_a_start_that_rotates", kRotate, "log/krv.audit", Report, kRefused},
        {"audit_file_planted_while_the_log_rotates", kRotate, nullptr,
         [](const LogRoot& root) {
             LogPrintf(0, "before the FIFO");
             if (::unlink(root.AuditPath().c_str()) != 0 || ::mkfifo(root.AuditPath().c_str(), 0666) != 0) return 2;
             // Past the 10 KB limit: the log follows the replaced file, and would rotate it.
             const std::string payload(200, 'p');
             for (int i = 0; i < 80; ++i) LogPrintf(0, "after the FIFO %d %s", i, payload.c_str());
             return 0;
         },
         kRefused},
        {"audit_file_trimmed", kTruncate, "log/krv.audit",
         [](const LogRoot& root) { return TrimToTail(root.AuditPath().c_str(), 10, 2) ? 1 : 0; }, nullptr},
        {"audit_file_locked", kTruncate, "log/krv.audit",
         [](const LogRoot& root) {
             qzAuditFileLock lock(root.AuditPath());
             return 0;
         },
         nullptr},
        {"configuration_file", nullptr, "cfg/krv.cfg",
         [](const LogRoot& root) {
             qzConfig config;
             if (config.OpenFile((root / "cfg/krv.cfg").c_str(), qzConfig::kRead) != nullptr) return 1;
             if (config.GetLastOpenError() == 0) return 2;
             // What the collector's start says of it.
             try {
                 vrxEnv::Instance();
             } catch (const whException& e) {
                 std::fprintf(stderr, "thrown: %s\n", e.GetMessage().c_str());
                 return 0;
             }
             return 3;
         },
         kRefused},
        {"registry_store", kTruncate, "registry",
         [](const LogRoot&) {
             platform::RegistryValue value;
             return platform::Registry::ReadValue(platform::Registry::kProductKey, "QZ_ROOT", value) ? 1 : 0;
         },
         nullptr},
    };
}

class FifoAtName : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(FifoAtName, NoCallWaitsAndTheNameIsRefusedWithItsReason) {
    const Case& c = GetParam();
    LogRoot root(c.config);
    // A wait between open attempts longer than the bound: a refused name that is tried again
    // does not meet it either.
    qzAuditFile::SetRetryDelayMs(20000);
    const std::string fifo = c.fifo != nullptr ? root / c.fifo : root.AuditPath();
    if (c.fifo != nullptr) {
        std::filesystem::create_directories(std::filesystem::path(fifo).parent_path());
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    }
    const krvtest::BoundedResult run = krvtest::RunBounded([&] { return c.call(root); }, root / "stderr");
    qzAuditFile::SetRetryDelayMs(0);
    ASSERT_TRUE(run.finished) << "the call blocked on the FIFO at " << fifo << "\n" << run.err;
    EXPECT_EQ(run.code, 0) << run.err;
    if (c.said != nullptr) {
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    // Refused, not replaced: whoever put it there finds it as it was.
    EXPECT_TRUE(IsFifo(fifo));
}

INSTANTIATE_TEST_SUITE_P(Names, FifoAtName, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
