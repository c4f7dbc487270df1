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

// The byte of a two-byte escape that UnitLength let through.
char EscapedByte(char c) {
    switch (c) {
        case 'b': return '\b';
        case 't': return '\t';
        case 'v': return '\v';
        default: return c;  // '\\' and '"'
    }
}

}  // namespace

std::size_t vrxLineAssembler::UnitLength(const char* line, std::size_t at, std::size_t length) {
    if (line[at] != '\\' || at + 1 == length) return 1;
    char byte = 0;
    std::size_t used = 2;
    switch (line[at + 1]) {
        case '\\': byte = '\\'; break;
        case '"': byte = '"'; break;
        case 'b': byte = '\b'; break;
        case 't': byte = '\t'; break;
        case 'v': byte = '\v'; break;
        case 'x': {
            const int high = at + 3 < length ? LowerHexValue(line[at + 2]) : -1;
            const int low = high >= 0 ? LowerHexValue(line[at + 3]) : -1;
            if (low >= 0) {
                byte = static_cast<char>(high * 16 + low);
                used = 4;
            }
            break;
        }
        default: break;  // "\n", "\r" and anything httpd does not write
    }
    // Kept as it is; what follows the backslash is taken on its own.
    if (byte == '\0' || byte == '\n' || byte == '\r') return 1;
    return used;
}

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
        const std::size_t used = UnitLength(in, i, length);
        switch (used) {
            case 1: out[n++] = in[i]; break;
            case 4: out[n++] = static_cast<char>(LowerHexValue(in[i + 2]) * 16 + LowerHexValue(in[i + 3])); break;
            default: out[n++] = EscapedByte(in[i + 1]); break;
        }
        i += used;
    }
    return n;
}

std::size_t vrxLineAssembler::PieceEnd(const char* line, std::size_t length) {
    std::size_t end = kLineLimit;
    for (std::size_t i = 0; i < kLineLimit;) {
        const void* slash = std::memchr(line + i, '\\', kLineLimit - i);
        if (slash == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(slash) - line);
        i = at + UnitLength(line, at, length);
        if (i > kLineLimit) {
            end = at;  // the escape goes whole into the next piece
            break;
        }
    }
    // A CR is a byte of its own: it opens the next piece rather than standing in front of this
    // one's line end.
    if (line[end - 1] == '\r') --end;
    return end;
}

void vrxLineAssembler::AppendPiece(const char* piece, std::size_t length, bool escaped) {
    if (escaped) {
        m_blockLength += Unescape(piece, length, m_block + m_blockLength);
    } else {
        std::memcpy(m_block + m_blockLength, piece, length);
        m_blockLength += length;
    }
    std::memcpy(m_block + m_blockLength, kLineEnd, 2);
    m_blockLength += 2;
}

void vrxLineAssembler::AppendLine(const char* line, std::size_t length, bool escaped) {
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length == 0 || (length == 1 && line[0] == '-')) return;
    while (length > kLineLimit) {
        const std::size_t end = PieceEnd(line, length);
        AppendPiece(line, end, escaped);
        line += end;
        length -= end;
    }
    AppendPiece(line, length, escaped);
}

void vrxLineAssembler::Take(std::size_t length) {
    m_blockLength = 0;
    char* const read = ReadPlace();
    const char* const end = read + length;
    const char* start = read - m_held;
    if (m_skipping) {
        // Nothing is held meanwhile: the lines begin behind the first line feed.
        const void* first = std::memchr(read, '\n', length);
        if (first == nullptr) {
            m_skipped += length;
            return;
        }
        start = static_cast<const char*>(first) + 1;
        m_skipped += static_cast<std::size_t>(start - read);
        m_skipping = false;
    }
    // Most reads hold no escape at all: one look at the whole read spares each line its own.
    const bool escaped = std::memchr(start, '\\', static_cast<std::size_t>(end - start)) != nullptr;
    // Only the new bytes can hold a line feed: the held tail had none.
    const char* const scan = start > read ? start : read;
    for (const char* at = static_cast<const char*>(std::memchr(scan, '\n', static_cast<std::size_t>(end - scan)));
         at != nullptr;
         at = static_cast<const char*>(std::memchr(at + 1, '\n', static_cast<std::size_t>(end - (at + 1))))) {
        AppendLine(start, static_cast<std::size_t>(at - start), escaped);
        start = at + 1;
    }
    // An unfinished line that is surely over-long, whatever ends it (a CR in front of its line
    // feed is no byte of it), gives its first piece now: the bytes behind the limit that tell
    // where the piece ends are there.
    while (static_cast<std::size_t>(end - start) >= kLineLimit + kLookAhead) {
        const std::size_t piece = PieceEnd(start, static_cast<std::size_t>(end - start));
        AppendPiece(start, piece, escaped);
        start += piece;
    }
    m_held = static_cast<std::size_t>(end - start);
    if (m_held > 0 && start != read - m_held) std::memmove(read - m_held, start, m_held);
}

void vrxLineAssembler::Finish() {
    m_blockLength = 0;
    // The rest of a line that the input ended inside is no line either.
    m_skipping = false;
    AppendLine(ReadPlace() - m_held, m_held, true);
    m_held = 0;
}
