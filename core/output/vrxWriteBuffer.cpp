#include "vrxWriteBuffer.h"

#include <cstring>

void vrxWriteBuffer::Clear() {
    // Only the owners' constructors call this, before anything is allocated; a reset keeps
    // a later call from leaking all the same.
    data.reset();
    pending = 0;
    buffered = false;
    created = false;
}

void vrxWriteBuffer::Create(std::uint32_t size) {
    data.reset(new unsigned char[size]);
    pending = 0;
    created = true;
}

void vrxWriteBuffer::Free() {
    data.reset();
    pending = 0;
    created = false;
}

void vrxWriteBuffer::Append(const void* bytes, std::uint32_t length) {
    if (length > 0) {
        std::memcpy(data.get() + pending, bytes, length);
        pending += length;
    }
}

void vrxWriteBuffer::Consume(std::uint32_t count) {
    if (count >= pending) {
        pending = 0;
        return;
    }
    if (count > 0) {
        std::memmove(data.get(), data.get() + count, pending - count);
        pending -= count;
    }
}

