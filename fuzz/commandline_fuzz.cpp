// The console tools' command line: any argument vector (NUL-separated in the input) through the
// general and the tools' parser. Every option, argument and pair listed must be found again,
// and removed ones must be gone.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "vrxCommandLine.h"

namespace {

// Each enumeration is copied into strings in full before any Find or Remove call, so no lookup or
// removal runs in the middle of a First/Next walk.
void Walk(vrxCommandLine& line) {
    std::vector<std::string> options;
    for (const char* o = line.FirstOption(); o != nullptr; o = line.NextOption()) options.push_back(o);
    for (const std::string& o : options) FUZZ_CHECK(line.FindOption(o.c_str()) != nullptr, "option found");
    std::vector<std::string> arguments;
    for (const char* a = line.FirstArgument(); a != nullptr; a = line.NextArgument()) arguments.push_back(a);
    for (const std::string& a : arguments) FUZZ_CHECK(line.FindArgument(a.c_str()) != nullptr, "argument found");
    // FirstKeyValue and NextKeyValue fill this one scratch pair and return a pointer to it, so
    // each pair is copied into pairs.
    vrxKeyValuePair pair;
    std::vector<vrxKeyValuePair> pairs;
    for (vrxKeyValuePair* p = line.FirstKeyValue(pair); p != nullptr; p = line.NextKeyValue(pair)) pairs.push_back(*p);
    for (const vrxKeyValuePair& p : pairs) {
        vrxKeyValuePair got;
        FUZZ_CHECK(line.GetValue(got, p.first.c_str()) != nullptr && got.second == p.second,
                   "pair found: " + krvfuzz::Shown(p.first));
    }
    // The text getters and GetProgramName are run only so that a crash or sanitizer finding in
    // them is caught; their results are not checked.
    std::string text;
    line.GetCommandLineText(text);
    line.GetOptionsText(text);
    line.GetKeyValueText(text);
    line.GetArgumentsText(text);
    line.GetProgramName();
    // The check expects one removal to take one occurrence: with options "-a -b -a", "-a" must
    // still be found afterwards; with "-a -b" it must be gone.
    if (!options.empty()) {
        FUZZ_CHECK(line.RemoveOption(options.front().c_str()), "option removed");
        bool again = false;
        for (std::size_t i = 1; i < options.size(); ++i) again = again || options[i] == options.front();
        FUZZ_CHECK((line.FindOption(options.front().c_str()) != nullptr) == again, "removed option gone");
    }
    if (!arguments.empty()) FUZZ_CHECK(line.RemoveArgument(arguments.back().c_str()), "argument removed");
    if (!pairs.empty()) {
        FUZZ_CHECK(line.RemoveKey(pairs.front().first.c_str()), "key removed");
        vrxKeyValuePair got;
        FUZZ_CHECK(line.GetValue(got, pairs.front().first.c_str()) == nullptr, "removed key gone");
    }
}

}  // namespace

// Inputs over 20000 bytes are skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 20000) return 0;
    // Each NUL starts a new entry: "a\0b" gives "a" and "b", a trailing NUL gives an empty last
    // entry, and empty input gives one empty entry, so argc is at least 1.
    std::vector<std::string> entries;
    entries.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            entries.emplace_back();
        } else {
            entries.back() += static_cast<char>(data[i]);
        }
    }
    // argv points into the strings of entries, so entries must not change after this; the closing
    // nullptr is not counted in argc.
    std::vector<const char*> argv;
    for (const std::string& e : entries) argv.push_back(e.c_str());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(entries.size());

    // Both parsers get the same vector, and each walk removes only from its own object.
    vrxCommandLine general(argc, argv.data());
    Walk(general);
    vrxToolCommandLine tool(argc, argv.data());
    Walk(tool);
    return 0;
}
