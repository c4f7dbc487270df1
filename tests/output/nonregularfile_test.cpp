// A log file name that leads to something other than a regular file (a FIFO, a socket, a folder
// or a device, made in the log folder by whoever can write there): at the name a period's file
// is opened under, at the name a lost file is opened again under, and at the name of a file that
// stands in for one that cannot be made. No write waits on it: the lines are dropped and
// counted, the reason is said at debug level 0, and the lines are written again once a regular
// file can be made under the name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LogControllerEnv.h"
#include "MappedFile.h"
#include "PlainFile.h"
#include "TempDir.h"
#include "qzAuditFile.h"
#include "vrxDebugLog.h"
#include "vrxLogFileControllerPool.h"
#include "whException.h"

using ctltest::ControllerRoot;
using ctltest::Count;
using ctltest::Local;
using ctltest::Record;
using ctltest::WriteRecord;

namespace {

enum class Kind {
    kFifo,
    kSocket,
    kFolder,
    kDevice
};

// Where the thing stands.
enum class Place {
    kWantedName,    // the name of the first line's file
    kReopenedName,  // the name of a file moved away while it was open
    kStandInName    // the name of a full file that takes the lines the next one cannot
};

struct Case {
    Kind kind;
    Place place;
};

void PrintTo(const Case& c, std::ostream* os) {
    static const char* const kinds[] = {"fifo", "socket", "folder", "device"};
    static const char* const places[] = {"wanted", "reopened", "standin"};
    *os << kinds[static_cast<int>(c.kind)] << "_at_" << places[static_cast<int>(c.place)];
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (Place place : {Place::kWantedName, Place::kReopenedName, Place::kStandInName}) {
        for (Kind kind : {Kind::kFifo, Kind::kSocket, Kind::kFolder, Kind::kDevice}) cases.push_back({kind, place});
    }
    return cases;
}

// Makes the thing at `path`; false (with the reason in `why`) where the test cannot.
bool Make(Kind kind, const std::string& path, std::string& why) {
    switch (kind) {
        case Kind::kFifo: return ::mkfifo(path.c_str(), 0666) == 0;
        case Kind::kFolder: return ::mkdir(path.c_str(), 0777) == 0;
        case Kind::kDevice: {
            struct stat null {};
            if (::stat("/dev/null", &null) != 0 || ::mknod(path.c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
                why = std::string("mknod: ") + std::strerror(errno);
                return false;
            }
            return true;
        }
        case Kind::kSocket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) {
                why = "the path is too long for a socket";
                return false;
            }
            std::strcpy(address.sun_path, path.c_str());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            if (fd >= 0) ::close(fd);  // the socket file stays
            return bound;
        }
    }
    return false;
}

// Runs `writes` on a thread of its own and waits for it a bounded time. A write that blocks on
// a FIFO is a failure; the FIFO is then read from here until the thread ends, so that the test
// ends too.
void RunBounded(const std::function<void()>& writes, const std::string& fifo) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        writes();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
        ADD_FAILURE() << "a write blocked on " << fifo;
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buffer[65536];
        while (!done) {
            if (reader < 0 || ::read(reader, buffer, sizeof buffer) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (reader >= 0) ::close(reader);
    }
    writer.join();
}

class NonRegularFile : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(NonRegularFile, NoWriteWaitsAndTheLinesAreCountedUntilAFileCanBeMade) {
    const Case& c = GetParam();
    const bool standIn = c.place == Place::kStandInName;
    ControllerRoot root("writebuffersize = 0", standIn
                                                   ? "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1"
                                                   : "rotationperiod = daily");
    // Every report at debug level 0 only.
    ::setenv("QZ_DEBUG_LEVEL", "0", 1);
    vrxDebugLog::ResetForTesting();
    const std::string name = root.WebLog() + "mzt_dec_14_2026.log";
    const std::string aside = root.Root() + "/aside.log";
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    std::vector<bool> written;
    auto write = [&](int n) {
        bool ok = true;
        try {
            WriteRecord("NonHosted", t + n, Record(n));
        } catch (whException&) {
            ok = false;
        }
        written.push_back(ok);
    };

