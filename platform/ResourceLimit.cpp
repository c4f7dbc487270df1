/*
 * Reads and sets the process's open-descriptor limit through getrlimit and setrlimit, translating
 * RLIM_INFINITY to and from kNoDescriptorLimit. It also counts open descriptors by listing
 * /proc/self/fd.
 */
#include "ResourceLimit.h"

#include <dirent.h>
#include <sys/resource.h>

namespace platform {

namespace {

std::uint64_t FromRlim(rlim_t value) {
    return value == RLIM_INFINITY ? kNoDescriptorLimit : static_cast<std::uint64_t>(value);
}

rlim_t ToRlim(std::uint64_t value) {
    return value == kNoDescriptorLimit ? RLIM_INFINITY : static_cast<rlim_t>(value);
}

}  // namespace

bool GetDescriptorLimit(DescriptorLimit& out) {
    // out is reset first, so a failed read leaves both fields at "no limit".
    out = DescriptorLimit{};
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    out.soft = FromRlim(limit.rlim_cur);
    out.hard = FromRlim(limit.rlim_max);
    return true;
}

bool SetDescriptorSoftLimit(std::uint64_t soft) {
    struct rlimit limit {};
    // The current limits are read first, so the hard limit is passed back unchanged.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = ToRlim(soft);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool LowerDescriptorLimit(std::uint64_t value) {
    struct rlimit limit {};
    limit.rlim_cur = ToRlim(value);
    // Without privilege, setrlimit refuses a hard limit above the current one, so this can only
    // lower it.
    limit.rlim_max = ToRlim(value);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int CountOpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and "..".
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    // The descriptor opendir holds shows up among the entries, so it is subtracted.
    return count - 1;  // the directory's own descriptor
}

}  // namespace platform
