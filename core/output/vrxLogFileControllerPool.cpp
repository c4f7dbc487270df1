#include "vrxLogFileControllerPool.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vrxCriticalSection.h"
#include "vrxDebugLog.h"
#include "vrxExceptionController.h"
#include "vrxLogFileController.h"
#include "vrxMessageDef.h"
#include "whException.h"

namespace {

constexpr const char* kClassName = "vrxLogFileControllerPool";
constexpr vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
// Kept with the pool's texts; no operation raises it.
[[maybe_unused]] constexpr vrxMessageText kReleaseFailed{1032,
                                                         "Failed to release a file handle in the file controller pool."};
constexpr const char* kNotInitialized = "The log file controller was not properly initialized.";

struct PoolState {
    // Guards map, queue, maxHandleCount, initialised and accepting.
    vrxCriticalSection lock{0};
    std::unordered_map<std::string, std::unique_ptr<vrxLogFileController>> map;
    std::deque<std::string> queue;
    std::int32_t maxHandleCount = 0;
    bool initialised = false;
    // False from the start of ShutDown: no new writer or heartbeat pass may take a controller.
    bool accepting = false;

    // Guards leases (writers and heartbeat passes holding controllers). Taken after the pool
    // lock when a lease begins, alone when it ends or when ShutDown waits.
    std::mutex leaseMutex;
    std::condition_variable leasesEnded;
    long leases = 0;
};

// Lives until the process ends, so that nothing here is destroyed while a late thread uses it.
PoolState& State() {
    static PoolState* state = new PoolState;
    return *state;
}

void BeginLeaseLocked(PoolState& st) {
    std::lock_guard<std::mutex> guard(st.leaseMutex);
    ++st.leases;
}

[[noreturn]] void ThrowNotInitialized(const char* method) {
    throw whException(kClassName, method, __FILE__, __LINE__, vrxFormattedMessage(kIncorrectUsage, kNotInitialized));
}

// Ends a heartbeat pass's lease on every exit path.
struct PassLease {
    bool held = false;
    ~PassLease() {
        if (held) {
            PoolState& st = State();
            std::lock_guard<std::mutex> guard(st.leaseMutex);
            if (--st.leases == 0) st.leasesEnded.notify_all();
        }
    }
};

// Lists the controllers for a heartbeat pass under the pool lock; the pass then calls them
// without it. The lease keeps ShutDown from freeing them meanwhile.
std::vector<vrxLogFileController*> ListForPass(PassLease& lease) {
    PoolState& st = State();
    std::vector<vrxLogFileController*> list;
    vrxLockGuard guard(st.lock);
    if (!st.initialised || !st.accepting) return list;
    list.reserve(st.map.size());
    for (auto& entry : st.map) list.push_back(entry.second.get());
    BeginLeaseLocked(st);
    lease.held = true;
    return list;
}

}  // namespace

// ---- Lease ----

vrxLogFileControllerPool::Lease::Lease(Lease&& other) noexcept : m_controller(other.m_controller) {
    other.m_controller = nullptr;
}

vrxLogFileControllerPool::Lease& vrxLogFileControllerPool::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        Release();
        m_controller = other.m_controller;
        other.m_controller = nullptr;
    }
    return *this;
}

vrxLogFileControllerPool::Lease::~Lease() {
    Release();
}

void vrxLogFileControllerPool::Lease::Release() noexcept {
    if (m_controller != nullptr) {
        m_controller = nullptr;
        EndLease();
    }
}

void vrxLogFileControllerPool::EndLease() noexcept {
    PoolState& st = State();
    std::lock_guard<std::mutex> guard(st.leaseMutex);
    if (--st.leases == 0) st.leasesEnded.notify_all();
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
        std::string text = "An invalid MaxHandleCount (" + std::to_string(st.maxHandleCount) +
                           ").  Must be greater than zero.";
        throw whException(kClassName, "Initialize", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, text.c_str()));
    }
    st.initialised = true;
    st.accepting = true;
}

vrxLogFileController* vrxLogFileControllerPool::FindOrCreate(const std::string& key) {
    PoolState& st = State();
    auto found = st.map.find(key);
    if (found != st.map.end()) return found->second.get();
    auto controller = std::make_unique<vrxLogFileController>(key.c_str());
    vrxLogFileController* result = controller.get();
    st.map.emplace(key, std::move(controller));
    return result;
}

vrxLogFileControllerPool::Lease vrxLogFileControllerPool::Acquire(const char* key) {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    if (!st.initialised || !st.accepting) ThrowNotInitialized("GetLogFileController");
    vrxLogFileController* controller = FindOrCreate(key != nullptr ? key : "");
    BeginLeaseLocked(st);
    return Lease(controller);
}

void vrxLogFileControllerPool::Write(const char* key, time_t time, const void* data, std::uint32_t length,
                                     time_t hitTime, int kind) {
    Lease lease = Acquire(key);
    lease->Write(time, data, length, hitTime, kind);
}

bool vrxLogFileControllerPool::ReserveHandle(const char* key, bool noWait) {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    try {
        if (!st.initialised) ThrowNotInitialized("ReserveHandle(int)");
        const std::string requester = key != nullptr ? key : "";
        if (static_cast<std::int64_t>(st.queue.size()) < st.maxHandleCount) {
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
        if (!released) vrxDebugLog::LogMessage(MESS_LOG_FILE_UNRELEASED_HANDLE);
        st.queue.push_back(requester);
        return true;
    } catch (whException& e) {
        vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ReserveHandle()"));
        throw;
    }
}

void vrxLogFileControllerPool::ShutDown() {
    PoolState& st = State();
    {
        vrxLockGuard guard(st.lock);
        if (!st.initialised || !st.accepting) return;
        st.accepting = false;
    }
    // Writers and heartbeat passes that hold a controller finish first; while they do, the
    // pool still grants and evicts handles for them.
    {
        std::unique_lock<std::mutex> wait(st.leaseMutex);
        st.leasesEnded.wait(wait, [&st] { return st.leases == 0; });
    }
    std::unordered_map<std::string, std::unique_ptr<vrxLogFileController>> controllers;
    {
        vrxLockGuard guard(st.lock);
        st.initialised = false;
        controllers.swap(st.map);
        st.queue.clear();
    }
    // Outside the pool lock: each Close waits for its own write lock, and one failure does not
    // keep the other controllers' lines from reaching their files.
    std::optional<whException> first;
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
                vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "CheckControllers()"));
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
                vrxExceptionController::ProcessException(e, vrxMethodContext(kClassName, "ReleaseInactiveFiles()"));
            }
        }
    } catch (...) {
        std::fputs("Caught unknown exception in vrxLogFileControllerPool::ReleaseInactiveFiles()\n", stderr);
    }
}

bool vrxLogFileControllerPool::IsInitialized() {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    return st.initialised && st.accepting;
}

std::int32_t vrxLogFileControllerPool::GetMaxHandleCount() {
    PoolState& st = State();
    vrxLockGuard guard(st.lock);
    return st.maxHandleCount;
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
