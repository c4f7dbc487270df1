/*
 * Tests the string family through what its public calls return: vrxStringBuffer's capacity and
 * growth, then shortening, searching and extracting, then fixed-size strings, views over caller
 * storage, vrxQuickString's exceptions on overflow, and vrxTokenizer. Most tests are tables of
 * cases run in a loop, each row built on a fresh buffer so rows cannot affect each other. Guard
 * bytes placed after fixed arrays and caller buffers check that no operation writes past the
 * capacity it was given. Text reads a buffer by its recorded length, so a wrong length fails a
 * comparison even when the terminator is in the right place.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vrxQuickString.h"
#include "vrxStringBuffer.h"
#include "vrxStringView.h"
#include "vrxTokenizer.h"
#include "whException.h"

namespace {

// The "no position" value, used both as a failed search result and as an open-ended end bound in
// ranges.
constexpr std::uint32_t npos = vrxStringBuffer::npos;

// Builds the string from GetText and GetLength together, so a stored length that disagrees with
// the terminator shows up as a mismatch.
std::string Text(const vrxStringBuffer& s) {
    return std::string(s.GetText(), s.GetLength());
}

// ---- construction and growth ----

TEST(StringBuffer, ConstructionCapacities) {
    vrxStringBuffer empty;
    EXPECT_EQ(empty.GetLength(), 0u);
    // A default buffer starts with 64 bytes, the same margin that text constructors add on top of
    // the text's length.
    EXPECT_EQ(empty.GetCapacity(), 64u);
    EXPECT_STREQ(empty.GetText(), "");

    vrxStringBuffer fromText("hello");
    EXPECT_EQ(Text(fromText), "hello");
    // The capacity is the text's length plus the margin: 5 + 64 = 69 for "hello".
    EXPECT_EQ(fromText.GetCapacity(), 5u + 64u);

    // A null pointer is treated like empty text, with the default capacity.
    vrxStringBuffer fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(fromNull.GetLength(), 0u);
    EXPECT_EQ(fromNull.GetCapacity(), 64u);

    vrxStringBuffer sized(std::uint32_t{200});
    // An explicit capacity is taken exactly as given, with no margin added.
    EXPECT_EQ(sized.GetCapacity(), 200u);
    EXPECT_TRUE(sized.IsEmpty());

    vrxStringBuffer copy(fromText);
    EXPECT_EQ(Text(copy), "hello");
    EXPECT_EQ(copy.GetCapacity(), fromText.GetCapacity());
    // The copy keeps the source's capacity but has its own storage.
    EXPECT_NE(copy.GetText(), fromText.GetText());

    // A full source (a view over its own text) gives the copy a margin.
    vrxStringView full("abc");
    vrxStringBuffer fromFull(full);
    EXPECT_EQ(fromFull.GetCapacity(), 3u + 64u);
    EXPECT_EQ(Text(fromFull), "abc");
}

TEST(StringBuffer, GrowsToNeedPlusMargin) {
    vrxStringBuffer s;
    const std::string seventy(70, 'x');
    s.Assign(seventy.c_str());
    // Assigning 70 characters to a 64-byte buffer grows it to exactly 70 + 64 = 134.
    EXPECT_EQ(s.GetCapacity(), 70u + 64u);
    EXPECT_EQ(Text(s), seventy);

    vrxStringBuffer a(std::uint32_t{4});
    a.Append("abcd", 4);  // 0 + 4 + 1 > 4
    // Growth reserves the text, its terminator and the margin: 4 + 1 + 64 = 69.
    EXPECT_EQ(a.GetCapacity(), 4u + 1u + 64u);
    EXPECT_EQ(Text(a), "abcd");

    vrxStringBuffer c(std::uint32_t{2});
    c.AppendChar('x');
    // The first character needs 1 + 1 = 2 bytes, which fits, so no growth happens yet.
    EXPECT_EQ(c.GetCapacity(), 2u);
    c.AppendChar('y');  // 1 + 2 > 2
    // The second character grows the buffer to 1 + 2 + 64 = 67.
    EXPECT_EQ(c.GetCapacity(), 1u + 2u + 64u);
    EXPECT_EQ(Text(c), "xy");
}

TEST(StringBuffer, AppendCountZeroOrNposChangesNothing) {
    vrxStringBuffer s("abc");
    // A zero count, a npos count and a null source are all no-ops, and only a positive count
    // copies that many characters.
    s.Append("xyz", 0);
    s.Append("xyz", npos);
    s.Append(nullptr, 3);
    s.Append(static_cast<const char*>(nullptr));
    EXPECT_EQ(Text(s), "abc");
    s.Append("xyz", 2);
    EXPECT_EQ(Text(s), "abcxy");
}

TEST(StringBuffer, AppendOfOwnTextWhileGrowing) {
    // The source lies in the buffer that growing frees: it must be copied first.
    vrxStringBuffer s(std::uint32_t{8});
    s.Assign("abcdefg");
    // Appending itself needs 7 + 7 + 1 = 15 bytes, more than 8, so the buffer grows while its own
    // text is the source.
    s.Append(s);
    EXPECT_EQ(Text(s), "abcdefgabcdefg");

    vrxStringBuffer t(std::uint32_t{6});
    t.Assign("hello");
    // A pointer into the middle of its own text: 5 + 3 + 1 = 9 exceeds 6 and forces growth.
    t.Append(t.GetText() + 1, 3);
    EXPECT_EQ(Text(t), "helloell");

    vrxStringBuffer r(std::uint32_t{5});
    r.Assign("abcd");
    // Range 1..npos of itself is 3 characters: 4 + 3 + 1 = 8 exceeds 5.
    r.AppendRange(r, 1, npos);
    EXPECT_EQ(Text(r), "abcdbcd");

    vrxStringBuffer own("xyz");
    own.Assign(own.GetText());  // its own text: nothing
    own.Assign(own);
    EXPECT_EQ(Text(own), "xyz");
    // Assigning a suffix of its own text shifts it down within the same storage, and the overlap
    // must not corrupt the result.
    own.Assign(own.GetText() + 1);
    EXPECT_EQ(Text(own), "yz");
}

TEST(StringBuffer, AppendVariants) {
    vrxStringBuffer s;
    s.AssignChar('Q');
    s.AppendNumber(-42);
    s.AppendNumber(2147483647);
    // AppendNumber writes signed decimal, including the minus sign and the largest 32-bit int.
    EXPECT_EQ(Text(s), "Q-422147483647");

    vrxStringBuffer src("abcdef");
    struct Range {
        std::uint32_t from, to;
        const char* expect;
    };
    // Both ends are inclusive, so 1..3 of "abcdef" is "bcd" and 0..0 is "a". An end past the text
    // is clipped. A start at or past the length, or after the end, gives nothing.
    const Range ranges[] = {{1, 3, "bcd"}, {4, npos, "ef"}, {4, 100, "ef"}, {6, 7, ""}, {3, 2, ""}, {0, 0, "a"}};
    for (const auto& r : ranges) {
        vrxStringBuffer out;
        out.AppendRange(src, r.from, r.to);
        EXPECT_EQ(Text(out), r.expect) << r.from << ".." << r.to;
    }
    vrxStringBuffer none;
    // A range over an empty source appends nothing.
    none.AppendRange(vrxStringBuffer(), 0, 3);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(StringBuffer, FormatIsCutAt8191) {
    vrxStringBuffer s;
    s.Format("%s-%d", "id", 7);
    EXPECT_EQ(Text(s), "id-7");
    s.Format("%0*d", 10000, 5);
    // The 10000-digit zero-padded number is cut to 8191 characters, and the terminator sits at
    // index 8191.
    EXPECT_EQ(s.GetLength(), 8191u);
    EXPECT_EQ(s.GetText()[8191], '\0');

    vrxStringBuffer a("x=");
    struct Helper {
        static void Add(vrxStringBuffer& target, const char* format, ...) __attribute__((format(printf, 2, 3))) {
            va_list args;
            va_start(args, format);
            // With true, FormatV appends to the existing text, as the surviving "x=" prefix shows.
            target.FormatV(true, format, args);
            va_end(args);
        }
    };
    Helper::Add(a, "%u;", 12u);
    Helper::Add(a, "%s", "end");
    EXPECT_EQ(Text(a), "x=12;end");
}

// ---- shortening ----

TEST(StringBuffer, EraseAndChop) {
    struct Case {
        std::uint32_t from, to;
        const char* expect;
    };
    // Erase removes from..to inclusive, so 1..2 drops "bc" and leaves "adef". npos or an end past
    // the text erases to the end. A reversed range, or a start at or past the length, changes
    // nothing.
    const Case cases[] = {
        {2, npos, "ab"},     {1, 2, "adef"}, {2, 4, "abf"}, {0, 5, ""}, {3, 4, "abcf"}, {4, 2, "abcdef"},  // from > to
        {6, 8, "abcdef"},     // start at the end
        {9, npos, "abcdef"},  // start past the end
    };
    for (const auto& c : cases) {
        vrxStringBuffer s("abcdef");
        s.Erase(c.from, c.to);
        EXPECT_EQ(Text(s), c.expect) << c.from << ".." << c.to;
        // Each row also checks that the terminator sits at the new length.
        EXPECT_EQ(std::strlen(s.GetText()), s.GetLength());
    }
    vrxStringBuffer e;
    e.Erase(0, npos);
    EXPECT_TRUE(e.IsEmpty());

    vrxStringBuffer c("abc");
    c.Chop(1);
    EXPECT_EQ(Text(c), "ab");
    // Chop past the length stops at empty instead of wrapping, and chopping an empty buffer keeps
    // it empty.
    c.Chop(10);
    EXPECT_EQ(Text(c), "");
    c.Chop(1);
    EXPECT_EQ(Text(c), "");
}

TEST(StringBuffer, Trim) {
    struct Case {
        std::uint32_t flags;
        const char* in;
        const char* expect;
    };
    // TrimAll removes every whitespace character, inner ones too, while the other flags touch only
    // the ends. All-blank text trims to empty.
    const Case cases[] = {
        {vrxStringBuffer::TrimLeading, " \t a b \n", "a b \n"},
        {vrxStringBuffer::TrimTrailing, " \t a b \n", " \t a b"},
        {vrxStringBuffer::TrimBoth, " \t a b \n", "a b"},
        {vrxStringBuffer::TrimAll, " a\t b  c ", "abc"},
        {vrxStringBuffer::TrimBoth, "   ", ""},
        {vrxStringBuffer::TrimBoth, "x", "x"},
    };
    for (const auto& c : cases) {
        vrxStringBuffer s(c.in);
        s.Trim(c.flags);
        EXPECT_EQ(Text(s), c.expect) << "[" << c.in << "] flags " << c.flags;
    }
}

// ---- searching ----

TEST(StringBuffer, Find) {
    const vrxStringBuffer s("abcabcABC");
    struct Case {
        const char* pattern;
        std::uint32_t start, count;
        bool caseSensitive;
        std::uint32_t expect;
    };
    // A count of zero uses the whole pattern, and a smaller count uses only its prefix, so "bcx"
    // with 2 searches for "bc". npos results when the characters left after start are fewer than
    // the pattern.
    const Case cases[] = {
        {"bc", 0, 0, true, 1},    {"bc", 2, 0, true, 4},      {"BC", 0, 0, true, 7}, {"BC", 0, 0, false, 1},
        {"bcx", 0, 2, true, 1},   {"abc", 7, 0, false, npos},  // fewer characters left than the pattern
        {"C", 8, 0, true, 8},     {"a", 9, 0, true, npos},     // start at the end
        {"zz", 0, 0, true, npos}, {"bc", 0, 99, true, 1},      // a count past the pattern's end stops there
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.Find(c.pattern, c.start, c.count, c.caseSensitive), c.expect) << c.pattern << " from " << c.start;
    }
    // A buffer pattern works like a C string: "cA" first occurs at 5, across the boundary of "abc"
    // and "ABC".
    EXPECT_EQ(s.Find(vrxStringBuffer("cA"), 0, 0, true), 5u);
    EXPECT_EQ(vrxStringBuffer().Find("a"), npos);
}

TEST(StringBuffer, CharSearches) {
    const vrxStringBuffer abc("abc");
    // The third argument is case sensitivity, so 'B' matches 'b' only when it is false.
    EXPECT_EQ(abc.FindChar('B', 0, false), 1u);
    EXPECT_EQ(abc.FindChar('B', 0, true), npos);
    EXPECT_EQ(abc.FindChar('c', 3), npos);

    const vrxStringBuffer s("a/b/c");
    EXPECT_EQ(s.ReverseFind('/'), 3u);
    EXPECT_EQ(s.ReverseFind('/', 2), 1u);
    EXPECT_EQ(s.ReverseFind('/', 0), npos);
    EXPECT_EQ(s.ReverseFind('A', npos, false), 0u);
    // A start at the length gives npos rather than a search of the whole text, while npos as start
    // searches from the end.
    EXPECT_EQ(s.ReverseFind('/', 5), npos);
    EXPECT_EQ(vrxStringBuffer().ReverseFind('a'), npos);
}

TEST(StringBuffer, FindFirstOfAndLastOf) {
    const vrxStringBuffer s("abcdef");
    struct Case {
        const char* set;
        std::uint32_t start, count;
        bool caseSensitive;
        std::uint32_t expect;
    };
    const Case cases[] = {
        {"xd", 0, 0, true, 3},
        {"xyf", 0, 0, true, 5},   // a match in the last character, with a set larger than what remains
        {"xyzf", 4, 0, true, 5},  // two characters left, a four-character set
        {"F", 5, 0, false, 5},
        {"F", 5, 0, true, npos},
        {"xf", 0, 1, true, npos},  // only the first character of the set counts
        {"d", 6, 0, true, npos},
        {"", 0, 0, true, npos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.FindFirstOf(c.set, c.start, c.count, c.caseSensitive), c.expect) << c.set << " from " << c.start;
    }
    // The buffer form searches for 'q' or 'e' from 1 and finds 'e' at 4.
    EXPECT_EQ(s.FindFirstOf(vrxStringBuffer("qe"), 1), 4u);

    EXPECT_EQ(s.FindLastOf("ab"), 1u);
    // FindLastOf includes the start position itself: from 0 it still finds 'a' at 0.
    EXPECT_EQ(s.FindLastOf("ab", 0), 0u);
    EXPECT_EQ(s.FindLastOf("EF", npos, false), 5u);
    EXPECT_EQ(s.FindLastOf("x"), npos);
}

// ---- extracting ----

TEST(StringBuffer, SubString) {
    const vrxStringBuffer s("abcdef");
    // SubString uses the same inclusive from..to as AppendRange: 0..0 is one character, a reversed
    // range or a start at the length is empty, and an end past the text is clipped.
    EXPECT_EQ(Text(s.SubString(2, 100)), "cdef");
    EXPECT_EQ(Text(s.SubString(4, 2)), "");
    EXPECT_EQ(Text(s.SubString(0, 0)), "a");
    EXPECT_EQ(Text(s.SubString(6, 8)), "");
    EXPECT_EQ(Text(s.SubString(1, npos)), "bcdef");
}

TEST(StringBuffer, CopyUntil) {
    const vrxStringBuffer s("key=value;next");
    vrxStringBuffer out("pre:");
    // When the stop is found, the characters before it are appended and the stop's index is
    // returned. "pre:" survives, so the output is added to, not replaced.
    EXPECT_EQ(s.CopyUntil('=', out, 0, npos, true), 3u);
    EXPECT_EQ(Text(out), "pre:key");

    vrxStringBuffer any;
    // CopyUntilAny stops at any character of the set: from 4 it ends at ';' at 9, having copied
    // "value".
    EXPECT_EQ(s.CopyUntilAny(";=", any, 4, npos, true), 9u);
    EXPECT_EQ(Text(any), "value");

    vrxStringBuffer bounded;
    EXPECT_EQ(s.CopyUntil(';', bounded, 4, 8, false), npos);  // the stop lies past `to`
    EXPECT_EQ(Text(bounded), "value");

    const vrxStringBuffer abc("abc");
    vrxStringBuffer cleared("x");
    // With no stop in range, true leaves the output empty and discards what it held, while false
    // appends the whole scanned range.
    EXPECT_EQ(abc.CopyUntil(',', cleared, 0, npos, true), npos);
    EXPECT_EQ(Text(cleared), "");
    vrxStringBuffer kept;
    EXPECT_EQ(abc.CopyUntil(',', kept, 0, npos, false), npos);
    EXPECT_EQ(Text(kept), "abc");

    vrxStringBuffer emptyRange("keep");
    // Start at the length leaves nothing to scan: false leaves the output alone, while true still
    // empties it.
    EXPECT_EQ(abc.CopyUntil('c', emptyRange, 3, npos, false), npos);
    EXPECT_EQ(Text(emptyRange), "keep");
    EXPECT_EQ(abc.CopyUntil('c', emptyRange, 3, npos, true), npos);
    EXPECT_EQ(Text(emptyRange), "");
}

TEST(StringBuffer, CompareAndToLong) {
    struct Case {
        const char* a;
        const char* b;
        bool caseSensitive;
        int sign;
    };
    const Case cases[] = {
        {"ab", "abc", true, -1},  {"abd", "abc", true, 1}, {"abc", "abc", true, 0}, {"ABC", "abc", false, 0},
        {"ABC", "abc", true, -1}, {"", "", true, 0},       {"\xe9", "a", true, 1},  // bytes compare unsigned
    };
    for (const auto& c : cases) {
        const int r = vrxStringBuffer(c.a).Compare(c.b, c.caseSensitive);
        // Only the sign of Compare is checked, so any magnitude passes. "ab" before "abc" shows
        // that a proper prefix orders first.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // ToLong skips leading spaces, reads a signed decimal prefix up to the first non-digit, and
    // gives 0 when there are no digits.
    EXPECT_EQ(vrxStringBuffer(" 123abc").ToLong(), 123);
    EXPECT_EQ(vrxStringBuffer("-7").ToLong(), -7);
    EXPECT_EQ(vrxStringBuffer("x").ToLong(), 0);
}

// ---- views and fixed strings ----

// A fixed string followed by bytes that must survive whatever is done to it.
template <typename T>
struct Guarded {
    T value;
    // guard is laid out after value, so writes that run past value's storage show up as changed
    // guard bytes.
    char guard[32];
    Guarded() { std::memset(guard, 0x5A, sizeof guard); }
    bool GuardIntact() const {
        for (char c : guard)
            if (c != 0x5A) return false;
        return true;
    }
};

TEST(FixedString, HoldsOnlyWhatFits) {
    const std::string t15(15, 'a'), t16(16, 'b'), t63(63, 'c'), t64(64, 'd'), t511(511, 'e'), t512(512, 'f');
    // A fixed string of N bytes holds at most N - 1 characters, and one more leaves it empty
    // rather than truncated: 15 fits in 16, 16 does not.
    EXPECT_EQ(Text(vrxFixedString16(t15.c_str())), t15);
    EXPECT_EQ(Text(vrxFixedString16(t16.c_str())), "");
    EXPECT_EQ(Text(vrxFixedString64(t63.c_str())), t63);
    EXPECT_EQ(Text(vrxFixedString64(t64.c_str())), "");
    EXPECT_EQ(Text(vrxFixedString64(vrxStringBuffer(t63.c_str()))), t63);
    EXPECT_EQ(Text(vrxFixedString64(vrxStringBuffer(t64.c_str()))), "");
    EXPECT_EQ(Text(vrxFixedString512(t511.c_str())), t511);
    EXPECT_EQ(Text(vrxFixedString512(t512.c_str())), "");
    EXPECT_EQ(Text(vrxFixedString64(static_cast<const char*>(nullptr))), "");

    // The true argument zero-fills all 512 bytes, not only the first.
    vrxFixedString512 zeroed(true);
    EXPECT_EQ(zeroed.GetCapacity(), 512u);
    for (std::uint32_t i = 0; i < 512; ++i) ASSERT_EQ(zeroed.GetText()[i], '\0');

    vrxFixedString64 original("copy me");
    vrxFixedString64 copy(original);
    EXPECT_EQ(Text(copy), "copy me");
    // A copy has its own array; it does not share the original's.
    EXPECT_NE(copy.GetText(), original.GetText());
    vrxFixedString64 assigned;
    assigned = original;
    EXPECT_EQ(Text(assigned), "copy me");
}

TEST(FixedString, OverlongAssignOrAppendLeavesItEmptyWithinItsArray) {
    const std::string t16(16, 'x');
    Guarded<vrxFixedString16> g;
    g.value.Assign("fits");
    EXPECT_EQ(Text(g.value), "fits");
    g.value.Assign(t16.c_str());
    EXPECT_EQ(Text(g.value), "");
    EXPECT_TRUE(g.GuardIntact());

    g.value.Assign("0123456789");
    g.value.Append("abcdef");  // 16 characters would need 17 bytes
    EXPECT_EQ(Text(g.value), "");
    EXPECT_TRUE(g.GuardIntact());

    for (int i = 0; i < 15; ++i) g.value.AppendChar('k');
    EXPECT_EQ(Text(g.value), std::string(15, 'k'));
    g.value.AppendChar('k');
    // A sixteenth character leaves no room for the terminator, so the whole text is dropped and
    // the capacity stays 16.
    EXPECT_EQ(Text(g.value), "");
    EXPECT_TRUE(g.GuardIntact());
    EXPECT_EQ(g.value.GetCapacity(), 16u);

    // Format follows the same rule: sixteen formatted characters leave it empty.
    g.value.Format("%s", t16.c_str());
    EXPECT_EQ(Text(g.value), "");
    EXPECT_TRUE(g.GuardIntact());
}

TEST(StringView, OverCallerBuffer) {
    char storage[16 + 8];
    std::memset(storage, 0x5A, sizeof storage);
    std::memcpy(storage, "abc", 3);
    {
        // The view writes into storage with capacity 16 and current length 3.
        vrxStringView v(storage, 16, 3);
        EXPECT_EQ(Text(v), "abc");
        EXPECT_EQ(storage[3], '\0');  // terminated at length
        v.Append("def");
        EXPECT_STREQ(storage, "abcdef");
        // 6 + 10 = 16 characters would need 17 bytes, so the view is emptied rather than
        // overrunning the caller's array.
        v.Append("0123456789");  // 16 characters: no room for the terminator
        EXPECT_EQ(v.GetLength(), 0u);
    }
    // The bytes past the given capacity of 16 are untouched.
    for (int i = 16; i < 24; ++i) EXPECT_EQ(storage[i], 0x5A) << i;

    const char* literal = "read only";
    vrxStringView r(literal);
    EXPECT_EQ(r.GetLength(), 9u);
    // A view over a literal takes the literal's length as its capacity.
    EXPECT_EQ(r.GetCapacity(), 9u);
    EXPECT_EQ(r.Find("only"), 5u);
    // A view for reading refuses what does not fit and keeps its text: the literal is never written.
    r.Append("!");
    r.AppendChar('!');
    EXPECT_EQ(Text(r), "read only");
    EXPECT_EQ(r.GetLength(), 9u);

    vrxStringView set(literal);
    // SetView repoints to 2 characters at offset 5, and its capacity equals that length.
    set.SetView(literal + 5, 2);
    EXPECT_EQ(set.GetLength(), 2u);
    EXPECT_EQ(set.GetCapacity(), 2u);
    EXPECT_EQ(set.FindChar('n'), 1u);
    EXPECT_EQ(set.FindChar('l'), npos);  // beyond the view's length
    set.SetView(literal);
    EXPECT_EQ(set.GetLength(), 9u);
    // A null pointer gives an empty view.
    set.SetView(nullptr);
    EXPECT_TRUE(set.IsEmpty());
}

// ---- quick strings ----

void ExpectBufferExceeded(const whException& e) {
    // Every overflow goes through the same resize routine, so each exception carries the same
    // number, text, class, method and source file.
    EXPECT_EQ(e.GetMessageNumber(), 1000);
    EXPECT_EQ(e.GetMessage(), "Exceeded an internal buffer size");
    EXPECT_EQ(e.GetClassName(), "vrxQuickString");
    EXPECT_EQ(e.GetMethodName(), "Resize()");
    EXPECT_EQ(e.GetSourceFile(), "./src/vrxquickstring");
}

TEST(QuickString, SixteenByteBufferTakesFifteenCharacters) {
    char buffer[16 + 8];
    std::memset(buffer, 0x5A, sizeof buffer);
    // Capacity 16 with length 0: fifteen characters fit, and the last byte is kept for the
    // terminator.
    vrxQuickString q(buffer, 16, 0);
    for (int i = 0; i < 15; ++i) q.AppendChar(static_cast<char>('a' + i));
    EXPECT_STREQ(q.GetText(), "abcdefghijklmno");
    try {
        q.AppendChar('p');
        FAIL() << "no exception";
    } catch (const whException& e) {
        ExpectBufferExceeded(e);
    }
    EXPECT_STREQ(q.GetText(), "abcdefghijklmno");  // nothing written
    for (int i = 16; i < 24; ++i) EXPECT_EQ(buffer[i], 0x5A);
}

TEST(QuickString, EveryGrowingOperationThrowsBeforeWriting) {
    char buffer[8];
    using Op = void (*)(vrxQuickString&);
    // From "abc", each operation would need more than the 8 bytes available, so each must throw
    // and leave the text unchanged.
    const Op ops[] = {
        [](vrxQuickString& q) { q.Assign("12345678"); },
        [](vrxQuickString& q) { q.Append("56789"); },
        [](vrxQuickString& q) { q.Append(vrxStringBuffer("56789")); },
        [](vrxQuickString& q) { q.AppendNumber(12345); },
        [](vrxQuickString& q) { q.Format("%s", "12345678"); },
        [](vrxQuickString& q) { q.AppendRange(vrxStringBuffer("xxxxxxxx"), 0, npos); },
    };
    for (const Op& op : ops) {
        // Each operation gets a fresh object over the same buffer, reset to "abc".
        vrxQuickString q(buffer, sizeof buffer, 0);
        q.Assign("abc");
        EXPECT_THROW(op(q), whException);
        EXPECT_STREQ(q.GetText(), "abc");
    }
    vrxQuickString q(buffer, sizeof buffer, 0);
    q.Assign("1234567");  // 7 characters fit in 8 bytes
    EXPECT_STREQ(buffer, "1234567");
}

TEST(QuickString, OverATextTakesNothingMore) {
    char text[] = "fixed";
    // Over an array, the quick string takes the text's length, 5, as its capacity rather than the
    // array's 6 bytes, so no character can be added.
    vrxQuickString q(text);
    EXPECT_EQ(q.GetCapacity(), 5u);
    try {
        q.AppendChar('!');
        FAIL() << "no exception";
    } catch (const whException& e) {
        ExpectBufferExceeded(e);
    }
    EXPECT_THROW(q.Append("x"), whException);
    EXPECT_STREQ(text, "fixed");
    // Shortening needs no room.
    q.Chop(2);
    EXPECT_STREQ(text, "fix");
}

// ---- tokenizer ----

std::vector<std::pair<int, std::string>> Tokens(const vrxStringBuffer& source, const char* separators, bool trim) {
    // Records each NextToken result together with the output it left, ending after the first 0.
    // The 100-step cap stops a tokenizer that never returns 0.
    std::vector<std::pair<int, std::string>> all;
    vrxTokenizer tokens(source, separators, trim);
    vrxStringBuffer out;
    for (int guard = 0; guard < 100; ++guard) {
        const int r = tokens.NextToken(out);
        all.emplace_back(r, Text(out));
        if (r == 0) break;
    }
    return all;
}

TEST(Tokenizer, SplitsAtSeparators) {
    using T = std::vector<std::pair<int, std::string>>;
    // An empty token is returned between adjacent separators, but a trailing separator adds none.
    // After it, the final 0 call leaves the output empty.
    EXPECT_EQ(Tokens(vrxStringBuffer("a, b,,c,"), ",", true), (T{{1, "a"}, {1, "b"}, {1, ""}, {1, "c"}, {0, ""}}));
    // Blanks after the last separator trim to nothing and produce no token.
    EXPECT_EQ(Tokens(vrxStringBuffer("a,b,   "), ",", true), (T{{1, "a"}, {1, "b"}, {0, ""}}));
    // Without trimming, spaces around tokens are kept, and each character of the set separates.
    // When the last token has no separator after it, the 0 call leaves that token in the output.
    EXPECT_EQ(Tokens(vrxStringBuffer(" a ; b|c"), ";|", false), (T{{1, " a "}, {1, " b"}, {1, "c"}, {0, "c"}}));
    EXPECT_EQ(Tokens(vrxStringBuffer(""), ",", true), (T{{0, ""}}));
    // A set too large for its 64-byte holder is empty: the rest is one token.
    const std::string bigSet(64, ',');
    EXPECT_EQ(Tokens(vrxStringBuffer("a,b"), bigSet.c_str(), true), (T{{1, "a,b"}, {0, "a,b"}}));

    const vrxStringBuffer source("x = 1 ; y = 2");
    // The separator set can also be passed as a buffer.
    vrxTokenizer bySet(source, vrxStringBuffer(";"), true);
    vrxStringBuffer out;
    ASSERT_EQ(bySet.NextToken(out), 1);
    EXPECT_EQ(Text(out), "x = 1");
    ASSERT_EQ(bySet.NextToken(out), 1);
    EXPECT_EQ(Text(out), "y = 2");
    EXPECT_EQ(bySet.NextToken(out), 0);
}

}  // namespace
