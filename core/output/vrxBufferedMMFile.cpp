#include "vrxBufferedMMFile.h"

#include "whException.h"

namespace {

const vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
const vrxMessageText kBufferOverflow{1031, "An lseek to file (%s handle: %d) failed."};

}  // namespace

vrxBufferedMMFile::vrxBufferedMMFile(std::uint32_t bufferSize, std::uint64_t maximumSize)
{
    vrxBufferedMMFile::ClearBuffer();
    vrxBufferedMMFile::SetBufferSize(bufferSize);
    SetMaxSize(maximumSize);
}

vrxBufferedMMFile::~vrxBufferedMMFile()
{
    vrxLockGuard guard(&m_lock);
    try {
        vrxBufferedMMFile::InternalClose();
    } catch (...) {
        // A destructor never throws; what could not be written is lost with the object.
    }
    m_buffer.Free();
}

std::uint64_t vrxBufferedMMFile::GetBytesWritten()
{
    vrxLockGuard guard(&m_lock);
    return m_cursor + m_buffer.pending;
}

void vrxBufferedMMFile::SetBufferSize(std::uint32_t size)
{
    vrxLockGuard guard(&m_lock);
    if (m_buffer.created && size != m_bufferSize) {
        if (m_buffer.pending > 0) {
            if (!m_open) {
                throw whException("vrxBufferedMMFile", "SetBufferSize()", __FILE__, __LINE__,
                                  vrxFormattedMessage(kIncorrectUsage,
                                                      "The buffer size cannot change while buffered data waits for a file."));
            }
            WritePending();
        }
        // Re-created at the next need, with the new size.
        m_buffer.Free();
    }
    m_bufferSize = size;
    m_buffer.buffered = size > 0;
}

void vrxBufferedMMFile::ClearBuffer()
{
    m_buffer.Clear();
}

void vrxBufferedMMFile::CreateBuffer(std::uint32_t size)
{
    if (size == 0) {
        throw whException("vrxBufferedMMFile", "CreateBuffer()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, "The buffer size must be greater than 0. "));
    }
    m_buffer.Create(size);
    m_bufferSize = size;
}

void vrxBufferedMMFile::WritePending()
{
    if (m_buffer.pending > 0) {
        vrxMemMapFile::InternalWrite(m_buffer.data.get(), m_buffer.pending);
        m_buffer.pending = 0;
    }
}

bool vrxBufferedMMFile::InternalOpen(const char* name, int flags, int permission, time_t time)
{
    bool opened = vrxMemMapFile::InternalOpen(name, flags, permission, time);
    if (opened && m_buffer.buffered && !m_buffer.created) {
        CreateBuffer(m_bufferSize);
    }
    return opened;
}

void vrxBufferedMMFile::InternalWrite(const void* data, std::uint32_t length)
{
    if (!m_open) {
        ThrowUnopen("vrxBufferedMMFile");
    }
    if (!m_buffer.buffered) {
        vrxMemMapFile::InternalWrite(data, length);
        return;
    }
    if (!m_buffer.created) {
        CreateBuffer(m_bufferSize);
    }
    if (m_buffer.Overflows(length, m_bufferSize)) {
        WritePending();
    }
    if (length <= m_bufferSize) {
        m_buffer.Append(data, length);
    } else {
        // Longer than the whole buffer: straight through, after what was pending.
        vrxMemMapFile::InternalWrite(data, length);
    }
}

bool vrxBufferedMMFile::InternalNeedsFlush(std::uint32_t length)
{
    return !m_buffer.buffered || m_buffer.Overflows(length, m_bufferSize);
}

void vrxBufferedMMFile::InternalFlush(time_t)
{
    if (m_buffer.pending > 0) {
        if (!m_open) {
            ThrowUnopen("vrxMemMapFile");
        }
        WritePending();
    }
}

void vrxBufferedMMFile::InternalBufferWrite(const void* data, std::uint32_t length)
{
    vrxLockGuard guard(&m_lock);
    if (!m_buffer.buffered) {
        throw whException("vrxBufferedMMFile", "BufferWrite()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage,
                                              "Attempted a buffered write when the object does not have a buffer."));
    }
    if (m_buffer.Overflows(length, m_bufferSize) || length > m_bufferSize) {
        throw whException("vrxBufferedMMFile", "Write()", __FILE__, __LINE__,
                          vrxFormattedMessage(kBufferOverflow, m_fileName.c_str(), m_handle));
    }
    if (!m_buffer.created) {
        CreateBuffer(m_bufferSize);
    }
    m_buffer.Append(data, length);
}

void vrxBufferedMMFile::InternalClose()
{
    if (m_open) {
        WritePending();
    }
    vrxMemMapFile::InternalClose();
}
