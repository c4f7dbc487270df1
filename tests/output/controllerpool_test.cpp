// The controller pool: one controller per key, the handle queue and its eviction, and the
// shut-down that closes every controller even when some fail and waits for writers in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LogControllerEnv.h"
#include "vrxCriticalSection.h"
#include "vrxLogFileController.h"
#include "vrxLogFileControllerPool.h"
#include "whException.h"

using ctltest::ControllerRoot;
using ctltest::Count;
using ctltest::Local;

namespace {

const std::string kFullHeader = std::string(ctltest::kRemark) + ctltest::kHeader;
const char* const kHostedSplit = "hostedmodel = true\nsplitlogs = true\nwritebuffersize = 0";
const time_t kT = Local(2026, 12, 14, 10, 0, 0);

std::string Line(const std::string& key, int n) {
    return key + " record " + std::to_string(n) + "\r\n";
}

void Put(const std::string& key, int n, time_t t = kT) {
    const std::string line = Line(key, n);
    vrxLogFileControllerPool::Write(key.c_str(), t, line.data(), static_cast<std::uint32_t>(line.size()), t, 2);
}

std::string FileOf(const ControllerRoot& root, const std::string& key) {
    return root.Read("mzt_" + key + "_dec_14_2026.log");
}

// True when the pool still hands out a controller without a lease, which ShutDown would free
// under its holder.
template <class Pool>
constexpr bool kHandsOutBarePointers = requires {
    Pool::GetLogFileController("");
};

// Holds a controller's write lock on another thread until released.
class LockHolder {
public:
    explicit LockHolder(vrxCriticalSection& lock)
        : thread_([this, &lock] {
              lock.Lock();
              held_ = true;
              while (!release_) std::this_thread::yield();
              lock.Unlock();
          }) {
        while (!held_) std::this_thread::yield();
    }
    ~LockHolder() {
        release_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

}  // namespace

TEST(ControllerPool, OneControllerPerExactKey) {
    ControllerRoot root("", "");
    vrxLogFileControllerPool::Lease a = vrxLogFileControllerPool::Acquire("StandardLag");
    EXPECT_EQ(vrxLogFileControllerPool::Acquire("StandardLag").get(), a.get());
    EXPECT_NE(vrxLogFileControllerPool::Acquire("standardlag").get(), a.get());
    EXPECT_EQ(a->GetKey(), "StandardLag");
}

// A thread remembers the controllers it wrote through: a key that is a prefix of another
// ("A", then "AB", and back) must still find its own controller and file.
TEST(ControllerPool, KeysThatArePrefixesOfEachOtherKeepTheirOwnFiles) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 0", "");
    Put("A", 1);
    Put("AB", 1);
    Put("A", 2);
    Put("AB", 2);
    EXPECT_NE(vrxLogFileControllerPool::Acquire("A").get(), vrxLogFileControllerPool::Acquire("AB").get());
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(FileOf(root, "A"), kFullHeader + Line("A", 1) + Line("A", 2));
    EXPECT_EQ(FileOf(root, "AB"), kFullHeader + Line("AB", 1) + Line("AB", 2));
}

TEST(ControllerPool, ControllersAreHandedOutOnlyUnderALease) {
    EXPECT_FALSE(kHandsOutBarePointers<vrxLogFileControllerPool>);
}

TEST(ControllerPool, FirstConstructionKeepsItsLimit) {
    ControllerRoot root("", "", 2);
    vrxLogFileControllerPool again(7, "#other\r\n", "");
    EXPECT_EQ(vrxLogFileControllerPool::GetMaxHandleCount(), 2);
}

TEST(ControllerPool, InvalidLimitLeavesThePoolUninitialised) {
    ControllerRoot root("", "");
    vrxLogFileControllerPool::ShutDown();
    try {
        vrxLogFileControllerPool pool(0, "#h\r\n", "");
        FAIL() << "a limit of 0 was accepted";
    } catch (const whException& e) {
        EXPECT_EQ(e.GetMessageNumber(), 1010);
        EXPECT_NE(std::string(e.GetMessage()).find("An invalid MaxHandleCount (0).  Must be greater than zero."),
                  std::string::npos);
    }
    EXPECT_FALSE(vrxLogFileControllerPool::IsInitialized());
    EXPECT_THROW(vrxLogFileControllerPool::Acquire("NonHosted"), whException);
}

TEST(ControllerPool, AfterShutDownRequestsAreRefusedAndASecondShutDownDoesNothing) {
    ControllerRoot root("writebuffersize = 0", "");
    Put("NonHosted", 1);
    vrxLogFileControllerPool::ShutDown();
    try {
        vrxLogFileControllerPool::Acquire("NonHosted");
        FAIL() << "served a controller after shut-down";
    } catch (const whException& e) {
        EXPECT_EQ(e.GetMessageNumber(), 1010);
        EXPECT_NE(std::string(e.GetMessage()).find("The log file controller was not properly initialized."),
                  std::string::npos);
    }
    EXPECT_THROW(vrxLogFileControllerPool::ReserveHandle("NonHosted", true), whException);
    EXPECT_NO_THROW(vrxLogFileControllerPool::ShutDown());
}

// With a limit of 2, keys A and B get handles and C's first write is refused without waiting.
TEST(ControllerPool, FullQueueRefusesWithoutWaiting) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096", "", 2);
    Put("A", 1);
    Put("B", 1);
    Put("C", 1);
    EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "A,B");
    EXPECT_FALSE(krvtest::FileExists(root.WebLog() + "mzt_C_dec_14_2026.log"));
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(FileOf(root, "C"), kFullHeader + Line("C", 1));
}

