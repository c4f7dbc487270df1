// The splitter's block scan and the map's word-wise name index, against a plain reference
// written here: the delimiters at every place of a block and across block ends, texts of every
// length around a block's, names of every short length found whatever their case, and a text
// that ends where readable memory does.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vrxParseMap.h"
#include "vrxStringBuffer.h"

namespace {

constexpr std::size_t kCut = 4095;
const char* const kUnset = "(unset)";

std::string Lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// What the splitter must leave, found the plain way: each known name's first value, the other
// non-empty pairs joined by the outer delimiter, and whether the text holds a byte that would
// break a log line (a blank, another control byte or DEL).
struct Outcome {
    std::vector<std::string> values;  // per name, or kUnset
    std::string rest;
    bool breaks = false;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    for (const std::string& v : o.values) os << '[' << v << ']';
    return os << " rest [" << o.rest << "] breaks " << o.breaks;
}

Outcome Reference(const std::string& text, const std::vector<std::string>& names, char outer, char inner) {
    Outcome r{std::vector<std::string>(names.size(), kUnset), "", false};
    for (const char c : text) r.breaks = r.breaks || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = text.find(outer, begin);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(begin, end - begin);
        if (!pair.empty()) {
            const std::size_t split = pair.find(inner);
            std::string name = pair.substr(0, split);
            while (!name.empty() && IsBlank(name.front())) name.erase(0, 1);
            while (!name.empty() && IsBlank(name.back())) name.pop_back();
            name = Lowered(name.substr(0, kCut));
            bool taken = false;
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (Lowered(names[k]) != name) continue;
                if (r.values[k] == kUnset) {
                    r.values[k] = split == std::string::npos ? "" : pair.substr(split + 1, kCut);
                    taken = true;
                }
                break;
            }
            if (!taken) {
                if (!r.rest.empty()) r.rest += outer;
                r.rest += pair;
            }
        }
        if (end == text.size()) break;
        begin = end + 1;
    }
    return r;
}

// The splitter at work on a text in an allocation of exactly its size, so that a read past its
// end is caught under the address sanitizer.
Outcome Parsed(const std::string& text, const std::vector<std::string>& names, char outer, char inner) {
    const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    std::memcpy(exact.get(), text.c_str(), text.size() + 1);
    vrxParseMap map(names);
    vrxStringBuffer rest;
    const bool breaks = vrxParseMap::ParseStringFindingBreaks(exact.get(), map, rest, outer, inner);
    Outcome o{{}, rest.GetText(), breaks};
    for (const std::string& name : names) {
        const char* got = nullptr;
        o.values.push_back(map.Get(name.c_str(), got) ? std::string(got) : kUnset);
    }
    return o;
}

// The places where a text's reading turns: each block of sixteen and chunk of sixty-four begins,
// and the text's own start and end.
bool NearATurn(std::size_t at, std::size_t length) {
    return at % 16 <= 1 || at % 16 >= 15 || at % 64 <= 2 || at % 64 >= 62 || at <= 2 || at + 3 >= length;
}

TEST(ParseMapScan, DelimitersAtEveryPlaceOfABlockAndAcrossBlockEnds) {
    const std::vector<std::string> names{"ab", "xyzw", "k"};
    std::vector<std::size_t> lengths;
    for (std::size_t length = 1; length <= 40; ++length) lengths.push_back(length);
    for (const std::size_t length : {62, 63, 64, 65, 66, 100, 127, 128, 129, 130, 193}) lengths.push_back(length);
    for (const std::size_t length : lengths) {
        for (std::size_t o = 0; o < length; ++o) {
            if (length > 40 && !NearATurn(o, length)) continue;
            for (std::size_t i = 0; i < length; ++i) {
                if (length > 40 && !NearATurn(i, length) && i != o + 1) continue;
                // A known name, a value and an unknown pair laid over one another: the outer
                // delimiter at o and the inner at i cut them in every way.
                std::string text;
                for (std::size_t at = 0; at < length; ++at) text += "ab=1xyzw=v&q"[at % 12];
                text[o] = '&';
                if (i != o) text[i] = '=';
                ASSERT_EQ(Parsed(text, names, '&', '='), Reference(text, names, '&', '=')) << '"' << text << '"';
            }
        }
    }
}

TEST(ParseMapScan, RandomTextsOfEveryLengthAroundABlockAgreeWithTheReference) {
    const std::vector<std::string> names{"a", "Ab", "b c", "", "t\tv", "long-name-of-twenty1"};
    const std::string alphabet = "aAbB \t&=;:cC-1";
    std::mt19937 random(20261215);
    for (std::size_t length = 1; length <= 140; ++length) {
        for (int round = 0; round < 60; ++round) {
            std::string text;
            for (std::size_t at = 0; at < length; ++at) text += alphabet[random() % alphabet.size()];
            for (const auto& [outer, inner] :
                 {std::pair{'&', '='}, std::pair{';', '='}, std::pair{'=', '&'}, std::pair{'A', '='}}) {
                ASSERT_EQ(Parsed(text, names, outer, inner), Reference(text, names, outer, inner))
                    << '"' << text << "\" " << outer << inner;
            }
        }
    }
}

