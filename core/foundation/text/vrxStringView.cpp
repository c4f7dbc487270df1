/*
 * Implements the views and fixed strings over storage the string does not own. Every constructor
 * turns a null text or buffer into the shared one-byte empty array with capacity 0, so no view
 * ever holds a null pointer. SetView repoints a view without copying, UseStorage makes an array
 * inside the object the empty storage, and CopyIfFits writes into that storage only when the text
 * and its terminator fit. Resize does nothing, so the base class's growing paths find the capacity
 * unchanged and cannot enlarge a view.
 */
#include "vrxStringView.h"

#include <cstring>

namespace {

// Storage of every empty view over nothing; capacity 0 keeps it from ever being written.
char g_emptyText[1] = {'\0'};

std::uint32_t LengthOf(const char* text) {
    return static_cast<std::uint32_t>(std::strlen(text));
}

}  // namespace

vrxStringView::vrxStringView() : vrxStringBuffer(g_emptyText, 0, 0) {}

vrxStringView::vrxStringView(const char* text)
    : vrxStringBuffer(text != nullptr ? const_cast<char*>(text) : g_emptyText, 0,
                      text != nullptr ? LengthOf(text) : 0) {}

// For a null buffer, the given capacity and length are both ignored, not just the pointer.
vrxStringView::vrxStringView(char* buffer, std::uint32_t capacity, std::uint32_t length)
    : vrxStringBuffer(buffer != nullptr ? buffer : g_emptyText, buffer != nullptr ? capacity : 0,
                      buffer != nullptr ? length : 0) {}

vrxStringView& vrxStringView::operator=(const vrxStringView& other) {
    Assign(other);
    return *this;
}

// Clearing m_text here runs before the base destructor, which then finds no pointer to the
// caller's storage.
vrxStringView::~vrxStringView() {
    // The storage belongs to somebody else.
    m_text = nullptr;
}

void vrxStringView::SetView(const char* text, std::int32_t length, std::uint32_t capacity) {
    if (text == nullptr) {
        m_text = g_emptyText;
        m_length = 0;
        m_capacity = 0;
        return;
    }
    m_text = const_cast<char*>(text);
    // Any negative length measures the text: SetView("abc") gives length 3 and, with capacity 0,
    // capacity 3.
    m_length = length < 0 ? LengthOf(text) : static_cast<std::uint32_t>(length);
    m_capacity = capacity == 0 ? m_length : capacity;
}

void vrxStringView::UseStorage(char* array, std::uint32_t size) {
    m_text = array;
    m_capacity = size;
    m_length = 0;
    // A size of 0 gives a string with no room at all, and nothing is written.
    if (size > 0) m_text[0] = '\0';
}

void vrxStringView::CopyIfFits(const char* text, std::uint32_t length) {
    // The terminator needs one byte, so at capacity 64 a 63-character text is copied and a
    // 64-character one is not; memmove allows the text to overlap the storage.
    if (text == nullptr || length >= m_capacity) return;
    std::memmove(m_text, text, length);
    m_text[length] = '\0';
    m_length = length;
}

void vrxStringView::CopyIfFits(const char* text) {
    if (text == nullptr) return;
    // Reads no further than the capacity: anything that long does not fit anyway.
    CopyIfFits(text, static_cast<std::uint32_t>(strnlen(text, m_capacity)));
}

void vrxStringView::Resize(std::uint32_t, bool) {
    // A view never grows; the caller finds the capacity unchanged.
}

vrxFixedString512::vrxFixedString512(bool zeroFill) {
    if (zeroFill) std::memset(m_array, 0, sizeof m_array);
}

vrxFixedString512::~vrxFixedString512() = default;

// The base template's constructor has already made the array empty, so a text of 64 characters or
// more leaves this string empty.
vrxFixedString64::vrxFixedString64(const vrxStringBuffer& text) {
    CopyIfFits(text.GetText(), text.GetLength());
}

vrxFixedString64::~vrxFixedString64() = default;

vrxFixedString16::~vrxFixedString16() = default;
