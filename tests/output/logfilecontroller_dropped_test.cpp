// A controller whose last close cannot write the lines still waiting in its buffer (the disk
// still full) tells the host how many lines no file took, so that the host can count them as
// not written rather than as written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "LogControllerEnv.h"
#include "PlainFile.h"
#include "whException.h"

namespace {

using ctltest::ControllerRoot;
using ctltest::kFullHeader;
using ctltest::Record;

struct Told {
    int calls = 0;
    std::string key;
    int kind = 0;
    std::uint64_t lines = 0;
};
Told g_told;

void Tell(const std::string& key, int kind, std::uint64_t lines, const whException&) {
    ++g_told.calls;
    g_told.key = key;
    g_told.kind = kind;
    g_told.lines += lines;
}

TEST(LinesDroppedAtClose, TheHostLearnsHowManyLinesNoFileTook) {
    ControllerRoot root("writebuffersize = 4096", "");
    g_told = Told{};
    vrxLogFileController::SetDroppedLinesSink(&Tell);
    const time_t t = ctltest::Local(2026, 3, 2, 10, 0, 0);
    // The header and five lines wait in the buffer; no byte has reached the file yet.
    for (int n = 0; n < 5; ++n) ctltest::WriteRecord("NonHosted", t, Record(n));
    {
        vrxLogFileControllerPool::Lease lease = vrxLogFileControllerPool::Acquire("NonHosted");
        // The disk fills in the middle of the third line: the header and two lines reach the
        // file, the piece of the third is cut off again, and three lines are left.
        platform::FailWritesAfter(static_cast<long long>(kFullHeader.size()) + 250, ENOSPC);
        EXPECT_THROW(lease->Close(), whException);
        platform::FailWritesAfter(-1, 0);
    }
    vrxLogFileController::SetDroppedLinesSink(nullptr);

    EXPECT_EQ(g_told.calls, 1);
    EXPECT_EQ(g_told.key, "NonHosted");
    EXPECT_EQ(g_told.kind, vrxLogFileController::kKindStandard);
    EXPECT_EQ(g_told.lines, 3u);
    const std::vector<std::string> files = root.Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(root.Read(files[0]), kFullHeader + Record(0) + Record(1));
}

}  // namespace
