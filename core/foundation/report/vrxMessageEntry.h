#pragma once
// Formatting of message-table entries for the audit file and the system log.
#include <cstddef>
#include <string>

#include "vrxMessageDef.h"

class vrxMessageEntry {
public:
    static int Level(const vrxMessageDef& entry) { return entry.GetLevel(); }

    // The entry's text with its "%s" placeholders filled from args in order ("%%" gives
    // "%"; a placeholder without an argument, or past a null one when stopAtNull, gives
    // nothing). Arguments are escaped first when escape is set. Cut at limit characters.
    static std::string Format(const vrxMessageDef& entry, const char* const args[5], bool escape, std::size_t limit,
                              bool stopAtNull = false);
};
