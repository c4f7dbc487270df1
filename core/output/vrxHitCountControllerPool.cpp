/*
 * Owns every hit counter and writes their banked counts as CSV records to the hit-count file.
 * Writers get a counter through GetHitCountController and count into the current bank. Flush,
 * under the flush lock, switches the bank and writes the previous one: a line per counter in the
 * hosted model, then a total line and an unlogged line, each with a running entry number. Without
 * rotation each flush reopens the last file, appends and closes it; with rotation by flush count
 * or size, a file under the busy extension stays open and is renamed to the plain extension when
 * closed. Counts whose lines cannot be written go back into their bank, and the flush lock is
 * taken before the pool lock, the counter or unlogged lock before the bank lock.
 */
#include "vrxHitCountControllerPool.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "vrxBufferedFile.h"
#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxEnv.h"
#include "vrxExceptionController.h"
#include "vrxFileSystem.h"
#include "vrxHitCountController.h"
#include "vrxLogServerSettings.h"
#include "vrxMessageDef.h"
#include "vrxTextKeyMap.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxHitCountControllerPool";
// Message texts for the exceptions this pool throws: misuse before initialisation, and a file that
// could not be opened.
constexpr vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
constexpr vrxMessageText kOpenFailed{1029, "Failed to open the following file: %s"};
constexpr const char* kNotInitialized = "The hit count controller was not properly initialized.";
// Column names matching FormatRecord's order; written at the top of each file this pool creates,
// not when it appends to an existing one.
constexpr const char* kHeader =
    "#entry,flush-time,interval-time,id,raw-count,proc-count,type,server,agent,firsthit-time,lasthit-time\r\n";
// Ids of the total line and the unlogged line, written in the id column where the hosted model
// puts counter keys.
constexpr const char* kTotalId = "0";
constexpr const char* kUnloggedId = "1000000";
constexpr std::uint32_t kFileBufferSize = 65535;
// OpenNewFile tries the same name this many times before it gives up.
constexpr int kOpenAttempts = 5;
// Names tried for one new rotation file: the plain one, then "_1" to "_999" before the extension.
constexpr unsigned kMaxNameCounter = 999;
// Flags for a file the pool creates; when such an open fails, the callers check whether the name
// already exists and then either append to it with kExistingFileFlags or try another name.
constexpr int kNewFileFlags = vrxBaseFile::kBinary | vrxBaseFile::kCreate | vrxBaseFile::kExclusive |
                              vrxBaseFile::kAppend | vrxBaseFile::kWriteOnly;
// Appends to a file already there, such as the one an earlier flush without rotation wrote.
constexpr int kExistingFileFlags = vrxBaseFile::kBinary | vrxBaseFile::kAppend | vrxBaseFile::kWriteOnly;

// Hits whose lines were not logged, kept per bank like a counter's but with full time_t times.
struct UnloggedBank {
    std::uint32_t count = 0;
    time_t firstHit = 0;
    time_t lastHit = 0;
};

// All pool state, reached only through State(); the lock that guards each field is named beside
// it.
struct PoolState {
    // Taken first: guards the file, its settings and names, the entry number, the flush count
    // and the bytes written. Held for a whole flush and by ShutDown.
    vrxCriticalSection flushLock{0};
    // After the flush lock: guards initialised, table and order.
    vrxCriticalSection poolLock KRV_ACQUIRED_AFTER(flushLock){0};
    // Set by the first construction, cleared by ShutDown; GetHitCountController refuses to hand
    // out counters while it is false.
    bool initialised KRV_GUARDED_BY(poolLock) = false;
    vrxTextKeyMap<vrxHitCountController*> table KRV_GUARDED_BY(poolLock);
    std::vector<vrxHitCountController*> order KRV_GUARDED_BY(poolLock);  // the table's counters in the order they came
    // Every counter ever made; never freed, since a writer may still hold one after ShutDown.
    std::deque<std::unique_ptr<vrxHitCountController>> owned KRV_GUARDED_BY(poolLock);

    // Taken last (after the counter lock or the unlogged lock).
    vrxCriticalSection bankLock{0};
    // Index (0 or 1) of the bank that counting goes to; Flush writes the other one after
    // SwitchBank.
    int bank KRV_GUARDED_BY(bankLock) = 0;

    // Taken before the bank lock.
    vrxCriticalSection unloggedLock{0};
    // Indexed like the counters' banks, and switched together with them by the same bank number.
    UnloggedBank unlogged[2] KRV_GUARDED_BY(unloggedLock);

