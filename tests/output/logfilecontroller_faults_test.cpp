// The log file controller when the file system goes wrong under it: a log folder deleted or a
// file moved away while lines are written (the controller follows the name again within about
// a second), a log folder that cannot be made (the file is tried once a second, the failure
// said once), the next file of the size sequence that cannot be opened (the full file takes
// the lines past its limit, and the next name is tried again a second later), a log folder
// made unwritable across a period's end or at a process's start (a file that is there takes
// the lines meanwhile), and plain files that keep their size limit under a burst of writes
// within one second.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LogControllerEnv.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "vrxLogServerSettings.h"
#include "vrxLostLines.h"
#include "vrxServiceModelSettings.h"
#include "whException.h"

using ctltest::ControllerRoot;
using ctltest::Count;
using ctltest::kFullHeader;
using ctltest::kModes;
using ctltest::Local;
using ctltest::Mode;
using ctltest::Record;
using ctltest::WriteRecord;
using Clock = std::chrono::steady_clock;

namespace {

// How soon after a fault the lines must reach a file that can be read: the name is looked at
// once a second, and the writes come every few milliseconds.
constexpr auto kFollowWithin = std::chrono::milliseconds(1300);

// Every file under a folder and its subfolders, read whole.
std::string ReadAllUnder(const std::string& folder) {
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) all += krvtest::ReadFile(entry.path().string());
    }
    return all;
}

// Writes numbered records with the current time, one every two milliseconds, and keeps when
// each write returned.
class RunningWriter {
public:
    RunningWriter()
        : thread_([this] {
              for (int n = 0; !stop_.load(); ++n) {
                  WriteRecord("NonHosted", time(nullptr), Record(n));
                  {
                      std::lock_guard<std::mutex> guard(lock_);
                      written_.push_back(Clock::now());
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~RunningWriter() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The numbers of the records written after `from`.
    std::vector<int> WrittenAfter(Clock::time_point from) {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<int> numbers;
        for (std::size_t n = 0; n < written_.size(); ++n) {
            if (written_[n] > from) numbers.push_back(static_cast<int>(n));
        }
        return numbers;
    }
    int Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(written_.size());
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Clock::time_point> written_;  // guarded by lock_
    std::thread thread_;
};

// What happens to the log folder or its file under the running writer.
enum class Fault {
    kFolderDeleted,
    kFileMovedAway
};

struct FaultCase {
    Mode mode;
    Fault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.mode.name << (c.fault == Fault::kFolderDeleted ? "_folder_deleted" : "_file_moved");
}

std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases;
    for (const Mode& mode : kModes) {
        cases.push_back({mode, Fault::kFolderDeleted});
        cases.push_back({mode, Fault::kFileMovedAway});
    }
    return cases;
}

class FollowTheName : public ::testing::TestWithParam<FaultCase> {};

}  // namespace

// A log folder deleted (or the file moved away) under a running writer: once a second the
// controller finds that its file is no longer the one its name leads to, says so once, makes
// the folder again and writes on under the same name. The lines written a second after the
// fault are all in the new file; a moved file keeps what reached it, so no line is lost then.
TEST_P(FollowTheName, LinesReachTheNamedFileAgainWithinASecond) {
    const FaultCase& c = GetParam();
    ControllerRoot root(c.mode.logserver, "rotationperiod = daily");
    const std::string aside = root.Root() + "/aside";
    std::filesystem::create_directories(aside);
    RunningWriter writer;
    while (writer.Count() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Clock::time_point fault = Clock::now();
    if (c.fault == Fault::kFolderDeleted) {
        std::filesystem::remove_all(root.WebLog());
    } else {
        const std::vector<std::string> names = root.Files();
        ASSERT_EQ(names.size(), 1u);
        std::filesystem::rename(root.WebLog() + names[0], aside + "/" + names[0]);
    }
    std::this_thread::sleep_for(kFollowWithin + std::chrono::milliseconds(700));
    writer.Stop();
    vrxLogFileControllerPool::ShutDown();

    const std::vector<std::string> files = root.Files();
    ASSERT_EQ(files.size(), 1u) << "the file was not made again under its name";
    const std::string named = root.Read(files[0]);
    EXPECT_EQ(named.rfind(kFullHeader, 0), 0u);
    const std::vector<int> late = writer.WrittenAfter(fault + kFollowWithin);
    ASSERT_FALSE(late.empty());
    for (int n : late) EXPECT_EQ(Count(named, Record(n)), 1u) << "record " << n << " of " << writer.Count();
    if (c.fault == Fault::kFileMovedAway) {
        const std::string all = named + ReadAllUnder(aside);
        for (int n = 0; n < writer.Count(); ++n) EXPECT_EQ(Count(all, Record(n)), 1u) << n;
    }
    EXPECT_EQ(Count(root.Audit(), "was deleted or moved away while it was open"), 1u) << root.Audit();
}

INSTANTIATE_TEST_SUITE_P(Faults, FollowTheName, ::testing::ValuesIn(FaultCases()), ::testing::PrintToStringParamName());

// The lines still in the buffer when the log folder is deleted would go down with the file at
// its close: they go to the file made again, behind its one header, before the later lines.
TEST(FollowTheNameOfADeletedFolder, LinesStillInTheBufferReachTheFileMadeAgain) {
    ControllerRoot root("writebuffersize = 65536\nbufferflushrate = 600", "rotationperiod = daily");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    for (int i = 0; i < 3; ++i) WriteRecord("NonHosted", t, Record(i));
    std::filesystem::remove_all(root.WebLog());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the name is looked at once a second
    WriteRecord("NonHosted", t + 1, Record(3));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), kFullHeader + Record(0) + Record(1) + Record(2) + Record(3));
}

namespace {

// Writers of several threads as the collector's hits write: a line that cannot be written is
// counted as not logged, never thrown on. Each write is kept with the time it returned.
class HitWriters {
public:
    static constexpr int kThreads = 4;

