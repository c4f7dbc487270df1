#include "vrxLogFileControllerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "ProcessBarrier.h"
#include "ResourceLimit.h"
#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxLogFileController.h"
#include "vrxLogServerSettings.h"
#include "vrxLostLines.h"
#include "vrxMessageDef.h"
#include "vrxRepeatReport.h"
#include "vrxServiceModelSettings.h"
#include "vrxTextKeyMap.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxLogFileControllerPool";
constexpr vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
constexpr const char* kNotInitialized = "The log file controller was not properly initialized.";
// Descriptors left to the host besides the log files (its sockets, the audit file, the site
// list, the hit-count files), at most a quarter of what the process may open.
constexpr std::uint64_t kDescriptorReserve = 128;
// Where the key is not part of the file name, every key writes the same file: one controller
// (and one descriptor) serves them all. The service model's own key for that file.
constexpr const char* kSharedFileKey = "StandardLag";
// How long a writer waits for a handle while every holder is busy writing, before it takes
// one over the limit rather than lose its lines.
constexpr auto kHandleWaitLimit = std::chrono::seconds(10);

// A controller as the writers find it without the pool lock: an entry of a hash index that
// is only ever added to (under the pool lock) until ShutDown empties it, after the leases in
// flight have ended. With thousands of sites a thread's few remembered controllers rarely
// hold the next line's key, and the pool lock would be taken for nearly every line.
struct IndexEntry {
    std::string key;
    std::size_t hash = 0;
    vrxLogFileController* controller = nullptr;
    IndexEntry* next = nullptr;  // set before the entry is published, then constant
};
constexpr std::size_t kIndexBuckets = std::size_t{1} << 14;

struct PoolState {
    // Guards map, queue, maxHandleCount and initialised, and the stores of accepting and
    // generation.
    vrxCriticalSection lock{0};
    vrxTextKeyMap<std::unique_ptr<vrxLogFileController>> map KRV_GUARDED_BY(lock);
    std::deque<std::string> queue KRV_GUARDED_BY(lock);
    std::int32_t maxHandleCount KRV_GUARDED_BY(lock) = 0;
    // The limit in force: maxHandleCount, or less where the process may not open that many.
    std::int32_t handleLimit KRV_GUARDED_BY(lock) = 0;
    std::uint64_t descriptorSoftLimit KRV_GUARDED_BY(lock) = platform::kNoDescriptorLimit;
    bool initialised KRV_GUARDED_BY(lock) = false;
    // False from the start of ShutDown: no new writer or heartbeat pass may take a controller.
    // Written under the lock; read without it by the writers' fast path.
    std::atomic<bool> accepting{false};
    // Counts the ShutDowns; a controller remembered by a writer thread (see Acquire) belongs to
    // the generation in which it was found. Written under the lock.
    std::atomic<std::uint64_t> generation{1};
    // Whether writes of the standard kinds go to the shared file's controller (hosted model,
    // the key not in the file name): 1 or 0, or -1 until the first write reads the settings
    // (a pool built before they are loaded must not load them). Reset at initialisation.
    std::atomic<int> shareStandardFile{-1};

    // Leases in flight (writers and heartbeat passes holding controllers), counted per thread
    // (see LeaseRecord). A lease counts itself before it looks at `accepting`, and ShutDown
    // clears `accepting` before it adds the counts up: either the lease sees the refusal or
    // ShutDown sees the lease. Where the kernel offers the process-wide barrier, the lease's
    // count is a plain store and ShutDown's barrier orders it against the lease's look, so that
    // a line pays for no locked instruction besides its controller's lock.
    std::atomic<vrxLogFileControllerPool::LeaseRecord*> records{nullptr};
    // The index of the map's controllers (see IndexEntry): entries are published with a
    // release store under the lock and read with acquire loads under a lease, without it.
    std::unique_ptr<std::atomic<IndexEntry*>[]> index { new std::atomic<IndexEntry*>[ kIndexBuckets ]() };
    const bool asymmetric = platform::CanFlushProcessWriteBuffers();

    long LeasesInFlight() const;
};

}  // namespace

