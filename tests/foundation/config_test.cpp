// The configuration file: how its lines become sections and keys, and the typed lookups.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "TempDir.h"
#include "qzConfig.h"

namespace {

// One expected lookup: the section and key passed to Get, and the text that should come back.
struct Lookup {
    const char* section;
    const char* key;
    const char* expected;  // nullptr: absent (the default comes back)
};

// A named configuration text and the lookups checked after loading it.
struct ConfigCase {
    const char* name;
    std::string text;
    std::vector<Lookup> lookups;
};

// Reads a key through GetString with <absent> as the default, so a key that was never stored, such
// as one with an empty value, shows up as that marker.
std::string Get(qzConfig& c, const char* key, const char* section) {
    std::string out;
    c.GetString(out, key, "<absent>", section);
    return out;
}

// Parsing rules: section and key names match in any case, and empty or blank values and lines
// without '=' store nothing. The first value wins, even across a repeated header. Keys before any
// header go to defaults, which an empty section name also reaches while it is current. A '#' after
// the value stays part of it. A header needs only one bracket and is trimmed, and one with no name
// keeps the section. Leading '=' signs are skipped, so '==k = v' stores k. A CR before LF and
// trailing tabs are dropped, quotes and non-text bytes are kept, and a last line without a newline
// still counts.
std::vector<ConfigCase> Cases() {
    return {
        {"capital section and key", "[LOGSERVER]\nHostedModel = TRUE\n", {{"logserver", "hostedmodel", "TRUE"}}},
        {"empty value and missing equals",
         "[s]\nempty =\nnoequals\nblank =   \t\n",
         {{"s", "empty", nullptr}, {"s", "noequals", nullptr}, {"s", "blank", nullptr}}},
        {"first value wins, also across repeated headers",
         "[s]\nk = one\nk = two\n[t]\nx = 1\n[S]\nk = three\nnew = yes\n",
         {{"s", "k", "one"}, {"s", "new", "yes"}, {"t", "x", "1"}}},
        {"equals inside the value", "[s]\nk = a=b=c\n", {{"s", "k", "a=b=c"}}},
        {"comments and hash inside values",
         "  ; c1\n\t# c2\n  // c3\n/ c4\n[s]\nk = v # not a comment\n#k2 = x\n",
         {{"s", "k", "v # not a comment"}, {"s", "#k2", nullptr}, {"s", "k2", nullptr}}},
        {"keys before any section are defaults",
         "a = 1\n[s]\nb = 2\n",
         {{"defaults", "a", "1"}, {"", "a", "1"}, {"s", "a", nullptr}}},
        {"section header forms",
         "[ spaced ]\na = 1\n]closed\nb = 2\n[open\nc = 3\n[x]trailing\nd = 4\n",
         {{"spaced", "a", "1"}, {"closed", "b", "2"}, {"open", "c", "3"}, {"x", "d", "4"}}},
        {"header without a name keeps the section",
         "[s]\na = 1\n[]\nb = 2\n[  ]\nc = 3\n",
         {{"s", "a", "1"}, {"s", "b", "2"}, {"s", "c", "3"}}},
        {"leading equals signs are skipped",
         "[s]\n=word\n==k = v\n===\n= = x\n",
         {{"s", "word", nullptr}, {"s", "k", "v"}}},
        {"CR LF lines and quotes kept",
         "[s]\r\nk = \"quoted\"\r\nt\t=\ttabbed\t\r\n",
         {{"s", "k", "\"quoted\""}, {"s", "t", "tabbed"}}},
        {"bytes that are not text",
         std::string("[s]\nk = \xff\xfe\x01v\nz = \x80\n", 19),
         {{"s", "k", "\xff\xfe\x01v"}, {"s", "z", "\x80"}}},
        {"no line end at the end", "[s]\nk = last", {{"s", "k", "last"}}},
    };
}

// Fixture that writes each text to krv.cfg in its own temporary directory; Write returns that path
// for Load.
class ConfigFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& text) {
        const std::string path = dir_ / "krv.cfg";
        krvtest::WriteFile(path, text);
        return path;
    }
    krvtest::TempDir dir_;
};

// Loads each table case into a new qzConfig; Load returns 1 on success, and a null expectation is
// compared against the <absent> default.
TEST_F(ConfigFileTest, LinesBecomeLookups) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        qzConfig config;
        ASSERT_EQ(config.Load(Write(c.text).c_str(), qzConfig::kRead), 1);
        for (const auto& l : c.lookups) {
            SCOPED_TRACE(std::string(l.section) + "/" + l.key);
            EXPECT_EQ(Get(config, l.key, l.section), l.expected ? l.expected : "<absent>");
        }
    }
}

