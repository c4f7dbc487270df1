#pragma once
// The site-list file: header lines ("#Key: value"), empty lines and comma-separated data lines,
// one per site, guarded by "LineCount" and an MD5 "CheckSum" of the data lines. The reader
// turns the file into parse records for the site map and checks the guards; it reports
// nothing itself (the loader does) and throws only what the string and file classes throw
// (a line longer than 4095 characters: whException 1000).
//
// A reader belongs to one load on one thread (the loader holds its lock throughout); it keeps
// no static state and takes no lock.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class vrxMAC;
class vrxStreamFile;
class vrxStringBuffer;

// The heartbeat's stop test, asked at every pause of a long read; may be null.
using tsStopTest = bool (*)();

// Result codes of the reader, the site map's read and the loader.
enum : std::int32_t {
    kSiteListOk = 0,
    kSiteListEnd = 1,
    kSiteListOpenFailed = 4500,
    kSiteListSeekFailed = 4501,
    kSiteListEmptyFile = 4502,
    kSiteListNoCheckSum = 4503,
    kSiteListInvalidCheckSum = 4504,
    kSiteListWrongLength = 4505,
    kSiteListWrongVersion = 4506,
    kSiteListOldDate = 4507,
    kSiteListNoFields = 4508,
    kSiteListBadValue = 4509,
    kSiteListStopped = 4510,
};

// The texts the loader's messages give the CheckFile codes; empty for any other code.
const char* tsSiteListCheckText(std::int32_t code);

// One data line, a text per known column.
struct tsSiteListRecord {
    std::string krvid;
    std::string tagid;
    std::string firstweekday;
    std::string schedulepriority;
    std::string realtimeid;
    std::string datacollection;
    std::string timezone;
    std::string krvenabled;
    std::string fullymigrated;
    std::string cookiesenabled;
    std::string visitorsessionlength;

    void Clear();
};

// The header values of the file being read.
class tsSiteListHeader {
public:
    static constexpr std::int32_t kMaxFields = 30;

    tsSiteListHeader();
    virtual ~tsSiteListHeader();

    virtual void Clear();
    virtual const std::string& GetApplication() const { return m_application; }
    virtual const std::string& GetVersion() const { return m_version; }
    virtual const std::string& GetDate() const { return m_date; }
    virtual const std::string& GetCheckSum() const { return m_checkSum; }
    virtual const std::string& GetFields() const { return m_fields; }
    virtual std::int32_t GetFileLength() const { return m_fileLength; }
    virtual std::int32_t GetLineCount() const { return m_lineCount; }
    virtual std::int32_t GetFieldCount() const { return m_fieldCount; }
    virtual bool AreFieldsParsed() const { return m_fieldsParsed; }
    virtual void SetApplication(const std::string& value) { m_application = value; }
    virtual void SetVersion(const std::string& value) { m_version = value; }
    virtual void SetDate(const std::string& value) { m_date = value; }
    virtual void SetCheckSum(const std::string& value) { m_checkSum = value; }
    virtual void SetFileLength(std::int32_t value) { m_fileLength = value; }
    virtual void SetLineCount(std::int32_t value) { m_lineCount = value; }
    virtual void SetFields(const std::string& value) { m_fields = value; }
    virtual void SetFieldCount(std::int32_t value) { m_fieldCount = value; }
    // The column name stored under index; empty beyond the field count.
    virtual const std::string& GetFieldName(std::int32_t index) const;
    // Splits "Fields" into at most 30 trimmed names: 0, or 4508 when it names none.
    virtual std::int32_t ParseFields();

private:
    std::string m_application;
    std::string m_version;
    std::string m_date;
    std::string m_fields;
    std::string m_checkSum;
    std::int32_t m_fileLength = 0;
    std::int32_t m_lineCount = 0;
    std::int32_t m_fieldCount = 0;
    std::map<std::int32_t, std::string> m_names;
    bool m_fieldsParsed = false;
};

// Abstract source of parse records.
class tsRecordReader {
public:
    virtual ~tsRecordReader() = default;
    // 0 with a record, 1 when there is none, or an error code. The default has none.
    virtual std::int32_t ReadRecord(tsSiteListRecord& record, bool updateCheckSum, vrxStringBuffer& line);
    virtual std::string GetCheckSum();
};

class tsSiteListReader : public tsRecordReader {
public:
    // Line buffers handed to ReadLine and ReadRecord hold this many bytes (4095 characters).
    static constexpr std::uint32_t kLineBufferSize = 4096;
    // At most this many values of a data line are looked at.
    static constexpr std::int32_t kMaxValues = 55;
    // ScanFile pauses once per this many further reads.
    static constexpr std::int32_t kScanBlock = 100;

    using ColumnHandler = std::int32_t (*)(tsSiteListRecord& record, std::string_view value);

    explicit tsSiteListReader(const std::string& path);
    ~tsSiteListReader() override;
    tsSiteListReader(const tsSiteListReader&) = delete;
    tsSiteListReader& operator=(const tsSiteListReader&) = delete;

    // ReadLine, then the data line's values into record: 0, 1 at the end, 4508 or 4509.
    std::int32_t ReadRecord(tsSiteListRecord& record, bool updateCheckSum, vrxStringBuffer& line) override;
    // The 32 upper-case hex digits of the data lines fed since Open or Reset. Finishes the
    // digest: Reset before feeding more lines.
    std::string GetCheckSum() override;
    // Next line that is not a header line, left in line: 0, 1 at the end (or on a read
    // error), or 4508 when the first non-header line finds no "Fields".
    virtual std::int32_t ReadLine(vrxStringBuffer& line, bool updateCheckSum);
    // Opens the file read-only (it must exist): 0 or 4500, whose system error GetOpenError keeps.
    virtual std::int32_t Open();
    // 0, or non-zero when the close failed; 0 when nothing was open.
    virtual std::int32_t Close();
    // 0, 4502 no data line, 4503 no "CheckSum", 4504 checksum differs, 4505 "LineCount" differs.
    virtual std::int32_t CheckFile(bool verifyCheckSum);
    // Reads the file once for its checksum and line count: 0, 4501, or 4510 when stopped.
    virtual std::int32_t ScanFile(std::int32_t pauseMs, tsStopTest stopTest);
    // Count 0, fresh checksum, header cleared, rewound: 0 or 4501.
    virtual std::int32_t Reset();
    virtual std::int32_t GetLineCount() const { return m_lineCount; }
    // 0, or 4501 when the seek to the start failed.
    virtual std::int32_t Rewind();
    virtual void SetHeaderValue(std::string_view key, std::string_view value);

    const tsSiteListHeader& GetHeader() const { return m_header; }
    const std::string& GetPath() const { return m_path; }
    // The errno of the last Open that gave 4500; 0 after one that succeeded.
    int GetOpenError() const { return m_openError; }
    // When the open file was last written (seconds since 1970); -1 when none is open.
    std::int64_t GetModifiedTime() const;

private:
    void FillColumnHandlers();
    std::int32_t ParseDataLine(const vrxStringBuffer& line, tsSiteListRecord& record);

    std::string m_path;
    std::unique_ptr<vrxStreamFile> m_file;
    std::unique_ptr<vrxMAC> m_checkSum;
    std::int32_t m_lineCount = 0;
    int m_openError = 0;
    tsSiteListHeader m_header;
    std::unordered_map<std::string, ColumnHandler> m_handlers;
};
