#include "vrxLineAssembler.h"

#include <cstring>

namespace {

// The log header's line end; httpd ends each entry with LF.
constexpr char kLineEnd[] = "\r\n";

int LowerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::size_t vrxLineAssembler::Unescape(const char* in, std::size_t length, char* out) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < length) {
        // Most lines hold no backslash at all: the bytes up to the next one move as a run.
        const void* slash = std::memchr(in + i, '\\', length - i);
        const std::size_t run =
            slash != nullptr ? static_cast<std::size_t>(static_cast<const char*>(slash) - in) - i : length - i;
        if (out + n != in + i) std::memmove(out + n, in + i, run);
        n += run;
        i += run;
        if (i == length) break;
        const char c = in[i];
        if (i + 1 == length) {
            out[n++] = c;
            ++i;
            continue;
        }
        char byte = 0;
        std::size_t used = 2;
        switch (in[i + 1]) {
            case '\\': byte = '\\'; break;
            case '"': byte = '"'; break;
            case 'b': byte = '\b'; break;
            case 't': byte = '\t'; break;
            case 'v': byte = '\v'; break;
            case 'x': {
                const int high = i + 3 < length ? LowerHexValue(in[i + 2]) : -1;
                const int low = high >= 0 ? LowerHexValue(in[i + 3]) : -1;
                if (low >= 0) {
                    byte = static_cast<char>(high * 16 + low);
                    used = 4;
                }
                break;
            }
            default: break;  // "\n", "\r" and anything httpd does not write
        }
        if (byte == '\0' || byte == '\n' || byte == '\r') {
            out[n++] = c;  // kept as it is; what follows the backslash is copied on its own
            ++i;
            continue;
        }
        out[n++] = byte;
        i += used;
    }
    return n;
}

void vrxLineAssembler::AppendLine(const char* line, std::size_t length, bool escaped) {
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length == 0 || (length == 1 && line[0] == '-')) return;
    if (escaped) {
        m_blockLength += Unescape(line, length, m_block + m_blockLength);
    } else {
        std::memcpy(m_block + m_blockLength, line, length);
        m_blockLength += length;
    }
    std::memcpy(m_block + m_blockLength, kLineEnd, 2);
    m_blockLength += 2;
}

void vrxLineAssembler::Take(std::size_t length) {
    m_blockLength = 0;
    char* const read = ReadPlace();
    const char* const end = read + length;
    const char* start = read - m_held;
    // Most reads hold no escape at all: one look at the whole read spares each line its own.
    const bool escaped = std::memchr(start, '\\', static_cast<std::size_t>(end - start)) != nullptr;
    // Only the new bytes can hold a line feed: the held tail had none.
    for (const char* at = static_cast<const char*>(std::memchr(read, '\n', length)); at != nullptr;
         at = static_cast<const char*>(std::memchr(at + 1, '\n', static_cast<std::size_t>(end - (at + 1))))) {
        AppendLine(start, static_cast<std::size_t>(at - start), escaped);
        start = at + 1;
    }
    if (static_cast<std::size_t>(end - start) >= kReadSize) {
        AppendLine(start, kReadSize, escaped);
        start += kReadSize;
    }
    m_held = static_cast<std::size_t>(end - start);
    if (m_held > 0 && start != read - m_held) std::memmove(read - m_held, start, m_held);
}

void vrxLineAssembler::Finish() {
    m_blockLength = 0;
    AppendLine(ReadPlace() - m_held, m_held, true);
    m_held = 0;
}
