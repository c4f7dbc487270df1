#include "tsSiteParamMapController.h"

#include "Clock.h"
#include "vrxDebugLog.h"
#include "vrxHitSettings.h"
#include "vrxQuickString.h"
#include "vrxSiteSettings.h"

namespace {

struct MapState {
    vrxCriticalSection lockA{0};
    vrxCriticalSection lockB{0};
    tsSiteParamMap mapA{&lockA};
    tsSiteParamMap mapB{&lockB};
    // Held by Read and Swap.
    vrxCriticalSection loadLock{0};
    // Written by Swap under the load lock; read by lookups without it. Sequentially consistent,
    // so that a lookup's pin and its re-check of the active pointer order against a swap
    // followed by a refill's wait for the map's readers.
    std::atomic<tsSiteParamMap*> active{&mapA};
    // Only Read and Swap use it, under the load lock.
    tsSiteParamMap* inactive KRV_GUARDED_BY(loadLock) = &mapB;
    // Set by the first lock-free swap, never cleared.
    std::atomic<bool> lockFree{false};
};

// Lives until the process ends: a lookup on a host thread may outlast static destruction.
MapState& State() {
    static MapState* state = new MapState;
    return *state;
}

// Refills wait for lookups that pinned the map before it left service; such a lookup is one
// probe and one copy, so the wait is short.
void WaitForReaders(tsSiteParamMap& map) {
    while (map.Readers().load() != 0) platform::SleepMs(1);
}

// Drops every realtime key that could leave the realtime log directory, and says which.
void DropUnsafeRealtimeKeys(tsSiteListRecord& record) {
    if (record.realtimeid.empty()) return;
    std::string kept;
    std::string_view rest(record.realtimeid);
    bool dropped = false;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view token = rest.substr(0, colon);
        if (token.empty() || token == "decouple" || vrxHitSettings::IsSafeRealtimeKey(token)) {
            if (!token.empty()) {
                if (!kept.empty()) kept += ':';
                kept += token;
            }
        } else {
            dropped = true;
            LogPrintf(1,
                      "Warning: tsSiteParamMapController::Read dropped the realtime key '%s' of site '%s': a realtime "
                      "key may not hold '/', '\\', '..', ',', blanks or control characters\n",
                      EscapeControlCharacters(std::string(token).c_str()).c_str(),
                      EscapeControlCharacters(record.krvid.c_str()).c_str());
        }
        if (colon == std::string_view::npos) break;
        rest = rest.substr(colon + 1);
    }
    if (dropped) record.realtimeid = kept;
}

}  // namespace

// ---- rows ----

tsSiteParams::tsSiteParams() = default;
tsSiteParams::~tsSiteParams() = default;

std::int32_t tsSiteParams::AssignFrom(const tsSiteListRecord& record) {
    columns = record;
    return 0;
}

void tsSiteParams::CopyTo(vrxSiteSettings& settings) const {
    const tsSiteListRecord& c = columns;
    settings.SetKRVId(c.krvid);
    settings.SetTagId(c.tagid);
    settings.SetFirstWeekday(c.firstweekday);
    settings.SetSchedulePriority(c.schedulepriority);
    settings.SetRealtimeId(c.realtimeid);
    settings.SetDataCollection(c.datacollection);
    settings.SetTimezone(c.timezone);
    settings.SetKRVEnabled(c.krvenabled);
    settings.SetFullyMigrated(c.fullymigrated);
    settings.SetCookiesEnabled(c.cookiesenabled);
    settings.SetVisitorSessionLength(c.visitorsessionlength);
    settings.SetInSiteMap(true);
}

// ---- one map ----

tsSiteParamMap::tsSiteParamMap(vrxCriticalSection* lock) : m_lock(lock) {}
tsSiteParamMap::~tsSiteParamMap() = default;

void tsSiteParamMap::Clear() {
    vrxLockGuard guard(m_lock);
    m_byTagId.clear();
    m_byKRVId.clear();
    m_rows.clear();
    m_checkSum.clear();
}

std::int32_t tsSiteParamMap::Insert(const tsSiteListRecord& record) {
    vrxLockGuard guard(m_lock);
    auto row = std::make_unique<tsSiteParams>();
    row->AssignFrom(record);
    return AddToIndexes(std::move(row));
}

std::int32_t tsSiteParamMap::AddToIndexes(std::unique_ptr<tsSiteParams> row) {
    const tsSiteListRecord& ids = row->columns;
    if (ids.krvid.empty() && ids.tagid.empty()) return kNotIndexed;
    const tsSiteParams* stored = row.get();
    m_rows.push_back(std::move(row));
    if (!ids.tagid.empty()) m_byTagId.insert_or_assign(ids.tagid, stored);
    if (!ids.krvid.empty()) m_byKRVId.insert_or_assign(ids.krvid, stored);
    return 0;
}