// The waiting form evicts the oldest holder.
TEST(ControllerPool, WaitingReservationEvictsOldestHolder) {
    ControllerRoot root(kHostedSplit, "", 2);
    Put("A", 1);
    Put("B", 1);
    EXPECT_TRUE(vrxLogFileControllerPool::ReserveHandle("C", false));
    EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "B,C");
    // A's file was closed: its next write finds the queue full and, with no buffer to collect
    // in, must open its file under a handle: B, the oldest holder with a file open, gives its
    // handle up (C only reserved one).
    Put("A", 2);
    EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "C,A");
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(FileOf(root, "A"), kFullHeader + Line("A", 1) + Line("A", 2));
}

// A holder that is busy writing keeps its handle and goes to the back; the next one gives up
// its handle instead.
TEST(ControllerPool, BusyHolderMovesBehindAndTheNextIsEvicted) {
    ControllerRoot root(kHostedSplit, "", 2);
    Put("A", 1);
    Put("B", 1);
    {
        vrxLogFileControllerPool::Lease a = vrxLogFileControllerPool::Acquire("A");
        LockHolder busy(a->GetWriteLock());
        EXPECT_TRUE(vrxLogFileControllerPool::ReserveHandle("C", false));
    }
    EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "A,C");
    Put("A", 2);
    Put("B", 2);
    vrxLogFileControllerPool::ShutDown();
    EXPECT_EQ(FileOf(root, "A"), kFullHeader + Line("A", 1) + Line("A", 2));
    EXPECT_EQ(FileOf(root, "B"), kFullHeader + Line("B", 1) + Line("B", 2));
}

// Every holder busy writing: the request is refused, for the caller to wait and try again,
// rather than granted past the limit; and nothing is reported, since nothing failed.
TEST(ControllerPool, EveryHolderBusyRefusesAndKeepsTheQueue) {
    ControllerRoot root(kHostedSplit, "", 2);
    Put("A", 1);
    Put("B", 1);
    ASSERT_EQ(vrxLogFileControllerPool::GetQueueText(), "A,B");
    {
        vrxLogFileControllerPool::Lease a = vrxLogFileControllerPool::Acquire("A");
        vrxLogFileControllerPool::Lease b = vrxLogFileControllerPool::Acquire("B");
        LockHolder busyA(a->GetWriteLock());
        LockHolder busyB(b->GetWriteLock());
        EXPECT_FALSE(vrxLogFileControllerPool::ReserveHandle("C", false));
        EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "A,B");
    }
    EXPECT_EQ(Count(root.Audit(), "No handle was released"), 0u);
}

