#pragma once
// Load-once mechanism shared by the all-static settings classes. Give each class one static
// vrxSettingsLoader built from its Load; every getter calls EnsureLoaded() and then reads its
// static value. Warnings raised inside Load go through vrxSettingsLoader::Warn: they are held
// and written, in the order raised, once the section is marked loaded and the class lock is
// free, so that the debug log may read any settings class while it writes them.
#include <atomic>

#include "ThreadSafety.h"

class vrxMessageDef;

class vrxSettingsLoader {
public:
    using LoadFunction = void (*)();
    using ReportFunction = void (*)();

    // `report`, when given, is written once per load by the thread that loaded the section,
    // right after its warnings, with the class lock free; an exception it throws goes to the
    // exception controller, never out of a getter.
    explicit vrxSettingsLoader(LoadFunction load, ReportFunction report = nullptr) noexcept;
    vrxSettingsLoader(const vrxSettingsLoader&) = delete;
    vrxSettingsLoader& operator=(const vrxSettingsLoader&) = delete;
    ~vrxSettingsLoader() = default;

    // Runs Load once per process. A plain acquire read after the first load, inline, since
    // every getter of every hit passes here; otherwise takes the class lock, checks again and
    // loads. A Load that throws leaves the class not loaded (its held warnings are dropped) and
    // the exception passes on, so a later getter tries again; while the configuration file
    // cannot be loaded and its next attempt is not due (vrxEnv), the getter throws that failure
    // at once, without the class lock. Called again on the loading thread from inside Load it
    // returns at once, leaving the values as they stand, rather than loading a second time.
    [[gnu::hot, gnu::always_inline]] void EnsureLoaded() {
        if (!loaded_.load(std::memory_order_acquire)) LoadUnlessLoaded();
    }

    bool IsLoaded() const noexcept { return loaded_.load(std::memory_order_acquire); }

    // EnsureLoaded for a class whose getters load it through its load-once guard (Guard, whose
    // constructor calls EnsureLoaded): a read of the flag, inline, and the first getter builds
    // the guard out of line.
    template <class Guard>
    [[gnu::always_inline]] void EnsureLoadedByGuard() {
        if (!IsLoaded()) [[unlikely]] {
            BuildGuard<Guard>();
        }
    }

    // The class lock, for host overrides that store under it.
    platform::ReentrantMutex& ClassLock() noexcept KRV_RETURN_CAPABILITY(lock_) { return lock_; }

    // Reports a message-table entry from a settings Load: held until the load has finished
    // when called on a thread that is loading through a vrxSettingsLoader, written at once
    // through the debug log otherwise. The texts are copied.
    static void Warn(const vrxMessageDef& entry, const char* a1 = nullptr, const char* a2 = nullptr,
                     const char* a3 = nullptr, const char* a4 = nullptr, const char* a5 = nullptr);

    // Marks the class not loaded, so that a test can load it again in the same process.
    void ResetForTesting() noexcept;

private:
    template <class Guard>
    [[gnu::cold, gnu::noinline]] static void BuildGuard() {
        Guard guard;
    }

    // EnsureLoaded's way when the class is not loaded yet.
    [[gnu::cold]] void LoadUnlessLoaded();

    LoadFunction load_;
    ReportFunction report_;
    std::atomic<bool> loaded_{false};             // stored with release after Load, read with acquire
    platform::ReentrantMutex lock_;               // the class lock: one Load at a time
    bool loading_ KRV_GUARDED_BY(lock_) = false;  // Load is running on the owning thread
};
