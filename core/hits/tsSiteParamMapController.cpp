#include "tsSiteParamMapController.h"

#include "vrxSiteSettings.h"

tsSiteParams::tsSiteParams() = default;
tsSiteParams::~tsSiteParams() = default;
std::int32_t tsSiteParams::AssignFrom(const tsSiteListRecord&) { return 0; }
void tsSiteParams::CopyTo(vrxSiteSettings&) const {}

tsSiteParamMap::tsSiteParamMap(vrxCriticalSection* lock) : m_lock(lock) {}
tsSiteParamMap::~tsSiteParamMap() = default;
void tsSiteParamMap::Clear() {}
std::int32_t tsSiteParamMap::Insert(const tsSiteListRecord&) { return kNotIndexed; }
std::int32_t tsSiteParamMap::AddToIndexes(std::unique_ptr<tsSiteParams>) { return kNotIndexed; }
const tsSiteParams* tsSiteParamMap::Find(std::string_view) const { return nullptr; }
void tsSiteParamMap::SetCheckSum(const std::string&) {}
std::string tsSiteParamMap::GetCheckSum() const { return std::string(); }

std::int32_t tsSiteParamMapController::Read(tsSiteListReader&, bool, std::int32_t, tsStopTest) { return 0; }
bool tsSiteParamMapController::IsSameCheckSum(const std::string&) { return false; }
bool tsSiteParamMapController::Swap(bool) { return true; }
std::string tsSiteParamMapController::GetActiveCheckSum() { return std::string(); }
std::string tsSiteParamMapController::GetInactiveCheckSum() { return std::string(); }
bool tsSiteParamMapController::Lookup(std::string_view, vrxSiteSettings&) { return false; }
std::size_t tsSiteParamMapController::GetActiveRowCount() { return 0; }
void tsSiteParamMapController::ResetForTesting() {}
