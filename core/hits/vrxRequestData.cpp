/*
 * Throws the 1013 error for a record that no adapter has loaded, and holds the bounded string copy
 * declared beside the class.
 */
#include "vrxRequestData.h"

#include "whException.h"

namespace {
const vrxMessageText kNotLoaded{1013, "Internal error. The adapter request structure must be loaded prior to use."};
}  // namespace

vrxRequestData::vrxRequestData() : m_loaded(false) {}

vrxRequestData::~vrxRequestData() = default;

void vrxRequestData::ThrowNotLoaded() {
    throw whException("vrxRequestData", "CheckValidity()", __FILE__, __LINE__, vrxFormattedMessage(kNotLoaded));
}

std::size_t BoundedCopy(char* destination, const char* source, std::size_t size) {
    if (destination == nullptr || size == 0) return 0;
    std::size_t n = 0;
    if (source != nullptr) {
        // Keeps one byte for the terminator: size 4 with "abcdef" copies "abc" and returns 3.
        for (; n + 1 < size && source[n] != '\0'; ++n) destination[n] = source[n];
    }
    destination[n] = '\0';
    return n;
}