    HitWriters() {
        for (int w = 0; w < kThreads; ++w) {
            threads_.emplace_back([this, w] {
                for (int n = w; !stop_.load(); n += kThreads) {
                    const std::string record = Record(n);
                    bool written = true;
                    try {
                        const time_t now = time(nullptr);
                        vrxLogFileControllerPool::Write("NonHosted", now, record.data(),
                                                        static_cast<std::uint32_t>(record.size()), now, 2, false);
                        vrxLostLines::OfHits().Succeeded();
                    } catch (whException& e) {
                        vrxLostLines::OfHits().Failed(e, 1);
                        written = false;
                    }
                    writes_[w].push_back({n, written, Clock::now()});
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
    }
    ~HitWriters() { Stop(); }
    void Stop() {
        stop_ = true;
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

    struct Write {
        int number;
        bool written;
        Clock::time_point returned;
    };
    // After Stop.
    std::vector<Write> All() const {
        std::vector<Write> all;
        for (const std::vector<Write>& writes : writes_) all.insert(all.end(), writes.begin(), writes.end());
        return all;
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<Write> writes_[kThreads];  // each written by its own thread only
    std::vector<std::thread> threads_;
};

class OpenFaults : public ::testing::TestWithParam<Mode> {};

}  // namespace

// The log folder is gone and cannot be made again (a file holds its name) while several
// threads write: each line fails and is counted as not logged, but the file is tried again
// only about once a second and the folder's failure is said once, rather than a look at the
// folder, a try to make it, an open and a report for every line. Once the folder can be made,
// lines are written again within about a second, and the count of those lost adds up.
TEST_P(OpenFaults, AFolderThatCannotBeMadeIsTriedOnceASecondAndReportedOnce) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily");
    const std::string blocker = root.Root() + "/weblog";
    std::filesystem::remove_all(blocker);
    krvtest::WriteFile(blocker, "a file where the log folder should be");
    HitWriters writers;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::uint64_t tries = 0;
    {
        vrxLogFileControllerPool::Lease controller = vrxLogFileControllerPool::Acquire("NonHosted");
        tries = controller->GetOpenTries();
    }
    const std::string blocked = root.Audit();
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, 3u) << "opens tried in 2.5 s";
    EXPECT_EQ(Count(blocked, "Failed to create log file directory"), 1u) << blocked.substr(0, 3000);
    EXPECT_EQ(Count(blocked, "Failed to open the following file"), 1u) << blocked.substr(0, 3000);

    std::filesystem::remove(blocker);
    const Clock::time_point mended = Clock::now();
    std::this_thread::sleep_for(kFollowWithin + std::chrono::milliseconds(500));
    writers.Stop();
    vrxLogFileControllerPool::ShutDown();

    const std::vector<std::string> files = root.Files();
    ASSERT_EQ(files.size(), 1u);
    const std::string written = root.Read(files[0]);
    long lost = 0;
    long late = 0;
    for (const HitWriters::Write& w : writers.All()) {
        EXPECT_EQ(Count(written, Record(w.number)), w.written ? 1u : 0u) << w.number;
        if (!w.written) ++lost;
        if (w.returned > mended + kFollowWithin) {
            ++late;
            EXPECT_TRUE(w.written) << "record " << w.number << " after the folder could be made";
        }
    }
    EXPECT_GT(late, 0);
    EXPECT_GT(lost, 0);
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "Write Resumed -- " + std::to_string(lost) + " hits not logged in all"), 1u) << audit;
    EXPECT_EQ(Count(audit, "Failed to create log file directory"), 1u);
}

namespace {

// A log folder made unwritable as an operator does it (mode 0555) stops root only by its mode
// bits where root lacks the right to pass them. A suite that runs as root writes as another
// user: the installation root becomes that user's, and the thread that writes takes that user's
// file-system id (its own, not the process's) until the end of the scope. Run as another user,
// nothing changes.
class WritingAsAnotherUser {
public:
    explicit WritingAsAnotherUser(const std::string& root) {
        if (::geteuid() != 0) return;
        const passwd* nobody = ::getpwnam("nobody");
        const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
        const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
        EXPECT_EQ(::lchown(root.c_str(), uid, gid), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            EXPECT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
        }
        ::setfsgid(gid);
        ::setfsuid(uid);
        switched_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid;
        EXPECT_TRUE(switched_);
    }
    ~WritingAsAnotherUser() {
        if (!switched_) return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    WritingAsAnotherUser(const WritingAsAnotherUser&) = delete;
    WritingAsAnotherUser& operator=(const WritingAsAnotherUser&) = delete;

private:
    bool switched_ = false;
};

// Writes a record as the collector does, counting it as dropped when no file took it.
void WriteOrCount(time_t t, int n, int& dropped) {
    try {
        WriteRecord("NonHosted", t, Record(n));
    } catch (whException&) {
        ++dropped;
    }
}

}  // namespace

// The log folder cannot be written (mode 0555) when the lines of the next period come: the file
// of the period that ended is still open and takes them, with the failure said once and its
// reason, and the next period's name is tried again a second later. Once the folder can be
// written again the lines go to the new period's file. No line is dropped.
TEST_P(OpenFaults, ThePeriodThatEndedTakesTheLinesWhileTheNextFileCannotBeMade) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = minutes\nminutesinterval = 1");
    const std::string ended = root.WebLog() + "mzt_min00_hr10_dec_14_2026.log";
    const std::string next = root.WebLog() + "mzt_min01_hr10_dec_14_2026.log";
    int dropped = 0;
    {
        WritingAsAnotherUser user(root.Root());
        WriteOrCount(Local(2026, 12, 14, 10, 0, 58), 0, dropped);
        WriteOrCount(Local(2026, 12, 14, 10, 0, 59), 1, dropped);
        ASSERT_EQ(::chmod(root.WebLog().c_str(), 0555), 0);
        for (int n = 2; n < 5; ++n) WriteOrCount(Local(2026, 12, 14, 10, 1, n), n, dropped);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the next name is tried again
        WriteOrCount(Local(2026, 12, 14, 10, 1, 5), 5, dropped);
        ASSERT_EQ(::chmod(root.WebLog().c_str(), 0755), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        WriteOrCount(Local(2026, 12, 14, 10, 1, 6), 6, dropped);
        vrxLogFileControllerPool::ShutDown();
    }
    EXPECT_EQ(dropped, 0);
    std::string expected = kFullHeader;
    for (int n = 0; n < 6; ++n) expected += Record(n);
    EXPECT_EQ(krvtest::ReadFile(ended), expected);
    EXPECT_EQ(krvtest::ReadFile(next), kFullHeader + Record(6));
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "The next log file " + next + " cannot be opened (Permission denied): lines go on into " +
                               ended + ", and the next file is tried again every second."),
              1u)
        << audit;
    EXPECT_EQ(Count(audit, "cannot be opened"), 1u) << audit;
}

// A process started in the hosted service model (the new rotator of a graceful restart) makes
// a file named by its time. When the log folder cannot be written, an existing file of its kind
// that it may append to (the newest: the one the process before it writes) takes its lines, and
// its own name is tried again a second later. No line is dropped.
TEST_P(OpenFaults, ANewProcessTakesAFileOfItsKindWhileItsOwnCannotBeMade) {
    ControllerRoot root(std::string(GetParam().logserver) + "\nhostedmodel = true\n[servicemodel]\nservicemodel = true",
                        "rotationperiod = daily");
    vrxServiceModelSettings::SetBusyExtension("log");  // as the rotator names its files
    const std::string host = vrxLogServerSettings::GetHostName();
    const std::string dir = root.WebLog();
    const std::string older = dir + "krv-2026-12-14-09-00000-" + host + ".log";
    const std::string before = dir + "krv-2026-12-14-10-00000-" + host + ".log";
    const std::string own = dir + "krv-2026-12-14-10-00030-" + host + ".log";
    const std::string later = dir + "krv-2026-12-14-10-00040-" + host + ".log";
    krvtest::WriteFile(older, kFullHeader + Record(100));
    krvtest::WriteFile(before, kFullHeader + Record(0));
    krvtest::WriteFile(dir + "krv-2026-12-14-10-00000-otherhost.log", kFullHeader + Record(101));
    std::filesystem::last_write_time(older, std::filesystem::last_write_time(before) - std::chrono::hours(1));
    int dropped = 0;
    {
        WritingAsAnotherUser user(root.Root());
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        for (int n = 1; n < 4; ++n) WriteOrCount(Local(2026, 12, 14, 10, 0, 30), n, dropped);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // its own name is tried again
        WriteOrCount(Local(2026, 12, 14, 10, 0, 31), 4, dropped);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        WriteOrCount(Local(2026, 12, 14, 10, 0, 40), 5, dropped);
        vrxLogFileControllerPool::ShutDown();
    }
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(krvtest::ReadFile(before), kFullHeader + Record(0) + Record(1) + Record(2) + Record(3) + Record(4));
    EXPECT_EQ(krvtest::ReadFile(later), kFullHeader + Record(5));
    EXPECT_EQ(krvtest::ReadFile(older), kFullHeader + Record(100));
    EXPECT_FALSE(krvtest::FileExists(own));
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "The next log file " + own + " cannot be opened (Permission denied): lines go on into " +
                               before + ", and the next file is tried again every second."),
              1u)
        << audit;
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenFaults, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

namespace {

struct SizeCase {
    const char* name;
    const char* logserver;
};

const SizeCase kSizeCases[] = {
    {"plain", "writebuffersize = 0"},
    {"buffered", "writebuffersize = 4096"},
    {"mapped", "writebuffersize = 4096\nusememmappedfile = true"},
    {"buffered_lazy", "writebuffersize = 4096\nuselazyfileclose = true"},
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class SizeLimitFaults : public ::testing::TestWithParam<SizeCase> {};

}  // namespace

// The next file of the size sequence cannot be opened (here a folder stands at its name; a log
// folder made read-only does the same, but not to a test that runs as root). The full file
// takes the lines past its limit, reported once with the reason, and the next name is tried
// again a second later: no line is lost, and once the name is free the sequence goes on.
TEST_P(SizeLimitFaults, TheFullFileTakesTheLinesWhileTheNextCannotOpen) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    for (int i = 0; i < 9; ++i) WriteRecord("NonHosted", t + i, Record(i));  // 961 of 1,024 bytes
    const std::string next = root.WebLog() + "mzt_dec_14_2026(2).log";
    std::filesystem::create_directories(next);
    const std::uint64_t opened = vrxLogFileControllerPool::Acquire("NonHosted")->GetOpenTries();
    for (int i = 9; i < 30; ++i) EXPECT_NO_THROW(WriteRecord("NonHosted", t + i, Record(i))) << i;
    // The next name and the full file again, once a second of the wall clock rather than per line.
    EXPECT_LE(vrxLogFileControllerPool::Acquire("NonHosted")->GetOpenTries() - opened, 4u);
    std::filesystem::remove(next);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the next try
    WriteRecord("NonHosted", t + 40, Record(30));
    vrxLogFileControllerPool::ShutDown();

