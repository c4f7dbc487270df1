// The built vrxidgen program, run as an administrator would: what it prints, the file it
// writes, its exit code, and the IDs of many runs taken together.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "KRVIdFields.h"
#include "RunProgram.h"
#include "SmallDisk.h"
#include "TempDir.h"
#include "vrxKRVIdFormat.h"

namespace {

using krvtest::ProgramResult;

const std::string kBanner = "\nvrxidgen - KRV id generator. [1.2]\n\n";
const std::string kUsage =
    "Usage:\n"
    "\tvrxidgen [-option] [key=value]\n\n"
    "Where [-option] is one of:\n"
    "\t-help\t\tDisplay help information.\n\n"
    "And [key=value] are one or more of:\n"
    "\tcount=<number>\t\tSpecify number of KRV id's to generate (default is 1, max is 1000).\n"
    "\tfile=<filename>\t\tSpecify file to contain KRV id's (default is vrxidgen.log).\n";
const std::string kExisting = "an earlier run's IDs\r\n";

// The IDs of a file: each line one ID ended by CR LF, and nothing else.
std::vector<std::string> IdsOf(const std::string& content) {
    std::vector<std::string> ids;
    std::size_t pos = 0;
    while (pos < content.size()) {
        const std::size_t end = content.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "unterminated line";
        if (end == std::string::npos) break;
        ids.push_back(content.substr(pos, end - pos));
        pos = end + 2;
    }
    return ids;
}

// What the console shows for a run that wrote these IDs into path.
std::string GenerationOutput(const std::string& path, const std::vector<std::string>& ids) {
    std::string out = kBanner + "Creating: " + path + "\n\n";
    for (const std::string& id : ids) out += "\rId: " + id + "\r";
    return out + "\n";
}

class VrxidgenCli : public ::testing::Test {
protected:
    ProgramResult Run(const std::vector<std::string>& args) {
        return krvtest::RunProgram(KRV_BIN_DIR "/vrxidgen", args, dir_.Path());
    }
    std::string Path(const std::string& name) const { return dir_ / name; }

    // Runs a command line that should generate count IDs into name, and gives them.
    std::vector<std::string> Generated(const std::vector<std::string>& args, const std::string& name,
                                       std::size_t count) {
        const ProgramResult r = Run(args);
        const std::vector<std::string> ids = IdsOf(krvtest::ReadFile(Path(name)));
        EXPECT_EQ(ids.size(), count);
        for (const std::string& id : ids) {
            EXPECT_EQ(id.size(), 30u) << id;
            EXPECT_EQ(CheckKRVIdFormat(id.c_str()), KRVID_VALID) << id;
        }
        EXPECT_EQ(r.out, GenerationOutput(name, ids));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.code, 0);
        return ids;
    }

    krvtest::TempDir dir_;
};

TEST_F(VrxidgenCli, GeneratesIntoTheNamedOrDefaultFile) {
    struct Case {
        std::vector<std::string> args;
        std::string file;
        std::size_t count;
    };
    const Case cases[] = {
        {{}, "vrxidgen.log", 1},
        {{"count=3", "file=ids.txt"}, "ids.txt", 3},
        {{"file=ids.txt", "count=5 and more"}, "ids.txt", 5},  // the value's leading number
        {{"COUNT=3"}, "vrxidgen.log", 1},                      // keys are case-sensitive
        {{"count="}, "vrxidgen.log", 1},                       // an empty value counts as absent
        {{"count=2", "plain", "other=1"}, "vrxidgen.log", 2},  // the rest is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        krvtest::WriteFile(Path(c.file), kExisting);  // replaced, not added to
        Generated(c.args, c.file, c.count);
    }
}

// Options and counts out of range print the usage text before anything is created or emptied.
TEST_F(VrxidgenCli, UsageLeavesTheFileAlone) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"-help"},
        {"-?"},
        {"-x"},
        {"-HELP"},
        {"count=5", "-help"},
        {"-x", "file=out.txt"},
        {"count=1001"},
        {"count=0"},
        {"count=abc"},
        {"count=-3"},
        {"count=99999999999999999999"},
    };
    for (const auto& args : commandLines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        krvtest::WriteFile(Path("out.txt"), kExisting);
        std::vector<std::string> withFile = args;
        withFile.push_back("file=out.txt");
        for (const auto& run : {args, withFile}) {
            const ProgramResult r = Run(run);
            EXPECT_EQ(r.out, kBanner + kUsage);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.code, 1);
        }
        EXPECT_EQ(krvtest::ReadFile(Path("out.txt")), kExisting);
        EXPECT_FALSE(krvtest::FileExists(Path("vrxidgen.log")));
    }
}

