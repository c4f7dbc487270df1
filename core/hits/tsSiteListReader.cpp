/*
 * Reads a site-list file line by line and checks it against its own header. Lines starting with
 * "#" are split at ":" into a key and a value for the header, and are neither counted nor
 * digested. The first other line parses the header's "Fields" into column names by position. Each
 * non-empty data line after that is fed to the MAC and counted. ReadRecord hands each value to the
 * handler registered for its column's name, and CheckFile compares the count and digest with
 * "LineCount" and "CheckSum". Callers go Open, then ScanFile or ReadRecord, then CheckFile, then
 * Close, because Close clears the header that CheckFile needs.
 */
#include "tsSiteListReader.h"

#include <cctype>
#include <cerrno>

#include "Clock.h"
#include "vrxHitSettings.h"
#include "vrxMAC.h"
#include "vrxQuickString.h"
#include "vrxStreamFile.h"
#include "vrxStringView.h"
#include "vrxTokenizer.h"

namespace {

std::string ToString(const vrxStringBuffer& text) {
    return std::string(text.GetText(), text.GetLength());
}

// The casts to unsigned char keep bytes above 127 out of the negative range that tolower cannot
// take; "CheckSum" matches "checksum", while texts of different lengths fail at once.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string NullIsEmpty(std::string_view value) {
    // Only the whole value counts: "NULL" becomes empty, but "nulls" is kept as it is.
    return EqualsNoCase(value, "null") ? std::string() : std::string(value);
}

std::string_view StripQuotes(std::string_view value) {
    // It needs more than two characters, so "'7'" becomes "7" while "''" stays as the two quote
    // characters.
    if (value.size() > 2 && value.front() == '\'' && value.back() == '\'') return value.substr(1, value.size() - 2);
    return value;
}

// The column handlers: each stores its value, "null" (any case) as the empty text.
template <std::string tsSiteListRecord::*Field>
std::int32_t SetColumn(tsSiteListRecord& record, std::string_view value) {
    // This never fails, so ParseDataLine gives 4509 only for a handler that returns non-zero.
    record.*Field = NullIsEmpty(value);
    return 0;
}

// A realtime value may come in single quotes.
std::int32_t SetRealtimeId(tsSiteListRecord& record, std::string_view value) {
    return SetColumn<&tsSiteListRecord::realtimeid>(record, StripQuotes(value));
}

struct ColumnEntry {
    const char* name;
    tsSiteListReader::ColumnHandler handler;
};

// Room for 55 columns; the table ends at the first entry without a handler.
constexpr ColumnEntry kColumns[tsSiteListReader::kMaxValues] = {
    {"krvid", &SetColumn<&tsSiteListRecord::krvid>},
    {"tagid", &SetColumn<&tsSiteListRecord::tagid>},
    {"firstweekday", &SetColumn<&tsSiteListRecord::firstweekday>},
    {"schedulepriority", &SetColumn<&tsSiteListRecord::schedulepriority>},
    {"realtimeid", &SetRealtimeId},
    {"datacollection", &SetColumn<&tsSiteListRecord::datacollection>},
    {"timezone", &SetColumn<&tsSiteListRecord::timezone>},
    {"krvenabled", &SetColumn<&tsSiteListRecord::krvenabled>},
    {"fullymigrated", &SetColumn<&tsSiteListRecord::fullymigrated>},
    {"cookiesenabled", &SetColumn<&tsSiteListRecord::cookiesenabled>},
    {"visitorsessionlength", &SetColumn<&tsSiteListRecord::visitorsessionlength>},
};

// The header keys, matched without regard to case in this order.
enum HeaderKey {
    kApplication,
    kVersion,
    kDate,
    kFields,
    kFileLength,
    kLineCount,
    kCheckSum
};
// These are indexed by HeaderKey, so the two lists must keep the same order, or SetHeaderValue
// stores a value under the wrong key.
constexpr const char* kHeaderKeys[] = {"Application", "Version",   "Date",    "Fields",
                                       "FileLength",  "LineCount", "CheckSum"};

}  // namespace

const char* tsSiteListCheckText(std::int32_t code) {
    switch (code) {
        case kSiteListEmptyFile: return "Empty File";
        case kSiteListNoCheckSum: return "No Checksum";
        case kSiteListInvalidCheckSum: return "Invalid Checksum";
        case kSiteListWrongLength: return "Wrong Length";
        case kSiteListWrongVersion: return "Wrong Version";
        case kSiteListOldDate: return "Old Date";
        default: return "";
    }
}

// ReadRecord does not call this, so a record that is reused keeps old values in the columns a
// later file lacks unless the caller clears it first.
void tsSiteListRecord::Clear() {
    for (std::string* field : {&krvid, &tagid, &firstweekday, &schedulepriority, &realtimeid, &datacollection,
                               &timezone, &krvenabled, &fullymigrated, &cookiesenabled, &visitorsessionlength})
        field->clear();
}

// ---- header ----

tsSiteListHeader::tsSiteListHeader() = default;
tsSiteListHeader::~tsSiteListHeader() = default;

