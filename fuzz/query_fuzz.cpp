// The query parser and its parameter map: a query (or Cookie header) split into known names and
// the rest, each value decoded on demand. Checked against a plain model of the splitting and of
// the %XX decoding, and the rest must give back exactly the pairs the map did not take.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "vrxParseMap.h"
#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

// Names and values in the model are cut to this many characters, the length the parser is checked
// against.
constexpr std::size_t kField = 4095;

// Only space and tab are trimmed from the ends of a name.
bool Blank(char c) {
    return c == ' ' || c == '\t';
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%00" stays as it stands: a NUL would end the value.
std::string Decoded(const std::string& text) {
    // Both digits must lie inside the text: "a%41%2" gives "aA%2", "%zz" stays as it is, and "%00"
    // is kept because its digits sum to 0.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0 &&
            Hex(text[i + 1]) + Hex(text[i + 2]) > 0) {
            out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // A Cookie header splits pairs at ';', a query at '&'.
    const bool cookie = in.ConsumeBool();
    const char outer = cookie ? ';' : '&';
    const char inner = '=';
    std::vector<std::string> names;
    // Up to six names are kept; a name is dropped when it is empty, holds the separator, '=' or a
    // blank, or equals an earlier one ignoring case, so the known names differ after lower-casing.
    const int count = in.ConsumeIntegralInRange(0, 6);
    for (int n = 0; n < count; ++n) {
        std::string name = in.ConsumeRandomLengthString(12);
        name = krvfuzz::UpToNul(name);
        bool plain = !name.empty();
        for (char c : name) plain = plain && c != outer && c != inner && !Blank(c);
        for (const std::string& n : names) plain = plain && krvfuzz::Lower(n) != krvfuzz::Lower(name);
        if (plain) names.push_back(name);
    }
    std::string text = in.ConsumeRemainingBytesAsString();
    text = krvfuzz::UpToNul(text);

    vrxParseMap map(names);
    vrxStringBuffer rest;
    // Only an empty text may throw.
    try {
        vrxParseMap::ParseString(text.c_str(), map, rest, outer, inner);
    } catch (const whException&) {
        FUZZ_CHECK(text.empty(), "only an empty text is refused: " + krvfuzz::Shown(text));
        return 0;
    }

    // The model: pairs at outer, the name trimmed of blanks and cut, first occurrence wins.
    std::map<std::string, std::string> model;  // lower-cased name -> raw value
    std::string modelRest;
    std::size_t at = 0;
    // For "A=1&x=2&a=3" with the name "a", the first pair sets a to "1" while "x=2" and the
    // repeated "a=3" go to the rest, giving "x=2&a=3"; empty pairs such as those from "&&" appear
    // in neither.
    for (;;) {
        std::size_t end = text.find(outer, at);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(at, end - at);
        if (!pair.empty()) {
            const std::size_t split = pair.find(inner);
            // A pair without '=' is all name with an empty value; the rest keeps the pair
            // untrimmed.
            std::string name = pair.substr(0, split);
            while (!name.empty() && Blank(name.front())) name.erase(0, 1);
            while (!name.empty() && Blank(name.back())) name.pop_back();
            // Lower-casing makes the match ignore case.
            name = krvfuzz::Lower(name.substr(0, kField));
            const std::string value = split == std::string::npos ? "" : pair.substr(split + 1, kField);
            bool known = false;
            for (const std::string& n : names) known = known || krvfuzz::Lower(n) == name;
            if (known && model.count(name) == 0) {
                model[name] = value;
            } else {
                // The separator goes only between kept pairs, never before the first.
                modelRest += std::string(modelRest.empty() ? "" : std::string(1, outer)) + pair;
            }
        }
        if (end == text.size()) break;
        at = end + 1;
    }

    // The rest is compared byte for byte over its reported length.
    FUZZ_CHECK(std::string(rest.GetText(), rest.GetLength()) == modelRest,
               "rest " + krvfuzz::Shown(rest.GetText()) + " expected " + krvfuzz::Shown(modelRest));
    for (const std::string& name : names) {
        const char* got = nullptr;
        const auto expected = model.find(krvfuzz::Lower(name));
        // Get gives the raw value, and the set state must match whether the model holds the name.
        const bool set = map.Get(name.c_str(), got);
        FUZZ_CHECK(set == (expected != model.end()), "set state of " + krvfuzz::Shown(name));
        if (!set) continue;
        FUZZ_CHECK(got == expected->second, "raw value of " + krvfuzz::Shown(name) + ": " + krvfuzz::Shown(got) +
                                                " expected " + krvfuzz::Shown(expected->second) + " in " +
                                                krvfuzz::Shown(text));
        const char* decoded = nullptr;
        FUZZ_CHECK(map.GetDecoded(name.c_str(), decoded), "decoded value of a set name");
        FUZZ_CHECK(decoded == Decoded(expected->second),
                   "decoded " + krvfuzz::Shown(decoded) + " expected " + krvfuzz::Shown(Decoded(expected->second)));
        FUZZ_CHECK(map.IsDecoded(name.c_str()), "marked decoded");
        // Decoding twice must not decode again.
        FUZZ_CHECK(map.GetDecoded(name.c_str(), decoded) && decoded == Decoded(expected->second), "decoded once");
    }
    map.Reset();
    // After Reset no known name may still be set.
    for (const std::string& name : names) FUZZ_CHECK(!map.IsSet(name.c_str()), "reset clears");
    return 0;
}
