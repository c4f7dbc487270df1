#include "vrxBufferedFile.h"

vrxBufferedFile::vrxBufferedFile(std::uint32_t bufferSize, std::uint64_t sizeHint)
    : vrxBufferedFileOf("vrxBufferedFile", "vrxBaseFile", bufferSize)
{
    vrxBufferedFile::SetSizeHint(sizeHint);
}

std::uint64_t vrxBufferedFile::GetBytesWritten()
{
    vrxLockGuard guard(OwnLock());
    return m_bytesWritten + PendingBytes();
}