// The leases begun by one thread. `begun` and `ended` are written by the thread that holds
// the record only, so they need no locked read-modify-write; a lease that ends on another
// thread (a moved Lease) counts in `endedElsewhere`. A record outlives its thread: it goes back
// to the free ones when the thread ends, and is never freed, so that ShutDown reads the list
// without a lock.
struct alignas(64) vrxLogFileControllerPool::LeaseRecord {
    std::atomic<long> begun{0};
    std::atomic<long> ended{0};
    std::atomic<long> endedElsewhere{0};
    std::atomic<bool> claimed{false};
    LeaseRecord* next = nullptr;  // set before the record is published, then constant
};

namespace {

using LeaseRecord = vrxLogFileControllerPool::LeaseRecord;

long PoolState::LeasesInFlight() const {
    long sum = 0;
    for (LeaseRecord* record = records.load(std::memory_order_acquire); record != nullptr; record = record->next) {
        // The ends before the beginnings: a record's difference is then never below the
        // leases it really holds.
        const long ended =
            record->ended.load(std::memory_order_acquire) + record->endedElsewhere.load(std::memory_order_acquire);
        sum += record->begun.load(std::memory_order_acquire) - ended;
    }
    return sum;
}

// Lives until the process ends, so that nothing here is destroyed while a late thread uses it.
[[gnu::noinline]] PoolState* NewState() {
    return new PoolState;
}
inline PoolState& State() {
    static PoolState* const state = NewState();
    return *state;
}

// The controllers a writer thread found last, so that a line of a known key takes neither the
// pool lock nor a look-up. Entries of an earlier generation are stale. Per thread: no lock.
struct KnownController {
    static constexpr std::size_t kKeyCapacity = 64;  // longer keys are always looked up
    char key[kKeyCapacity + 1];                      // NUL-terminated
    std::size_t length = 0;
    std::uint64_t generation = 0;
    vrxLogFileController* controller = nullptr;
};
constexpr std::size_t kKnownCount = 4;
thread_local KnownController t_known[kKnownCount];
thread_local std::size_t t_nextKnown = 0;

// The key is compared without measuring it first: the comparison includes the stored key's
// terminator.
vrxLogFileController* FindKnown(const char* key, std::uint64_t generation) {
    for (KnownController& known : t_known) {
        if (known.generation == generation && known.controller != nullptr &&
            std::strncmp(known.key, key, known.length + 1) == 0) {
            return known.controller;
        }
    }
    return nullptr;
}

void RememberKnown(std::string_view key, std::uint64_t generation, vrxLogFileController* controller) {
    if (key.size() > KnownController::kKeyCapacity) return;
    KnownController& known = t_known[t_nextKnown];
    t_nextKnown = (t_nextKnown + 1) % kKnownCount;
    std::memcpy(known.key, key.data(), key.size());
    known.key[key.size()] = '\0';
    known.length = key.size();
    known.generation = generation;
    known.controller = controller;
}

// The record of the calling thread; null until its first lease. Constant-initialised: no guard per read.
thread_local LeaseRecord* t_record = nullptr;

// Gives the thread's record back when the thread ends.
struct RecordReturn {
    ~RecordReturn() {
        if (t_record != nullptr) t_record->claimed.store(false, std::memory_order_release);
        t_record = nullptr;
    }
};

// A thread's first lease: a record that an ended thread gave back, or a new one.
[[gnu::noinline]] LeaseRecord* ClaimRecord(PoolState& st) {
    LeaseRecord* record = nullptr;
    for (LeaseRecord* r = st.records.load(std::memory_order_acquire); r != nullptr; r = r->next) {
        bool expected = false;
        if (!r->claimed.load(std::memory_order_relaxed) &&
            r->claimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            record = r;
            break;
        }
    }
    if (record == nullptr) {
        record = new LeaseRecord;
        record->claimed.store(true, std::memory_order_relaxed);
        record->next = st.records.load(std::memory_order_relaxed);
        while (!st.records.compare_exchange_weak(record->next, record, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
        }
    }
    [[maybe_unused]] thread_local RecordReturn returnAtExit;
    t_record = record;
    return record;
}

inline LeaseRecord* BeginLease(PoolState& st) {
    LeaseRecord* record = t_record != nullptr ? t_record : ClaimRecord(st);
    const long begun = record->begun.load(std::memory_order_relaxed) + 1;
    if (st.asymmetric) {
        record->begun.store(begun, std::memory_order_relaxed);
        // The processor may still hold the store back past the caller's look at `accepting`;
        // ShutDown's process-wide barrier settles that. The compiler must not move it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        record->begun.store(begun, std::memory_order_seq_cst);
    }
    return record;
}

inline void EndLeaseOf(LeaseRecord* record) noexcept {
    if (record == t_record) {
        record->ended.store(record->ended.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    } else {
        record->endedElsewhere.fetch_add(1, std::memory_order_acq_rel);
    }
}

// A controller whose file cannot be flushed fails again at every pass, and so may thousands
// of others for the same cause: one report a minute per cause, with the count.
vrxRepeatReport& PassFailures() {
    static vrxRepeatReport* const reports = new vrxRepeatReport;  // outlives late passes
    return *reports;
}

// Whether the standard kinds write one file whatever the key (see shareStandardFile).
[[gnu::noinline]] int LearnSharing(PoolState& st) {
    const bool share = vrxLogServerSettings::GetHostedModel() &&
                       (vrxServiceModelSettings::GetServiceModel() || !vrxLogServerSettings::GetSplitLogs());
    st.shareStandardFile.store(share ? 1 : 0, std::memory_order_relaxed);
    return share ? 1 : 0;
}

// Under a lease that was accepted: the controller of `key`, or null when the index has none.
vrxLogFileController* FindIndexed(PoolState& st, std::string_view key) {
    const std::size_t hash = vrxTextKeyHash{}(key);
    for (IndexEntry* entry = st.index[hash & (kIndexBuckets - 1)].load(std::memory_order_acquire); entry != nullptr;
         entry = entry->next) {
        if (entry->hash == hash && entry->key == key) return entry->controller;
    }
    return nullptr;
}

// Under the pool lock, for a controller just entered into the map.
void AddToIndex(PoolState& st, std::string_view key, vrxLogFileController* controller) {
    auto entry = std::make_unique<IndexEntry>();
    entry->key.assign(key.data(), key.size());
    entry->hash = vrxTextKeyHash{}(key);
    entry->controller = controller;
    std::atomic<IndexEntry*>& bucket = st.index[entry->hash & (kIndexBuckets - 1)];
    entry->next = bucket.load(std::memory_order_relaxed);
    bucket.store(entry.release(), std::memory_order_release);
}

// Under the pool lock, once no lease is in flight.
void ClearIndex(PoolState& st) {
    for (std::size_t i = 0; i < kIndexBuckets; ++i) {
        IndexEntry* entry = st.index[i].exchange(nullptr, std::memory_order_relaxed);
        while (entry != nullptr) {
            IndexEntry* next = entry->next;
            delete entry;
            entry = next;
        }
    }
}

[[noreturn]] void ThrowNotInitialized(const char* method) {
    throw whException(kClassName, method, __FILE__, __LINE__, vrxFormattedMessage(kIncorrectUsage, kNotInitialized));
}

// Ends a heartbeat pass's lease on every exit path.
struct PassLease {
    LeaseRecord* held = nullptr;
    ~PassLease() {
        if (held != nullptr) EndLeaseOf(held);
    }
};

// Lists the controllers for a heartbeat pass under the pool lock; the pass then calls them
// without it. The lease keeps ShutDown from freeing them meanwhile.
std::vector<vrxLogFileController*> ListForPass(PassLease& lease) {
    PoolState& st = State();
    std::vector<vrxLogFileController*> list;
    vrxLockGuard guard(st.lock);
    if (!st.initialised || !st.accepting.load()) return list;
    list.reserve(st.map.size());
    for (auto& entry : st.map) list.push_back(entry.second.get());
    lease.held = BeginLease(st);
    return list;
}

}  // namespace

// ---- Lease ----

vrxLogFileControllerPool::Lease::Lease(Lease&& other) noexcept
    : m_controller(other.m_controller), m_record(other.m_record) {
    other.m_controller = nullptr;
    other.m_record = nullptr;
}

vrxLogFileControllerPool::Lease& vrxLogFileControllerPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        Release();
        m_controller = other.m_controller;
        m_record = other.m_record;
        other.m_controller = nullptr;
        other.m_record = nullptr;
    }
    return *this;
}

