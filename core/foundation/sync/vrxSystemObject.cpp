#include "vrxSystemObject.h"

#include <cstring>

vrxSystemObject::~vrxSystemObject() = default;

std::uint32_t vrxSystemObject::GetError() const {
    return lastError_.load(std::memory_order_relaxed);
}

std::string vrxSystemObject::GetErrorText() const {
    char buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(static_cast<int>(GetError()), buffer, sizeof buffer);
    return text != nullptr ? text : buffer;
}
