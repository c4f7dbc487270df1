#pragma once
// Passes message-table entries to the system log, under the source "KRV": one record per
// entry, its priority from the entry's level, its text led by the event id and category.
// The event source is registered once per process, on the first report; a failed
// registration never stops reporting.
#include <atomic>

class vrxMessageDef;

class vrxEventLog {
public:
    // True when the record was written. Entries above "systemdebuglevel" (99 always passes)
    // are not reported. Arguments are used up to the first null one; control characters in
    // them are escaped unless the caller says they are already safe.
    static bool Report(const vrxMessageDef& entry, const char* a1 = nullptr, const char* a2 = nullptr,
                       const char* a3 = nullptr, const char* a4 = nullptr, const char* a5 = nullptr);
    static bool ReportPrepared(const vrxMessageDef& entry, const char* const args[5], bool escape);
    // The one-time registration of the event source in the registry store.
    static void Register();

    static bool IsRegistered() { return registered_.load(std::memory_order_acquire); }
    // Forgets the registration (tests only).
    static void ResetForTesting() { registered_.store(false, std::memory_order_release); }

private:
    static std::atomic<bool> registered_;  // release-stored under the registration lock
};