// A key reserved twice whose file was closed meanwhile: both entries find no open file and
// the search goes on to the next key.
TEST(ControllerPool, EvictionSkipsEntriesWithoutOpenFiles) {
    ControllerRoot root(kHostedSplit, "", 3);
    vrxLogFileControllerPool::Lease a = vrxLogFileControllerPool::Acquire("A");
    Put("A", 1);
    a->ReleaseHandle();
    Put("A", 2);  // reserved again: A stands twice
    Put("B", 1);
    a->ReleaseHandle();
    EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "A,A,B");
    EXPECT_TRUE(vrxLogFileControllerPool::ReserveHandle("C", false));
    EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "C");  // B's file was the one closed
    EXPECT_EQ(Count(root.Audit(), "No handle was released"), 0u);
}

// When no queued controller has a file open, the queue empties, the event is reported once
// and the handle is granted anyway.
TEST(ControllerPool, ExhaustedEvictionIsReportedAndGranted) {
    ControllerRoot root(kHostedSplit, "", 2);
    Put("A", 1);
    Put("B", 1);
    vrxLogFileControllerPool::Acquire("A")->ReleaseHandle();
    vrxLogFileControllerPool::Acquire("B")->ReleaseHandle();
    EXPECT_TRUE(vrxLogFileControllerPool::ReserveHandle("D", false));
    EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "D");
    EXPECT_EQ(Count(root.Audit(), "No handle was released before the file handle queue emptied."), 1u);
}

// The requester's own key may stand in the queue while it holds its own write lock: the try
// succeeds on the re-entrant lock and finds its file closed.
TEST(ControllerPool, RequesterInTheQueueDoesNotBlockItself) {
    ControllerRoot root(kHostedSplit, "", 1);
    Put("A", 1);
    vrxLogFileControllerPool::Lease a = vrxLogFileControllerPool::Acquire("A");
    a->ReleaseHandle();
    vrxLockGuard hold(a->GetWriteLock());
    EXPECT_TRUE(vrxLogFileControllerPool::ReserveHandle("A", false));
    EXPECT_EQ(vrxLogFileControllerPool::GetQueueText(), "A");
}

// A controller that fails while closing is reported; the others are still flushed and closed,
// and the failure reaches the caller.
TEST(ControllerPool, ShutDownClosesEveryControllerEvenWhenOneFails) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096", "", 1);
    Put("A", 1);
    Put("B", 1);  // refused: buffered, no file yet
    Put("C", 1);
    krvtest::WriteFile(root.WebLog() + "mzt_B_dec_14_2026.log/blocker", "");  // B's file cannot open
    EXPECT_THROW(vrxLogFileControllerPool::ShutDown(), whException);
    EXPECT_EQ(FileOf(root, "A"), kFullHeader + Line("A", 1));
    EXPECT_EQ(FileOf(root, "C"), kFullHeader + Line("C", 1));
    EXPECT_NE(root.Audit().find("Failed to open the following file: " + root.WebLog() + "mzt_B_dec_14_2026.log"),
              std::string::npos);
    EXPECT_FALSE(vrxLogFileControllerPool::IsInitialized());
}

