// The query parameter map, the splitter that fills it, and the per-thread map pool.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "vrxParseMap.h"
#include "vrxParseMapPool.h"
#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

using Expected = std::map<std::string, std::optional<std::string>>;  // nullopt = not set

// One splitter case: the names the map is built from, the text and its two delimiters, the slots
// to check afterwards (a value, or nullopt when the slot must stay unset) and the exact text the
// rest buffer must hold.
struct SplitCase {
    const char* label;
    std::vector<std::string> names;
    std::string text;
    char outer;
    char inner;
    Expected expected;
    std::string rest;
};

// GoogleTest prints a parameter through this overload, so a failing case shows only its label
// instead of a byte dump of the whole struct.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.label;
}

class ParseStringCases : public ::testing::TestWithParam<SplitCase> {};

// Only the names listed in expected are checked, so a case may leave some known names unmentioned;
// the rest buffer is always compared in full.
TEST_P(ParseStringCases, StoresKnownFirstOccurrencesAndPassesTheRestThrough) {
    const SplitCase& c = GetParam();
    vrxParseMap map(c.names);
    vrxStringBuffer rest;
    vrxParseMap::ParseString(c.text.c_str(), map, rest, c.outer, c.inner);
    for (const auto& [name, value] : c.expected) {
        const char* got = nullptr;
        if (value.has_value()) {
            ASSERT_TRUE(map.Get(name.c_str(), got)) << name;
            EXPECT_EQ(std::string(got), *value) << name;
        } else {
            EXPECT_FALSE(map.Get(name.c_str(), got)) << name;
        }
    }
    EXPECT_EQ(std::string(rest.GetText()), c.rest);
}

// The last argument names each instance by its label, so every label must be unique and made only
// of letters, digits and underscores. Traced examples: in first_wins, "a=1&a=2&A=3" stores 1 and
// sends both later pairs to the rest, because a later pair goes there even when its name differs
// only in case; in long_names_by_their_whole_text, 70 'M's match the 70-'m' name, while 64 'n's do
// not match the 63-'n' name and pass through.
INSTANTIATE_TEST_SUITE_P(
    Query, ParseStringCases,
    ::testing::Values(
        SplitCase{"known_and_other", {"a", "b"}, "a=1&x=y%20z&b=2", '&', '=', {{"a", "1"}, {"b", "2"}}, "x=y%20z"},
        SplitCase{"first_wins", {"a"}, "a=1&a=2&A=3", '&', '=', {{"a", "1"}}, "a=2&A=3"},
        SplitCase{"name_case_ignored_value_kept",
                  {"pageUri"},
                  "PAGEURI=/Index.HTML",
                  '&',
                  '=',
                  {{"pageuri", "/Index.HTML"}},
                  ""},
        SplitCase{"blanks_around_name_only", {"a"}, " \ta \t= v ", '&', '=', {{"a", " v "}}, ""},
        SplitCase{"empty_name_to_rest", {"a"}, "=v&a=1", '&', '=', {{"a", "1"}}, "=v"},
        SplitCase{"empty_pairs_go_nowhere", {"a", "b"}, "&&a=1&&b=2&", '&', '=', {{"a", "1"}, {"b", "2"}}, ""},
        SplitCase{"only_delimiters", {"a"}, "&&&", '&', '=', {{"a", std::nullopt}}, ""},
        SplitCase{"second_inner_in_value", {"a"}, "a=b=c", '&', '=', {{"a", "b=c"}}, ""},
        SplitCase{"name_without_value", {"a", "b"}, "a&b=", '&', '=', {{"a", ""}, {"b", ""}}, ""},
        SplitCase{"not_decoded", {"a"}, "a=%41+b", '&', '=', {{"a", "%41+b"}}, ""},
        SplitCase{"unknown_raw_and_untrimmed", {}, " x = 1 &y", '&', '=', {}, " x = 1 &y"},
        SplitCase{"other_pairs_in_runs",
                  {"a", "b"},
                  "x=1&y=2&a=1&z=3&&w=4&b=2&b=3&v",
                  '&',
                  '=',
                  {{"a", "1"}, {"b", "2"}},
                  "x=1&y=2&z=3&w=4&b=3&v"},
        SplitCase{"long_names_by_their_whole_text",
                  {std::string(63, 'n'), std::string(70, 'm')},
                  std::string(70, 'M') + "=1&" + std::string(64, 'n') + "=2&" + std::string(63, 'n') + "=3",
                  '&',
                  '=',
                  {{std::string(70, 'm'), "1"}, {std::string(63, 'n'), "3"}},
                  std::string(64, 'n') + "=2"},
        SplitCase{"cookie_header",
                  {"QZ_VT"},
                  "other=1; qz_vt=abc; QZ_VT=def",
                  ';',
                  '=',
                  {{"QZ_VT", "abc"}},
                  "other=1; QZ_VT=def"}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.label); });

