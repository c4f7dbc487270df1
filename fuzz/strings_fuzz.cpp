// The string classes against std::string: a growing buffer and a fixed 64-character string run
// the same edits as a model, and must hold the model's text after every step (a fixed string
// that cannot take a text keeps nothing of it). Finds, comparisons and copies must agree too.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "FuzzCheck.h"
#include "vrxStringBuffer.h"
#include "vrxStringView.h"

namespace {

// The buffer's own not-found value as a uint32; the model functions return it, so their results
// compare directly with the class's.
constexpr std::uint32_t npos = vrxStringBuffer::npos;

// Case folding uses tolower on the unsigned byte; with cs set, the byte is returned as it is.
unsigned char Fold(char c, bool cs) {
    const auto u = static_cast<unsigned char>(c);
    return cs ? u : static_cast<unsigned char>(std::tolower(u));
}

bool Space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Returns npos for an empty s, a start at or past its end, or a pattern longer than the rest; an
// empty pattern at a valid start matches there, e.g. "abc", "", start 1 gives 1.
std::uint32_t ModelFind(const std::string& s, const std::string& p, std::uint32_t start, bool cs) {
    if (s.empty() || start >= s.size() || s.size() - start < p.size()) return npos;
    for (std::size_t i = start; i + p.size() <= s.size(); ++i) {
        std::size_t k = 0;
        while (k < p.size() && Fold(s[i + k], cs) == Fold(p[k], cs)) ++k;
        if (k == p.size()) return static_cast<std::uint32_t>(i);
    }
    return npos;
}

// A start of npos means the last character; the loop then counts down from start to 0 inclusive,
// e.g. 'a' in "abca" from npos gives 3 and from 2 gives 0.
std::uint32_t ModelReverseFind(const std::string& s, char c, std::uint32_t start, bool cs) {
    if (s.empty()) return npos;
    if (start == npos) start = static_cast<std::uint32_t>(s.size() - 1);
    if (start >= s.size()) return npos;
    for (std::uint32_t i = start + 1; i-- > 0;) {
        if (Fold(s[i], cs) == Fold(c, cs)) return i;
    }
    return npos;
}

// Returns only -1, 0 or 1, comparing folded unsigned bytes, with a shorter common prefix sorting
// first, so Compare must give exactly those values.
int ModelCompare(const std::string& a, const std::string& b, bool cs) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (Fold(a[i], cs) != Fold(b[i], cs)) return Fold(a[i], cs) < Fold(b[i], cs) ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// NULs are removed because the text is passed as a C string, which would end at the first one.
std::string Text(FuzzedDataProvider& in) {
    std::string t = in.ConsumeRandomLengthString(80);
    t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
    return t;
}

// One string class against its model; `capacity` 0 for a growing buffer.
struct Pair {
    vrxStringBuffer& s;
    std::string model;
    // The capacity counts the terminator: with capacity N, a text of N-1 characters is kept and
    // one of N characters is not.
    std::uint32_t capacity;

