#pragma once
// A plain file with a write buffer of fixed size in front of it: writes are collected and
// handed to the system in large pieces. Also collects data while no file is open
// (BufferWrite), for the buffered mode of the log file.
#include <cstdint>

#include "vrxBaseFile.h"
#include "vrxWriteBuffer.h"

class vrxBufferedFile : public vrxBaseFile {
public:
    // Allocates nothing; a size of 0 makes the file unbuffered.
    vrxBufferedFile(std::uint32_t bufferSize, std::uint64_t sizeHint);
    ~vrxBufferedFile() override;

    // Bytes written plus pending bytes.
    std::uint64_t GetBytesWritten() override;
    // Stores the size; an existing buffer is written out (when a file is open) and dropped,
    // so that the stored size never exceeds the allocated buffer. Pending bytes with no open
    // file to take them refuse the change (error 1010).
    void SetBufferSize(std::uint32_t size) override;

protected:
    bool InternalOpen(const char* name, int flags, int permission, time_t time) override;
    void InternalWrite(const void* data, std::uint32_t length) override;
    bool InternalNeedsFlush(std::uint32_t length) override;
    void InternalFlush(time_t time) override;
    void InternalBufferWrite(const void* data, std::uint32_t length) override;
    void InternalClose() override;
    virtual void ClearBuffer();
    virtual void CreateBuffer(std::uint32_t size);

private:
    void WritePending();

    vrxWriteBuffer m_buffer;  // guarded by m_lock
};