// A 5000-byte name is matched as the 4095-'n' name it starts with, and a 5000-byte value is stored
// as its first 4095 bytes; both pairs are taken, so the rest stays empty.
TEST(ParseString, CutsNamesAndValuesAt4095Characters) {
    const std::string longName(5000, 'n');
    vrxParseMap map(std::vector<std::string>{std::string(4095, 'n'), "v"});
    vrxStringBuffer rest;
    const std::string text = longName + "=x&v=" + std::string(5000, 'q');
    vrxParseMap::ParseString(text.c_str(), map, rest, '&', '=');

    const char* got = nullptr;
    ASSERT_TRUE(map.Get(std::string(4095, 'n').c_str(), got));
    EXPECT_EQ(std::string(got), "x");
    ASSERT_TRUE(map.Get("v", got));
    EXPECT_EQ(std::string(got), std::string(4095, 'q'));
    EXPECT_STREQ(rest.GetText(), "");
}

// Each bad call must throw whException number 1010, naming the class and method, before it changes
// anything: the map's slot stays unset and the rest buffer keeps its "kept" text.
TEST(ParseString, RefusesEmptyTextAndEqualDelimitersWithoutTouchingAnything) {
    struct Bad {
        const char* text;
        char outer, inner;
        const char* message;
    };
    const Bad cases[] = {
        {nullptr, '&', '=', "Invalid usage: String to parse is empty."},
        {"", '&', '=', "Invalid usage: String to parse is empty."},
        {"a=1", '&', '&', "Invalid usage: Outer and Inner delimiter can not be the same string."},
    };
    for (const Bad& c : cases) {
        vrxParseMap map(std::vector<std::string>{"a"});
        vrxStringBuffer rest("kept");
        try {
            vrxParseMap::ParseString(c.text, map, rest, c.outer, c.inner);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const whException& e) {
            EXPECT_EQ(e.GetMessageNumber(), 1010);
            EXPECT_EQ(e.GetMessage(), c.message);
            EXPECT_EQ(e.GetClassName(), "vrxParseMap");
            EXPECT_EQ(e.GetMethodName(), "ParseString");
        }
        EXPECT_FALSE(map.IsSet("a"));
        EXPECT_STREQ(rest.GetText(), "kept");
    }
}

// As the expectations show, the third argument lets a value replace a set slot and the fourth lets
// an unknown name be added. Without the fourth, an unknown name is refused and not learnt; without
// the third, a second store into a set slot fails and the first value stays.
TEST(ParseMap, SetFollowsOverwriteAndAddRules) {
    vrxParseMap map(std::vector<std::string>{"known"});
    const char* got = nullptr;

    EXPECT_FALSE(map.Set("unknown", "v", true, false));
    EXPECT_FALSE(map.Contains("unknown"));

    EXPECT_TRUE(map.Set("KNOWN", "first", false, false));
    EXPECT_FALSE(map.Set("known", "second", false, false));
    ASSERT_TRUE(map.Get("known", got));
    EXPECT_STREQ(got, "first");
    EXPECT_TRUE(map.Set("known", std::string("third"), true, false));
    ASSERT_TRUE(map.Get("Known", got));
    EXPECT_STREQ(got, "third");

    EXPECT_TRUE(map.Set("added", "x", false, true));
    EXPECT_TRUE(map.Contains("ADDED"));
    EXPECT_TRUE(map.IsSet("added"));
    EXPECT_EQ(map.Size(), 2u);
}

// Two names that differ only in case still make two slots. AddName of a name the map already knows
// leaves the size unchanged, while a new name adds one slot that starts unset.
TEST(ParseMap, NamesGivenTwiceKeepBothSlotsAndIndexTheLater) {
    vrxParseMap map(std::vector<std::string>{"a", "A"});
    EXPECT_EQ(map.Size(), 2u);
    map.AddName("a");  // known already: nothing changes
    EXPECT_EQ(map.Size(), 2u);
    map.AddName("b");
    EXPECT_EQ(map.Size(), 3u);
    EXPECT_TRUE(map.Contains("B"));
    EXPECT_FALSE(map.IsSet("b"));
}