// Shut-down refuses new writers at once but waits for the one in flight, whose record lands.
TEST(ControllerPool, ShutDownWaitsForWritersInFlight) {
    ControllerRoot root("writebuffersize = 4096", "");
    vrxLogFileControllerPool::Lease lease = vrxLogFileControllerPool::Acquire("NonHosted");
    std::thread closer([] { vrxLogFileControllerPool::ShutDown(); });
    while (vrxLogFileControllerPool::IsInitialized()) std::this_thread::yield();
    EXPECT_THROW(vrxLogFileControllerPool::Acquire("NonHosted"), whException);
    const std::string line = Line("late", 1);
    lease->Write(kT, line.data(), static_cast<std::uint32_t>(line.size()), kT, 2);
    lease.Release();
    closer.join();
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), kFullHeader + line);
}

// Leases are counted per thread: one may end on another thread than it began on, and the
// counts of threads that have ended serve the threads after them. ShutDown waits for exactly
// the leases still held, neither hanging on those that ended nor passing one that is held.
TEST(ControllerPool, LeasesEndedElsewhereOrByEndedThreadsAreCountedOnce) {
    ControllerRoot root("writebuffersize = 0", "");
    vrxLogFileControllerPool::Lease moved = vrxLogFileControllerPool::Acquire("NonHosted");
    std::thread([lease = std::move(moved)]() mutable { lease.Release(); }).join();
    for (int n = 0; n < 20; ++n) std::thread([n] { Put("NonHosted", n); }).join();

    vrxLogFileControllerPool::Lease held = vrxLogFileControllerPool::Acquire("NonHosted");
    std::atomic<bool> closed{false};
    std::thread closer([&closed] {
        vrxLogFileControllerPool::ShutDown();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed);
    const std::string line = Line("held", 1);
    held->Write(kT, line.data(), static_cast<std::uint32_t>(line.size()), kT, 2);
    held.Release();
    closer.join();

    std::string expected = kFullHeader;
    for (int n = 0; n < 20; ++n) expected += Line("NonHosted", n);
    EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), expected + line);
}

// A writer thread remembers the controllers of the keys it wrote last; a pool started again
// after ShutDown hands out its own controllers, never the freed ones.
TEST(ControllerPool, AThreadsKnownControllersEndWithTheirPool) {
    for (int n = 1; n <= 2; ++n) {
        ControllerRoot root("writebuffersize = 0", "");
        Put("NonHosted", n);
        Put("NonHosted", n + 10);
        vrxLogFileControllerPool::ShutDown();
        EXPECT_EQ(root.Read("mzt_dec_14_2026.log"), kFullHeader + Line("NonHosted", n) + Line("NonHosted", n + 10));
    }
}

// The heartbeat's passes never let an exception out; a failing controller is reported.
TEST(ControllerPool, PassesSwallowFailures) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096\nbufferflushrate = 1", "", 1);
    Put("A", 1);
    Put("B", 1);  // buffered
    krvtest::WriteFile(root.WebLog() + "mzt_B_dec_14_2026.log/blocker", "");
    EXPECT_NO_THROW(vrxLogFileControllerPool::FlushControllers(kT + 3600));
    EXPECT_NO_THROW(vrxLogFileControllerPool::ReleaseInactiveFiles(0));
    EXPECT_NE(root.Audit().find("FlushControllers()"), std::string::npos);
}

// A key whose file can never open is reported at every flush pass; the keys after it in the
// pool's order are still flushed.
TEST(ControllerPool, FlushPassGoesOnPastAFailingKey) {
    ControllerRoot root("hostedmodel = true\nsplitlogs = true\nwritebuffersize = 4096\nbufferflushrate = 1", "", 1);
    const char* const keys[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    for (const char* key : keys) Put(key, 1);  // all but A buffered
    krvtest::WriteFile(root.WebLog() + "mzt_D_dec_14_2026.log/blocker", "");
    vrxLogFileControllerPool::FlushControllers(kT + 3600);
    for (const char* key : keys) {
        if (std::string(key) == "A" || std::string(key) == "D") continue;
        EXPECT_EQ(FileOf(root, key), kFullHeader + Line(key, 1)) << key;
    }
    EXPECT_NE(root.Audit().find("FlushControllers()"), std::string::npos);
}