    // Set by the heartbeat, read by anyone: atomic.
    std::atomic<time_t> intervalStart{0};

    // Null before Initialize and after ShutDown, which is how Flush knows to do nothing.
    std::unique_ptr<vrxBufferedFile> file KRV_GUARDED_BY(flushLock);
    std::string directory KRV_GUARDED_BY(flushLock);
    std::string plainExtension KRV_GUARDED_BY(flushLock);
    // The extension new files are opened with: the plain one, plus busy while rotating, so that a
    // file still in use is told from a finished one.
    std::string extension KRV_GUARDED_BY(flushLock);
    bool rotateByFlush KRV_GUARDED_BY(flushLock) = false;
    // With rotateByFlush, the open file is closed once flushCount reaches this.
    std::int32_t flushesPerRotation KRV_GUARDED_BY(flushLock) = 0;
    bool limitBySize KRV_GUARDED_BY(flushLock) = false;
    // With limitBySize, the bytes a file may grow to; a setting of 0 or less is stored as 0.
    std::uint64_t maxSize KRV_GUARDED_BY(flushLock) = 0;
    // Flushes since the last CloseFile, counted by FlushHitCountsWithRotation, including flushes
    // that found no hits.
    std::int32_t flushCount KRV_GUARDED_BY(flushLock) = 0;
    // Bytes in the current file: the header plus committed record lines; CloseFile resets it.
    std::uint64_t bytesWritten KRV_GUARDED_BY(flushLock) = 0;
    // Number given to the next formatted record line; starts at 1, and only ResetForTesting sets
    // it back.
    std::uint64_t entry KRV_GUARDED_BY(flushLock) = 1;
};

// Lives until the process ends: counters handed out and a heartbeat that had to be let go
// may still reach it.
PoolState& State() {
    // Allocated once and never deleted, so it is still there during and after static destruction.
    static PoolState* state = new PoolState;
    return *state;
}

// Either kind of rotation keeps the file open between flushes under its busy name.
bool Rotating(const PoolState& st) KRV_REQUIRES(st.flushLock) {
    return st.rotateByFlush || st.limitBySize;
}

// Record times are written as 32-bit seconds; the conversion keeps the low 32 bits of a wider
// time_t.
std::uint32_t Seconds32(time_t t) {
    return static_cast<std::uint32_t>(t);
}

// Closes the file when an exception leaves a flush between its open and its close, so that
// the next flush can open it again.
struct CloseOnUnwind {
    // Declared before the try in FlushHitCountsWithoutRotation, so it runs whenever that method
    // ends; a file already closed is left alone.
    ~CloseOnUnwind() {
        try {
            PoolState& st = State();
            if (st.file && st.file->IsOpen()) st.file->Close();
        } catch (...) {
            // Still open: the next flush closes it first.
        }
    }
};

// Goes through the exception controller when there is an exception object, and to stderr
// otherwise.
void ReportFlushFailure(const char* method, const whException* e) {
    if (e != nullptr) {
        vrxExceptionController::ProcessException(*e, vrxMethodContext(kClassName, method));
    } else {
        std::fprintf(stderr, "Caught unknown exception in vrxHitCountControllerPool::%s\n", method);
    }
}

}  // namespace

// Every pool object shares the one state, and only the first construction after start-up or
// ShutDown initialises it.
vrxHitCountControllerPool::vrxHitCountControllerPool(int /*unused*/) {
    PoolState& st = State();
    vrxLockGuard flushGuard(st.flushLock);
    vrxLockGuard guard(st.poolLock);
    if (!st.initialised) {
        Initialize();
        st.initialised = true;
    }
}

vrxHitCountControllerPool::~vrxHitCountControllerPool() = default;