// Far more names than the index has room for at first, some added later one by one: each is
// found by its own text in any case, and the pairs of none of them reach the rest.
TEST(ParseMap, EveryNameIsFoundHoweverManyTheMapKnows) {
    // 300 names come from the constructor and 50 more from AddName; the query also names p350 to
    // p359, which the map does not know. Odd numbers are written with a capital P. The trailing
    // '&' makes an empty last pair that adds nothing, so the rest ends at "P359=v359".
    std::vector<std::string> names;
    for (int n = 0; n < 300; ++n) names.push_back("p" + std::to_string(n));
    vrxParseMap map(names);
    for (int n = 300; n < 350; ++n) map.AddName(("p" + std::to_string(n)).c_str());
    ASSERT_EQ(map.Size(), 350u);
    std::string query;
    for (int n = 0; n < 360; ++n)
        query += (n % 2 != 0 ? "P" : "p") + std::to_string(n) + "=v" + std::to_string(n) + "&";
    vrxStringBuffer rest;
    vrxParseMap::ParseString(query.c_str(), map, rest, '&', '=');
    for (int n = 0; n < 350; ++n) {
        const char* got = nullptr;
        ASSERT_TRUE(map.Get(("p" + std::to_string(n)).c_str(), got)) << n;
        EXPECT_EQ(std::string(got), "v" + std::to_string(n));
    }
    EXPECT_EQ(std::string(rest.GetText()),
              "p350=v350&P351=v351&p352=v352&P353=v353&p354=v354&P355=v355&p356=v356&"
              "P357=v357&p358=v358&P359=v359");
}

// Reset clears the values but keeps the names. The second parse reuses the same rest buffer, and
// its content is not checked here.
TEST(ParseMap, ResetUnsetsEverySlotAndTheMapFillsAgain) {
    vrxParseMap map(std::vector<std::string>{"a", "b"});
    vrxStringBuffer rest;
    vrxParseMap::ParseString("a=1&b=2", map, rest, '&', '=');
    map.Reset();
    const char* got = nullptr;
    EXPECT_FALSE(map.Get("a", got));
    EXPECT_FALSE(map.Get("b", got));
    EXPECT_TRUE(map.Contains("a"));

    vrxParseMap::ParseString("b=3", map, rest, '&', '=');
    EXPECT_FALSE(map.IsSet("a"));
    ASSERT_TRUE(map.Get("b", got));
    EXPECT_STREQ(got, "3");
}

// A reset unsets a slot however it was set: split from a query, stored, stored again over
// itself, or stored under a name the map learnt from the store.
TEST(ParseMap, ResetUnsetsASlotHoweverItWasSet) {
    // Three rounds show that the same map can be filled and cleared again and again. The fifth Set
    // argument is passed as true on two of the stores. "added" stays a known name after every
    // Reset, even though its value is cleared.
    vrxParseMap map(std::vector<std::string>{"a", "b", "c"});
    vrxStringBuffer rest;
    for (int round = 0; round < 3; ++round) {
        vrxParseMap::ParseString("a=1&x=2", map, rest, '&', '=');
        ASSERT_TRUE(map.Set("b", "2", false, false));
        ASSERT_TRUE(map.Set("c", "3", false, false, true));
        ASSERT_TRUE(map.Set("c", "4", true, false));
        ASSERT_TRUE(map.Set("added", "5", false, true, true));
        map.Reset();
        for (const char* name : {"a", "b", "c", "added"}) {
            EXPECT_FALSE(map.IsSet(name)) << name << " round " << round;
            EXPECT_FALSE(map.IsDecoded(name)) << name << " round " << round;
        }
        EXPECT_TRUE(map.Contains("added"));
    }
}

// The worked numbers are 5*97 + 98 = 583 for "ab". Upper case hashes like lower case. The byte
// 0xFF counts as the signed char -1, so it gives 0xFFFFFFFF, and the empty name hashes to 0.
TEST(ParseMap, HashFoldsCaseAndTakesBytesAsSigned) {
    EXPECT_EQ(vrxParseMap::HashName("ab"), 5u * 'a' + 'b');
    EXPECT_EQ(vrxParseMap::HashName("AB"), vrxParseMap::HashName("ab"));
    EXPECT_EQ(vrxParseMap::HashName("\xff"), 0xFFFFFFFFu);
    EXPECT_EQ(vrxParseMap::HashName(""), 0u);
}

