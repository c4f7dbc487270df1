#include "vrxBufferedFileOf.h"

#include "vrxBaseFile.h"
#include "vrxMemMapFile.h"
#include "whException.h"

namespace {

const vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
const vrxMessageText kBufferOverflow{1031, "An lseek to file (%s handle: %d) failed."};

}  // namespace

template <class File>
vrxBufferedFileOf<File>::vrxBufferedFileOf(const char* className, const char* fileClassName,
                                           std::uint32_t bufferSize)
    : m_className(className), m_fileClassName(fileClassName)
{
    vrxBufferedFileOf::ClearBuffer();
    vrxBufferedFileOf::SetBufferSize(bufferSize);
}

template <class File>
vrxBufferedFileOf<File>::~vrxBufferedFileOf()
{
    vrxLockGuard guard(this->OwnLock());
    try {
        vrxBufferedFileOf::InternalClose();
    } catch (...) {
        // A destructor never throws; what could not be written is lost with the object.
    }
    m_buffer.Free();
}

template <class File>
void vrxBufferedFileOf<File>::SetBufferSize(std::uint32_t size)
{
    vrxLockGuard guard(this->OwnLock());
    if (m_buffer.created && size != this->m_bufferSize) {
        if (m_buffer.pending > 0) {
            if (!this->m_open) {
                throw whException(m_className, "SetBufferSize()", __FILE__, __LINE__,
                                  vrxFormattedMessage(kIncorrectUsage,
                                                      "The buffer size cannot change while buffered data waits for a file."));
            }
            WritePending();
        }
        // Re-created at the next need, with the new size.
        m_buffer.Free();
    }
    this->m_bufferSize = size;
    m_buffer.buffered = size > 0;
}

template <class File>
void vrxBufferedFileOf<File>::ClearBuffer()
{
    m_buffer.Clear();
}

template <class File>
void vrxBufferedFileOf<File>::CreateBuffer(std::uint32_t size)
{
    if (size == 0) {
        throw whException(m_className, "CreateBuffer()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, "The buffer size must be greater than 0. "));
    }
    m_buffer.Create(size);
    this->m_bufferSize = size;
}

template <class File>
void vrxBufferedFileOf<File>::WritePending()
{
    if (m_buffer.pending > 0) {
        this->m_failedWriteKept = 0;
        try {
            File::InternalWrite(m_buffer.data.get(), m_buffer.pending);
        } catch (...) {
            // What a failed write left in the file leaves the buffer, so that the next attempt
            // goes on with the rest instead of writing those bytes twice.
            m_buffer.Consume(this->m_failedWriteKept);
            throw;
        }
        m_buffer.pending = 0;
    }
}

template <class File>
void vrxBufferedFileOf<File>::MovePendingTo(vrxBaseFile& to)
{
    vrxLockGuard guard(this->OwnLock());
    if (m_buffer.pending > 0) {
        // The new object refuses what it cannot hold; the bytes then stay here.
        to.BufferWrite(m_buffer.data.get(), m_buffer.pending);
        m_buffer.pending = 0;
    }
}

template <class File>
bool vrxBufferedFileOf<File>::InternalOpen(const char* name, int flags, int permission, time_t time)
{
    bool opened = File::InternalOpen(name, flags, permission, time);
    if (opened && m_buffer.buffered && !m_buffer.created) {
        CreateBuffer(this->m_bufferSize);
    }
    return opened;
}

template <class File>
void vrxBufferedFileOf<File>::InternalWrite(const void* data, std::uint32_t length)
{
    if (!this->m_open) {
        this->ThrowUnopen(m_className);
    }
    if (!m_buffer.buffered) {
        File::InternalWrite(data, length);
        return;
    }
    if (!m_buffer.created) {
        CreateBuffer(this->m_bufferSize);
    }
    if (m_buffer.Overflows(length, this->m_bufferSize)) {
        WritePending();
    }
    if (length <= this->m_bufferSize) {
        m_buffer.Append(data, length);
    } else {
        // Longer than the whole buffer: straight through, after what was pending.
        File::InternalWrite(data, length);
    }
}

template <class File>
bool vrxBufferedFileOf<File>::InternalNeedsFlush(std::uint32_t length)
{
    return !m_buffer.buffered || m_buffer.Overflows(length, this->m_bufferSize);
}

template <class File>
void vrxBufferedFileOf<File>::InternalFlush(time_t)
{
    if (m_buffer.pending > 0) {
        if (!this->m_open) {
            this->ThrowUnopen(m_fileClassName);
        }
        WritePending();
    }
}

template <class File>
void vrxBufferedFileOf<File>::InternalBufferWrite(const void* data, std::uint32_t length)
{
    vrxLockGuard guard(this->OwnLock());
    if (!m_buffer.buffered) {
        throw whException(m_className, "BufferWrite()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage,
                                              "Attempted a buffered write when the object does not have a buffer."));
    }
    if (m_buffer.Overflows(length, this->m_bufferSize) || length > this->m_bufferSize) {
        throw whException(m_className, "Write()", __FILE__, __LINE__,
                          vrxFormattedMessage(kBufferOverflow, this->m_fileName.c_str(), this->m_handle));
    }
    if (!m_buffer.created) {
        CreateBuffer(this->m_bufferSize);
    }
    m_buffer.Append(data, length);
}

template <class File>
void vrxBufferedFileOf<File>::InternalClose()
{
    if (this->m_open) {
        WritePending();
    }
    File::InternalClose();
}

template class vrxBufferedFileOf<vrxBaseFile>;
template class vrxBufferedFileOf<vrxMemMapFile>;