// Loads the hit-count settings into the state and creates the file object without opening a file;
// the first flush with hits opens one.
void vrxHitCountControllerPool::Initialize() {
    PoolState& st = State();
    vrxLockGuard flushGuard(st.flushLock);
    st.file = std::make_unique<vrxBufferedFile>(kFileBufferSize, 0);

    std::string directory = vrxLogServerSettings::GetHitCountLogFileDir();
    // A missing directory is created; when that fails, a log directory under the root from vrxEnv
    // is used instead.
    if (!vrxFileSystem::FileExists(directory.c_str())) {
        if (vrxFileSystem::MakeDirectoryPath(directory.c_str()) == 0) {
            vrxDebugLog::LogMessage(MESS_LOG_DIR_CREATED, directory.c_str());
        } else {
            const std::string named = vrxFileSystem::PathWithReason(directory.c_str(), errno);
            vrxDebugLog::LogMessage(MESS_LOG_DIR_CREATE_FAILURE, named.c_str());
            const char* root = vrxEnv::GetRoot();
            directory = root != nullptr ? root : "";
            // Example: root /srv/app gives /srv/app/log/, root /srv/app/ gives the same, and no
            // root gives /log/.
            if (directory.empty() || directory.back() != '/') directory += '/';
            directory += "log/";
        }
    }
    st.directory = directory;

    st.plainExtension = vrxLogServerSettings::GetHitCountLogFileExt();
    st.extension = st.plainExtension;
    {
        vrxLockGuard unloggedGuard(st.unloggedLock);
        st.unlogged[0] = UnloggedBank{};
        st.unlogged[1] = UnloggedBank{};
    }
    // The first interval starts at initialisation, until SetIntervalStart moves it on.
    st.intervalStart.store(time(nullptr));

    st.rotateByFlush = vrxLogServerSettings::GetHitCountRotateByFlush();
    st.flushesPerRotation = vrxLogServerSettings::GetHitCountFlushesPerRotation();
    st.limitBySize = vrxLogServerSettings::GetHitCountLimitBySize();
    const std::int64_t maxSize = vrxLogServerSettings::GetHitCountMaxSize();
    st.maxSize = maxSize > 0 ? static_cast<std::uint64_t>(maxSize) : 0;
    // Example: extension log becomes logbusy; RenameBusyFile strips the busy suffix again when the
    // file is finished.
    if (Rotating(st)) st.extension += "busy";

    st.flushCount = 0;
    st.bytesWritten = 0;
}

bool vrxHitCountControllerPool::IsInitialized() {
    PoolState& st = State();
    vrxLockGuard guard(st.poolLock);
    return st.initialised;
}

