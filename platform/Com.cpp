/*
 * Formats a GUID in braced upper-case hexadecimal and gives out the first interface of a new
 * object.
 */
#include "Com.h"

#include <cstdio>

namespace platform {

std::string GuidToString(const GUID& guid) {
    // 32 hex digits, 4 dashes, 2 braces, and the terminating zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.data1, guid.data2,
                  guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                  guid.data4[6], guid.data4[7]);
    return text;
}

HRESULT HandOutNewObject(IUnknown* object, const GUID& iid, void** out) {
    // The temporary reference leaves the count at 1 after a successful lookup, or lets Release
    // take it to 0 and free the object when the lookup fails.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

}  // namespace platform