    std::string expected = kFullHeader;
    for (int i = 0; i < 30; ++i) expected += Record(i);
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), expected);
    EXPECT_EQ(root.Read("mzt_dec_14_2026(2).log"), kFullHeader + Record(30));
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "The next log file " + next + " cannot be opened (Is a directory): lines go on into " +
                               root.WebLog() + "mzt_dec_14_2026.log past its size limit"),
              1u)
        << audit;
    EXPECT_EQ(Count(audit, "Failed to open"), 0u) << audit;
}

// The full file that takes the lines while the next name cannot be opened is moved away (shipped
// early): it is made again under its own name and takes the lines on, still in place of the
// next name. That is no end of the stand-in, which is said only once the next name opens.
TEST_P(SizeLimitFaults, AStandInMadeAgainUnderItsOwnNameIsNoEndOfIt) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    for (int i = 0; i < 9; ++i) WriteRecord("NonHosted", t + i, Record(i));  // 961 of 1,024 bytes
    const std::string full = root.WebLog() + "mzt_dec_14_2026.log";
    const std::string next = root.WebLog() + "mzt_dec_14_2026(2).log";
    std::filesystem::create_directories(next);
    for (int i = 9; i < 12; ++i) WriteRecord("NonHosted", t + i, Record(i));
    std::filesystem::rename(full, root.Root() + "/shipped.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the name is looked at once a second
    WriteRecord("NonHosted", t + 12, Record(12));
    const std::string madeAgain = root.Audit();
    std::filesystem::remove(next);
    for (int i = 13; i < 30; ++i) WriteRecord("NonHosted", t + i, Record(i));
    vrxLogFileControllerPool::ShutDown();

    EXPECT_EQ(Count(madeAgain, "The log file " + full + " is opened"), 0u) << madeAgain;
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "The log file " + next + " is opened: lines no longer go into " + full + "."), 1u) << audit;
    EXPECT_EQ(Count(audit, " is opened: lines no longer go into "), 1u) << audit;
    const std::string all = krvtest::ReadFile(root.Root() + "/shipped.log") + ReadAllUnder(root.WebLog());
    for (int i = 0; i < 30; ++i) EXPECT_EQ(Count(all, Record(i)), 1u) << i;
    EXPECT_FALSE(krvtest::ReadFile(next).empty());
}