vrxLogFileControllerPool::Lease::~Lease() {
    Release();
}

void vrxLogFileControllerPool::Lease::Release() noexcept {
    if (m_controller != nullptr) {
        m_controller = nullptr;
        EndLease(m_record);
        m_record = nullptr;
    }
}

void vrxLogFileControllerPool::EndLease(LeaseRecord* record) noexcept {
    EndLeaseOf(record);
}

// ---- Pool ----

vrxLogFileControllerPool::vrxLogFileControllerPool(std::int32_t maxHandleCount, const char* header,
                                                   const char* /*text*/) {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    if (st.initialised) return;
    st.maxHandleCount = maxHandleCount;
    Initialize();
    vrxLogFileController::SetLogFileHeader(header);
}

vrxLogFileControllerPool::~vrxLogFileControllerPool() = default;

void vrxLogFileControllerPool::Initialize() {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    if (st.maxHandleCount <= 0) {
        std::string text =
            "An invalid MaxHandleCount (" + std::to_string(st.maxHandleCount) + ").  Must be greater than zero.";
        throw whException(kClassName, "Initialize()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, text.c_str()));
    }
    st.handleLimit = st.maxHandleCount;
    platform::DescriptorLimit descriptors;
    platform::GetDescriptorLimit(descriptors);
    st.descriptorSoftLimit = descriptors.soft;
    if (descriptors.soft != platform::kNoDescriptorLimit) {
        const std::uint64_t reserve = std::min(kDescriptorReserve, descriptors.soft / 4);
        const std::uint64_t room = descriptors.soft > reserve ? descriptors.soft - reserve : 1;
        if (room < static_cast<std::uint64_t>(st.handleLimit)) st.handleLimit = static_cast<std::int32_t>(room);
    }
    st.shareStandardFile.store(-1, std::memory_order_relaxed);
    st.initialised = true;
    st.accepting.store(true);
}

vrxLogFileController* vrxLogFileControllerPool::FindOrCreate(std::string_view key) {
    PoolState& st = State();
    st.lock.AssertHeld();  // the declaration cannot name the file-local lock in KRV_REQUIRES
    auto found = st.map.find(key);
    if (found != st.map.end()) return found->second.get();
    std::string text(key);
    auto controller = std::make_unique<vrxLogFileController>(text.c_str());
    vrxLogFileController* result = controller.get();
    st.map.emplace(std::move(text), std::move(controller));
    AddToIndex(st, key, result);
    return result;
}

vrxLogFileControllerPool::Lease vrxLogFileControllerPool::Acquire(const char* key) {
    PoolState& st = State();
    const std::string_view text = key != nullptr ? key : "";
    // Counted first, so that ShutDown waits for this lease once it has been granted.
    LeaseRecord* record = BeginLease(st);
    Lease lease(nullptr, record);
    if (st.accepting.load(std::memory_order_seq_cst)) {
        // Controllers live until ShutDown, which cannot pass its wait while this lease is
        // counted and accepted: a controller remembered in this generation is still alive.
        const std::uint64_t generation = st.generation.load(std::memory_order_acquire);
        lease.m_controller = FindKnown(text.data(), generation);
        if (lease.m_controller != nullptr) return lease;
        lease.m_controller = FindIndexed(st, text);
        if (lease.m_controller != nullptr) {
            RememberKnown(text, generation, lease.m_controller);
            return lease;
        }
    }
    vrxLockGuard guard(st.lock);
    try {
        if (!st.initialised || !st.accepting.load()) ThrowNotInitialized("Acquire()");
        lease.m_controller = FindOrCreate(text);
    } catch (...) {
        EndLeaseOf(record);  // the lease holds no controller, so its end is counted here
        throw;
    }
    RememberKnown(text, st.generation.load(std::memory_order_relaxed), lease.m_controller);
    return lease;
}

void vrxLogFileControllerPool::Write(const char* key, time_t time, const void* data, std::uint32_t length,
                                     time_t hitTime, int kind, bool report) {
    // The path of nearly every line: a key this thread has written before, in this generation.
    // It is Acquire's own fast path with the lease kept on the stack, since a line's whole
    // write costs little more than the calls around it.
    PoolState& st = State();
    if (kind != vrxLogFileController::kKindShortLag && kind != vrxLogFileController::kKindRealtime) {
        int share = st.shareStandardFile.load(std::memory_order_relaxed);
        if (share < 0) share = LearnSharing(st);
        if (share > 0) key = kSharedFileKey;
    }
    LeaseRecord* record = BeginLease(st);
    vrxLogFileController* known = nullptr;
    if (key != nullptr && st.accepting.load(std::memory_order_seq_cst)) {
        known = FindKnown(key, st.generation.load(std::memory_order_acquire));
    }
    if (known != nullptr) {
        struct EndOnExit {
            LeaseRecord* record;
            ~EndOnExit() { EndLeaseOf(record); }
        } end{record};
        known->Write(time, data, length, hitTime, kind, report);
        return;
    }
    EndLeaseOf(record);
    Lease lease = Acquire(key);
    lease->Write(time, data, length, hitTime, kind, report);
}

bool vrxLogFileControllerPool::ReserveHandle(const char* key, bool noWait) {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    try {
        if (!st.initialised) ThrowNotInitialized("ReserveHandle()");
        const std::string requester = key != nullptr ? key : "";  // only when a file opens
        if (static_cast<std::int64_t>(st.queue.size()) < st.handleLimit) {
            st.queue.push_back(requester);
            return true;
        }
        if (noWait) return false;

        // Oldest holders first. A busy controller keeps its handle and goes to the back; the
        // requester's own key may be queued, and its own re-entrant write lock lets the try
        // succeed (its file is closed, so it releases nothing).
        bool released = false;
        const std::size_t toTry = st.queue.size();
        for (std::size_t i = 0; i < toTry && !st.queue.empty(); ++i) {
            std::string holder = std::move(st.queue.front());
            st.queue.pop_front();
            vrxLogFileController* controller = FindOrCreate(holder);
            vrxCriticalSection& writeLock = controller->GetWriteLock();
            if (writeLock.TryLock() != 0) {
                st.queue.push_back(std::move(holder));
                continue;
            }
            bool closed = false;
            try {
                closed = controller->ReleaseHandle();
            } catch (...) {
                writeLock.Unlock();
                throw;
            }
            writeLock.Unlock();
            if (closed) {
                released = true;
                break;
            }
        }
        // Entries of files closed meanwhile were dropped on the way and may have made room.
        // Otherwise every holder is busy writing: granting anyway would pass the limit (and
        // perhaps the process's own), so the requester waits (ReserveHandleWaiting).
        if (!released && static_cast<std::int64_t>(st.queue.size()) >= st.handleLimit) return false;
        if (!released) vrxDebugLog::LogMessage(MESS_LOG_FILE_UNRELEASED_HANDLE);
        st.queue.push_back(requester);
        return true;
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ReserveHandle()"));
        throw;
    }
}

void vrxLogFileControllerPool::ReserveHandleWaiting(const char* key) {
    // The holders that were busy are writing a line, or are themselves waiting here for their
    // own file (which they give up when they try again): a short wait lets them finish.
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0;; ++attempt) {
        if (ReserveHandle(key, false)) return;
        if (std::chrono::steady_clock::now() - start > kHandleWaitLimit) break;
        if (attempt < 16) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    if (!st.initialised) ThrowNotInitialized("ReserveHandle()");
    vrxDebugLog::LogMessage(MESS_LOG_FILE_UNRELEASED_HANDLE);
    st.queue.push_back(key != nullptr ? key : "");
}

void vrxLogFileControllerPool::ShutDown() {
    PoolState& st = State();
    {
        vrxLockGuard guard(st.lock);
        if (!st.initialised || !st.accepting.load()) return;
        st.accepting.store(false, std::memory_order_seq_cst);
    }
    // Every lease counted with a plain store becomes visible here, or its thread sees the
    // refusal. A flush that fails after the registration succeeded is not known to happen;
    // a store held back by a processor is visible within far less than the millisecond waited
    // then.
    if (st.asymmetric && !platform::FlushProcessWriteBuffers())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Writers and heartbeat passes that hold a controller finish first; while they do, the
    // pool still grants and evicts handles for them.
    // Leases last for a line's write: a short sleep between looks costs ShutDown little and
    // spares every line a wake-up call.
    while (st.LeasesInFlight() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    vrxTextKeyMap<std::unique_ptr<vrxLogFileController>> controllers;
    {
        vrxLockGuard guard(st.lock);
        st.initialised = false;
        // Controllers that writer threads remember are about to be freed.
        st.generation.fetch_add(1, std::memory_order_release);
        controllers.swap(st.map);
        ClearIndex(st);
        st.queue.clear();
    }
    // Outside the pool lock: each Close waits for its own write lock, and one failure does not
    // keep the other controllers' lines from reaching their files.
    std::optional<whException> first;
    // The open files close first: a controller in buffered mode opens its file to write what
    // it collected, and with the others still open that would pass the handle limit.
    for (auto& entry : controllers) {
        try {
            entry.second->ReleaseHandle();
        } catch (whException& e) {
            if (!first) first.emplace(e);  // reported by the controller; its Close tries again
        } catch (...) {
        }
    }
    for (auto& entry : controllers) {
        try {
            entry.second->Close();
        } catch (whException& e) {
            vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ShutDown()"));
            if (!first) first.emplace(e);
        } catch (...) {
            std::fputs("Caught unknown exception in vrxLogFileControllerPool::ShutDown()\n", stderr);
        }
    }
    controllers.clear();
    // No line is written after this: the count of the hits that could not be, and whether
    // writing had worked again, are reported now rather than never.
    vrxLostLines::OfHits().Finish();
    if (first) throw *first;
}

void vrxLogFileControllerPool::FlushControllers(time_t now) {
    try {
        PassLease lease;
        std::vector<vrxLogFileController*> list = ListForPass(lease);
        if (now == 0) now = time(nullptr);
        // One key whose file cannot open must not keep the keys after it from their flush.
        for (vrxLogFileController* controller : list) {
            try {
                controller->FlushAndLazyClose(now);
            } catch (whException& e) {
                PassFailures().ProcessException(e, vrxMethodContext(kClassName, "FlushControllers()"));
            }
        }
    } catch (...) {
        std::fputs("Caught unknown exception in vrxLogFileControllerPool::FlushControllers()\n", stderr);
    }
}

void vrxLogFileControllerPool::ReleaseInactiveFiles(time_t now) {
    try {
        PassLease lease;
        std::vector<vrxLogFileController*> list = ListForPass(lease);
        if (now == 0) now = time(nullptr);
        for (vrxLogFileController* controller : list) {
            try {
                controller->ReleaseRotatedHandle(now);
            } catch (whException& e) {
                PassFailures().ProcessException(e, vrxMethodContext(kClassName, "ReleaseInactiveFiles()"));
            }
        }
    } catch (...) {
        std::fputs("Caught unknown exception in vrxLogFileControllerPool::ReleaseInactiveFiles()\n", stderr);
    }
}

bool vrxLogFileControllerPool::IsInitialized() {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    return st.initialised && st.accepting.load();
}

std::int32_t vrxLogFileControllerPool::GetMaxHandleCount() {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    return st.maxHandleCount;
}

std::int32_t vrxLogFileControllerPool::GetHandleLimit() {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    return st.handleLimit;
}

std::string vrxLogFileControllerPool::DescribeHandleLimit() {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    std::string text = "log files open at once: " + std::to_string(st.handleLimit);
    if (st.handleLimit < st.maxHandleCount) {
        text += " (the process may open " + std::to_string(st.descriptorSoftLimit) +
                " descriptors, less those kept for the host; maxhandlecount is " + std::to_string(st.maxHandleCount) +
                ")";
    } else {
        text += " (maxhandlecount";
        if (st.descriptorSoftLimit != platform::kNoDescriptorLimit) {
            text += "; the process may open " + std::to_string(st.descriptorSoftLimit) + " descriptors";
        }
        text += ")";
    }
    return text;
}

std::size_t vrxLogFileControllerPool::GetQueuedHandleCount() {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    return st.queue.size();
}

std::string vrxLogFileControllerPool::GetQueueText() {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    std::string text;
    for (const std::string& key : st.queue) {
        if (!text.empty()) text += ",";
        text += key;
    }
    return text;
}
