/*
 * Wraps a caller's buffer in a vrxStringView whose Resize throws error 1000 instead of allocating,
 * so a text that needs more room ends in an exception.
 */
#include "vrxQuickString.h"

#include "whException.h"

namespace {

const vrxMessageText kBufferExceeded{1000, "%s"};

}  // namespace

vrxQuickString::vrxQuickString(const char* text) : vrxStringView(text) {}

vrxQuickString::vrxQuickString(char* buffer, std::uint32_t capacity, std::uint32_t length)
    : vrxStringView(buffer, capacity, length) {}

vrxQuickString& vrxQuickString::operator=(const vrxQuickString& other) {
    Assign(other);
    return *this;
}

vrxQuickString::~vrxQuickString() = default;

void vrxQuickString::Resize(std::uint32_t, bool) {
    // The arguments are ignored: any call throws, even one that would shrink the buffer.
    throw whException("vrxQuickString", "Resize()", "./src/vrxquickstring", __LINE__,
                      vrxFormattedMessage(kBufferExceeded, "Exceeded an internal buffer size"));
}
