/*
 * Expands a message entry's text by copying it character by character, where only "%s" takes the
 * next of up to five arguments and "%%" gives '%', and caps the result at limit characters.
 */
#include "vrxMessageEntry.h"

#include "vrxDebugLog.h"

std::string vrxMessageEntry::Format(const vrxMessageDef& entry, const char* const args[5], bool escape,
                                    std::size_t limit, bool stopAtNull) {
    std::string values[5];
    bool stopped = false;
    for (int i = 0; i < 5; ++i) {
        if (args[i] == nullptr) stopped = stopped || stopAtNull;
        if (stopped || args[i] == nullptr) continue;
        values[i] = escape ? EscapeControlCharacters(args[i]) : std::string(args[i]);
    }

    // Only "%s" and "%%" are conversions here: request text never meets printf.
    std::string out;
    const char* text = entry.GetText() != nullptr ? entry.GetText() : "";
    int next = 0;
    for (const char* p = text; *p != '\0' && out.size() < limit; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next < 5) out += values[next];
            ++next;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            out.push_back('%');
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    // The loop stops only once the limit is reached, so an appended value can overshoot: 8
    // characters plus a 5-character value make 13, which this cuts back to 10 when limit is 10.
    if (out.size() > limit) out.resize(limit);
    return out;
}
