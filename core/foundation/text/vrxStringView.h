#pragma once
// Strings over storage that the string does not own: a view over a caller's buffer
// and fixed strings over an array inside the object. None of them ever grows: an
// assignment or append that does not fit leaves the string empty instead of writing
// past its storage (the same treatment a too-long text gets at construction). A view for
// reading only (capacity = length) keeps its text instead: its storage is never written.
#include <cstdint>

#include "vrxStringBuffer.h"

class vrxStringView : public vrxStringBuffer {
public:
    // Over a text: capacity = length = its length (a view for reading; it has no room
    // to take more text). A null text gives an empty view.
    explicit vrxStringView(const char* text);
    // Over a caller's buffer: capacity 0 means capacity = length (no terminator is
    // written); otherwise the terminator is written at length.
    vrxStringView(char* buffer, std::uint32_t capacity, std::uint32_t length);
    vrxStringView(const vrxStringView&) = delete;
    vrxStringView& operator=(const vrxStringView& other);
    ~vrxStringView() override;

    // Points the view at other text without copying; length -1 means the text's own
    // length, capacity 0 means the length.
    void SetView(const char* text, std::int32_t length = -1, std::uint32_t capacity = 0);

    void Resize(std::uint32_t newCapacity, bool keepText) override;

protected:
    // For the fixed strings: the storage is set up by the derived constructor.
    vrxStringView();
    // Makes an array of `size` bytes the (empty) storage of the view.
    void UseStorage(char* array, std::uint32_t size);
    // Copies a text of `length` characters when it fits below the capacity; else leaves the
    // string as it is.
    void CopyIfFits(const char* text, std::uint32_t length);
    void CopyIfFits(const char* text);
};

// A view over an array of N bytes inside the object: at most N - 1 characters.
template <std::uint32_t N>
class vrxFixedArrayString : public vrxStringView {
public:
    static constexpr std::uint32_t ArraySize = N;

    vrxFixedArrayString() { UseStorage(m_array, N); }
    // Copies the text when it fits (below N characters); a longer text gives an empty string.
    explicit vrxFixedArrayString(const char* text) {
        UseStorage(m_array, N);
        CopyIfFits(text);
    }
    vrxFixedArrayString(const vrxFixedArrayString& other) : vrxStringView() {
        UseStorage(m_array, N);
        CopyIfFits(other.GetText(), other.GetLength());
    }
    vrxFixedArrayString& operator=(const vrxFixedArrayString& other) {
        Assign(other);
        return *this;
    }
    ~vrxFixedArrayString() override = default;

protected:
    char m_array[N];
};

class vrxFixedString512 : public vrxFixedArrayString<512> {
public:
    // Empty; zeroFill clears the whole array, otherwise only its first byte.
    explicit vrxFixedString512(bool zeroFill = false);
    explicit vrxFixedString512(const char* text) : vrxFixedArrayString<512>(text) {}
    vrxFixedString512(const vrxFixedString512&) = default;
    vrxFixedString512& operator=(const vrxFixedString512&) = default;
    ~vrxFixedString512() override;
};

class vrxFixedString64 : public vrxFixedArrayString<64> {
public:
    vrxFixedString64() = default;
    explicit vrxFixedString64(const char* text) : vrxFixedArrayString<64>(text) {}
    explicit vrxFixedString64(const vrxStringBuffer& text);
    vrxFixedString64(const vrxFixedString64&) = default;
    vrxFixedString64& operator=(const vrxFixedString64&) = default;
    ~vrxFixedString64() override;
};

class vrxFixedString16 : public vrxFixedArrayString<16> {
public:
    vrxFixedString16() = default;
    explicit vrxFixedString16(const char* text) : vrxFixedArrayString<16>(text) {}
    vrxFixedString16(const vrxFixedString16&) = default;
    vrxFixedString16& operator=(const vrxFixedString16&) = default;
    ~vrxFixedString16() override;
};
