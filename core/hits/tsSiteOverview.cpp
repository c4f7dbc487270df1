#include "tsSiteOverview.h"

void tsSiteOverview::Init(const std::string&, const std::string&, bool, bool, std::int32_t, bool) {}
std::int32_t tsSiteOverview::Load(bool, tsStopTest) { return kSiteListOpenFailed; }
std::int32_t tsSiteOverview::LoadBackup() { return kSiteListOpenFailed; }
std::int32_t tsSiteOverview::CheckDirectory(const std::string&) { return 0; }
std::int32_t tsSiteOverview::CopyCurrent(const std::string&, const std::string&, std::string&, bool*) { return -1; }
std::string tsSiteOverview::MakeWorkingName(const std::string& backupDir) { return backupDir + "/smap.lst"; }
std::string tsSiteOverview::MakeBackupName(const std::string& backupDir) { return MakeWorkingName(backupDir) + ".bak.1"; }
std::int32_t tsSiteOverview::RotateBackups(const std::string&) { return 0; }
void tsSiteOverview::ResetForTesting() {}