    int n = 0;
    if (c.place != Place::kWantedName) {
        // 9 lines of 100 bytes and the header: 961 bytes, the 10th passes 1,024.
        for (; n < 9; ++n) write(n);
        std::filesystem::rename(name, aside);
    }
    if (standIn) std::filesystem::create_directories(root.WebLog() + "mzt_dec_14_2026(2).log");
    std::filesystem::create_directories(root.WebLog());
    std::string why;
    if (!Make(c.kind, name, why)) GTEST_SKIP() << why << " " << std::strerror(errno);
    // The name is looked at once a second: past that, the moved file is missed.
    if (c.place == Place::kReopenedName) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const int faulty = n;
    RunBounded(
        [&] {
            for (int i = 0; i < 5; ++i) write(n++);
        },
        name);
    std::filesystem::remove(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the name is tried again
    const int mended = n;
    RunBounded(
        [&] {
            for (int i = 0; i < 3; ++i) write(n++);
        },
        name);
    vrxLogFileControllerPool::ShutDown();

    ASSERT_EQ(written.size(), static_cast<std::size_t>(n));
    int dropped = 0;
    for (int i = faulty; i < mended; ++i) dropped += written[i] ? 0 : 1;
    EXPECT_EQ(dropped, mended - faulty) << "lines that went into something other than a regular file";
    for (int i = mended; i < n; ++i) EXPECT_TRUE(written[i]) << "line " << i << " once a file could be made";
    ASSERT_TRUE(std::filesystem::is_regular_file(name));
    const std::string all = root.Read("mzt_dec_14_2026.log") + krvtest::ReadFile(aside);
    for (int i = 0; i < n; ++i) EXPECT_EQ(Count(all, Record(i)), written[i] ? 1u : 0u) << "line " << i;
    const std::string audit = root.Audit();
    const char* reason = c.kind == Kind::kFolder ? "(Is a directory)" : "(Not a regular file";
    EXPECT_GE(Count(audit, "Failed to open the following file: " + name + " " + reason), 1u) << audit;
}

INSTANTIATE_TEST_SUITE_P(Kinds, NonRegularFile, ::testing::ValuesIn(Cases()), ::testing::PrintToStringParamName());

// The audit file and a mapped log file refuse the same things at their names, without waiting.
TEST(NonRegularFileElsewhere, TheAuditFileAndAMappedFileRefuseIt) {
    krvtest::TempDir dir;
    qzAuditFile::SetRetryDelayMs(1);
    for (Kind kind : {Kind::kFifo, Kind::kSocket, Kind::kFolder, Kind::kDevice}) {
        const std::string path = dir / ("krv" + std::to_string(static_cast<int>(kind)) + ".audit");
        std::string why;
        if (!Make(kind, path, why)) continue;
        const std::string shown = ::testing::PrintToString(Case{kind, Place::kWantedName});
        int opened = -1;
        RunBounded(
            [&] {
                qzAuditFile audit;
                opened = audit.Open(path.c_str(), "a+", nullptr, 0, 0, false);
            },
            path);
        EXPECT_EQ(opened, 0) << shown;
        int fd = 0;
        int error = 0;
        RunBounded(
            [&] {
                fd = platform::OpenLocked(path.c_str(), platform::Disposition::OpenAlways, 0666);
                error = errno;
            },
            path);
        EXPECT_EQ(fd, -1) << shown;
        if (fd >= 0) platform::CloseLocked(fd);
        EXPECT_EQ(error, kind == Kind::kFolder ? EISDIR : platform::kErrorNotRegularFile) << shown;
    }
    qzAuditFile::SetRetryDelayMs(1000);
}
