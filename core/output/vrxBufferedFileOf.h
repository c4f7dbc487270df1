#pragma once
// The write buffer that both buffered file classes put in front of their file (plain or
// memory-mapped): writes are collected and handed to the file below in large pieces, and data
// can be collected while no file is open (BufferWrite), for the buffered mode of the log file.
// `File` is the class below, vrxBaseFile or vrxMemMapFile; it is instantiated for those two
// only (see the .cpp).
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "vrxCriticalSection.h"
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
    // Moves the bytes collected and not yet written into `out`, what was set aside first, for a
    // file whose name no longer leads to it (deleted or moved away): they go to the file that
    // replaces it rather than into one that no one reads.
    void TakePending(std::string& out);
    // While no file is open: frees the write buffers that hold nothing, so that an idle file
    // object costs no buffer memory; the next write or open allocates them again.
    void ReleaseBuffer();

    // For an owner that serialises every call under its own lock (SetOwnerLocked): the common
    // case of Write, a record that fits into the room left in the buffer of an open file, in a
    // few instructions and without a virtual call. True when appended; false changes nothing
    // and the caller writes through Write, which handles every other case.
    bool TryAppend(const void* data, std::uint32_t length) {
        if (!this->m_open || !m_buffer.created || m_buffer.Overflows(length, this->m_bufferSize)) return false;
        std::memcpy(m_buffer.data.get() + m_buffer.pending, data, length);
        m_buffer.pending += length;
        m_accepted += length;
        return true;
    }

    // Hand-off of full buffers, for an owner that serialises every call under its own lock
    // (SetOwnerLocked) and writes one file from many threads: a full buffer is set aside and a
    // second one takes the next records, so that the write of the full one can run after the
    // owner has let its lock go. Order: the owner's lock, then the io lock, which every write to
    // the file takes, so that the pieces reach the file in the order they were filled. Set
    // before the object is shared.
    void EnableHandOff() { m_handOff = true; }
    // Under the owner's lock: true (once) when a buffer was set aside since the last call. The
    // owner then takes the io lock, lets its own lock go, and calls WriteHandedOff.
    bool TakeHandedOff();
    void LockIo() KRV_ACQUIRE(m_ioLock) { m_ioLock.Lock(); }
    void UnlockIo() KRV_RELEASE(m_ioLock) { m_ioLock.Unlock(); }
    // Under the io lock only: writes the buffer set aside. A failure leaves what was not
    // written set aside; the next operation under the owner's lock writes it again (and
    // reports a failure then), so no record is lost or reported twice.
    void WriteHandedOff() noexcept;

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
    // Bytes written, set aside and pending, as the owner's lock sees them.
    std::uint64_t AcceptedBytes() const { return m_accepted; }
    bool HandsOff() const { return m_handOff; }

private:
    // Writes what a buffer holds to the file below; a failure leaves the rest in it.
    void WriteCollected(vrxWriteBuffer& buffer);
    void WritePending();
    // Under the io lock: writes what was set aside, if anything.
    void WriteOutgoing();
    // Under the owner's lock and the io lock: a bad handle found by a hand-off write closes the
    // file, and the count of accepted bytes is made exact again.
    void SettleIo();
    // Runs a step that writes to the file: with hand-off under the io lock, the accepted count
    // made exact before and after, also when the step throws.
    template <class Step>
    void UnderIo(Step&& step);
    // Under the owner's lock, with hand-off: every write that reaches the file (the buffer set
    // aside first), or the setting aside of the full buffer.
    void WriteThroughIo(const void* data, std::uint32_t length);

    const char* m_className;
    const char* m_fileClassName;
    vrxWriteBuffer m_buffer;       // guarded by m_lock
    bool m_handOff = false;        // set before sharing; read only afterwards
    bool m_handedOff = false;      // a buffer was set aside; guarded by m_lock
    std::uint64_t m_accepted = 0;  // with hand-off: written + set aside + pending; guarded by m_lock
    // With hand-off: orders the writes to the file. Guards m_outgoing and the file's descriptor,
    // bytes written, failure fields and header mark while a set-aside buffer is written.
    vrxCriticalSection m_ioLock{0};
    vrxWriteBuffer m_outgoing;  // the buffer set aside; guarded by m_ioLock
};
