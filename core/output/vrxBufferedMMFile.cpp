/*
 * Builds the buffered memory-mapped file with its size cap, and reports bytes written including
 * those still buffered.
 */
#include "vrxBufferedMMFile.h"

vrxBufferedMMFile::vrxBufferedMMFile(std::uint32_t bufferSize, std::uint64_t maximumSize)
    : vrxBufferedFileOf("vrxBufferedMMFile", "vrxMemMapFile", bufferSize) {
    SetMaxSize(maximumSize);
}

std::uint64_t vrxBufferedMMFile::GetBytesWritten() {
    vrxLockGuard guard(OwnLock());
    return m_cursor + PendingBytes();
}