void tsSiteListHeader::Clear() {
    m_application.clear();
    m_version.clear();
    m_date.clear();
    m_fields.clear();
    m_checkSum.clear();
    m_fileLength = 0;
    m_lineCount = 0;
    m_fieldCount = 0;
    m_names.clear();
    // Clearing this flag makes the next ReadLine parse "Fields" again, which is what Reset's
    // second pass over the file relies on.
    m_fieldsParsed = false;
}

const std::string& tsSiteListHeader::GetFieldName(std::int32_t index) const {
    // An out-of-range or unnamed index gets a reference to one static empty string, which stays
    // valid for the caller.
    static const std::string kNone;
    if (index < 0 || index >= m_fieldCount) return kNone;
    const auto it = m_names.find(index);
    return it != m_names.end() ? it->second : kNone;
}

// Names are stored from index 0 upward, so "krvid,tagid" gives 0 for krvid and 1 for tagid. The
// count is not reset here but only by Clear, so the m_fieldsParsed guard keeps a second call from
// appending.
std::int32_t tsSiteListHeader::ParseFields() {
    if (m_fields.empty()) return kSiteListNoFields;
    const vrxStringBuffer fields(m_fields.c_str());
    vrxTokenizer tokens(fields, ",", true);
    vrxStringBuffer name;
    while (tokens.NextToken(name) == 1) {
        // Names after the thirtieth are dropped, so their data columns get no name and
        // ParseDataLine skips them.
        if (m_fieldCount >= kMaxFields) break;
        m_names[m_fieldCount] = ToString(name);
        ++m_fieldCount;
    }
    if (m_fieldCount == 0) return kSiteListNoFields;
    m_fieldsParsed = true;
    return kSiteListOk;
}

// ---- readers ----

std::int32_t tsRecordReader::ReadRecord(tsSiteListRecord&, bool, vrxStringBuffer&) {
    return kSiteListEnd;
}
std::string tsRecordReader::GetCheckSum() {
    return std::string();
}

tsSiteListReader::tsSiteListReader(const std::string& path) : m_path(path) {
    FillColumnHandlers();
}

tsSiteListReader::~tsSiteListReader() {
    try {
        Close();
    } catch (...) {
        // A destructor must not throw; Close reports through its result, which nobody reads here.
    }
}

void tsSiteListReader::FillColumnHandlers() {
    // Unused slots of the fixed-size table are value-initialised with a null handler, which is why
    // a null handler ends the loop. If a name repeats, emplace keeps the first handler.
    for (const ColumnEntry& column : kColumns) {
        if (column.handler == nullptr) break;
        m_handlers.emplace(column.name, column.handler);
    }
}

std::int32_t tsSiteListReader::Open() {
    // Read-only: the loader only ever reads the working copy.
    m_file = std::make_unique<vrxStreamFile>(m_path.c_str(), vrxStreamFile::kOpenExisting, vrxStreamFile::kRead, 0,
                                             vrxStreamFile::kOwnerReadWrite);
    // Each Open starts a fresh digest and count, but the header keeps any values it already holds.
    m_checkSum = std::make_unique<vrxMAC>();
    m_lineCount = 0;
    m_openError = 0;
    if (m_file->Open() == 0) return kSiteListOk;
    // An empty path is reported as ENOENT rather than whatever errno happens to hold.
    m_openError = m_path.empty() ? ENOENT : errno;
    return kSiteListOpenFailed;
}

std::int64_t tsSiteListReader::GetModifiedTime() const {
    return m_file ? m_file->GetModifiedTime() : -1;
}

std::int32_t tsSiteListReader::Close() {
    std::int32_t result = 0;
    if (m_file) {
        result = m_file->IsOpen() ? m_file->Close() : 0;
        m_file.reset();
    }
    m_checkSum.reset();
    m_lineCount = 0;
    // The header is cleared here, so its LineCount and CheckSum are gone after Close; CheckFile
    // must run before it.
    m_header.Clear();
    return result;
}

std::int32_t tsSiteListReader::Reset() {
    m_lineCount = 0;
    // A new MAC is needed because GetCheckSum finished the old one. The header lines are read
    // again after the rewind.
    m_checkSum = std::make_unique<vrxMAC>();
    m_header.Clear();
    return Rewind();
}

std::int32_t tsSiteListReader::Rewind() {
    if (!m_file) return kSiteListSeekFailed;
    return m_file->Seek(0, vrxStreamFile::kSeekStart) == 0 ? kSiteListOk : kSiteListSeekFailed;
}

std::string tsSiteListReader::GetCheckSum() {
    // After Close this gives the digest of no data at all.
    if (!m_checkSum) m_checkSum = std::make_unique<vrxMAC>();
    return m_checkSum->GetHexDigest();
}

