#pragma once
// A plain file with a write buffer of fixed size in front of it: writes are collected and
// handed to the system in large pieces. Also collects data while no file is open
// (BufferWrite), for the buffered mode of the log file.
#include <cstdint>

#include "vrxBaseFile.h"
#include "vrxBufferedFileOf.h"

class vrxBufferedFile : public vrxBufferedFileOf<vrxBaseFile> {
public:
    // Allocates nothing; a size of 0 makes the file unbuffered.
    vrxBufferedFile(std::uint32_t bufferSize, std::uint64_t sizeHint);

    // Bytes written plus pending bytes.
    std::uint64_t GetBytesWritten() override;
};
