#pragma once
// Runs the content-file remapping over a physical path in a buffer of `room` bytes, as a
// URL-map notification gives it, and returns the path it leaves (for the remapping suites).
#include <cstring>
#include <string>
#include <vector>

#include "vrxiisfilter.h"

namespace krvtest {

inline std::string RemapURLInto(const char* url, const char* path, std::size_t room = 260) {
    std::vector<char> buffer(room, '\0');
    std::strncpy(buffer.data(), path, room - 1);
    isapi::HTTP_FILTER_URL_MAP map{url, buffer.data(), static_cast<isapi::DWORD>(room)};
    vrxiisfilter::RemapURL(&map);
    return buffer.data();
}

}  // namespace krvtest