// Many threads write one second's lines at once: a file opened in that second still keeps its
// limit (the file that crosses it would have taken the whole second's lines), and every line
// lands once, in files of unique names.
TEST_P(SizeLimitFaults, ABurstWithinOneSecondKeepsEveryFileWithinItsLimit) {
    ControllerRoot root(GetParam().logserver, "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 4");
    const time_t t = Local(2026, 12, 14, 10, 0, 0);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 150;
    std::vector<std::thread> threads;
    for (int w = 0; w < kThreads; ++w) {
        threads.emplace_back([w, t] {
            for (int i = 0; i < kPerThread; ++i) WriteRecord("NonHosted", t, Record(w * kPerThread + i));
        });
    }
    for (std::thread& thread : threads) thread.join();
    vrxLogFileControllerPool::ShutDown();

    std::string all;
    for (const std::string& name : root.Files()) {
        const std::string content = root.Read(name);
        EXPECT_LE(content.size(), 4096u) << name;
        EXPECT_EQ(content.rfind(kFullHeader, 0), 0u) << name;
        all += content;
    }
    EXPECT_GE(root.Files().size(), static_cast<std::size_t>(kThreads * kPerThread * 100 / 4096));
    for (int n = 0; n < kThreads * kPerThread; ++n) EXPECT_EQ(Count(all, Record(n)), 1u) << n;
}