TEST_F(VrxidgenCli, OpenAndWriteErrors) {
    ProgramResult r = Run({"file=missing/ids.txt"});
    EXPECT_EQ(r.out, kBanner + "Creating: missing/ids.txt\n\n");
    EXPECT_EQ(r.err, "open error: 2\n");
    EXPECT_EQ(r.code, 1);

    // A device is no file of IDs: refused at the open, with the reason.
    r = Run({"file=/dev/full", "count=3"});
    EXPECT_EQ(r.out, kBanner + "Creating: /dev/full\n\n");
    EXPECT_EQ(r.err, "open error: Not a regular file: a FIFO, a socket or a device\n");
    EXPECT_EQ(r.code, 1);

    // A full disk: the first ID is shown, then the write fails.
    krvtest::SmallDisk disk(dir_ / "disk", "64k");
    if (!disk.IsMounted()) GTEST_SKIP() << "no tmpfs can be mounted here: the full disk is not tried";
    disk.Fill();
    r = Run({"file=disk/ids.txt", "count=3"});
    ASSERT_EQ(r.out.find(kBanner + "Creating: disk/ids.txt\n\n\rId: "), 0u) << r.out;
    EXPECT_EQ(r.out.size(), kBanner.size() + std::string("Creating: disk/ids.txt\n\n\rId: ").size() + 30 + 2);
    EXPECT_EQ(r.err, "write error: 28\n");
    EXPECT_EQ(r.code, 1);
}

// The parse keeps 79 characters of an entry: a longer file name would name another file.
TEST_F(VrxidgenCli, OverlongEntryIsRefused) {
    const std::string entry = "file=" + std::string(80, 'n');
    const ProgramResult r = Run({"count=2", entry});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Error: Command-line entry 2 is longer than 79 characters: \"" + entry + "\"\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(krvtest::ListDir(dir_.Path()).empty());
}

// Ten runs of the largest count: 10,000 IDs, all valid and all different, and each run draws
// its own pseudo-random numbers, so that two runs in the same millisecond differ.
TEST_F(VrxidgenCli, TenThousandIdsFromTenRunsAreDistinct) {
    std::set<std::string> all;
    std::set<std::vector<std::uint32_t>> randomRuns;
    for (int run = 0; run < 10; ++run) {
        const std::string name = "ids" + std::to_string(run) + ".txt";
        const std::vector<std::string> ids = Generated({"count=1000", "file=" + name}, name, 1000);
        all.insert(ids.begin(), ids.end());
        ASSERT_GE(ids.size(), 5u);
        std::vector<std::uint32_t> randoms;
        for (int i = 0; i < 5; ++i) randoms.push_back(idgentest::Random16(idgentest::Parse(ids[i])));
        randomRuns.insert(randoms);
    }
    EXPECT_EQ(all.size(), 10000u);
    EXPECT_EQ(randomRuns.size(), 10u) << "runs repeated a sequence of pseudo-random numbers";
}

// An output file name where a FIFO (or a socket, or a device) stands is refused with the reason,
// at once, and the FIFO stays. The run is bounded; one that waits is killed at the bound.
TEST_F(VrxidgenCli, AnOutputFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(Path("ids.fifo").c_str(), 0666), 0);
    const ProgramResult r = krvtest::RunProgram(
        "/usr/bin/timeout", {"-s", "KILL", "10", KRV_BIN_DIR "/vrxidgen", "count=2", "file=ids.fifo"}, dir_.Path());
    EXPECT_EQ(r.out, kBanner + "Creating: ids.fifo\n\n");
    EXPECT_EQ(r.err, "open error: Not a regular file: a FIFO, a socket or a device\n");
    EXPECT_EQ(r.code, 1) << "the run waited on the FIFO until it was killed";
    struct stat st {};
    EXPECT_TRUE(::lstat(Path("ids.fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

}  // namespace
