#pragma once
// The per-hit option bits: a tag sends them in KRV_CFG (hexadecimal), and they count only with
// "cfgbyhit" (vrxLogHelper::IsHitOptionSet). Named once here for the stages, the cookie server
// and both hosts. Constants only; nothing to lock.
#include <cstdint>

enum vrxHitOption : std::uint32_t {
    // The cookie server leaves the hit alone: no visitor cookie is read, checked or issued.
    kHitOptionNoCookies = 1,
    // No first-visit redirect, and no first-visit values ("QZ.co...") in the logged query.
    kHitOptionNoFirstVisit = 2,
    // No visitor-tracking values or cookies, and a visitor cookie for the browser's session only.
    kHitOptionNoVisitorTracking = 4,
};