const tsSiteParams* tsSiteParamMap::Find(std::string_view siteId) const {
    const auto it = m_byKRVId.find(siteId);
    return it != m_byKRVId.end() ? it->second : nullptr;
}

void tsSiteParamMap::SetCheckSum(const std::string& checkSum) {
    vrxLockGuard guard(m_lock);
    m_checkSum = checkSum;
}

std::string tsSiteParamMap::GetCheckSum() const {
    vrxLockGuard guard(m_lock);
    return m_checkSum;
}

// ---- controller ----

std::int32_t tsSiteParamMapController::Read(tsSiteListReader& reader, bool updateCheckSum, std::int32_t pauseMs,
                                            tsStopTest stopTest) {
    MapState& st = State();
    vrxLockGuard guard(st.loadLock);
    tsSiteParamMap& target = *st.inactive;
    WaitForReaders(target);
    target.Clear();
    tsSiteListRecord record;
    char buffer[tsSiteListReader::kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    std::int32_t inserted = 0;
    for (;;) {
        const std::int32_t rc = reader.ReadRecord(record, updateCheckSum, line);
        if (rc == kSiteListEnd) break;
        if (rc != kSiteListOk) return rc;
        DropUnsafeRealtimeKeys(record);
        const std::int32_t insert = target.Insert(record);
        if (insert != 0 && insert != tsSiteParamMap::kNotIndexed) return insert;
        if (++inserted >= kReadBlock) {
            if (pauseMs > 0) platform::SleepMs(static_cast<std::uint32_t>(pauseMs));
            if (stopTest != nullptr && stopTest()) return kSiteListStopped;
            inserted = 0;
        }
        record.Clear();
    }
    target.SetCheckSum(reader.GetCheckSum());
    return kSiteListOk;
}

bool tsSiteParamMapController::IsSameCheckSum(const std::string& checkSum) {
    return State().active.load()->GetCheckSum() == checkSum;
}

bool tsSiteParamMapController::Swap(bool lockFree) {
    MapState& st = State();
    vrxLockGuard guard(st.loadLock);
    tsSiteParamMap* incoming = st.inactive;
    if (lockFree) {
        st.inactive = st.active.exchange(incoming);
        st.lockFree.store(true);
    } else {
        tsSiteParamMap* outgoing = st.active.load();
        vrxLockGuard mapGuard(outgoing->GetLock());
        st.active.store(incoming);
        st.inactive = outgoing;
    }
    return true;
}

std::string tsSiteParamMapController::GetActiveCheckSum() {
    return State().active.load()->GetCheckSum();
}

std::string tsSiteParamMapController::GetInactiveCheckSum() {
    MapState& st = State();
    vrxLockGuard guard(st.loadLock);
    return st.inactive->GetCheckSum();
}

bool tsSiteParamMapController::Lookup(std::string_view siteId, vrxSiteSettings& settings) {
    MapState& st = State();
    if (st.lockFree.load()) {
        // Pin the map, then make sure it is still the active one: a map that left service
        // before the pin may be cleared at any moment and is not read.
        tsSiteParamMap* map = st.active.load();
        for (;;) {
            map->Readers().fetch_add(1);
            tsSiteParamMap* now = st.active.load();
            if (now == map) break;
            map->Readers().fetch_sub(1);
            map = now;
        }
        const tsSiteParams* row = map->Find(siteId);
        if (row != nullptr) row->CopyTo(settings);
        map->Readers().fetch_sub(1);
        return row != nullptr;
    }
    // Locked model: search the map whose lock is held; a swap that got in between the read of
    // the pointer and the lock sends the lookup to the new active map.
    for (;;) {
        tsSiteParamMap* map = st.active.load();
        vrxLockGuard guard(map->GetLock());
        if (st.active.load() != map) continue;
        const tsSiteParams* row = map->Find(siteId);
        if (row != nullptr) row->CopyTo(settings);
        return row != nullptr;
    }
}

std::size_t tsSiteParamMapController::GetActiveRowCount() {
    MapState& st = State();
    tsSiteParamMap* map = st.active.load();
    vrxLockGuard guard(map->GetLock());
    return map->GetRowCount();
}

void tsSiteParamMapController::ResetForTesting() {
    MapState& st = State();
    vrxLockGuard guard(st.loadLock);
    st.mapA.Clear();
    st.mapB.Clear();
    st.active.store(&st.mapA);
    st.inactive = &st.mapB;
    st.lockFree.store(false);
}
