// The console tools' command line: how entries are sorted into options, pairs and plain
// arguments, lookup and removal, the rebuilt texts, and the record of cut entries.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vrxCommandLine.h"

namespace {

// Gathers one parse's results so a whole outcome can be compared at once; cut holds argv positions
// of shortened entries, counting the program name as 0.
struct Parsed {
    std::vector<std::string> options;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> pairs;
    std::vector<int> cut;
};

// Walks each cursor from First until nullptr, which leaves all three cursors at their ends; pairs
// go into a map, so duplicate keys cannot show twice.
Parsed Collect(vrxCommandLine& line) {
    Parsed p;
    for (const char* o = line.FirstOption(); o != nullptr; o = line.NextOption()) p.options.push_back(o);
    for (const char* a = line.FirstArgument(); a != nullptr; a = line.NextArgument()) p.arguments.push_back(a);
    vrxKeyValuePair pair;
    for (auto* kv = line.FirstKeyValue(pair); kv != nullptr; kv = line.NextKeyValue(pair))
        p.pairs[kv->first] = kv->second;
    p.cut = line.GetCutEntries();
    return p;
}

// argv with the program name first, as main receives it.
std::vector<const char*> Argv(const std::vector<std::string>& entries) {
    // The pointers come from c_str, so this argv is valid only while the entries vector lives
    // unchanged; the trailing nullptr is why callers pass size() - 1 as argc.
    std::vector<const char*> argv{"/usr/local/bin/tool"};
    for (const std::string& e : entries) argv.push_back(e.c_str());
    argv.push_back(nullptr);
    return argv;
}

// The name becomes the gtest test name through the lambda at the end of the instantiation, so it
// may hold only letters, digits and underscores.
struct ToolCase {
    const char* name;
    std::vector<std::string> entries;
    Parsed expected;
};

// k79 is the longest entry the tool parse keeps whole; k100 is cut to 79 characters, and as a pair
// value to 76, since "cp=" takes 3 and 3 + 76 = 79.
const std::string k79(79, 'x');
const std::string k100(100, 'y');

class ToolParse : public ::testing::TestWithParam<ToolCase> {};

// HasCutEntries must agree with whether the record of cut positions is empty.
TEST_P(ToolParse, SortsEntries) {
    const ToolCase& c = GetParam();
    auto argv = Argv(c.entries);
    vrxToolCommandLine line(static_cast<int>(argv.size() - 1), argv.data());
    const Parsed p = Collect(line);
    EXPECT_EQ(p.options, c.expected.options);
    EXPECT_EQ(p.arguments, c.expected.arguments);
    EXPECT_EQ(p.pairs, c.expected.pairs);
    EXPECT_EQ(p.cut, c.expected.cut);
    EXPECT_EQ(line.HasCutEntries(), !c.expected.cut.empty());
}

// Tool-parse rules as the table shows them: one or two leading dashes make an option whose name
// stops at the next dash, and an option keeps any "=" it holds. Otherwise the first "=" splits key
// from value, and the value stops at the next "=" unless the signs are doubled, so both "k=v=w"
// and "k==v" give v. An empty key or value drops the entry. ":" is plain, keys are case sensitive
// and the later value wins. In the last case the cut entries sit at argv positions 2 and 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolParse,
    ::testing::Values(
        ToolCase{"Nothing", {}, {}},
        ToolCase{"MixedKinds", {"-showmap", "id=1f", "extra"}, {{"showmap"}, {"extra"}, {{"id", "1f"}}, {}}},
        ToolCase{"LastValueWins", {"id=1", "id=2"}, {{}, {}, {{"id", "2"}}, {}}},
        ToolCase{"KeyWithoutValueDropped", {"id="}, {}}, ToolCase{"LeadingEqualsMakesValueTheKey", {"=5"}, {}},
        ToolCase{"SecondEqualsEndsValue", {"k=v=w"}, {{}, {}, {{"k", "v"}}, {}}},
        ToolCase{"DoubledEquals", {"k==v"}, {{}, {}, {{"k", "v"}}, {}}},
        ToolCase{"DuplicateOptionsKept", {"-help", "-help"}, {{"help", "help"}, {}, {}, {}}},
        ToolCase{"DoubleDash", {"--help"}, {{"help"}, {}, {}, {}}},
        ToolCase{"DashSplits", {"-a-b"}, {{"a"}, {}, {}, {}}}, ToolCase{"LoneDashIsNothing", {"-", "--"}, {}},
        ToolCase{"OptionBeforePair", {"-a=b"}, {{"a=b"}, {}, {}, {}}},
        ToolCase{"ColonIsPlain", {"a:b"}, {{}, {"a:b"}, {}, {}}},
        ToolCase{"KeysCaseSensitive", {"ID=1", "id=2"}, {{}, {}, {{"ID", "1"}, {"id", "2"}}, {}}},
        ToolCase{"EntryOf79Kept", {k79}, {{}, {k79}, {}, {}}},
        ToolCase{"LongEntryCutAndRecorded",
                 {"a", k100, "cp=" + k100},
                 {{}, {"a", k100.substr(0, 79)}, {{"cp", k100.substr(0, 76)}}, {2, 3}}}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

// The program name is the text after the last backslash, and GetArgv hands back the very array
// passed in.
TEST(ToolCommandLine, ProgramNameArgcAndArgv) {
    const char* argv[] = {"C:\\tools\\convert.exe", "-x", nullptr};
    vrxToolCommandLine line(2, argv);
    EXPECT_STREQ(line.GetProgramName(), "convert.exe");
    EXPECT_EQ(line.GetArgc(), 2);
    EXPECT_EQ(line.GetArgv(), argv);

    // With argc 0, Parse returns false both for an argv holding only the terminator and for a null
    // argv, and no option is produced.
    const char* none[] = {nullptr};
    vrxToolCommandLine empty(0, none);
    EXPECT_FALSE(empty.Parse(0, none));
    EXPECT_EQ(empty.FirstOption(), nullptr);
    EXPECT_FALSE(empty.Parse(0, nullptr));
}

// FindOption matches case sensitively, and RemoveOption takes out only the first of duplicate
// options.
TEST(ToolCommandLine, LookupRemovalAndCursors) {
    const std::vector<std::string> entries{"-help", "-v", "-help", "b=2", "a=1", "c=3", "x", "y"};
    auto argv = Argv(entries);
    vrxToolCommandLine line(static_cast<int>(argv.size() - 1), argv.data());

    EXPECT_STREQ(line.FindOption("help"), "help");
    EXPECT_EQ(line.FindOption("HELP"), nullptr);
    EXPECT_TRUE(line.RemoveOption("help"));
    // The second "-help" survives the removal, so the order becomes v then help.
    EXPECT_EQ(Collect(line).options, (std::vector<std::string>{"v", "help"}));
    EXPECT_FALSE(line.RemoveOption("nope"));

    // Removing an entry already passed keeps the cursor on the next one.
    EXPECT_STREQ(line.FirstArgument(), "x");
    EXPECT_TRUE(line.RemoveArgument("x"));
    EXPECT_STREQ(line.NextArgument(), "y");
    EXPECT_EQ(line.NextArgument(), nullptr);

    // A lookup that misses, here because "A" differs from "a", returns nullptr and leaves the pair
    // as it was; a hit fills both key and value.
    vrxKeyValuePair pair{"untouched", "untouched"};
    EXPECT_EQ(line.GetValue(pair, "A"), nullptr);
    EXPECT_EQ(pair.first, "untouched");
    ASSERT_NE(line.GetValue(pair, "b"), nullptr);
    EXPECT_EQ(pair, (vrxKeyValuePair{"b", "2"}));

    // Pairs come in key order; removing the current key does not lose the place.
    ASSERT_NE(line.FirstKeyValue(pair), nullptr);
    EXPECT_EQ(pair.first, "a");
    EXPECT_TRUE(line.RemoveKey("a"));
    ASSERT_NE(line.NextKeyValue(pair), nullptr);
    EXPECT_EQ(pair.first, "b");
    ASSERT_NE(line.NextKeyValue(pair), nullptr);
    EXPECT_EQ(pair.first, "c");
    EXPECT_EQ(line.NextKeyValue(pair), nullptr);
    // Calling Next past the end keeps returning nullptr rather than wrapping round.
    EXPECT_EQ(line.NextKeyValue(pair), nullptr);
    // A key already removed cannot be removed again, so RemoveKey reports false.
    EXPECT_FALSE(line.RemoveKey("a"));
}

// Each of the three Next calls, made with no First before it, returns that list's first entry.
TEST(ToolCommandLine, NextBeforeFirstStartsAtTheBeginning) {
    const std::vector<std::string> entries{"-o", "p", "k=v"};
    auto argv = Argv(entries);
    vrxToolCommandLine line(static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_STREQ(line.NextOption(), "o");
    EXPECT_STREQ(line.NextArgument(), "p");
    vrxKeyValuePair pair;
    ASSERT_NE(line.NextKeyValue(pair), nullptr);
    EXPECT_EQ(pair.first, "k");
}

// Each text restores the options' own dashes, joins entries with single spaces in argv order, and
// is written into the passed string, whose contents are also returned.
TEST(ToolCommandLine, TextsKeepOnlyWhatRemains) {
    const std::vector<std::string> entries{"-help", "id=1f", "extra", "-help", "--v", "cp=ADM", k100};
    auto argv = Argv(entries);
    vrxToolCommandLine line(static_cast<int>(argv.size() - 1), argv.data());
    std::string text;
    EXPECT_STREQ(line.GetOptionsText(text), "-help -help --v");
    EXPECT_STREQ(line.GetKeyValueText(text), "id=1f cp=ADM");
    // The cut entry is stored under its cut text, so the whole entry is not found.
    EXPECT_STREQ(line.GetArgumentsText(text), "extra");
    EXPECT_STREQ(line.GetCommandLineText(text), "-help id=1f extra -help --v cp=ADM");

    // "--v" is stored without dashes, so removing "v" finds it, and the rebuilt texts then leave
    // it out.
    EXPECT_TRUE(line.RemoveOption("v"));
    EXPECT_TRUE(line.RemoveKey("id"));
    EXPECT_TRUE(line.RemoveArgument("extra"));
    EXPECT_EQ(std::string(line.GetCommandLineText(text)), "-help -help cp=ADM");
    EXPECT_EQ(text, "-help -help cp=ADM");
}

// The general parse splits at the first of "=" or ":" and keeps later separators in the value. The
// value ends at a line break, so "key=v=w\r\nmore" gives "v=w". "k=" and "==" are dropped, and
// "-opt-x" gives "opt". The 5000-character entry at argv position 7 is cut to kMaxEntryLength.
TEST(CommandLine, GeneralParseUsesPrefixAndSeparators) {
    const std::string longEntry(5000, 'z');
    const std::vector<std::string> entries{"a:b", "-opt-x", "key=v=w\r\nmore", "k=", "==", "plain", longEntry};
    auto argv = Argv(entries);
    vrxCommandLine line(static_cast<int>(argv.size() - 1), argv.data());
    const Parsed p = Collect(line);
    EXPECT_EQ(p.options, (std::vector<std::string>{"opt"}));
    EXPECT_EQ(p.arguments, (std::vector<std::string>{"plain", longEntry.substr(0, vrxCommandLine::kMaxEntryLength)}));
    EXPECT_EQ(p.pairs, (std::map<std::string, std::string>{{"a", "b"}, {"key", "v=w"}}));
    EXPECT_EQ(p.cut, (std::vector<int>{7}));
    EXPECT_STREQ(line.GetSeparators(), "=:");
    EXPECT_STREQ(line.GetOptionPrefix(), "-");
}

// Prefix and separators are shared by the whole process: setting them on one instance changes how
// a later, separate instance parses.
TEST(CommandLine, ProcessWidePrefixAndSeparatorsApplyToEveryInstance) {
    vrxCommandLine setter;
    setter.SetOptionPrefix("/");
    setter.SetSeparators("#");
    const std::vector<std::string> entries{"/flag", "-plain", "k#v", "a=b"};
    auto argv = Argv(entries);
    vrxCommandLine line(static_cast<int>(argv.size() - 1), argv.data());
    const Parsed p = Collect(line);
    EXPECT_EQ(p.options, (std::vector<std::string>{"flag"}));
    EXPECT_EQ(p.arguments, (std::vector<std::string>{"-plain", "a=b"}));
    EXPECT_EQ(p.pairs, (std::map<std::string, std::string>{{"k", "v"}}));
    std::string text;
    EXPECT_STREQ(line.GetOptionsText(text), "/flag");
    EXPECT_STREQ(line.GetKeyValueText(text), "k#v");

    // The tools' parse ignores them.
    vrxToolCommandLine tool(static_cast<int>(argv.size() - 1), argv.data());
    // "-plain" still becomes an option here and "/flag" no option.
    EXPECT_EQ(Collect(tool).options, (std::vector<std::string>{"plain"}));
    // The defaults are restored so later tests see "-" and "=:"; EXPECT failures do not stop the
    // test, so this reset still runs.
    setter.SetOptionPrefix("-");
    setter.SetSeparators("=:");
}

TEST(CommandLine, ToolParseThroughTheBase) {
    const std::vector<std::string> entries{"a:b", "-x"};
    auto argv = Argv(entries);
    vrxToolCommandLine tool(static_cast<int>(argv.size() - 1), argv.data());
    vrxCommandLine& base = tool;
    // The override runs through a base reference, and the destructor is virtual.
    EXPECT_TRUE(base.Parse(static_cast<int>(argv.size() - 1), argv.data()));
    // "a:b" staying a plain argument shows the tool parse ran, since the general parse would have
    // made it a pair.
    EXPECT_EQ(Collect(base).arguments, (std::vector<std::string>{"a:b"}));
    static_assert(std::has_virtual_destructor_v<vrxCommandLine>);
}

}  // namespace
