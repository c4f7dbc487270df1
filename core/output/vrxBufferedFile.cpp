#include "vrxBufferedFile.h"

vrxBufferedFile::vrxBufferedFile(std::uint32_t bufferSize, std::uint64_t sizeHint)
    : vrxBufferedFileOf("vrxBufferedFile", "vrxBaseFile", bufferSize) {
    vrxBufferedFile::SetSizeHint(sizeHint);
}

std::uint64_t vrxBufferedFile::GetBytesWritten() {
    vrxLockGuard guard(OwnLock());
    // With hand-off, a set-aside buffer may be reaching the file right now: the count kept
    // under the owner's lock says what this object has taken.
    return HandsOff() ? AcceptedBytes() : m_bytesWritten + PendingBytes();
}
