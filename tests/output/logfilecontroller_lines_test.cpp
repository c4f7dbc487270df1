// A block of whole lines written through the controller at once (WriteLines, as the piped-log
// rotator writes each read) gives the same files, byte for byte, as the same lines written one
// by one: the same rotation by period and by size, the same header in every file, and no line
// split between two files; in plain, buffered and memory-mapped files. A failure is thrown on
// unreported, with the bytes already written.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "LogControllerEnv.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "whException.h"

using ctltest::ControllerRoot;
using ctltest::kModes;
using ctltest::Local;
using ctltest::Mode;

namespace {

// A numbered record of 60 to 359 bytes, ending in CR LF.
std::string Record(int n) {
    std::string text = "line " + std::to_string(n) + " ";
    text.resize(static_cast<std::size_t>(60 + (n * 37) % 300) - 2, 'x');
    return text + "\r\n";
}

// Blocks of 1 to 40 records, each block in its own second of a day, then one in the next day;
// the size limit of 4 KiB falls inside many blocks.
struct Block {
    time_t time;
    std::string lines;
};
std::vector<Block> Blocks() {
    std::vector<Block> blocks;
    const time_t start = Local(2026, 12, 14, 10, 0, 0);
    int n = 0;
    for (int b = 0; b < 30; ++b) {
        Block block{start + b / 3, ""};  // three blocks a second: the first-second rule applies too
        for (int i = 0; i < 1 + (b * 13) % 40; ++i) block.lines += Record(n++);
        blocks.push_back(block);
    }
    blocks.push_back({Local(2026, 12, 15, 0, 0, 1), Record(n) + Record(n + 1)});
    return blocks;
}

// The files (name to content) that the lines leave, written as blocks or one line at a time.
std::map<std::string, std::string> Written(const Mode& mode, bool asBlocks) {
    ControllerRoot root(mode.logserver, "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 4");
    {
        vrxLogFileControllerPool::Lease controller = vrxLogFileControllerPool::Acquire("NonHosted");
        for (const Block& block : Blocks()) {
            if (asBlocks) {
                std::uint32_t written = 0;
                controller->WriteLines(block.time, block.lines.data(), static_cast<std::uint32_t>(block.lines.size()),
                                       block.time, 0, written);
                EXPECT_EQ(written, block.lines.size());
                continue;
            }
            for (std::size_t at = 0; at < block.lines.size();) {
                const std::size_t end = block.lines.find('\n', at) + 1;
                controller->Write(block.time, block.lines.data() + at, static_cast<std::uint32_t>(end - at), block.time,
                                  0);
                at = end;
            }
        }
    }
    vrxLogFileControllerPool::ShutDown();
    std::map<std::string, std::string> files;
    for (const std::string& name : root.Files()) files[name] = root.Read(name);
    return files;
}

class WriteLinesModes : public ::testing::TestWithParam<Mode> {};

TEST_P(WriteLinesModes, ABlockLeavesTheFilesThatItsLinesOneByOneLeave) {
    const std::map<std::string, std::string> oneByOne = Written(GetParam(), false);
    const std::map<std::string, std::string> blocks = Written(GetParam(), true);
    EXPECT_GE(oneByOne.size(), 4u);
    ASSERT_EQ(blocks.size(), oneByOne.size());
    for (const auto& [name, content] : oneByOne) {
        const auto found = blocks.find(name);
        ASSERT_NE(found, blocks.end()) << name;
        EXPECT_EQ(found->second, content) << name;
        // Every file ends with a whole line.
        EXPECT_EQ(content.substr(content.size() - 2), "\r\n") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, WriteLinesModes, ::testing::ValuesIn(kModes));

TEST(WriteLinesTest, AFailureIsThrownUnreportedWithTheBytesWritten) {
    ControllerRoot root("writebuffersize = 0", "rotationperiod = daily");
    krvtest::WriteFile(root.WebLog().substr(0, root.WebLog().size() - 1), "a file where the directory should be");
    const std::string lines = Record(1) + Record(2);
    std::uint32_t written = 99;
    {
        vrxLogFileControllerPool::Lease controller = vrxLogFileControllerPool::Acquire("NonHosted");
        EXPECT_THROW(controller->WriteLines(Local(2026, 12, 14, 10, 0, 0), lines.data(),
                                            static_cast<std::uint32_t>(lines.size()), 0, 0, written),
                     whException);
        EXPECT_EQ(written, 0u);
        controller->Close();
        EXPECT_THROW(controller->WriteLines(Local(2026, 12, 14, 10, 0, 0), lines.data(),
                                            static_cast<std::uint32_t>(lines.size()), 0, 0, written),
                     whException);
    }
    EXPECT_EQ(root.Audit().find("Failed to open the following file"), std::string::npos) << root.Audit();
}

}  // namespace