    // A fixed string keeps nothing of a text that does not fit.
    void Fit() {
        if (capacity != 0 && model.size() + 1 > capacity) model.clear();
    }
    void Check(const char* step) const {
        FUZZ_CHECK(std::string(s.GetText()) == model && s.GetLength() == model.size(),
                   std::string(step) + ": " + krvfuzz::Shown(s.GetText()) + " expected " + krvfuzz::Shown(model));
    }
};

// Text, a, b and cs are drawn for every op, used or not, so each step takes input the same way up
// to the op's own draws.
void Step(Pair& p, int op, FuzzedDataProvider& in) {
    vrxStringBuffer& s = p.s;
    const std::string text = Text(in);
    const std::uint32_t a = in.ConsumeIntegralInRange<std::uint32_t>(0, 100);
    const std::uint32_t b = in.ConsumeIntegralInRange<std::uint32_t>(0, 100);
    const bool cs = in.ConsumeBool();
    // The character used by the finds, CopyUntil and AssignChar is the text's first, or 'x' when
    // the text is empty.
    const char c = text.empty() ? 'x' : text[0];
    switch (op) {
        case 0:
            s.Assign(text.c_str());
            p.model = text;
            p.Fit();
            p.Check("Assign");
            break;
        case 1: {
            s.Append(text.c_str());
            // An append that does not fit empties the whole model, not just the appended part, as
            // a fixed string keeps nothing of a text too long for it.
            const bool fits = p.capacity == 0 || p.model.size() + text.size() + 1 <= p.capacity;
            p.model = fits ? p.model + text : "";
            p.Check("Append");
            break;
        }
        case 2: {
            // The count is clamped to the text's length, so no read goes past the text.
            const std::uint32_t n = std::min<std::uint32_t>(a, static_cast<std::uint32_t>(text.size()));
            s.Append(text.c_str(), n);
            const bool fits = p.capacity == 0 || p.model.size() + n + 1 <= p.capacity;
            p.model = fits ? p.model + text.substr(0, n) : "";
            p.Check("Append count");
            break;
        }
        case 3: {
            // Unsigned arithmetic wraps and is then cast to int32, which yields negatives, e.g. a
            // 0 and b 1 give -7919; the model uses the same expression.
            s.AppendNumber(static_cast<std::int32_t>(a * 1000003u - b * 7919u));
            const std::string digits = std::to_string(static_cast<std::int32_t>(a * 1000003u - b * 7919u));
            const bool fits = p.capacity == 0 || p.model.size() + digits.size() + 1 <= p.capacity;
            p.model = fits ? p.model + digits : "";
            p.Check("AppendNumber");
            break;
        }
        case 4:
            s.Chop(a);
            // Chop removes a characters from the end; a count at or past the length empties the
            // text.
            p.model.resize(a >= p.model.size() ? 0 : p.model.size() - a);
            p.Check("Chop");
            break;
        case 5:
            s.Erase(a, b);
            // Erase takes inclusive positions, e.g. "hello" with 1 and 3 gives "ho"; std::string
            // clamps a b past the end, and a after b or past the length leaves the text unchanged.
            if (!p.model.empty() && a <= b && a < p.model.size()) p.model.erase(a, b - a + 1);
            p.Check("Erase");
            break;
        case 6: {
            // a modulo 3 picks all, both or one side, and b's parity chooses between leading and
            // trailing.
            const std::uint32_t flags = (a % 3 == 0) ? vrxStringBuffer::TrimAll
                                        : (a % 3 == 1)
                                            ? vrxStringBuffer::TrimBoth
                                            : (b % 2 ? vrxStringBuffer::TrimLeading : vrxStringBuffer::TrimTrailing);
            s.Trim(flags);
            if (flags == vrxStringBuffer::TrimAll) {
                // TrimAll removes every white-space character, the inner ones as well as those at
                // the ends.
                p.model.erase(std::remove_if(p.model.begin(), p.model.end(), Space), p.model.end());
            } else {
                if (flags & vrxStringBuffer::TrimTrailing)
                    while (!p.model.empty() && Space(p.model.back())) p.model.pop_back();
                if (flags & vrxStringBuffer::TrimLeading)
                    while (!p.model.empty() && Space(p.model.front())) p.model.erase(0, 1);
            }
            p.Check("Trim");
            break;
        }
        case 7:
            FUZZ_CHECK(s.Find(text.c_str(), a, 0, cs) == ModelFind(p.model, text, a, cs),
                       "Find " + krvfuzz::Shown(text));
            FUZZ_CHECK(s.FindChar(c, a, cs) == ModelFind(p.model, std::string(1, c), a, cs), "FindChar");
            // A b of 100 stands for npos, so the search from the last character is tried too.
            FUZZ_CHECK(
                s.ReverseFind(c, b == 100 ? npos : b, cs) == ModelReverseFind(p.model, c, b == 100 ? npos : b, cs),
                "ReverseFind");
            break;
        case 8:
            FUZZ_CHECK(s.Compare(text.c_str(), cs) == ModelCompare(p.model, text, cs),
                       "Compare " + krvfuzz::Shown(text));
            break;
        case 9: {
            const vrxStringBuffer sub = s.SubString(a, b);
            std::string expected;
            // SubString takes inclusive positions; substr clamps an end past the text.
            if (!p.model.empty() && a < p.model.size() && a <= b) expected = p.model.substr(a, b - a + 1);
            FUZZ_CHECK(std::string(sub.GetText()) == expected, "SubString");
            vrxStringBuffer out("keep");
            // CopyUntil appends to the existing "keep" and searches case-sensitively from a; the
            // copied text is checked only when the character is found.
            const std::uint32_t at = s.CopyUntil(c, out, a, npos, false);
            const std::uint32_t modelAt = ModelFind(p.model, std::string(1, c), a, true);
            FUZZ_CHECK(at == modelAt, "CopyUntil position");
            if (at != npos)
                FUZZ_CHECK(std::string(out.GetText()) == "keep" + p.model.substr(a, at - a), "CopyUntil text");
            break;
        }
        case 10: {
            const vrxStringBuffer copy(s);
            FUZZ_CHECK(std::string(copy.GetText()) == p.model, "copy");
            s.Clear();
            p.model.clear();
            p.Check("Clear");
            s.Assign(copy);
            p.model = copy.GetText();
            p.Fit();
            p.Check("Assign copy");
            break;
        }
        default:
            s.AssignChar(c);
            p.model = std::string(1, c);
            p.Fit();
            p.Check("AssignChar");
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    vrxStringBuffer growing;
    vrxFixedString64 fixed;
    // The growing buffer has capacity 0; the fixed string has its array size, which includes the
    // terminator.
    Pair pairs[] = {{growing, "", 0}, {fixed, "", vrxFixedString64::ArraySize}};
    while (in.remaining_bytes() > 0) {
        // One bool picks the string for each step, then an op from 0 to 11, where 11 falls to
        // AssignChar.
        Pair& p = pairs[in.ConsumeBool() ? 1 : 0];
        Step(p, in.ConsumeIntegralInRange(0, 11), in);
    }
    return 0;
}
