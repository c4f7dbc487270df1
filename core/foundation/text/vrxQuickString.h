#pragma once
// A string over a caller's (usually stack) buffer that refuses to grow: any operation
// that would need more room throws whException 1000 "Exceeded an internal buffer size"
// before it writes, instead of running past the caller's buffer.
#include <cstdint>

#include "vrxStringView.h"

class vrxQuickString : public vrxStringView {
public:
    // Over a text: capacity = its length, so it cannot take one more character.
    explicit vrxQuickString(const char* text);
    // Over a caller's buffer: capacity 0 means capacity = length; otherwise the
    // terminator is written at length.
    vrxQuickString(char* buffer, std::uint32_t capacity, std::uint32_t length = 0);
    vrxQuickString(const vrxQuickString&) = delete;
    vrxQuickString& operator=(const vrxQuickString& other);
    ~vrxQuickString() override;

    // Always throws.
    void Resize(std::uint32_t newCapacity, bool keepText) override;
};