// GetBool takes TRUE or False in any case and 1 or 0, but other text such as yes returns the
// default passed in. GetInt reads a leading signed number, gives 0 for text without digits, and
// clamps values beyond 32 bits to INT32_MAX or INT32_MIN. The default comes back for an absent key
// or section.
TEST_F(ConfigFileTest, TypedGetters) {
    qzConfig config;
    ASSERT_EQ(config.Load(Write("[s]\n"
                                "t1 = TRUE\nt2 = 1\nf1 = False\nf2 = 0\nyes = yes\n"
                                "n = 42abc\nletters = abc\nneg = -17\nplus = +5\n"
                                "huge = 99999999999999999999\ntiny = -99999999999999999999\n"
                                "d = 2.5x\n")
                              .c_str(),
                          qzConfig::kRead),
              1);
    EXPECT_TRUE(config.GetBool("t1", false, "s"));
    EXPECT_TRUE(config.GetBool("t2", false, "s"));
    EXPECT_FALSE(config.GetBool("f1", true, "s"));
    EXPECT_FALSE(config.GetBool("f2", true, "s"));
    EXPECT_TRUE(config.GetBool("yes", true, "s"));
    EXPECT_FALSE(config.GetBool("yes", false, "s"));
    EXPECT_TRUE(config.GetBool("absent", true, "s"));

    EXPECT_EQ(config.GetInt("n", 7, "s"), 42);
    EXPECT_EQ(config.GetInt("letters", 7, "s"), 0);
    EXPECT_EQ(config.GetInt("neg", 7, "s"), -17);
    EXPECT_EQ(config.GetInt("plus", 7, "s"), 5);
    EXPECT_EQ(config.GetInt("huge", 7, "s"), INT32_MAX);
    EXPECT_EQ(config.GetInt("tiny", 7, "s"), INT32_MIN);
    EXPECT_EQ(config.GetInt("absent", 7, "s"), 7);
    EXPECT_EQ(config.GetInt("n", 7, "nosuchsection"), 7);

    EXPECT_DOUBLE_EQ(config.GetDouble("d", 1.0, "s"), 2.5);
    EXPECT_DOUBLE_EQ(config.GetDouble("letters", 1.0, "s"), 0.0);

    const char* def = "dflt";
    // For an absent key GetStringPtr returns the very pointer passed as the default.
    EXPECT_EQ(config.GetStringPtr("absent", def, "s"), def);
    EXPECT_STREQ(config.GetStringPtr("n", def, "s"), "42abc");
}

TEST_F(ConfigFileTest, OverlongLineIsReadInChunks) {
    // The first 8190 characters are one line, the rest is parsed as the next line.
    std::string first = "[s]\nlong = " + std::string(8190 - 7, 'a');
    std::string text = first + "tail = z\nafter = ok\n";
    // 8190 counts from 'long' on: the 7 characters of 'long = ' plus 8183 a's, after the 4
    // characters of '[s]\n'.
    ASSERT_EQ(first.size() - 4, 8190u);
    qzConfig config;
    ASSERT_EQ(config.Load(Write(text).c_str(), qzConfig::kRead), 1);
    // The read stops right after the a's, so the value is whole and the rest of the same physical
    // line parses as its own key, tail.
    EXPECT_EQ(Get(config, "long", "s"), std::string(8190 - 7, 'a'));
    EXPECT_EQ(Get(config, "tail", "s"), "z");
    EXPECT_EQ(Get(config, "after", "s"), "ok");

    // A huge line of no "=" loads without harm.
    qzConfig other;
    ASSERT_EQ(other.Load(Write("[s]\n" + std::string(100000, 'x') + "\nk = v\n").c_str(), qzConfig::kRead), 1);
    EXPECT_EQ(Get(other, "k", "s"), "v");
}

// A failed Load returns 0 and keeps both the keys and the file name from the earlier load.
TEST_F(ConfigFileTest, MissingFileGivesZeroAndKeepsContent) {
    qzConfig config;
    ASSERT_EQ(config.Load(Write("[s]\nk = v\n").c_str(), qzConfig::kRead), 1);
    EXPECT_EQ(config.Load((dir_ / "missing.cfg").c_str(), qzConfig::kRead), 0);
    EXPECT_EQ(Get(config, "k", "s"), "v");
    EXPECT_EQ(std::string(config.GetFileName()), dir_ / "krv.cfg");
}

TEST_F(ConfigFileTest, DirectoryInPlaceOfTheFileGivesZeroAndKeepsContent) {
    // A directory opens for reading but holds no lines: loading it must fail, not
    // leave the collector running on defaults as if an empty file had been read.
    qzConfig config;
    ASSERT_EQ(config.Load(Write("[s]\nk = v\n").c_str(), qzConfig::kRead), 1);
    krvtest::WriteFile(dir_ / "cfgdir/.keep", "");
    EXPECT_EQ(config.Load((dir_ / "cfgdir").c_str(), qzConfig::kRead), 0);
    // OpenFile refuses the directory as well, returning null.
    EXPECT_EQ(config.OpenFile((dir_ / "cfgdir").c_str(), qzConfig::kRead), nullptr);
    EXPECT_EQ(Get(config, "k", "s"), "v");
    EXPECT_EQ(std::string(config.GetFileName()), dir_ / "krv.cfg");
}

