#include "vrxBufferedFileOf.h"

#include "vrxBaseFile.h"
#include "vrxMemMapFile.h"
#include "whException.h"

namespace {

const vrxMessageText kIncorrectUsage{1010, "Incorrect usage: %s"};
const vrxMessageText kBufferOverflow{
    1031, "The write buffer of file (%s handle: %d) cannot take %u more bytes: %u of its %u bytes are in use."};

}  // namespace

template <class File>
vrxBufferedFileOf<File>::vrxBufferedFileOf(const char* className, const char* fileClassName, std::uint32_t bufferSize)
    : m_className(className), m_fileClassName(fileClassName) {
    vrxBufferedFileOf::ClearBuffer();
    vrxBufferedFileOf::SetBufferSize(bufferSize);
}

template <class File>
vrxBufferedFileOf<File>::~vrxBufferedFileOf() {
    vrxLockGuard guard(this->OwnLock());
    try {
        vrxBufferedFileOf::InternalClose();
    } catch (...) {
        // A destructor never throws; what could not be written is lost with the object.
    }
    m_buffer.Free();
}

template <class File>
void vrxBufferedFileOf<File>::SetBufferSize(std::uint32_t size) {
    vrxLockGuard guard(this->OwnLock());
    // The io lock before the look at the set-aside buffer, which a hand-off write may be emptying.
    vrxLockGuard io(m_handOff ? &m_ioLock : nullptr);
    if (m_handOff && m_outgoing.pending > 0) {
        if (!this->m_open) {
            throw whException(
                m_className, "SetBufferSize()", __FILE__, __LINE__,
                vrxFormattedMessage(kIncorrectUsage,
                                    "The buffer size cannot change while buffered data waits for a file."));
        }
        WriteOutgoing();
        SettleIo();
    }
    if (m_buffer.created && size != this->m_bufferSize) {
        if (m_buffer.pending > 0) {
            if (!this->m_open) {
                throw whException(
                    m_className, "SetBufferSize()", __FILE__, __LINE__,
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
void vrxBufferedFileOf<File>::ClearBuffer() {
    m_buffer.Clear();
}

template <class File>
void vrxBufferedFileOf<File>::CreateBuffer(std::uint32_t size) {
    if (size == 0) {
        throw whException(m_className, "CreateBuffer()", __FILE__, __LINE__,
                          vrxFormattedMessage(kIncorrectUsage, "The buffer size must be greater than 0. "));
    }
    m_buffer.Create(size);
    this->m_bufferSize = size;
}

template <class File>
void vrxBufferedFileOf<File>::WriteCollected(vrxWriteBuffer& buffer) {
    if (buffer.pending > 0) {
        this->m_failedWriteKept = 0;
        try {
            File::InternalWrite(buffer.data.get(), buffer.pending);
        } catch (...) {
            // What a failed write left in the file leaves the buffer, so that the next attempt
            // goes on with the rest instead of writing those bytes twice.
            buffer.Consume(this->m_failedWriteKept);
            throw;
        }
        buffer.pending = 0;
    }
}

template <class File>
void vrxBufferedFileOf<File>::WritePending() {
    WriteCollected(m_buffer);
}

template <class File>
void vrxBufferedFileOf<File>::WriteOutgoing() {
    WriteCollected(m_outgoing);
}

template <class File>
void vrxBufferedFileOf<File>::SettleIo() {
    if (this->m_badHandle) {
        File::InternalClose();  // the file only; what was not written stays collected
    }
    m_accepted = this->m_bytesWritten + m_buffer.pending + m_outgoing.pending;
}

template <class File>
bool vrxBufferedFileOf<File>::TakeHandedOff() {
    const bool handedOff = m_handedOff;
    m_handedOff = false;
    return handedOff;
}

template <class File>
void vrxBufferedFileOf<File>::WriteHandedOff() noexcept {
    // Without the owner's lock nothing but the file's own write may change: a bad handle is
    // only marked, and a failure waits for the next write under the owner's lock, which tries
    // these bytes again first and reports what fails then.
    this->m_closeOnBadHandle = false;
    try {
        if (this->m_open && !this->m_badHandle) WriteOutgoing();
    } catch (...) {
    }
    this->m_closeOnBadHandle = true;
}

template <class File>
void vrxBufferedFileOf<File>::WriteThroughIo(const void* data, std::uint32_t length) {
    vrxLockGuard io(m_ioLock);
    try {
        SettleIo();
        if (!this->m_open) {
            this->ThrowUnopen(m_className);
        }
        // A buffer still set aside goes first; when it fails, this record is refused.
        WriteOutgoing();
        if (m_buffer.buffered && length <= this->m_bufferSize) {
            std::swap(m_buffer, m_outgoing);
            m_buffer.buffered = true;
            if (!m_buffer.created) {
                m_buffer.Create(this->m_bufferSize);
            }
            m_handedOff = m_outgoing.pending > 0;
            m_buffer.Append(data, length);
            m_accepted += length;
            return;
        }
        // Unbuffered, or longer than the whole buffer: straight through, after what was pending.
        WritePending();
        File::InternalWrite(data, length);
    } catch (...) {
        SettleIo();
        throw;
    }
    SettleIo();
}

template <class File>
void vrxBufferedFileOf<File>::MovePendingTo(vrxBaseFile& to) {
    vrxLockGuard guard(this->OwnLock());
    vrxLockGuard io(m_handOff ? &m_ioLock : nullptr);
    // What was set aside is older than what is pending, and goes first.
    if (m_outgoing.pending > 0) {
        to.BufferWrite(m_outgoing.data.get(), m_outgoing.pending);
        m_outgoing.pending = 0;
    }
    if (m_buffer.pending > 0) {
        // The new object refuses what it cannot hold; the bytes then stay here.
        to.BufferWrite(m_buffer.data.get(), m_buffer.pending);
        m_buffer.pending = 0;
    }
    if (m_handOff) SettleIo();
}

template <class File>
void vrxBufferedFileOf<File>::TakePending(std::string& out) {
    vrxLockGuard guard(this->OwnLock());
    // The io lock lets a hand-off write in flight end first; what it wrote is in the lost file.
    vrxLockGuard io(m_handOff ? &m_ioLock : nullptr);
    for (vrxWriteBuffer* buffer : {&m_outgoing, &m_buffer}) {
        if (buffer->pending == 0) continue;
        out.append(reinterpret_cast<const char*>(buffer->data.get()), buffer->pending);
        buffer->pending = 0;
    }
    if (m_handOff) SettleIo();
}

template <class File>
void vrxBufferedFileOf<File>::ReleaseBuffer() {
    vrxLockGuard guard(this->OwnLock());
    vrxLockGuard io(m_handOff ? &m_ioLock : nullptr);
    if (this->m_open) return;
    if (m_buffer.created && m_buffer.pending == 0) m_buffer.Free();
    if (m_outgoing.created && m_outgoing.pending == 0) m_outgoing.Free();
}

template <class File>
bool vrxBufferedFileOf<File>::InternalOpen(const char* name, int flags, int permission, time_t time) {
    bool opened = File::InternalOpen(name, flags, permission, time);
    if (opened && m_buffer.buffered && !m_buffer.created) {
        CreateBuffer(this->m_bufferSize);
    }
    return opened;
}

template <class File>
void vrxBufferedFileOf<File>::InternalWrite(const void* data, std::uint32_t length) {
    if (!this->m_open) {
        this->ThrowUnopen(m_className);
    }
    if (m_handOff && (!m_buffer.buffered || length > this->m_bufferSize ||
                      (m_buffer.created && m_buffer.Overflows(length, this->m_bufferSize)))) {
        WriteThroughIo(data, length);
        return;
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
        m_accepted += length;
    } else {
        // Longer than the whole buffer: straight through, after what was pending.
        File::InternalWrite(data, length);
    }
}

template <class File>
bool vrxBufferedFileOf<File>::InternalNeedsFlush(std::uint32_t length) {
    return !m_buffer.buffered || m_buffer.Overflows(length, this->m_bufferSize);
}

template <class File>
template <class Step>
void vrxBufferedFileOf<File>::UnderIo(Step&& step) {
    vrxLockGuard io(m_handOff ? &m_ioLock : nullptr);
    try {
        if (m_handOff) {
            SettleIo();
        }
        step();
    } catch (...) {
        if (m_handOff) {
            SettleIo();
        }
        throw;
    }
    if (m_handOff) {
        SettleIo();
    }
}

template <class File>
void vrxBufferedFileOf<File>::InternalFlush(time_t) {
    UnderIo([this] {
        // What was set aside is older than what is pending, and goes first.
        if (m_outgoing.pending > 0 || m_buffer.pending > 0) {
            if (!this->m_open) {
                this->ThrowUnopen(m_fileClassName);
            }
            WriteOutgoing();
            WritePending();
        }
    });
}

template <class File>
void vrxBufferedFileOf<File>::InternalBufferWrite(const void* data, std::uint32_t length) {
    vrxLockGuard guard(this->OwnLock());
    if (!m_buffer.buffered) {
        throw whException(
            m_className, "BufferWrite()", __FILE__, __LINE__,
            vrxFormattedMessage(kIncorrectUsage, "Attempted a buffered write when the object does not have a buffer."));
    }
    if (m_buffer.Overflows(length, this->m_bufferSize) || length > this->m_bufferSize) {
        throw whException(m_className, "Write()", __FILE__, __LINE__,
                          vrxFormattedMessage(kBufferOverflow, this->m_fileName.c_str(), this->m_handle, length,
                                              m_buffer.pending, this->m_bufferSize));
    }
    if (!m_buffer.created) {
        CreateBuffer(this->m_bufferSize);
    }
    m_buffer.Append(data, length);
    m_accepted += length;
}

template <class File>
void vrxBufferedFileOf<File>::InternalClose() {
    UnderIo([this] {
        if (this->m_open) {
            WriteOutgoing();
            WritePending();
        }
        File::InternalClose();
    });
}

template class vrxBufferedFileOf<vrxBaseFile>;
template class vrxBufferedFileOf<vrxMemMapFile>;
