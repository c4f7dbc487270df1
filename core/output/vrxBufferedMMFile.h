#pragma once
// A memory-mapped file with the same write buffer in front of it that the buffered plain file
// has. The log file uses it when "usememmappedfile" is on.
#include <cstdint>

#include "vrxMemMapFile.h"
#include "vrxWriteBuffer.h"

class vrxBufferedMMFile : public vrxMemMapFile {
public:
    // The buffer size is taken as it comes (not raised to the granularity).
    vrxBufferedMMFile(std::uint32_t bufferSize, std::uint64_t maximumSize);
    ~vrxBufferedMMFile() override;

    // Cursor plus pending bytes.
    std::uint64_t GetBytesWritten() override;
    // As vrxBufferedFile::SetBufferSize.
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
