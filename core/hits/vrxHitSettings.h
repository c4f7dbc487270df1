#pragma once
// The per-hit copy of the hit's site row from the site list: filled at most once per hit by the
// site map lookup (IsInSiteMap), then read by the validator, the log record writer and the
// cookie server. One per hit, on the stack of the host stage that handles it; no lock.
//
// The record lives on the per-hit path, which allocates nothing: every text and the realtime
// key list are held in fixed storage inside the object. A text longer than its storage is cut
// (a site-list line holds at most 4095 characters, so the key list always has room for a row).
#include <cstdint>
#include <string>
#include <string_view>

#include "vrxSiteSettings.h"
#include "vrxStringView.h"

// The realtime log keys of one hit, sorted byte-wise (unsigned), a shorter prefix first; a key
// named twice stands twice. Fixed storage, so filling it never allocates; each key is kept
// with a terminating NUL, so it can also be handed on as a C string.
class vrxRealtimeKeyList {
public:
    static constexpr std::uint32_t kTextSize = 4096;
    // One-character keys, each with its terminator, fill the text with this many keys.
    static constexpr std::uint32_t kMaxKeys = kTextSize / 2;

    class const_iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const vrxRealtimeKeyList* list, std::uint32_t index) : list_(list), index_(index) {}
        std::string_view operator*() const { return (*list_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++index_;
            return old;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        const vrxRealtimeKeyList* list_ = nullptr;
        std::uint32_t index_ = 0;
    };

    vrxRealtimeKeyList() = default;
    vrxRealtimeKeyList(const vrxRealtimeKeyList& other);
    vrxRealtimeKeyList& operator=(const vrxRealtimeKeyList& other);

    std::uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::uint32_t index) const {
        return std::string_view(text_ + entries_[index].offset, entries_[index].length);
    }
    const char* CString(std::uint32_t index) const { return text_ + entries_[index].offset; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count_); }

    void Clear() {
        count_ = 0;
        fill_ = 0;
    }
    // Appends a key; false (nothing stored) when the storage is full or the key is empty.
    bool Add(std::string_view key);
    void Sort();

private:
    struct Entry {
        std::uint16_t offset;
        std::uint16_t length;
    };
    // Left uninitialised: only the first count_ entries and fill_ bytes are ever read.
    char text_[kTextSize];
    Entry entries_[kMaxKeys];
    std::uint32_t count_ = 0;
    std::uint32_t fill_ = 0;
};

class vrxHitSettings : public vrxSiteSettings {
public:
    static constexpr std::int32_t kShortLag = 1;
    static constexpr std::int32_t kStandardLag = 2;
    static constexpr std::int32_t kDefaultVisitorSessionLength = 30;

    // Empty texts and key list, then Init.
    vrxHitSettings();
    virtual ~vrxHitSettings();
    vrxHitSettings(const vrxHitSettings&) = default;
    vrxHitSettings& operator=(const vrxHitSettings&) = default;

    // Schedule priority 2, first weekday 0, not in the site map, not decoupled, visitor
    // session length 30; texts and realtime keys stay as they are.
    void Init();
    // As newly made: empty texts and key list, then Init. A host that keeps one record per
    // thread rather than one per hit starts each hit with it.
    void Clear();

    void SetKRVId(const std::string& value) override;
    void SetTagId(const std::string& value) override;
    // The decimal value of the text.
    void SetFirstWeekday(const std::string& value) override;
    // 1 (short lag) when the decimal value is greater than 0, else 2 (standard lag).
    void SetSchedulePriority(const std::string& value) override;
    // Splits the value at ":" into realtime keys; "decouple" sets the decouple flag instead of
    // being a key; empty tokens are skipped, and so is a key that could leave the realtime log
    // directory (see IsSafeRealtimeKey). No key left clears the decouple flag. Keys end sorted.
    void SetRealtimeId(const std::string& value) override;
    void SetDataCollection(const std::string& value) override;
    void SetTimezone(const std::string& value) override;
    void SetKRVEnabled(const std::string& value) override;
    void SetFullyMigrated(const std::string& value) override;
    void SetCookiesEnabled(const std::string& value) override;
    // Only a decimal value greater than 0 replaces the current one.
    void SetVisitorSessionLength(const std::string& value) override;
    void SetInSiteMap(bool inSiteMap) override;

    // True once this hit's row was copied in with a non-empty site ID; otherwise asks the
    // active site map, which copies the row in when the site is listed. A miss is not
    // remembered. Never allocates and never waits for the loader.
    bool IsInSiteMap(std::string_view siteId);

    const vrxStringBuffer& GetKRVId() const { return m_siteId; }
    const vrxStringBuffer& GetTagId() const { return m_tagId; }
    const vrxStringBuffer& GetDataCollection() const { return m_dataCollection; }
    const vrxStringBuffer& GetTimezone() const { return m_timezone; }
    const vrxStringBuffer& GetKRVEnabled() const { return m_krvEnabled; }
    const vrxStringBuffer& GetCookiesEnabledText() const { return m_cookiesEnabled; }
    const vrxStringBuffer& GetFullyMigrated() const { return m_fullyMigrated; }
    std::int32_t GetSchedulePriority() const { return m_schedulePriority; }
    std::int32_t GetFirstWeekday() const { return m_firstWeekday; }
    std::int32_t GetVisitorSessionLength() const { return m_visitorSessionLength; }
    // True when the cookies-enabled text's decimal value is exactly 1.
    bool AreCookiesEnabled() const;
    const vrxRealtimeKeyList& GetRealtimeIds() const { return m_realtimeIds; }
    bool IsDecoupled() const { return m_decouple; }
    // The flag alone, without a lookup.
    bool GetInSiteMap() const { return m_inSiteMap; }

    // A realtime key becomes part of a file name in the realtime log directory: it must not
    // be empty nor hold "/", "\", "..", ",", a blank or a control character.
    static bool IsSafeRealtimeKey(std::string_view key);
    // Leading white space, an optional sign, then digits up to the first other character;
    // 0 without digits (saturates instead of overflowing).
    static std::int32_t DecimalValue(std::string_view text);

private:
    // A setter has run since the record was made or last cleared.
    bool m_changed = false;
    vrxFixedString64 m_siteId;
    vrxFixedString64 m_tagId;
    vrxFixedString64 m_dataCollection;
    vrxFixedString64 m_timezone;
    vrxFixedString64 m_krvEnabled;
    vrxFixedString64 m_cookiesEnabled;
    std::int32_t m_cookiesEnabledValue = 0;  // the decimal value of the whole cookies-enabled text
    vrxFixedString64 m_fullyMigrated;
    std::int32_t m_schedulePriority;
    std::int32_t m_firstWeekday;
    vrxRealtimeKeyList m_realtimeIds;
    bool m_decouple;
    bool m_inSiteMap;
    std::int32_t m_visitorSessionLength;
};
