#pragma once
// A growable, NUL-terminated single-byte string with an explicit length.
// Positions are unsigned 32-bit indexes; npos means "none" or "up to the end".
// The derived views (vrxStringView.h, vrxQuickString.h) reuse every operation
// here and replace only the destructor and Resize.
#include <cstdarg>
#include <cstdint>

class vrxStringBuffer {
public:
    static constexpr std::uint32_t npos = 0xFFFFFFFFu;
    // Margin added on every growth; buffers grow to what is needed plus this, not by doubling.
    static constexpr std::uint32_t GrowBy = 64;
    // Work buffer of Format/FormatV: at most 8191 characters, cut there.
    static constexpr std::uint32_t FormatBufferSize = 8192;

    // Trim flags; they combine.
    static constexpr std::uint32_t TrimLeading = 0x1;
    static constexpr std::uint32_t TrimTrailing = 0x10;
    static constexpr std::uint32_t TrimBoth = 0x11;
    static constexpr std::uint32_t TrimAll = 0x100;

    vrxStringBuffer();                  // empty, capacity 64
    vrxStringBuffer(const char* text);  // capacity = length + 64; null gives empty
    explicit vrxStringBuffer(std::uint32_t capacity);
    vrxStringBuffer(const vrxStringBuffer& other);  // same capacity, + 64 when the source is full
    vrxStringBuffer& operator=(const vrxStringBuffer& other);
    virtual ~vrxStringBuffer();

    // Allocates a buffer of newCapacity bytes (terminator included); keeps the text
    // (cut to fit) when keepText, else the string becomes empty. Views do not grow.
    virtual void Resize(std::uint32_t newCapacity, bool keepText);
    virtual void AssignChar(char c);
    // A null pointer or the string's own text changes nothing.
    virtual void Assign(const char* text);
    virtual void Assign(const vrxStringBuffer& other);

    // Append nothing for a null text, count 0 or count npos.
    void Append(const char* text, std::uint32_t count);
    void Append(const char* text);
    void Append(const vrxStringBuffer& other);
    void AppendChar(char c);
    void AppendNumber(std::int32_t number);
    // Characters from..to inclusive of source; to = npos or past its end means up to the end.
    void AppendRange(const vrxStringBuffer& source, std::uint32_t from, std::uint32_t to);

    // printf-style formatting through an 8192-byte work buffer (cut at 8191 characters).
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(bool append, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

    void Chop(std::uint32_t n);
    // Removes from..to inclusive; to = npos or >= length - 1 cuts the text at from.
    // A from at or past the end changes nothing.
    void Erase(std::uint32_t from, std::uint32_t to);
    void Trim(std::uint32_t flags);
    void Clear();

    // Searches return npos when the string is empty or start is at or past its end.
    std::uint32_t Find(const char* text, std::uint32_t start = 0, std::uint32_t count = 0,
                       bool caseSensitive = true) const;
    std::uint32_t Find(const vrxStringBuffer& pattern, std::uint32_t start = 0, std::uint32_t count = 0,
                       bool caseSensitive = true) const;
    std::uint32_t FindChar(char c, std::uint32_t start = 0, bool caseSensitive = true) const;
    // Last position at or before start (npos = the last character).
    std::uint32_t ReverseFind(char c, std::uint32_t start = npos, bool caseSensitive = true) const;
    // First position at or after start holding one of the first count characters of set
    // (count 0 = the whole set).
    std::uint32_t FindFirstOf(const char* set, std::uint32_t start = 0, std::uint32_t count = 0,
                              bool caseSensitive = true) const;
    std::uint32_t FindFirstOf(const vrxStringBuffer& set, std::uint32_t start = 0, std::uint32_t count = 0,
                              bool caseSensitive = true) const;
    std::uint32_t FindLastOf(const char* set, std::uint32_t start = npos, bool caseSensitive = true) const;

    // Characters from..to inclusive, to clipped to the last character.
    vrxStringBuffer SubString(std::uint32_t from, std::uint32_t to) const;
    // Appends to out the characters from `from` (up to `to`, npos = the end) before the first
    // stop character and returns its position. When there is none, or the range is empty,
    // returns npos; out is then emptied when clearOnFailure, else keeps what was appended.
    std::uint32_t CopyUntil(char stop, vrxStringBuffer& out, std::uint32_t from = 0, std::uint32_t to = npos,
                            bool clearOnFailure = true) const;
    std::uint32_t CopyUntilAny(const char* stopSet, vrxStringBuffer& out, std::uint32_t from = 0,
                               std::uint32_t to = npos, bool clearOnFailure = true) const;

    // Negative, 0 or positive; bytes compared as unsigned, the shorter prefix sorts first.
    int Compare(const char* text, bool caseSensitive = true) const;
    long ToLong() const;  // as atol

    const char* GetText() const { return m_text; }
    char* GetText() { return m_text; }
    std::uint32_t GetLength() const { return m_length; }
    std::uint32_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }

protected:
    // Over a caller's buffer, no copy (used by the views). capacity 0 means capacity = length
    // and no terminator is written; otherwise the terminator is written at length.
    vrxStringBuffer(char* buffer, std::uint32_t capacity, std::uint32_t length);

    // Makes room for `needed` bytes (terminator included), growing to growTo bytes when
    // the buffer is smaller. False when the string cannot hold them (a view, which does
    // not grow); the string is then left empty.
    bool EnsureRoom(std::uint64_t needed, std::uint64_t growTo);
    // True when p points into this string's buffer.
    bool PointsIntoBuffer(const char* p) const;

    char* m_text;
    std::uint32_t m_length;
    std::uint32_t m_capacity;

private:
    // Append's way when the text does not fit the room as it is.
    [[gnu::noinline]] void AppendGrowing(const char* text, std::uint32_t count, std::uint64_t needed);
};
