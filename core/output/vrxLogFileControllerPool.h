#pragma once
// The process-wide registry of log file controllers: it creates the controller of a log file
// key on first request, keeps it until ShutDown, and bounds the number of log files held open
// at once by a first-in, first-out queue of handle reservations (`MaxHandleCount`, lowered to
// what the process may open). When the limit is reached, a writer that must have a handle makes
// the oldest holders give theirs up. In the hosted model, keys whose lines go to one shared
// file name (no split logs, or the service model's standard kinds) are written through one
// controller, so that the file takes one descriptor rather than one per key.
// Everything is static: constructing a pool object initialises the static state once.
//
// Locks: the pool lock guards the map, the queue, the limit and the initialised flag; the
// accepting flag and the generation are atomics written under it and read without it by the
// writers' fast path. No lock guards the lease counts (see below). A controller's
// write lock comes before the pool lock; while holding the pool lock the pool reaches a
// controller's write lock only by a try that does not wait, and the heartbeat passes call
// controllers after the pool lock is released.
//
// Every caller holds a controller through a lease (Acquire or Write below), never a bare
// pointer: ShutDown refuses new leases, waits for the leases in flight, then closes and frees
// the controllers outside the pool lock. Leases in flight are counted per thread, in records
// that only their thread writes (see LeaseRecord in the .cpp); a writer thread remembers the controllers of the last few keys it wrote
// (per thread, no lock), and finds the others in an index that only grows until ShutDown
// (IndexEntry in the .cpp), so that a line of a known key takes no lock before the
// controller's write lock.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

class vrxLogFileController;

class vrxLogFileControllerPool {
public:
    // The count of leases of one thread (defined with the pool's state).
    struct LeaseRecord;

    // A controller held by a writer; ShutDown waits until every lease has ended. Move-only.
    class Lease {
    public:
        Lease() noexcept = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        vrxLogFileController* operator->() const noexcept { return m_controller; }
        vrxLogFileController& operator*() const noexcept { return *m_controller; }
        vrxLogFileController* get() const noexcept { return m_controller; }
        explicit operator bool() const noexcept { return m_controller != nullptr; }
        void Release() noexcept;

    private:
        friend class vrxLogFileControllerPool;
        Lease(vrxLogFileController* controller, LeaseRecord* record) noexcept
            : m_controller(controller), m_record(record) {}
        vrxLogFileController* m_controller = nullptr;
        LeaseRecord* m_record = nullptr;  // where the lease was counted
    };

    // Under the pool lock, only while not initialised: stores the limit, Initialize, and sets
    // the log file header. The third argument is not used. Later constructions change nothing.
    vrxLogFileControllerPool(std::int32_t maxHandleCount, const char* header, const char* text);
    virtual ~vrxLogFileControllerPool();

    // Error 1010 for a limit of 0 or less; otherwise the pool becomes initialised.
    static void Initialize();

    // The controller of `key` (exact, case-sensitive), created on first request and held by a
    // lease that ShutDown waits for. Error 1010 before initialisation and after ShutDown.
    static Lease Acquire(const char* key);
    // Acquire and write one record (see vrxLogFileController::Write, also for `report`).
    static void Write(const char* key, time_t time, const void* data, std::uint32_t length, time_t hitTime, int kind,
                      bool report = true);

    // Called by a controller under its write lock. Grants a handle when fewer than the handle
    // limit are queued; when full, refuses (noWait) or evicts the oldest holders, and refuses
    // when every holder was busy and none could give its handle up.
    static bool ReserveHandle(const char* key, bool noWait);
    // The waiting form, for a controller that must open its file to keep its lines: tries
    // again while the holders are busy; after a long wait it takes a handle over the limit and
    // reports MESS_LOG_FILE_UNRELEASED_HANDLE rather than lose the lines.
    static void ReserveHandleWaiting(const char* key);

    // Refuses new writers, waits for those in flight, then flushes, closes and frees every
    // controller outside the pool lock (every open file first, so that a controller in
    // buffered mode that opens its file stays within the limit); a controller that fails is
    // reported and the rest are still closed; the first failure is thrown on at the end. A
    // second call does nothing.
    static void ShutDown();

    // The heartbeat's passes (`now` 0 means the current time). They never throw.
    static void FlushControllers(time_t now);
    static void ReleaseInactiveFiles(time_t now);

    static bool IsInitialized();
    static std::int32_t GetMaxHandleCount();
    // The limit in force: the smaller of MaxHandleCount and what the process may open (its
    // RLIMIT_NOFILE soft limit, less a reserve for the host's own descriptors), read when the
    // pool is initialised; and a sentence saying which, for the settings report.
    static std::int32_t GetHandleLimit();
    static std::string DescribeHandleLimit();
    // Number of reservations queued (tests and diagnostics).
    static std::size_t GetQueuedHandleCount();
    // The queued keys, oldest first (tests and diagnostics).
    static std::string GetQueueText();

private:
    // Called under the pool lock (asserted; the lock is file-local and cannot be named here).
    static vrxLogFileController* FindOrCreate(std::string_view key);
    static void EndLease(LeaseRecord* record) noexcept;
};