// A process started again in the same period finds the names of the sequence that an earlier
// run filled: its first line goes on to the first name with room, not into a full file.
// However many there are, the three ways of writing keep the limit alike.
TEST_P(SizeLimitFaults, NamesThatAnEarlierRunFilledAreSkipped) {
    for (const int filled : {2, 40}) {
        SCOPED_TRACE(std::to_string(filled) + " names filled");
        ControllerRoot root(GetParam().logserver, "rotationperiod = daily\nlimitbysize = true\nmaxlogfilesize = 1");
        const std::string full = kFullHeader + std::string(1024 - kFullHeader.size() - 2, 'f') + "\r\n";
        auto name = [](int n) {
            return n == 1 ? std::string("mzt_dec_14_2026.log") : "mzt_dec_14_2026(" + std::to_string(n) + ").log";
        };
        for (int n = 1; n <= filled; ++n) krvtest::WriteFile(root.WebLog() + name(n), full);
        WriteRecord("NonHosted", Local(2026, 12, 14, 10, 0, 0), Record(1));
        vrxLogFileControllerPool::ShutDown();
        for (int n = 1; n <= filled; ++n) EXPECT_EQ(root.Read(name(n)), full) << name(n);
        EXPECT_EQ(root.Read(name(filled + 1)), kFullHeader + Record(1));
        EXPECT_EQ(root.Files().size(), static_cast<std::size_t>(filled + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, SizeLimitFaults, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

namespace {

// A file in the log folder when the file of a new period cannot be made: its name, and how much
// newer than the others its modification time is.
struct Planted {
    const char* name;
    int newerByMinutes;
};

struct StandInCase {
    const char* name;
    bool wroteTheEndedPeriod;  // the process wrote the period that ended, rather than starting in the new one
    std::vector<Planted> planted;
};

void PrintTo(const StandInCase& c, std::ostream* os) {
    *os << c.name;
}

const StandInCase kStandInCases[] = {
    {"an_old_name_with_a_newer_time",
     false,
     {{"mzt_min00_hr10_dec_14_2026.log", 0}, {"mzt_min00_hr10_jan_01_2020.log", 30}}},
    {"a_later_period_name", false, {{"mzt_min00_hr10_dec_14_2026.log", 0}, {"mzt_min05_hr10_dec_14_2026.log", 30}}},
    {"the_period_that_ended", true, {{"mzt_min59_hr09_dec_14_2026.log", 90}}},
};

class StandInByName : public ::testing::TestWithParam<StandInCase> {};

}  // namespace

// The file of a new period cannot be made (a folder stands at its name): the key's file of the
// latest period, not after the new one, that the names give takes the lines, whatever the files'
// times say; a file named for a later period never does. The stand-in is said at debug level 0
// once, with both names, and so is its end once the new period's file is made.
TEST_P(StandInByName, TheLatestPeriodNotAfterTheNewOneTakesTheLines) {
    const StandInCase& c = GetParam();
    ControllerRoot root("writebuffersize = 0", "rotationperiod = minutes\nminutesinterval = 1");
    ::setenv("QZ_DEBUG_LEVEL", "0", 1);
    vrxDebugLog::ResetForTesting();
    const std::string dir = root.WebLog();
    const std::string ended = dir + "mzt_min00_hr10_dec_14_2026.log";
    const std::string wanted = dir + "mzt_min01_hr10_dec_14_2026.log";
    std::filesystem::create_directories(dir);
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const Planted& p : c.planted) {
        krvtest::WriteFile(dir + p.name, kFullHeader + "planted " + p.name + "\r\n");
        std::filesystem::last_write_time(dir + p.name,
                                         now - std::chrono::hours(1) + std::chrono::minutes(p.newerByMinutes));
    }
    std::string expected = krvtest::ReadFile(ended);
    if (c.wroteTheEndedPeriod) {
        WriteRecord("NonHosted", Local(2026, 12, 14, 10, 0, 58), Record(0));
        expected = kFullHeader + Record(0);
    }
    std::filesystem::create_directories(wanted);
    for (int n = 1; n < 4; ++n)
        EXPECT_NO_THROW(WriteRecord("NonHosted", Local(2026, 12, 14, 10, 1, 30 + n), Record(n)));
    std::filesystem::remove(wanted);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the new period's name is tried again
    WriteRecord("NonHosted", Local(2026, 12, 14, 10, 1, 40), Record(4));
    vrxLogFileControllerPool::ShutDown();

    for (int n = 1; n < 4; ++n) expected += Record(n);
    EXPECT_EQ(krvtest::ReadFile(ended), expected);
    EXPECT_EQ(krvtest::ReadFile(wanted), kFullHeader + Record(4));
    for (const Planted& p : c.planted) {
        if (dir + p.name != ended) {
            EXPECT_EQ(root.Read(p.name), kFullHeader + "planted " + p.name + "\r\n");
        }
    }
    const std::string audit = root.Audit();
    EXPECT_EQ(Count(audit, "The next log file " + wanted + " cannot be opened (Is a directory): lines go on into " +
                               ended + ", and the next file is tried again every second."),
              1u)
        << audit;
    EXPECT_EQ(Count(audit, "The log file " + wanted + " is opened: lines no longer go into " + ended + "."), 1u)
        << audit;
}

INSTANTIATE_TEST_SUITE_P(Files, StandInByName, ::testing::ValuesIn(kStandInCases),
                         [](const ::testing::TestParamInfo<StandInCase>& info) {
                             return std::string(info.param.name);
                         });
