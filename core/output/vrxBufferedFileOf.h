#pragma once
// The write buffer that both buffered file classes put in front of their file (plain or
// memory-mapped): writes are collected and handed to the file below in large pieces, and data
// can be collected while no file is open (BufferWrite), for the buffered mode of the log file.
// `File` is the class below, vrxBaseFile or vrxMemMapFile; it is instantiated for those two
// only (see the .cpp).
#include <cstdint>
#include <ctime>

#include "vrxWriteBuffer.h"

class vrxBaseFile;

template <class File>
class vrxBufferedFileOf : public File {
public:
    ~vrxBufferedFileOf() override;

    // Stores the size; an existing buffer is written out (when a file is open) and dropped,
    // so that the stored size never exceeds the allocated buffer. Pending bytes with no open
    // file to take them refuse the change (error 1010).
    void SetBufferSize(std::uint32_t size) override;
    void MovePendingTo(vrxBaseFile& to) override;

protected:
    // `className` and `fileClassName` name this class and the one below in exceptions.
    vrxBufferedFileOf(const char* className, const char* fileClassName, std::uint32_t bufferSize);

    bool InternalOpen(const char* name, int flags, int permission, time_t time) override;
    void InternalWrite(const void* data, std::uint32_t length) override;
    bool InternalNeedsFlush(std::uint32_t length) override;
    void InternalFlush(time_t time) override;
    void InternalBufferWrite(const void* data, std::uint32_t length) override;
    void InternalClose() override;
    virtual void ClearBuffer();
    virtual void CreateBuffer(std::uint32_t size);

    // Bytes collected and not yet handed to the file below; caller holds m_lock.
    std::uint32_t PendingBytes() const { return m_buffer.pending; }

private:
    void WritePending();

    const char* m_className;
    const char* m_fileClassName;
    vrxWriteBuffer m_buffer;  // guarded by m_lock
};
