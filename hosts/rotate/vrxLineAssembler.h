#pragma once
// The lines of the piped log as the rotator assembles them from its reads. httpd writes each
// entry as the module's note, escaped as httpd escapes every log item, and a line feed; a
// read may end anywhere in an entry. The assembler keeps the unfinished tail of a read until
// a later read finishes it, gives each finished line back the bytes the core built (httpd's
// escaping undone), and collects all the lines that one read finishes into one block, each
// with the log header's line end, so that they reach the file in one write.
//
// The module's lines are at most 4,096 bytes; only another writer to the pipe sends longer
// ones than kLineLimit. Such a line is cut into pieces, each a line of its own, at places
// that depend on its bytes alone, never on where the reads end, and that lose or alter no
// byte: never inside an escape, and never right behind a CR, which would then stand in front
// of the piece's line end.
//
// A rotator started where a killed one had read the start of a line begins inside that line:
// it drops the rest, up to and including the first line feed, however long it is, and writes
// no piece of it.
//
// No lock: the rotator's one thread owns it.
#include <cstddef>

class vrxLineAssembler {
public:
    // A read takes up to 64 KiB, whatever the pipe holds (see its size in vrxRotateApp): what
    // was read and not yet written is lost with a rotator that is killed, so the pipe rather
    // than the rotator holds the backlog.
    static constexpr std::size_t kReadSize = 65536;
    // The longest line (its escaped bytes, without its line end) that goes out whole; a longer
    // one is cut into pieces of at most this many bytes. The pieces are what the files hold:
    // this stays as it is whatever the read size.
    static constexpr std::size_t kLineLimit = 65536;

    // Undoes httpd's escaping of a log item: "\\", "\"", "\b", "\t", "\v" and "\xhh" (two
    // lower-case hex digits, as httpd writes them) give back their byte. Every other backslash
    // stays as it is, and so does an escape that would give back CR, LF or NUL: the core never
    // puts those into a line, so they can only be damage, and must not break the line.
    // Writes at most `length` bytes to `out` (which may be `in` itself); gives the count.
    static std::size_t Unescape(const char* in, std::size_t length, char* out);

    // Where the next read goes, and how much it may take: always the whole read size at a
    // page-aligned place, whatever tail is held, so that a read takes whole pages of the pipe
    // (a read of an odd size costs the kernel more than a full one, and this loop does a
    // read per write).
    char* ReadPlace() { return m_input + kHoldRoom; }
    static constexpr std::size_t ReadRoom() { return kReadSize; }
    // `length` bytes were read into ReadPlace: the block becomes the lines they finish. The
    // empty entries and the "-" that httpd writes for requests without a note are left out,
    // and a CR in front of the line feed is dropped. The pieces of an over-long line go out as
    // soon as the bytes behind them tell where they end, rather than being held forever.
    void Take(std::size_t length);
    // The input ended: the block becomes the held tail, as the last line.
    void Finish();

    // The input begins inside a line (before the first Take): its bytes up to and including
    // the first line feed are dropped, whatever their count, and counted.
    void BeginInsideALine() { m_skipping = true; }
    // Whether the rest of that line is still being dropped: no line feed came yet.
    bool Skipping() const { return m_skipping; }
    // The bytes dropped so far as the rest of that line, its line feed included.
    std::size_t SkippedBytes() const { return m_skipped; }
    // Whether the next byte of the input lies inside a line: a tail is held, or the rest of a
    // line is still being dropped.
    bool InsideALine() const { return m_held > 0 || m_skipping; }

    // The finished lines of the last Take or Finish, each ending in CR LF.
    const char* Block() const { return m_block; }
    std::size_t BlockLength() const { return m_blockLength; }
    // Bytes of the unfinished tail that waits for its line feed.
    std::size_t Held() const { return m_held; }

private:
    // The bytes behind the limit that tell where a piece ends: an escape of four bytes may
    // begin right in front of it.
    static constexpr std::size_t kLookAhead = 3;
    // The room for the held tail in front of the read place (at most kLineLimit + kLookAhead -
    // 1 bytes), a whole number of pages.
    static constexpr std::size_t kHoldRoom = kLineLimit + 4096;
    static_assert(kLineLimit + kLookAhead <= kHoldRoom);

    // The bytes that Unescape takes as one at `at` of a line of `length` bytes: 2 or 4 for an
    // escape that it undoes, 1 for anything else.
    static std::size_t UnitLength(const char* line, std::size_t at, std::size_t length);
    // Where the first piece of a line longer than the limit ends (its first `length` bytes are
    // known, at least kLineLimit + kLookAhead of them or the whole line): the last place at or
    // before the limit that cuts no escape in two, one byte earlier when a CR stands there.
    static std::size_t PieceEnd(const char* line, std::size_t length);
    // A finished line, cut into pieces when it is over-long; `escaped`: whether it may hold an
    // escape of httpd's to undo.
    void AppendLine(const char* line, std::size_t length, bool escaped);
    // One line of the block as it is, with the line end added.
    void AppendPiece(const char* piece, std::size_t length, bool escaped);

    std::size_t m_held = 0;
    std::size_t m_blockLength = 0;
    bool m_skipping = false;
    std::size_t m_skipped = 0;
    // The held tail ends right in front of the read place, so that a line begun in one read
    // and finished in the next lies in one piece.
    alignas(4096) char m_input[kHoldRoom + kReadSize];
    // A line of n bytes and its line feed become at most n + 2 bytes, and so does a piece of n
    // bytes, n > kLineLimit - 5: lines of one byte (the most the line end adds) make the block
    // at most half as long again as its input, the held tail and one read.
    char m_block[(kLineLimit + kLookAhead - 1 + kReadSize) * 3 / 2 + 2];
};
