#pragma once
// The process's limit on open descriptors (RLIMIT_NOFILE), which bounds how many log files the
// collector may hold open besides its own sockets and files. errno is left to the caller.
#include <cstdint>

namespace platform {

// No limit at all (RLIM_INFINITY), as a count.
inline constexpr std::uint64_t kNoDescriptorLimit = ~std::uint64_t{0};

struct DescriptorLimit {
    std::uint64_t soft = kNoDescriptorLimit;  // what the process may open now
    std::uint64_t hard = kNoDescriptorLimit;  // how far the soft limit may be raised
};

// The current limits; false when they cannot be read (both then read "no limit").
bool GetDescriptorLimit(DescriptorLimit& out);
// Sets the soft limit (at most the hard one); false when the system refuses.
bool SetDescriptorSoftLimit(std::uint64_t soft);
// Sets both limits, lowering only (a test runs under a small limit); false when refused.
bool LowerDescriptorLimit(std::uint64_t limit);
// Descriptors open in the process now (the entries of /proc/self/fd); -1 when unknown.
int CountOpenDescriptors();

}  // namespace platform
