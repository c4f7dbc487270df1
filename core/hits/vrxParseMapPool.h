// The calling thread's query parameter map, built over the parameter names of
// the configured log elements and reused for every request of the thread.
#pragma once

#include <string>
#include <vector>

#include "vrxParseMap.h"

class vrxParseMapPool {
public:
    // Where the per-thread map's names come from: the parameters of the log
    // elements (vrxLogElementMap::GetParamNames), or what a test installs here;
    // null restores the log elements. A source that throws (no KRV_URI
    // configured) leaves the thread without a map, and its next Get tries again.
    using NameSource = std::vector<std::string> (*)();
    static void SetNameSource(NameSource source);

    // The calling thread's map, made on first use (1026 when it cannot be).
    static vrxParseMap* GetParseMap();
    // GetParseMap, then every value unset.
    static vrxParseMap* GetParseMapReset();
    // Deletes the calling thread's map, if it has one.
    static void ReleaseThreadParseMap();
};
