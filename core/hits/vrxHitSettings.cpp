/*
 * Fills the per-hit site settings from a site-list row and answers questions about them without
 * allocating. Each setter marks the record changed, so Clear can skip its work when nothing was
 * set. Texts are cut to their fixed storage by AssignCut, and numeric texts are read by
 * DecimalValue, which never overflows. SetRealtimeId splits and filters realtime keys, appends
 * them to the fixed key list and sorts it. IsInSiteMap either relies on a row already copied in or
 * asks the site map.
 */
#include "vrxHitSettings.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "tsSiteParamMapController.h"

namespace {

// Keeps at most the storage's room of the value: a clean cut instead of an empty text.
void AssignCut(vrxStringBuffer& target, const std::string& value) {
    target.Clear();
    // One place is kept for the terminator: a capacity of 64 keeps at most 63 characters, and a
    // capacity of 0 keeps nothing.
    const std::uint32_t room = target.GetCapacity() > 0 ? target.GetCapacity() - 1 : 0;
    const std::size_t n = std::min<std::size_t>(value.size(), room);
    if (n > 0) target.Append(value.data(), static_cast<std::uint32_t>(n));
}

bool IsBlankChar(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// ---- realtime key list ----

vrxRealtimeKeyList::vrxRealtimeKeyList(const vrxRealtimeKeyList& other) {
    *this = other;
}

vrxRealtimeKeyList& vrxRealtimeKeyList::operator=(const vrxRealtimeKeyList& other) {
    // Copying onto itself is skipped. Only the used bytes and entries are copied; the rest of the
    // storage stays uninitialised.
    if (this == &other) return *this;
    count_ = other.count_;
    fill_ = other.fill_;
    std::memcpy(text_, other.text_, fill_);
    std::memcpy(entries_, other.entries_, sizeof(Entry) * count_);
    return *this;
}

bool vrxRealtimeKeyList::Add(std::string_view key) {
    // The key needs room for itself and its NUL, so it must be shorter than the free space. For
    // example, with fill_ at 4090, a 5-character key fits and fills the text to 4096; after that
    // the free space is 0 and every key is refused. Offsets stay below 4096, so they fit in 16
    // bits.
    if (key.empty() || count_ >= kMaxKeys || key.size() >= kTextSize - fill_) return false;
    std::memcpy(text_ + fill_, key.data(), key.size());
    text_[fill_ + key.size()] = '\0';
    entries_[count_].offset = static_cast<std::uint16_t>(fill_);
    entries_[count_].length = static_cast<std::uint16_t>(key.size());
    fill_ += static_cast<std::uint32_t>(key.size()) + 1;
    ++count_;
    return true;
}

// Only the entries move; the text stays in insertion order. Plain string_view ordering puts "ab"
// before "abc".
void vrxRealtimeKeyList::Sort() {
    // string_view compares through char_traits<char>, which orders bytes as unsigned char.
    std::sort(entries_, entries_ + count_, [this](const Entry& a, const Entry& b) {
        return std::string_view(text_ + a.offset, a.length) < std::string_view(text_ + b.offset, b.length);
    });
}

// ---- hit settings ----

vrxHitSettings::vrxHitSettings() {
    Init();
}

vrxHitSettings::~vrxHitSettings() = default;

void vrxHitSettings::Init() {
    m_schedulePriority = kStandardLag;
    m_firstWeekday = 0;
    m_inSiteMap = false;
    m_decouple = false;
    m_visitorSessionLength = kDefaultVisitorSessionLength;
}

void vrxHitSettings::Clear() {
    // Nothing set since the last clear leaves nothing to clear: the record's texts lie kilobytes
    // apart, and a hit outside the hosted service model sets none.
    if (!m_changed) return;
    m_changed = false;
    m_siteId.Clear();
    m_tagId.Clear();
    m_dataCollection.Clear();
    m_timezone.Clear();
    m_krvEnabled.Clear();
    m_cookiesEnabled.Clear();
    m_cookiesEnabledValue = 0;
    m_fullyMigrated.Clear();
    m_realtimeIds.Clear();
    Init();
}

// For example, "  -42x" gives -42 and "abc" gives 0.
std::int32_t vrxHitSettings::DecimalValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlankChar(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Digits stop being added once the value passes INT_MAX, so the long long cannot overflow.
        // The clamp below then maps too large a value to INT_MAX, or to INT_MIN when negative;
        // "-2147483648" gives exactly INT_MIN.
        if (value <= INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool vrxHitSettings::IsSafeRealtimeKey(std::string_view key) {
    if (key.empty()) return false;
    if (key.find("..") != std::string_view::npos) return false;
    for (const char ch : key) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // The bytes are tested as unsigned, so bytes of 0x80 and above pass. Only ASCII control
        // characters and DEL are refused.
        if (c == '/' || c == '\\' || c == ',' || c == ' ' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

void vrxHitSettings::SetKRVId(const std::string& value) {
    m_changed = true;
    AssignCut(m_siteId, value);
}
void vrxHitSettings::SetTagId(const std::string& value) {
    m_changed = true;
    AssignCut(m_tagId, value);
}
void vrxHitSettings::SetFirstWeekday(const std::string& value) {
    m_changed = true;
    m_firstWeekday = DecimalValue(value);
}

void vrxHitSettings::SetSchedulePriority(const std::string& value) {
    m_changed = true;
    // For example, "5" gives 1, while "0", "-1" or "abc" give 2.
    m_schedulePriority = DecimalValue(value) > 0 ? kShortLag : kStandardLag;
}

void vrxHitSettings::SetRealtimeId(const std::string& value) {
    m_changed = true;
    if (value.empty()) return;
    // The new keys are added to any already in the list. For example, "a:decouple::b/c:x" adds "a"
    // and "x", sets decouple, skips the empty token and refuses "b/c".
    std::string_view rest(value);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view token = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (token.empty()) continue;
        if (token == "decouple") {
            m_decouple = true;
        } else if (IsSafeRealtimeKey(token)) {
            m_realtimeIds.Add(token);
        }
    }
    // The decouple flag survives only if the list holds at least one key. Add refuses keys
    // silently once the list is full.
    if (m_realtimeIds.empty()) m_decouple = false;
    m_realtimeIds.Sort();
}

void vrxHitSettings::SetDataCollection(const std::string& value) {
    m_changed = true;
    AssignCut(m_dataCollection, value);
}
void vrxHitSettings::SetTimezone(const std::string& value) {
    m_changed = true;
    AssignCut(m_timezone, value);
}
void vrxHitSettings::SetKRVEnabled(const std::string& value) {
    m_changed = true;
    AssignCut(m_krvEnabled, value);
}
void vrxHitSettings::SetFullyMigrated(const std::string& value) {
    m_changed = true;
    AssignCut(m_fullyMigrated, value);
}
void vrxHitSettings::SetCookiesEnabled(const std::string& value) {
    m_changed = true;
    AssignCut(m_cookiesEnabled, value);
    // From the whole value: the stored text may have been cut.
    m_cookiesEnabledValue = DecimalValue(value);
}

void vrxHitSettings::SetVisitorSessionLength(const std::string& value) {
    m_changed = true;
    const std::int32_t length = DecimalValue(value);
    // "0", "-3" or a text without digits keep the current length, which is 30 after Init.
    if (length > 0) m_visitorSessionLength = length;
}

void vrxHitSettings::SetInSiteMap(bool inSiteMap) {
    m_changed = true;
    m_inSiteMap = inSiteMap;
}

// Because the value is read by DecimalValue from the whole text, "1", " +1", "01" and "1.5" all
// count as enabled.
bool vrxHitSettings::AreCookiesEnabled() const {
    return m_cookiesEnabledValue == 1;
}

bool vrxHitSettings::IsInSiteMap(std::string_view siteId) {
    // Once a row was copied in, only the stored ID decides. A miss is not cached, so each later
    // call asks the map again.
    if (m_inSiteMap) return !m_siteId.IsEmpty();
    return tsSiteParamMapController::Lookup(siteId, *this);
}