// A value read with decoding is decoded once: reading it again must not decode
// the result a second time.
TEST(ParseMap, DecodingReadsDecodeAValueOnlyOnce) {
    // "%2532" decodes once to "%32", because %25 is a percent sign. Decoding it a second time
    // would give "2", so the repeated GetDecoded and the plain Get must both return "%32". This
    // also shows that the decoded text replaces the stored one.
    vrxParseMap map(std::vector<std::string>{"p", "q"});
    const char* got = nullptr;
    ASSERT_TRUE(map.Set("p", "%2532", false, false));
    EXPECT_FALSE(map.IsDecoded("p"));

    ASSERT_TRUE(map.GetDecoded("p", got));
    EXPECT_STREQ(got, "%32");
    ASSERT_TRUE(map.GetDecoded("p", got));
    EXPECT_STREQ(got, "%32");
    ASSERT_TRUE(map.Get("p", got));
    EXPECT_STREQ(got, "%32");
    EXPECT_TRUE(map.IsDecoded("p"));

    // A new value is raw again.
    ASSERT_TRUE(map.Set("p", "%2532", true, false));
    // Storing a new value clears the decoded mark, so the first GetDecoded after it decodes again.
    ASSERT_TRUE(map.GetDecoded("p", got));
    EXPECT_STREQ(got, "%32");

    // A value stored already escaped can be marked final.
    ASSERT_TRUE(map.Set("q", "a%20b", true, false));
    ASSERT_TRUE(map.MarkDecoded("q"));
    ASSERT_TRUE(map.GetDecoded("q", got));
    EXPECT_STREQ(got, "a%20b");

    // The mark does not outlive the request.
    map.Reset();
    // After Reset, p is unset, so both reading it and marking it fail. q is stored afresh without
    // a mark, so its %20 is now decoded to a blank.
    EXPECT_FALSE(map.GetDecoded("p", got));
    EXPECT_FALSE(map.MarkDecoded("p"));
    ASSERT_TRUE(map.Set("q", "a%20b", true, false));
    ASSERT_TRUE(map.GetDecoded("q", got));
    EXPECT_STREQ(got, "a b");
}

// Maps built from one list read one index of names and keep their own slots; a map that learns
// a name reads its own copy from then on.
TEST(ParseMapIndex, MapsOfOneListShareTheIndexUntilOneLearnsAName) {
    // Sharing goes by equal content, not by the same vector object. Each map keeps its own values
    // even while they share the index. After first learns "extra" it has its own index, and maps
    // built later from the list still share with second.
    const std::vector<std::string> names{"uri", "ref", "title"};
    vrxParseMap first(names);
    const std::vector<std::string> sameNames = names;  // equal, not the same object
    vrxParseMap second(sameNames);
    EXPECT_TRUE(first.SharesIndexWith(second));
    ASSERT_TRUE(first.Set("uri", "/one", false, false));
    ASSERT_TRUE(second.Set("uri", "/two", false, false));

    first.AddName("extra");
    EXPECT_FALSE(first.SharesIndexWith(second));
    EXPECT_TRUE(first.Contains("EXTRA"));
    EXPECT_FALSE(second.Contains("extra"));
    EXPECT_FALSE(second.Set("extra", "x", false, false));
    EXPECT_EQ(first.Size(), 4u);
    EXPECT_EQ(second.Size(), 3u);
    const char* got = nullptr;
    ASSERT_TRUE(first.Get("uri", got));
    EXPECT_STREQ(got, "/one");
    ASSERT_TRUE(second.Get("uri", got));
    EXPECT_STREQ(got, "/two");
    EXPECT_TRUE(first.Contains("title"));

    // A map built later from the list still reads the list's own names.
    vrxParseMap third(names);
    EXPECT_TRUE(third.SharesIndexWith(second));
    EXPECT_FALSE(third.Contains("extra"));
}

// A different name, a missing name, another order, or another case of a name each gives a separate
// index. So the list is compared exactly, and the case is not folded here.
TEST(ParseMapIndex, MapsOfDifferentListsReadDifferentIndexes) {
    const std::vector<std::string> names{"uri", "ref"};
    const std::vector<std::vector<std::string>> others{{"uri", "rel"}, {"uri"}, {"ref", "uri"}, {"uri", "REF"}};
    for (const std::vector<std::string>& other : others) {
        vrxParseMap mine(names);
        vrxParseMap theirs(other);
        EXPECT_FALSE(mine.SharesIndexWith(theirs)) << other.back();
        EXPECT_EQ(mine.Contains("ref"), true);
        EXPECT_EQ(theirs.Contains("rel"), other.back() == "rel") << other.back();
        EXPECT_EQ(theirs.Size(), other.size());
    }
}