// Names of every length up to twenty, of letters and of the bytes that differ from others only
// in the bit that tells a letter's case, are found in any case of their letters and only so.
TEST(ParseMapScan, NamesOfEveryShortLengthAreFoundInAnyCaseAndOnlyThen) {
    const std::string bytes = "aZ@`[{_\x7f\xc1\xe1Mq0]}^~";
    std::vector<std::string> names;
    for (std::size_t length = 1; length <= 20; ++length) {
        std::string name;
        for (std::size_t at = 0; at < length; ++at) name += bytes[(length * 7 + at * 3) % bytes.size()];
        names.push_back(name);
    }
    vrxParseMap map(names);
    for (const std::string& name : names) {
        std::string upper = name;
        std::string swapped = name;  // every byte with the case bit flipped
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        for (char& c : swapped) c = static_cast<char>(c ^ 0x20);
        const bool swappedIsSame = Lowered(swapped) == Lowered(name);
        EXPECT_TRUE(map.Contains(name.c_str())) << name;
        EXPECT_TRUE(map.Contains(upper.c_str())) << name;
        EXPECT_TRUE(map.Contains(Lowered(name).c_str())) << name;
        std::string middle = name;  // one byte in the middle other than any case of it
        middle[middle.size() / 2] = static_cast<char>(middle[middle.size() / 2] ^ 0x01);
        EXPECT_FALSE(map.Contains(middle.c_str())) << name;
        EXPECT_EQ(map.Contains(swapped.c_str()), swappedIsSame) << name;

        vrxParseMap fresh(names);
        vrxStringBuffer rest;
        const std::string text = swapped + "=s&" + upper + "=u";
        vrxParseMap::ParseString(text.c_str(), fresh, rest, '&', '=');
        const char* got = nullptr;
        ASSERT_TRUE(fresh.Get(name.c_str(), got)) << name;
        EXPECT_STREQ(got, swappedIsSame ? "s" : "u") << name;
        EXPECT_EQ(std::string(rest.GetText()), swappedIsSame ? upper + "=u" : swapped + "=s") << name;
    }
}

// The last block of a text is read as the sixteen bytes that end with it, never past it: a
// text whose terminator is the last byte before an unreadable page splits as any other.
TEST(ParseMapScan, ATextEndingWhereReadableMemoryEndsIsReadNoFurther) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* pages = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    char* const guard = static_cast<char*>(pages) + page;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    const std::vector<std::string> names{"a"};
    const std::string chunk = "a=1&bb=2&cc=3&dd=456&eee=78&f=9&gg=10&hhhh=11&ii=12&j=13&kk=14&l=5";
    for (const std::string& text :
         {std::string("a=1&b=2&c=3&d=45"), std::string("a=1&bb=2&cc=3&dd=456"), std::string("b&a=7"), std::string("a"),
          chunk.substr(0, 63), chunk.substr(0, 64), chunk.substr(0, 65), "b=1&" + chunk + "&" + chunk,
          "b=1&" + chunk.substr(0, 61) + "&" + chunk}) {
        char* const at = guard - text.size() - 1;
        std::memcpy(at, text.c_str(), text.size() + 1);
        vrxParseMap map(names);
        vrxStringBuffer rest;
        vrxParseMap::ParseString(at, map, rest, '&', '=');
        const Outcome reference = Reference(text, names, '&', '=');
        const char* got = nullptr;
        ASSERT_TRUE(map.Get("a", got)) << text;
        EXPECT_EQ(std::string(got), reference.values[0]) << text;
        EXPECT_EQ(std::string(rest.GetText()), reference.rest) << text;
    }
    munmap(pages, 2 * page);
}

// The splitter tells whether a text holds a byte that would break a log line wherever in its
// blocks and chunks the byte stands (the bytes from 0x80 up break none), and splits such a text
// as any other.
TEST(ParseMapScan, ItTellsWhetherATextHoldsALineBreakingByte) {
    const std::vector<std::string> names{"ab", "k"};
    const std::string breaking = std::string(" \t\x01\x1f\x7f\r\n", 7);
    const std::string pattern = "ab=1&k=%20&q~\x80\xff";
    for (std::size_t length = 1; length <= 140; ++length) {
        std::string plain;
        for (std::size_t at = 0; at < length; ++at) plain += pattern[at % pattern.size()];
        for (std::size_t at = 0; at <= length; ++at) {
            std::string text = plain;
            if (at < length) text[at] = breaking[(at + length) % breaking.size()];
            const Outcome parsed = Parsed(text, names, '&', '=');
            ASSERT_EQ(parsed.breaks, at < length) << length << " at " << at;
            ASSERT_EQ(parsed, Reference(text, names, '&', '=')) << '"' << text << '"';
        }
    }
}

}  // namespace