// Gives the single counter for a key and makes it on first use; a null key and an empty key share
// one counter. Throws while the pool is not initialised.
vrxHitCountController* vrxHitCountControllerPool::GetHitCountController(const char* key) {
    PoolState& st = State();
    vrxLockGuard guard(st.poolLock);
    if (!st.initialised) {
        throw whException(kClassName, "GetHitCountController()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, kNotInitialized));
    }
    const std::string_view name = key != nullptr ? key : "";
    auto found = st.table.find(name);
    if (found != st.table.end()) return found->second;
    // Kept in owned for good, so a pointer handed out here stays valid even after ShutDown empties
    // the table.
    st.owned.push_back(std::make_unique<vrxHitCountController>(key != nullptr ? key : ""));
    vrxHitCountController* counter = st.owned.back().get();
    st.table.emplace(name, counter);
    // order fixes the order of the lines in each flush: the order in which keys were first seen.
    st.order.push_back(counter);
    return counter;
}

// Takes only the bank lock, so callers may hold a counter lock or the unlogged lock, both of which
// come before it.
int vrxHitCountControllerPool::GetBank() {
    PoolState& st = State();
    vrxLockGuard guard(st.bankLock);
    return st.bank;
}

// Flips the current bank and returns the one counting went to until now; the caller writes that
// bank while new hits go to the other.
int vrxHitCountControllerPool::SwitchBank() {
    PoolState& st = State();
    vrxLockGuard guard(st.bankLock);
    const int old = st.bank;
    st.bank = 1 - old;
    return old;
}

// Counts one hit whose line was not logged, in the current bank.
void vrxHitCountControllerPool::CountUnloggedHit(time_t hitTime) {
    PoolState& st = State();
    vrxLockGuard guard(st.unloggedLock);
    // The bank lock is taken inside the unlogged lock, the order PoolState sets.
    UnloggedBank& bank = st.unlogged[GetBank()];
    ++bank.count;
    if (bank.firstHit == 0) bank.firstHit = hitTime;
    bank.lastHit = hitTime;
}

// Moves hits from a key's logged count to the current bank's unlogged count; does nothing for zero
// hits or before initialisation.
void vrxHitCountControllerPool::UncountLoggedHits(const char* key, std::uint32_t hits, time_t hitTime) {
    if (hits == 0) return;
    PoolState& st = State();
    vrxHitCountController* counter = nullptr;
    {
        vrxLockGuard guard(st.poolLock);
        if (!st.initialised) return;
        const auto found = st.table.find(std::string_view(key != nullptr ? key : ""));
        if (found != st.table.end()) counter = found->second;
    }
    // Lines of a file that several counters' hits share name no counter: those hits stay
    // counted as logged too.
    if (counter != nullptr) counter->Withdraw(hits);
    // All of `hits` is added here even when Withdraw took fewer, or when no counter was found.
    vrxLockGuard guard(st.unloggedLock);
    UnloggedBank& bank = st.unlogged[GetBank()];
    bank.count += hits;
    if (bank.firstHit == 0) bank.firstHit = hitTime;
    bank.lastHit = hitTime;
}

// The same read-and-optionally-clear as a counter's GetCounts, for the unlogged counts; bank & 1
// maps any int to 0 or 1.
std::uint32_t vrxHitCountControllerPool::TakeUnloggedCounts(int bank, time_t* firstHit, time_t* lastHit, bool clear) {
    PoolState& st = State();
    vrxLockGuard guard(st.unloggedLock);
    UnloggedBank& b = st.unlogged[bank & 1];
    const std::uint32_t count = b.count;
    if (firstHit != nullptr) *firstHit = b.firstHit;
    if (lastHit != nullptr) *lastHit = b.lastHit;
    if (clear) b = UnloggedBank{};
    return count;
}

void vrxHitCountControllerPool::RestoreUnloggedCounts(int bank, std::uint32_t count, time_t firstHit, time_t lastHit) {
    if (count == 0) return;
    PoolState& st = State();
    vrxLockGuard guard(st.unloggedLock);
    UnloggedBank& b = st.unlogged[bank & 1];
    b.count += count;
    // Merged as counters merge: the earliest non-zero first hit and the latest last hit win.
    if (b.firstHit == 0 || (firstHit != 0 && firstHit < b.firstHit)) b.firstHit = firstHit;
    if (lastHit > b.lastHit) b.lastHit = lastHit;
}

void vrxHitCountControllerPool::SetIntervalStart(time_t time) {
    State().intervalStart.store(time);
}

time_t vrxHitCountControllerPool::GetIntervalStart() {
    return State().intervalStart.load();
}

const char* vrxHitCountControllerPool::GetHeaderText() {
    return kHeader;
}

std::string vrxHitCountControllerPool::GetDirectory() {
    PoolState& st = State();
    vrxLockGuard guard(st.flushLock);
    return st.directory;
}

std::string vrxHitCountControllerPool::GetExtension() {
    PoolState& st = State();
    vrxLockGuard guard(st.flushLock);
    return st.extension;
}

std::string vrxHitCountControllerPool::GetCurrentFileName() {
    PoolState& st = State();
    vrxLockGuard guard(st.flushLock);
    return st.file ? st.file->GetFileName() : std::string();
}

bool vrxHitCountControllerPool::IsFileOpen() {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    return st.file && st.file->IsOpen();
}

// Builds directory + host + UTC stamp, then _counter when counter is above 0, then a dot and the
// extension.
std::string vrxHitCountControllerPool::MakeHitCountFileName(const std::string& directory, const char* host, time_t time,
                                                            const std::string& extension, unsigned counter) {
    struct tm utc {};
    gmtime_r(&time, &utc);
    // Example: 01:01:01 UTC gives 3661 seconds, printed as 03661; counter 2 then makes the name
    // end in _03661_2.ext.
    const int secondsOfDay = utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
    char stamp[64];
    std::snprintf(stamp, sizeof(stamp), "_%4d_%02d_%02d_%05d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  secondsOfDay);
    std::string name = directory;
    name += host != nullptr ? host : "";
    name += stamp;
    if (counter > 0) name += "_" + std::to_string(counter);
    name += '.';
    name += extension;
    return name;
}

// One CSV line in the header's column order: the raw and processed counts are the same value, and
// the host fills both the server and the agent columns.
std::string vrxHitCountControllerPool::FormatRecord(std::uint64_t entry, time_t flushTime, time_t intervalStart,
                                                    const char* id, std::uint32_t count, const char* host,
                                                    time_t firstHit, time_t lastHit) {
    // Appended in parts: the key and the host name have no fixed bound.
    const std::string server = host != nullptr ? host : "";
    std::string line = std::to_string(entry);
    line += ',' + std::to_string(Seconds32(flushTime));
    line += ',' + std::to_string(Seconds32(intervalStart));
    line += ',';
    line += id != nullptr ? id : "";
    line += ',' + std::to_string(count);
    line += ',' + std::to_string(count);
    line += ",KRV,";
    line += server;
    line += ',';
    line += server;
    line += ',' + std::to_string(Seconds32(firstHit));
    line += ',' + std::to_string(Seconds32(lastHit));
    line += "\r\n";
    return line;
}

// The earliest non-zero first hit among the bank's non-empty counters and its unlogged count, or 0
// when none has hits; new files are named after it. Nothing is cleared.
time_t vrxHitCountControllerPool::GetEarliestFirstHit(int bank) {
    PoolState& st = State();
    std::vector<vrxHitCountController*> counters;
    {
        vrxLockGuard guard(st.poolLock);
        // A copy of the list, so that each counter's lock is taken without the pool lock held.
        counters = st.order;
    }
    time_t earliest = 0;
    auto consider = [&earliest](std::uint32_t count, time_t first) {
        if (count > 0 && first != 0 && (earliest == 0 || first < earliest)) earliest = first;
    };
    for (vrxHitCountController* counter : counters) {
        time_t first = 0;
        const std::uint32_t count = counter->GetCounts(bank, &first, nullptr, false);
        consider(count, first);
    }
    time_t first = 0;
    const std::uint32_t unlogged = TakeUnloggedCounts(bank, &first, nullptr, false);
    consider(unlogged, first);
    return earliest;
}

// True when any counter or the unlogged count holds hits in that bank; reads without clearing.
bool vrxHitCountControllerPool::HasCounts(int bank) {
    PoolState& st = State();
    std::vector<vrxHitCountController*> counters;
    {
        vrxLockGuard guard(st.poolLock);
        counters = st.order;
    }
    for (vrxHitCountController* counter : counters) {
        if (counter->GetCounts(bank, nullptr, nullptr, false) > 0) return true;
    }
    return TakeUnloggedCounts(bank, nullptr, nullptr, false) > 0;
}

// With commit false it only measures: it formats every line, writes and clears nothing, and
// returns the bytes the lines would take. With commit true it takes and clears the counts and
// writes the lines, then rethrows the first failure after every line was tried. Each formatted
// line uses up an entry number, even when only measuring.
std::uint64_t vrxHitCountControllerPool::WriteHitCountRecords(time_t flushTime, time_t intervalStart, int bank,
                                                              bool commit) {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    std::vector<vrxHitCountController*> counters;
    {
        vrxLockGuard guard(st.poolLock);
        counters = st.order;
    }
    // Per-counter lines are formatted only in the hosted model; the total and unlogged lines are
    // written in both.
    const bool hosted = vrxLogServerSettings::GetHostedModel();
    const char* host = vrxLogServerSettings::GetHostName();

    // Counts taken (cleared) from the counters, put back when their line cannot be written.
    struct Taken {
        vrxHitCountController* counter;
        std::uint32_t count;
        time_t first;
        time_t last;
    };
    std::vector<Taken> taken;
    std::uint64_t bytes = 0;
    std::uint64_t written = 0;
    std::unique_ptr<whException> failure;
    bool unknownFailure = false;
    // Writes one line; on failure remembers the first error and gives false.
    auto write = [&](const std::string& line) {
        st.flushLock.AssertHeld();  // called only below, under the flush lock
        try {
            st.file->Write(line.data(), static_cast<std::uint32_t>(line.size()));
            written += line.size();
            return true;
        } catch (whException& e) {
            // Only the first failure is kept; the loop goes on, so that the remaining lines are
            // still tried and any that fail get their counts put back.
            if (!failure && !unknownFailure) failure = std::make_unique<whException>(e);
        } catch (...) {
            if (!failure) unknownFailure = true;
        }
        return false;
    };

    std::uint64_t sum = 0;
    time_t first = 0;
    time_t last = 0;
    for (vrxHitCountController* counter : counters) {
        time_t f = 0;
        time_t l = 0;
        const std::uint32_t count = counter->GetCounts(bank, &f, &l, commit);
        if (count == 0) continue;
        if (hosted) {
            const std::string line =
                FormatRecord(st.entry++, flushTime, intervalStart, counter->GetKey().c_str(), count, host, f, l);
            bytes += line.size();
            if (commit && !write(line)) {
                // Left for the next flush of this bank, and out of this total.
                counter->RestoreCounts(bank, count, f, l);
                // A counter whose own line failed stays out of taken and out of the total, so its
                // hits are written exactly once, at a later flush.
                continue;
            }
        }
        // taken records what the total covers, so that a failed total can put each counter's share
        // back.
        if (commit) taken.push_back({counter, count, f, l});
        sum += count;
        if (f != 0 && (first == 0 || f < first)) first = f;
        if (l > last) last = l;
    }
    // Example: counters holding 3 and 4 hits give a total line of 7, with the earliest of their
    // first hits and the latest of their last hits.
    if (sum > 0) {
        const std::string line = FormatRecord(st.entry++, flushTime, intervalStart, kTotalId,
                                              static_cast<std::uint32_t>(sum), host, first, last);
        bytes += line.size();
        // In the hosted model the counters' own lines already carry these hits, so a failed total
        // is not put back.
        if (commit && !write(line) && !hosted) {
            // The total is all there is of these counts outside the hosted model.
            for (const Taken& t : taken) t.counter->RestoreCounts(bank, t.count, t.first, t.last);
        }
    }
    time_t uf = 0;
    time_t ul = 0;
    // Unlogged hits get their own line after the total, and the counts are cleared only when
    // committing.
    const std::uint32_t unlogged = TakeUnloggedCounts(bank, &uf, &ul, commit);
    if (unlogged > 0) {
        const std::string line =
            FormatRecord(st.entry++, flushTime, intervalStart, kUnloggedId, unlogged, host, uf, ul);
        bytes += line.size();
        if (commit && !write(line)) RestoreUnloggedCounts(bank, unlogged, uf, ul);
    }
    // Only lines actually written count toward the file size that size rotation checks.
    if (commit) st.bytesWritten += written;
    if (failure) throw *failure;
    // Any other failure is rethrown as std::runtime_error, so the flush's catch-all still reports
    // it.
    if (unknownFailure) throw std::runtime_error("hit-count record write");
    return bytes;
}

// Sets, rather than adds to, the byte count, so it must only follow the open of a fresh file.
void vrxHitCountControllerPool::WriteHeader() {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    const std::string header = kHeader;
    st.file->Write(header.data(), static_cast<std::uint32_t>(header.size()));
    st.bytesWritten = header.size();
}

// Retries the same name up to kOpenAttempts times; false when every try failed, which callers then
// check against the name already existing.
bool vrxHitCountControllerPool::OpenNewFile(const std::string& name, time_t time) {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (st.file->Open(name.c_str(), kNewFileFlags, vrxBaseFile::kLogFilePermission, time)) return true;
    }
    return false;
}

bool vrxHitCountControllerPool::OpenExistingFile(const std::string& name, time_t time) {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    return st.file->Open(name.c_str(), kExistingFileFlags, vrxBaseFile::kLogFilePermission, time);
}

// Opens a rotation file named after `time` with the busy extension, skipping any name whose busy
// or plain file exists; throws when an open fails for another reason or all 1000 names (the plain
// one and _1 to _999) are taken.
void vrxHitCountControllerPool::OpenNewRotationFile(time_t time) {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    const char* host = vrxLogServerSettings::GetHostName();
    // Used only to name the file in the report when every name is taken.
    const std::string first = MakeHitCountFileName(st.directory, host, time, st.extension);
    // A name is taken when its busy or its plain form exists: the first hit time of a bank
    // whose flush failed stays the same, and a file opened under a taken name could never be
    // moved to its plain name, so the same name would collide at every flush.
    for (unsigned counter = 0; counter <= kMaxNameCounter; ++counter) {
        const std::string busy = MakeHitCountFileName(st.directory, host, time, st.extension, counter);
        const std::string plain = MakeHitCountFileName(st.directory, host, time, st.plainExtension, counter);
        if (vrxFileSystem::FileExists(busy.c_str()) || vrxFileSystem::FileExists(plain.c_str())) continue;
        if (OpenNewFile(busy, time)) return;
        // Someone made it meanwhile: try the next name; anything else is a real failure.
        if (!vrxFileSystem::FileExists(busy.c_str())) {
            throw whException(kClassName, "OpenNewRotationFile()", __FILE__, __LINE__,
                              vrxFormattedMessage(kOpenFailed, busy.c_str()));
        }
    }
    throw whException(kClassName, "OpenNewRotationFile()", __FILE__, __LINE__,
                      vrxFormattedMessage(kOpenFailed, first.c_str()));
}

// Closes an open file and, when rotating, moves it to its plain name; the flush and byte counts go
// back to 0 unless the close failed with the file still open.
void vrxHitCountControllerPool::CloseFile() {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    if (st.file && st.file->IsOpen()) {
        try {
            st.file->Close();
        } catch (...) {
            // A file whose last bytes could not be written stays open, under its busy name,
            // and is closed again by a later flush; one that did close is finished as usual.
            if (!st.file->IsOpen()) {
                st.flushCount = 0;
                st.bytesWritten = 0;
                if (Rotating(st)) RenameBusyFile();
            }
            throw;
        }
        if (Rotating(st)) RenameBusyFile();
    }
    st.flushCount = 0;
    st.bytesWritten = 0;
}

// Moves the file to its finished name: a name ending in busy loses that suffix, and any other name
// has its extension replaced by the plain one. Example: a.logbusy becomes a.log. False when there
// is no name or no file under it; true when the name already is the target.
bool vrxHitCountControllerPool::RenameBusyFile() {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    const std::string busy = st.file->GetFileName();
    if (busy.empty() || !vrxFileSystem::FileExists(busy.c_str())) return false;
    std::string target = busy;
    const std::string suffix = "busy";
    if (target.size() >= suffix.size() && target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
        target.erase(target.size() - suffix.size());
    } else {
        const std::size_t dot = target.find_last_of('.');
        const std::size_t slash = target.find_last_of('/');
        // Only a dot after the last slash starts an extension, so a dot in a directory name is
        // kept.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) target.erase(dot);
        target += '.' + st.plainExtension;
    }
    if (target == busy) return true;
    return vrxFileSystem::MoveBusyFile(busy.c_str(), target.c_str());
}

// Appends each flush to the file this object last had open, so one file grows across flushes; a
// new one is made only when there is none yet or it cannot be reopened.
void vrxHitCountControllerPool::FlushHitCountsWithoutRotation(time_t flushTime, time_t intervalStart, int bank) {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    CloseOnUnwind unwind;
    try {
        // A close that failed at an earlier flush left the file open: finish it first.
        if (IsFileOpen()) CloseFile();
        const std::string previous = st.file->GetFileName();
        if (!previous.empty() && OpenExistingFile(previous, flushTime)) {
            WriteHitCountRecords(flushTime, intervalStart, bank, true);
            CloseFile();
        } else {
            // No file yet, or it was removed: a new one named after the first hit being written.
            const time_t t = GetEarliestFirstHit(bank);
            // A bank without hits opens and writes nothing.
            if (t != 0) {
                const std::string name =
                    MakeHitCountFileName(st.directory, vrxLogServerSettings::GetHostName(), t, st.extension);
                if (OpenNewFile(name, t)) {
                    WriteHeader();
                    WriteHitCountRecords(flushTime, intervalStart, bank, true);
                    CloseFile();
                } else if (OpenExistingFile(name, t)) {
                    WriteHitCountRecords(flushTime, intervalStart, bank, true);
                    CloseFile();
                } else {
                    throw whException(kClassName, "FlushHitCountsWithoutRotation()", __FILE__, __LINE__,
                                      vrxFormattedMessage(kOpenFailed, name.c_str()));
                }
            }
        }
    } catch (whException& e) {
        ReportFlushFailure("FlushHitCountsWithoutRotation()", &e);
    } catch (...) {
        ReportFlushFailure("FlushHitCountsWithoutRotation()", nullptr);
    }
}

// Keeps the file open between flushes; a file is opened at the first flush with hits after a
// close, and closed when the size or flush-count limit is met.
void vrxHitCountControllerPool::FlushHitCountsWithRotation(time_t flushTime, time_t intervalStart, int bank) {
    PoolState& st = State();
    st.flushLock.AssertHeld();
    try {
        // Counted before anything else, so a flush that finds no hits still moves toward a
        // flush-count rotation.
        ++st.flushCount;
        if (!IsFileOpen()) {
            const time_t t = GetEarliestFirstHit(bank);
            if (t == 0) return;
            OpenNewRotationFile(t);
            WriteHeader();
            WriteHitCountRecords(flushTime, intervalStart, bank, true);
            // Example: with flushesPerRotation 1, each file holds a single flush; with
            // limitBySize, a new file's first flush is written whole even past maxSize, and the
            // file is closed right after.
            if ((st.limitBySize && st.bytesWritten > st.maxSize) ||
                (st.rotateByFlush && st.flushCount >= st.flushesPerRotation)) {
                CloseFile();
            }
            return;
        }
        if (st.limitBySize) {
            // Measures the records first; when they would take the file past maxSize, the file is
            // closed and the records start a new one.
            const std::uint64_t measured = WriteHitCountRecords(flushTime, intervalStart, bank, false);
            // Example: maxSize 1000 with 900 written: 150 measured gives 1050 and rotates, while
            // 100 measured stays in this file.
            if (st.bytesWritten + measured > st.maxSize) {
                CloseFile();
                // Measuring cleared nothing, so the bank's earliest hit still names the new file.
                const time_t t = GetEarliestFirstHit(bank);
                if (t == 0) return;
                OpenNewRotationFile(t);
                WriteHeader();
                WriteHitCountRecords(flushTime, intervalStart, bank, true);
                return;
            }
        }
        WriteHitCountRecords(flushTime, intervalStart, bank, true);
        if (st.rotateByFlush && st.flushCount >= st.flushesPerRotation) CloseFile();
    } catch (whException& e) {
        ReportFlushFailure("FlushHitCountsWithRotation()", &e);
    } catch (...) {
        ReportFlushFailure("FlushHitCountsWithRotation()", nullptr);
    }
}

// Holds the flush lock throughout; the bank switch comes first, so writers keep counting into the
// other bank while this one is written.
void vrxHitCountControllerPool::Flush(time_t flushTime, time_t intervalStart) {
    PoolState& st = State();
    vrxLockGuard guard(st.flushLock);
    if (!st.file) return;  // not initialised, or shut down
    const int bank = SwitchBank();
    if (Rotating(st)) {
        FlushHitCountsWithRotation(flushTime, intervalStart, bank);
    } else {
        FlushHitCountsWithoutRotation(flushTime, intervalStart, bank);
    }
}

// Under both pool locks, flushes the banks, closes and releases the file and empties the table; a
// second call finds initialised false and returns.
void vrxHitCountControllerPool::ShutDown() {
    PoolState& st = State();
    try {
        vrxLockGuard flushGuard(st.flushLock);
        vrxLockGuard guard(st.poolLock);
        if (!st.initialised) return;
        st.initialised = false;
        // Each step goes on when the one before fails: the file is always closed and released
        // and the table emptied. The counters themselves stay (see PoolState::owned).
        try {
            // Flush switches banks, so GetBank then names the bank the previous flush wrote, and a
            // second Flush switches back and writes exactly that bank.
            Flush(time(nullptr), GetIntervalStart());
            // Counts that a failed flush left in the other bank wait for that bank's next flush,
            // and there is none after this one.
            if (HasCounts(GetBank())) Flush(time(nullptr), GetIntervalStart());
        } catch (whException& e) {
            vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ShutDown()"));
        } catch (...) {
            std::fputs("Caught unknown exception in vrxHitCountControllerPool::ShutDown()\n", stderr);
        }
        try {
            CloseFile();
        } catch (whException& e) {
            vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ShutDown()"));
        } catch (...) {
            std::fputs("Caught unknown exception in vrxHitCountControllerPool::ShutDown()\n", stderr);
        }
        // With the file gone, any later Flush returns at once.
        st.file.reset();
        // A pool constructed again starts with an empty table and makes new counters, while
        // pointers to the old ones stay valid.
        st.table.clear();
        st.order.clear();
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ShutDown()"));
    } catch (...) {
        std::fputs("Caught unknown exception in vrxHitCountControllerPool::ShutDown()\n", stderr);
    }
}

// Resets entry numbering, flush and byte counts, the current bank and the unlogged counts; does
// nothing while the pool is initialised, so call it after ShutDown.
void vrxHitCountControllerPool::ResetForTesting() {
    PoolState& st = State();
    vrxLockGuard flushGuard(st.flushLock);
    vrxLockGuard guard(st.poolLock);
    if (st.initialised) return;
    st.entry = 1;
    st.flushCount = 0;
    st.bytesWritten = 0;
    st.file.reset();
    {
        vrxLockGuard bankGuard(st.bankLock);
        st.bank = 0;
    }
    vrxLockGuard unloggedGuard(st.unloggedLock);
    st.unlogged[0] = UnloggedBank{};
    st.unlogged[1] = UnloggedBank{};
}