// A second successful Load drops the first file's keys and sets the current section back to
// defaults.
TEST_F(ConfigFileTest, SecondLoadReplacesFirst) {
    qzConfig config;
    ASSERT_EQ(config.Load(Write("[s]\nold = 1\n").c_str(), qzConfig::kRead), 1);
    ASSERT_EQ(config.Load(Write("[s]\nnew = 2\n").c_str(), qzConfig::kRead), 1);
    EXPECT_EQ(Get(config, "old", "s"), "<absent>");
    EXPECT_EQ(Get(config, "new", "s"), "2");
    EXPECT_STREQ(config.GetCurrentSection(), "defaults");
}

TEST_F(ConfigFileTest, ItemCountAndSections) {
    qzConfig fresh;
    EXPECT_EQ(fresh.GetItemCount(), 1);  // the section "defaults"
    EXPECT_STREQ(fresh.GetCurrentSection(), "defaults");

    qzConfig config;
    // Two sections created, three key lines with values (one repeated).
    ASSERT_EQ(config.Load(Write("[a]\nk = 1\nk = 2\n[b]\nj = 3\nempty =\n").c_str(), qzConfig::kRead), 1);
    // 1 for defaults, plus sections a and b, plus the stored keys k and j, gives 5; the repeated k
    // and the empty value add nothing.
    EXPECT_EQ(config.GetItemCount(), 5);
    EXPECT_FALSE(config.IsModified());
    // SelectSection matches in any case and makes its section the current one, which an empty
    // section name in later lookups then reads.
    EXPECT_EQ(config.SelectSection("B", false), 1);
    EXPECT_EQ(Get(config, "j", ""), "3");
    EXPECT_EQ(config.SelectSection("nosuch", false), 0);
    // With create set, a missing section is added, so the count rises to 6.
    EXPECT_EQ(config.SelectSection("nosuch", true), 1);
    EXPECT_EQ(config.GetItemCount(), 6);
}

TEST_F(ConfigFileTest, SettersDeletesAndClear) {
    qzConfig config;
    // Setters store text: -3, True, and 1.500000 in printf %f style; each one sets the modified
    // flag, which Clear resets while removing every item, defaults included.
    config.SetInt("i", -3, "s");
    config.SetBool("b", true, "s");
    config.SetDouble("d", 1.5, "s");
    config.SetString("t", std::string("text"), "s");
    EXPECT_TRUE(config.IsModified());
    EXPECT_EQ(Get(config, "i", "s"), "-3");
    EXPECT_EQ(Get(config, "b", "s"), "True");
    EXPECT_EQ(Get(config, "d", "s"), "1.500000");
    EXPECT_EQ(Get(config, "t", "S"), "text");
    config.DeleteKey("s", "i");
    EXPECT_EQ(Get(config, "i", "s"), "<absent>");
    config.DeleteSection("S");
    EXPECT_EQ(Get(config, "t", "s"), "<absent>");
    config.Clear();
    EXPECT_EQ(config.GetItemCount(), 0);
    EXPECT_FALSE(config.IsModified());
}

