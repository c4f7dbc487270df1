#pragma once
// The site list in memory, double-buffered: the active map answers every hit's lookup while
// the loader refills the inactive one from a freshly read list; a swap then makes the fresh
// copy active. All of it is process-wide and static.
//
// Locks, in this order: the loader's lock (tsSiteOverview), the load lock (Read and Swap), one
// map's lock (Clear, Insert, the checksum getters and, in the locked model, lookups). The
// locked model swaps the active pointer under the outgoing map's lock. The lock-free model
// swaps it by one atomic exchange and lookups take no lock; instead each lookup pins the map
// it reads in that map's reader count, and a refill waits until no lookup holds the map it is
// about to clear, so no lookup ever reads a map being cleared or refilled. Once a swap has used
// the lock-free model, lookups stay lock-free for the life of the process.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tsSiteListReader.h"
#include "vrxCriticalSection.h"

class vrxSiteSettings;

// One stored site row: a text per site-list column and a spare one that nothing uses.
class tsSiteParams {
public:
    tsSiteParams();
    virtual ~tsSiteParams();

    // Copies the record's eleven values; 0.
    std::int32_t AssignFrom(const tsSiteListRecord& record);
    // Calls the settings' setters in column order, then SetInSiteMap(true).
    void CopyTo(vrxSiteSettings& settings) const;

    // The row's texts are the parse record's eleven columns.
    tsSiteListRecord columns;
    std::string spare;
};

// One copy of the site list.
class tsSiteParamMap {
public:
    // A row with neither a site ID nor a tag ID: not stored.
    static constexpr std::int32_t kNotIndexed = 6001;

    // The lock is the controller's and outlives the map.
    explicit tsSiteParamMap(vrxCriticalSection* lock);
    virtual ~tsSiteParamMap();
    tsSiteParamMap(const tsSiteParamMap&) = delete;
    tsSiteParamMap& operator=(const tsSiteParamMap&) = delete;

    // Under the map's lock: every row deleted, indexes and checksum emptied.
    void Clear();
    // Under the map's lock: a new row from the record, indexed; 0 or 6001 (row dropped).
    std::int32_t Insert(const tsSiteListRecord& record);
    // Lists and indexes the row (a later row of the same ID wins); 0, or 6001 storing nothing.
    std::int32_t AddToIndexes(std::unique_ptr<tsSiteParams> row);
    // The row of exactly this site ID, or null. The caller holds the lock or a reader pin.
    const tsSiteParams* Find(std::string_view siteId) const;
    void SetCheckSum(const std::string& checkSum);
    // Under the map's lock.
    std::string GetCheckSum() const;
    std::size_t GetRowCount() const { return m_rows.size(); }

    vrxCriticalSection& GetLock() const { return *m_lock; }
    // Lookups of the lock-free model that may be reading this map right now.
    std::atomic<std::int32_t>& Readers() { return m_readers; }

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, const tsSiteParams*, TextHash, std::equal_to<>>;

    Index m_byTagId;
    Index m_byKRVId;
    std::vector<std::unique_ptr<tsSiteParams>> m_rows;
    std::string m_checkSum;
    vrxCriticalSection* m_lock;
    std::atomic<std::int32_t> m_readers{0};
};

class tsSiteParamMapController {
public:
    // Read pauses once per this many inserted rows.
    static constexpr std::int32_t kReadBlock = 100;

    // Fills the inactive map from an opened reader: 0, 4510 when stopped, else the reader's
    // error code. Realtime keys that could leave the realtime log directory are dropped from
    // their row with a report. The active map goes on serving throughout.
    static std::int32_t Read(tsSiteListReader& reader, bool updateCheckSum, std::int32_t pauseMs, tsStopTest stopTest);
    // True when the active map's checksum is exactly this text.
    static bool IsSameCheckSum(const std::string& checkSum);
    // Makes the inactive map active and the active one inactive; always true.
    static bool Swap(bool lockFree);
    static std::string GetActiveCheckSum();
    static std::string GetInactiveCheckSum();
    // True, with the row copied into settings, when the site ID is in the active map.
    static bool Lookup(std::string_view siteId, vrxSiteSettings& settings);

    // Number of rows of the active map (for checks and tests).
    static std::size_t GetActiveRowCount();
    // Empties both maps and forgets the lock-free model (tests only; no lookup or load may run).
    static void ResetForTesting();
};
