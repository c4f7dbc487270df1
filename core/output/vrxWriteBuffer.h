#pragma once
// The write buffer that the buffered file classes put in front of their file: a byte array of
// fixed size, allocated on first need, and the count of bytes in it not yet written. No lock
// of its own: the file object that holds it guards it (see vrxBufferedFileOf.h).
#include <cstdint>
#include <memory>

struct vrxWriteBuffer {
    std::unique_ptr<unsigned char[]> data;
    std::uint32_t pending = 0;
    bool buffered = false;  // the owner's buffer size is greater than 0
    bool created = false;   // `data` has been allocated

    // Forgets the buffer without freeing it (the constructors' starting state).
    void Clear();
    // Allocates `size` bytes, dropping any old buffer and its pending bytes.
    void Create(std::uint32_t size);
    void Free();
    // Copies `length` bytes behind the pending ones; the caller has checked the room.
    void Append(const void* bytes, std::uint32_t length);
    // Drops the first `count` pending bytes (those that reached the file) and keeps the rest.
    void Consume(std::uint32_t count);
    // True when `length` more bytes do not fit into a buffer of `size` bytes.
    bool Overflows(std::uint32_t length, std::uint32_t size) const {
        return static_cast<std::uint64_t>(pending) + length > size;
    }
};
