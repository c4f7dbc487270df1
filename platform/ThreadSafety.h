#pragma once
// Lock annotations that clang checks at compile time (-Wthread-safety, `make tsa`): a lock
// class is a capability, a field names the lock that guards it, a function names the locks it
// takes, releases or needs held. Other compilers see nothing.
//
// platform::Mutex, ReentrantMutex and MutexLock are the standard mutexes and their scoped lock
// made visible to the analysis (the standard library's own are not annotated here).
#include <mutex>

#if defined(__clang__)
#define KRV_TSA(x) __attribute__((x))
#else
#define KRV_TSA(x)
#endif

#define KRV_CAPABILITY(name) KRV_TSA(capability(name))
#define KRV_SCOPED_CAPABILITY KRV_TSA(scoped_lockable)
#define KRV_GUARDED_BY(lock) KRV_TSA(guarded_by(lock))
#define KRV_PT_GUARDED_BY(lock) KRV_TSA(pt_guarded_by(lock))
#define KRV_REQUIRES(...) KRV_TSA(requires_capability(__VA_ARGS__))
#define KRV_ACQUIRE(...) KRV_TSA(acquire_capability(__VA_ARGS__))
#define KRV_RELEASE(...) KRV_TSA(release_capability(__VA_ARGS__))
#define KRV_TRY_ACQUIRE(...) KRV_TSA(try_acquire_capability(__VA_ARGS__))
#define KRV_EXCLUDES(...) KRV_TSA(locks_excluded(__VA_ARGS__))
#define KRV_RETURN_CAPABILITY(lock) KRV_TSA(lock_returned(lock))
#define KRV_ACQUIRED_AFTER(...) KRV_TSA(acquired_after(__VA_ARGS__))
#define KRV_ASSERT_CAPABILITY(lock) KRV_TSA(assert_capability(lock))
// For the few functions whose locking the analysis cannot follow (a lock handed over between
// functions, or chosen at run time); each use says why.
#define KRV_NO_THREAD_SAFETY_ANALYSIS KRV_TSA(no_thread_safety_analysis)

namespace platform {

// std::mutex, visible to the analysis.
class KRV_CAPABILITY("mutex") Mutex {
public:
    void Lock() KRV_ACQUIRE() { mutex_.lock(); }
    void Unlock() KRV_RELEASE() { mutex_.unlock(); }
    // For a condition wait, which releases the mutex and takes it again inside; the caller
    // holds it before and after.
    std::mutex::native_handle_type Native() { return mutex_.native_handle(); }

private:
    std::mutex mutex_;
};

// std::recursive_mutex, visible to the analysis (which follows one hold per function; a
// nested hold through another function is what the re-entry is for). Unlike RecursiveMutex it
// keeps no owner or depth.
class KRV_CAPABILITY("mutex") ReentrantMutex {
public:
    void Lock() KRV_ACQUIRE() { mutex_.lock(); }
    void Unlock() KRV_RELEASE() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds either of them for a scope.
template <typename M>
class KRV_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(M& mutex) KRV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~MutexLock() KRV_RELEASE() { mutex_.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    M& mutex_;
};

}  // namespace platform
