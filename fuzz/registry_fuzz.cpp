// The registry store: any store file read, every key and value it seems to hold asked for, then
// one value written of any type. The written value must read back as it was given, and every
// other value must read as it did before the store was rewritten.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "FuzzText.h"
#include "Registry.h"

using platform::Registry;
using platform::RegistryValue;

namespace {

// Store file that every input rewrites in full; its path is set once in the initializer and handed
// to the registry there.
std::string g_path;

// Compares all four members whatever the type, so two values of one type that differ only in a
// member that type does not use still count as different.
bool Same(const RegistryValue& a, const RegistryValue& b) {
    return a.type == b.type && a.text == b.text && a.number == b.number && a.list == b.list;
}

// Builds text for failure messages only: the type as its integer, the shown text, the number, then
// each list entry after a comma.
std::string Describe(const RegistryValue& v) {
    std::string out =
        std::to_string(static_cast<int>(v.type)) + ":" + krvfuzz::Shown(v.text) + ":" + std::to_string(v.number);
    for (const std::string& s : v.list) out += "," + krvfuzz::Shown(s);
    return out;
}

// One lookup made before the write, kept with its result so the same lookup can be repeated and
// compared once the store has been rewritten.
struct Asked {
    std::string key;
    std::string name;
    bool found;
    RegistryValue value;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = krvfuzz::MakeRoot("") / "registry";
    Registry::SetStorePath(g_path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs over 64 KiB are skipped.
    if (size > 64 * 1024) return 0;
    FuzzedDataProvider in(data, size);
    // The write's key, name and value are drawn from the front of the input, so all the bytes left
    // over become the store file.
    const std::string key = in.ConsumeRandomLengthString(24);
    const std::string name = in.ConsumeRandomLengthString(16);
    RegistryValue value;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: value = RegistryValue::MakeString(in.ConsumeRandomLengthString(32)); break;
        case 1: value = RegistryValue::MakeExpandString(in.ConsumeRandomLengthString(32)); break;
        case 2: value = RegistryValue::MakeNumber(in.ConsumeIntegral<std::uint32_t>()); break;
        default: {
            std::vector<std::string> list;
            for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) list.push_back(in.ConsumeRandomLengthString(12));
            value = RegistryValue::MakeMultiString(list);
        }
    }
    // The file is written before any read, so every lookup below meets this input's text.
    const std::string text = in.ConsumeRemainingBytesAsString();
    krvtest::WriteFile(g_path, text);

    std::vector<std::string> sections;
    const std::vector<krvfuzz::NameInText> names = krvfuzz::NamesInText(text, sections);
    std::vector<Asked> asked;
    for (const krvfuzz::NameInText& n : names) {
        Asked a{n.section, n.name, false, {}};
        // The found flag and value are kept for the comparison after the write; ReadString and
        // KeyExists run only for their own paths, and their results are dropped.
        a.found = Registry::ReadValue(a.key, a.name, a.value);
        std::string s;
        Registry::ReadString(a.key, a.name, s);
        asked.push_back(a);
    }
    for (const std::string& s : sections) Registry::KeyExists(s);

    // A refused write ends the input with no checks.
    if (!Registry::WriteValue(key, name, value)) return 0;
    RegistryValue back;
    FUZZ_CHECK(Registry::ReadValue(key, name, back) && Same(back, value),
               "written " + Describe(value) + " under " + krvfuzz::Shown(key) + " " + krvfuzz::Shown(name) + ", read " +
                   Describe(back));
    for (const Asked& a : asked) {
        RegistryValue now;
        // Each earlier lookup is repeated unchanged and must give the same found flag and, when
        // found, the same value.
        const bool found = Registry::ReadValue(a.key, a.name, now);
        if (found && Same(now, value)) continue;  // the written one may be the same item under another spelling
        FUZZ_CHECK(found == a.found && (!found || Same(now, a.value)),
                   "value " + krvfuzz::Shown(a.key) + " " + krvfuzz::Shown(a.name) + " was " + Describe(a.value) +
                       ", after the write " + (found ? Describe(now) : "missing"));
    }
    return 0;
}
