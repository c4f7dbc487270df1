#pragma once
// Plain files written with write calls. Every such write of the core goes through here, so
// that a test can make one fail part-way (a partial write followed by an error), which a real
// device shows only when a disk fills or a descriptor goes bad at the wrong moment.
#include <cstddef>

namespace platform {

// One write call: the count written (which may be short), or -1 with errno set.
long long WriteSome(int fd, const void* data, std::size_t length);

// Lets `bytes` more bytes through WriteSome (a write that would pass that mark is cut short at
// it), then fails the next call once with `error`; a negative `bytes` turns it off.
void FailWritesAfter(long long bytes, int error);

}  // namespace platform