TEST_F(ConfigFileTest, SaveWritesNewFileThenReplacesOld) {
    // In update mode, Save merges the changes into the file's own text. Comments and blank lines
    // stay, and an edited key keeps the case written in the file. Deleted keys and sections
    // disappear, a new key and a new section are written out, and the 'Edited by' comment gets a
    // new trailer. The krv.new work file is gone afterwards.
    const std::string path =
        Write("# top comment\n\n[s]\nKeep = old\ndropped = x\n# Edited by Calderwyn: long ago\n[gone]\ng = 1\n");
    qzConfig config;
    ASSERT_EQ(config.Load(path.c_str(), qzConfig::kUpdate), 1);
    config.SetString("keep", "new", "s");
    config.DeleteKey("s", "dropped");
    config.DeleteSection("gone");
    config.SetString("added", "yes", "s");
    config.SetString("k", "v", "fresh");
    ASSERT_EQ(config.Save(false), 1);
    EXPECT_FALSE(config.IsModified());
    EXPECT_FALSE(krvtest::FileExists(dir_ / "krv.new"));
    EXPECT_EQ(Get(config, "keep", "s"), "new");  // the content stays after the save

    const std::string saved = krvtest::ReadFile(path);
    EXPECT_NE(saved.find("# top comment\n\n[s]\nKeep = new\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("added = yes\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[fresh]\nk = v\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("dropped"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("[gone]"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("long ago"), std::string::npos) << saved;
    EXPECT_NE(saved.find("# Edited by Calderwyn: "), std::string::npos) << saved;

    qzConfig reread;
    ASSERT_EQ(reread.Load(path.c_str(), qzConfig::kRead), 1);
    EXPECT_EQ(Get(reread, "keep", "s"), "new");
    EXPECT_EQ(Get(reread, "k", "fresh"), "v");
}

TEST_F(ConfigFileTest, SaveRefusedInReadModeAndFailureKeepsOldFile) {
    const std::string path = Write("[s]\nk = v\n");
    qzConfig config;
    ASSERT_EQ(config.Load(path.c_str(), qzConfig::kRead), 1);
    config.SetString("k", "w", "s");
    // Save returns 0 for a configuration loaded with kRead, even though it was modified.
    EXPECT_EQ(config.Save(false), 0);

    // A new file that cannot be written (a file size limit of 0): the old file stays as it was.
    qzConfig update;
    ASSERT_EQ(update.Load(path.c_str(), qzConfig::kUpdate), 1);
    update.SetString("k", "w", "s");
    // A file size limit of 0 makes writing the work file fail; SIGXFSZ is ignored so the failure
    // comes back as an error rather than ending the process, and both settings are restored before
    // any check.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    const int result = update.Save(false);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(krvtest::ListDir(dir_.Path()), std::vector<std::string>{"krv.cfg"});  // no work file left
    // After the failed save the original bytes are unchanged and the modified flag is still set.
    EXPECT_EQ(krvtest::ReadFile(path), "[s]\nk = v\n");
    EXPECT_TRUE(update.IsModified());
}

TEST_F(ConfigFileTest, NothingModifiedSavesNothing) {
    const std::string path = Write("[s]\nk = v\n");
    qzConfig config;
    ASSERT_EQ(config.Load(path.c_str(), qzConfig::kRead), 1);
    // With nothing modified Save returns 1 without touching the file, and the true argument
    // empties the object afterwards.
    EXPECT_EQ(config.Save(true), 1);
    EXPECT_EQ(Get(config, "k", "s"), "<absent>");  // cleared after
    EXPECT_EQ(krvtest::ReadFile(path), "[s]\nk = v\n");
}

// A file that is itself named "*.new" is merged like any other: the new file never is the
// file being read.
TEST_F(ConfigFileTest, SaveOfAFileNamedNew) {
    const std::string path = dir_ / "site.new";
    krvtest::WriteFile(path, "# keep me\n[s]\nk = v\nother = 1\n");
    qzConfig config;
    ASSERT_EQ(config.Load(path.c_str(), qzConfig::kUpdate), 1);
    config.SetString("k", "w", "s");
    ASSERT_EQ(config.Save(false), 1);
    const std::string saved = krvtest::ReadFile(path);
    EXPECT_NE(saved.find("# keep me\n[s]\nk = w\nother = 1\n"), std::string::npos) << saved;
    // The directory holds only site.new afterwards: no second work file is left beside it.
    EXPECT_EQ(krvtest::ListDir(dir_.Path()), std::vector<std::string>{"site.new"});
}

// Keys that start like a section header or a comment read back as the same keys, and the
// keys after them stay in their section.
TEST_F(ConfigFileTest, SavedKeysReadBackUnchanged) {
    // The file line '=[x = 1' loads as the key '[x', because leading equals signs are skipped.
    const std::string path = Write("[s]\n=[x = 1\n");
    qzConfig config;
    ASSERT_EQ(config.Load(path.c_str(), qzConfig::kUpdate), 1);
    ASSERT_EQ(Get(config, "[x", "s"), "1");
    // Keys that start with a bracket or a comment character must read back from s after saving,
    // 'later' must stay in t, and no section named x may come from the saved '[x' line.
    const char* const keys[] = {"]y", "#c", ";c", "/c"};
    for (const char* key : keys) config.SetString(key, "2", "s");
    config.SetString("plain", "3", "s");
    config.SetString("later", "4", "t");
    ASSERT_EQ(config.Save(false), 1);

    qzConfig reread;
    ASSERT_EQ(reread.Load(path.c_str(), qzConfig::kRead), 1);
    EXPECT_EQ(Get(reread, "[x", "s"), "1");
    for (const char* key : keys) EXPECT_EQ(Get(reread, key, "s"), "2") << key;
    EXPECT_EQ(Get(reread, "plain", "s"), "3");
    EXPECT_EQ(Get(reread, "later", "t"), "4");
    EXPECT_EQ(Get(reread, "plain", "x"), "<absent>");
}

}  // namespace
