#pragma once
// A memory-mapped file with the same write buffer in front of it that the buffered plain file
// has. The log file uses it when "usememmappedfile" is on.
#include <cstdint>

#include "vrxBufferedFileOf.h"
#include "vrxMemMapFile.h"

class vrxBufferedMMFile : public vrxBufferedFileOf<vrxMemMapFile> {
public:
    // The buffer size is taken as it comes (not raised to the granularity).
    vrxBufferedMMFile(std::uint32_t bufferSize, std::uint64_t maximumSize);

    // Cursor plus pending bytes.
    std::uint64_t GetBytesWritten() override;
};