// Threads build maps of one list at the same time and fill them from the shared index at once,
// after one of them has learnt a name the others must not see.
TEST(ParseMapIndex, ThreadsFillTheirOwnMapsFromTheSharedIndexAtOnce) {
    // The built latch makes each thread compare against all six finished maps. The compared latch
    // keeps thread 0 from learning "extra" until every comparison is done, because the learnt name
    // would split its index off. The learnt latch makes the other threads parse only after thread
    // 0 has learnt it.
    const std::vector<std::string> names{"uri", "ref", "title", "lang"};
    constexpr int kThreads = 6;
    std::vector<std::string> seen(kThreads);
    std::vector<int> sharing(kThreads, 0);
    std::latch built(kThreads);
    std::latch compared(kThreads);
    std::latch learnt(1);
    std::vector<std::unique_ptr<vrxParseMap>> maps(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            maps[t] = std::make_unique<vrxParseMap>(names);
            built.arrive_and_wait();
            // Each thread also compares its map with itself, so a full share counts to kThreads,
            // which is 6.
            for (int other = 0; other < kThreads; ++other) sharing[t] += maps[t]->SharesIndexWith(*maps[other]) ? 1 : 0;
            compared.arrive_and_wait();
            if (t == 0) {
                maps[t]->AddName("extra");
                learnt.count_down();
            }
            learnt.wait();
            vrxParseMap& map = *maps[t];
            const std::string tag = std::to_string(t);
            const std::string query = "ref=r" + tag + "&extra=e" + tag + "&lang=l" + tag;
            for (int hit = 0; hit < 200; ++hit) {
                map.Reset();
                vrxStringBuffer rest;
                vrxParseMap::ParseString(query.c_str(), map, rest, '&', '=');
                const char* ref = nullptr;
                const char* lang = nullptr;
                // A missing value ends the thread early and leaves seen[t] empty, which makes the
                // check below fail.
                if (!map.Get("ref", ref) || !map.Get("LANG", lang)) return;
                seen[t] = std::string(ref) + " " + lang + " " + rest.GetText();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const std::string tag = std::to_string(t);
        // Only thread 0 knows "extra", so only its rest is empty. Every other thread must see
        // "extra=e<t>" passed through.
        EXPECT_EQ(seen[t], "r" + tag + " l" + tag + " " + (t == 0 ? "" : "extra=e" + tag)) << t;
        EXPECT_EQ(sharing[t], kThreads) << t;
    }
}

// This is the name source for the pool: the pool builds each thread's map from the list it
// returns.
std::vector<std::string> TwoNames() {
    return {"uri", "ref"};
}

// The pool hands each thread one map of its own and returns the same pointer on every later call.
// GetParseMapReset gives back that same map with every slot cleared. After a release, the next
// call builds a fresh map from the name source, so a learnt name is gone. A second release with
// nothing held does nothing.
TEST(ParseMapPool, OneMapPerThreadResetPerRequestAndRebuiltAfterRelease) {
    vrxParseMapPool::SetNameSource(&TwoNames);
    vrxParseMap* mine = vrxParseMapPool::GetParseMap();
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->Contains("URI"));
    EXPECT_EQ(vrxParseMapPool::GetParseMap(), mine);

    vrxParseMap* other = nullptr;
    std::thread t([&other] {
        other = vrxParseMapPool::GetParseMap();
        EXPECT_EQ(vrxParseMapPool::GetParseMap(), other);
    });
    t.join();
    EXPECT_NE(other, mine);

    ASSERT_TRUE(mine->Set("uri", "/a", false, false));
    EXPECT_EQ(vrxParseMapPool::GetParseMapReset(), mine);
    EXPECT_FALSE(mine->IsSet("uri"));

    // After a release the thread gets a fresh map: a name added to the old
    // one is gone.
    mine->AddName("extra");
    vrxParseMapPool::ReleaseThreadParseMap();
    vrxParseMapPool::ReleaseThreadParseMap();  // nothing left: does nothing
    vrxParseMap* fresh = vrxParseMapPool::GetParseMap();
    EXPECT_FALSE(fresh->Contains("extra"));
    EXPECT_TRUE(fresh->Contains("ref"));
    // This last release leaves the thread holding no map when the test ends.
    vrxParseMapPool::ReleaseThreadParseMap();
}

}  // namespace
