#include "vrxSiteMapHeartBeat.h"

void vrxSiteMapHeartBeat::Start() {}
bool vrxSiteMapHeartBeat::IsStopping() { return false; }
void vrxSiteMapHeartBeat::Stop() {}
unsigned vrxSiteMapHeartBeat::SiteMapHeartBeat(void*) { return 0; }
bool vrxSiteMapHeartBeat::IsStarted() { return false; }
void vrxSiteMapHeartBeat::SetPeriodMsForTesting(std::uint32_t) {}
void vrxSiteMapHeartBeat::ResetForTesting() {}