void tsSiteListReader::SetHeaderValue(std::string_view key, std::string_view value) {
    // Keys not in the list are ignored, and a key that repeats overwrites the value stored before
    // it.
    for (int k = kApplication; k <= kCheckSum; ++k) {
        if (!EqualsNoCase(key, kHeaderKeys[k])) continue;
        const std::string text(value);
        switch (k) {
            case kApplication: m_header.SetApplication(text); break;
            case kVersion: m_header.SetVersion(text); break;
            case kDate: m_header.SetDate(text); break;
            case kFields: m_header.SetFields(text); break;
            case kFileLength: m_header.SetFileLength(vrxHitSettings::DecimalValue(text)); break;
            case kLineCount: m_header.SetLineCount(vrxHitSettings::DecimalValue(text)); break;
            case kCheckSum: m_header.SetCheckSum(text); break;
        }
        return;
    }
}

std::int32_t tsSiteListReader::ReadLine(vrxStringBuffer& line, bool updateCheckSum) {
    for (;;) {
        line.Clear();
        if (!m_file) return kSiteListEnd;
        vrxStringView view(nullptr);
        if (m_file->ReadLine(view, nullptr) != 0) return kSiteListEnd;
        // Throws whException 1000 for a line longer than the caller's buffer.
        line.Assign(view);
        // A "#" line whose key or value is empty is consumed without effect.
        if (line.GetLength() > 0 && line.GetText()[0] == '#') {
            vrxStringBuffer header = line.SubString(1, vrxStringBuffer::npos);
            header.Trim(vrxStringBuffer::TrimLeading);
            vrxTokenizer tokens(header, ":", true);
            vrxStringBuffer key;
            vrxStringBuffer value;
            if (tokens.NextToken(key) == 1 && tokens.NextToken(value) == 1 && !key.IsEmpty() && !value.IsEmpty())
                SetHeaderValue(std::string_view(key.GetText(), key.GetLength()),
                               std::string_view(value.GetText(), value.GetLength()));
            continue;
        }
        // "Fields" is taken only at the first non-header line, including an empty one. A "Fields"
        // line that comes later changes the stored text but not the column names.
        if (!m_header.AreFieldsParsed()) {
            const std::int32_t rc = m_header.ParseFields();
            if (rc != kSiteListOk) return rc;
        }
        // Empty lines give 0 without being counted or digested, so they do not affect LineCount or
        // CheckSum.
        if (line.GetLength() == 0) return kSiteListOk;
        if (updateCheckSum) {
            if (!m_checkSum) m_checkSum = std::make_unique<vrxMAC>();
            m_checkSum->Update(line.GetText(), line.GetLength());
        }
        ++m_lineCount;
        return kSiteListOk;
    }
}

std::int32_t tsSiteListReader::ReadRecord(tsSiteListRecord& record, bool updateCheckSum, vrxStringBuffer& line) {
    const std::int32_t rc = ReadLine(line, updateCheckSum);
    if (rc != kSiteListOk) return rc;
    return ParseDataLine(line, record);
}

std::int32_t tsSiteListReader::ParseDataLine(const vrxStringBuffer& line, tsSiteListRecord& record) {
    vrxTokenizer tokens(line, ",", true);
    vrxStringBuffer value;
    // Value n goes to column name n: with Fields "krvid,tagid", the line "A1,null" sets krvid to
    // "A1" and tagid to the empty text.
    for (std::int32_t n = 0; n < kMaxValues && tokens.NextToken(value) == 1; ++n) {
        const std::string& name = m_header.GetFieldName(n);
        if (name.empty()) continue;
        const auto it = m_handlers.find(name);
        if (it == m_handlers.end()) continue;
        if (it->second(record, std::string_view(value.GetText(), value.GetLength())) != 0) return kSiteListBadValue;
    }
    return kSiteListOk;
}

std::int32_t tsSiteListReader::ScanFile(std::int32_t pauseMs, tsStopTest stopTest) {
    std::int32_t rc = Reset();
    if (rc != kSiteListOk) return rc;
    char buffer[kLineBufferSize];
    vrxQuickString line(buffer, sizeof buffer);
    // Any non-zero result from ReadLine, whether the end or 4508, ends the scan with 0; CheckFile
    // then judges what was counted.
    if (ReadLine(line, true) != kSiteListOk) return kSiteListOk;
    std::int32_t counter = 0;
    for (;;) {
        if (++counter > kScanBlock) {
            if (pauseMs > 0) platform::SleepMs(static_cast<std::uint32_t>(pauseMs));
            // The stop test is asked only at these pauses, so a stop takes effect after at most
            // one block of reads and one pause.
            if (stopTest != nullptr && stopTest()) return kSiteListStopped;
            counter = 0;
        }
        if (ReadLine(line, true) != kSiteListOk) return kSiteListOk;
    }
}

std::int32_t tsSiteListReader::CheckFile(bool verifyCheckSum) {
    // The checks run in this order and the first failure is returned. Only data lines are compared
    // with "LineCount", and a false verifyCheckSum skips just the digest comparison.
    if (m_lineCount == 0) return kSiteListEmptyFile;
    if (m_header.GetCheckSum().empty()) return kSiteListNoCheckSum;
    if (verifyCheckSum && !EqualsNoCase(m_header.GetCheckSum(), GetCheckSum())) return kSiteListInvalidCheckSum;
    if (m_header.GetLineCount() != m_lineCount) return kSiteListWrongLength;
    return kSiteListOk;
}
