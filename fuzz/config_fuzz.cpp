// The configuration file: any text loaded, every name it seems to hold asked through every
// getter, one item set, then saved and loaded again. The reloaded file must answer every
// question as the first did, and give back the item that was set.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzRoot.h"
#include "FuzzText.h"
#include "qzConfig.h"

namespace {

std::string g_path;

// A name or value the file can hold: one line, no blanks at either end (the reader trims them).
std::string OneLine(std::string text, const char* refused) {
    for (char& c : text) {
        if (c == '\0' || c == '\r' || c == '\n' || std::string(refused).find(c) != std::string::npos) c = '_';
    }
    return krvfuzz::TrimBlanks(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_path = krvfuzz::MakeRoot("") / "fuzz.cfg";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    FuzzedDataProvider in(data, size);
    std::string setSection = OneLine(in.ConsumeRandomLengthString(16), "[]");
    std::string setKey = OneLine(in.ConsumeRandomLengthString(16), "=[]#;/");
    const std::string setValue = OneLine(in.ConsumeRandomLengthString(32), "");
    const std::string text = in.ConsumeRemainingBytesAsString();
    krvtest::WriteFile(g_path, text);

    qzConfig first;
    FUZZ_CHECK(first.Load(g_path.c_str(), qzConfig::kUpdate) == 1, "loads");
    std::vector<std::string> sections;
    const std::vector<krvfuzz::NameInText> names = krvfuzz::NamesInText(text, sections);
    std::vector<std::string> before;
    for (const krvfuzz::NameInText& n : names) {
        const char* section = n.section.empty() ? nullptr : n.section.c_str();
        std::string value;
        first.GetString(value, n.name.c_str(), "\x01none", section);
        before.push_back(value);
        first.GetInt(n.name.c_str(), 7, section);
        first.GetBool(n.name.c_str(), false, section);
        first.GetDouble(n.name.c_str(), 1.5, section);
        first.GetStringPtr(n.name.c_str(), "", section);
    }
    for (const std::string& s : sections) first.SelectSection(s.c_str(), false);
    first.GetItemCount();

    // A line with an empty value reads as no item, so only values with text can come back.
    const bool set = !setSection.empty() && !setKey.empty() && !setValue.empty();
    if (set) {
        first.SetString(setKey.c_str(), setValue.c_str(), setSection.c_str());
        std::string got;
        first.GetString(got, setKey.c_str(), "\x01none", setSection.c_str());
        FUZZ_CHECK(got == setValue, "set then get: " + krvfuzz::Shown(got));
    }
    FUZZ_CHECK(first.Save(false) == 1, "saves");

    qzConfig again;
    FUZZ_CHECK(again.Load(g_path.c_str(), qzConfig::kRead) == 1, "reloads");
    if (set) {
        std::string got;
        again.GetString(got, setKey.c_str(), "\x01none", setSection.c_str());
        FUZZ_CHECK(got == setValue, "saved item [" + setSection + "] " + krvfuzz::Shown(setKey) + " reads back as " +
                                        krvfuzz::Shown(got) + ", set " + krvfuzz::Shown(setValue));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const krvfuzz::NameInText& n = names[i];
        if (set && krvfuzz::Lower(n.name) == krvfuzz::Lower(setKey) &&
            krvfuzz::Lower(n.section.empty() ? "defaults" : n.section) == krvfuzz::Lower(setSection))
            continue;
        std::string value;
        again.GetString(value, n.name.c_str(), "\x01none", n.section.empty() ? nullptr : n.section.c_str());
        FUZZ_CHECK(value == before[i], "[" + n.section + "] " + krvfuzz::Shown(n.name) + " was " +
                                           krvfuzz::Shown(before[i]) + ", after save " + krvfuzz::Shown(value));
    }
    return 0;
}
