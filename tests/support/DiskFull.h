#pragma once
// The failure that a write to a full disk throws, for tests of how lost lines are counted and
// reported.
#include "vrxMessageDef.h"
#include "whException.h"

namespace krvtest {

inline whException DiskFull() {
    static constexpr vrxMessageText kWriteFailed{1030, "A write to file (%s) failed. Out of disk space"};
    return whException("vrxBaseFile", "Write()", __FILE__, __LINE__, vrxFormattedMessage(kWriteFailed, "x.log"));
}

}  // namespace krvtest
