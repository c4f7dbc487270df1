#include "tsSiteListReader.h"

#include "vrxMAC.h"
#include "vrxStreamFile.h"

const char* tsSiteListCheckText(std::int32_t) { return ""; }

void tsSiteListRecord::Clear() { *this = tsSiteListRecord(); }

tsSiteListHeader::tsSiteListHeader() = default;
tsSiteListHeader::~tsSiteListHeader() = default;
void tsSiteListHeader::Clear() {}
const std::string& tsSiteListHeader::GetFieldName(std::int32_t) const { return m_application; }
std::int32_t tsSiteListHeader::ParseFields() { return kSiteListNoFields; }

std::int32_t tsRecordReader::ReadRecord(tsSiteListRecord&, bool, vrxStringBuffer&) { return kSiteListEnd; }
std::string tsRecordReader::GetCheckSum() { return std::string(); }

tsSiteListReader::tsSiteListReader(const std::string& path) : m_path(path) {}
tsSiteListReader::~tsSiteListReader() = default;
std::int32_t tsSiteListReader::ReadRecord(tsSiteListRecord&, bool, vrxStringBuffer&) { return kSiteListEnd; }
std::string tsSiteListReader::GetCheckSum() { return std::string(); }
std::int32_t tsSiteListReader::ReadLine(vrxStringBuffer&, bool) { return kSiteListEnd; }
std::int32_t tsSiteListReader::Open() { return kSiteListOpenFailed; }
std::int32_t tsSiteListReader::Close() { return 0; }
std::int32_t tsSiteListReader::CheckFile(bool) { return kSiteListEmptyFile; }
std::int32_t tsSiteListReader::ScanFile(std::int32_t, tsStopTest) { return 0; }
std::int32_t tsSiteListReader::Reset() { return 0; }
std::int32_t tsSiteListReader::Rewind() { return 0; }
void tsSiteListReader::SetHeaderValue(std::string_view, std::string_view) {}
void tsSiteListReader::FillColumnHandlers() {}
std::int32_t tsSiteListReader::ParseDataLine(const vrxStringBuffer&, tsSiteListRecord&) { return 0; }
