// The rotator's line assembly: httpd's escaping of log items undone exactly (and nothing
// else), across any split of the input into reads, with the empty and "-" entries left out,
// over-long lines cut at the same places whatever the reads, and every line given the log
// header's line end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vrxLineAssembler.h"

namespace {

std::string Unescaped(const std::string& in) {
    std::string out(in.size(), '\0');
    out.resize(vrxLineAssembler::Unescape(in.data(), in.size(), out.data()));
    return out;
}

// Feeds `input` in reads of the given lengths, the last one repeated, and gives every block,
// then the end of input's.
std::string AssembledInReads(const std::string& input, const std::vector<std::size_t>& reads) {
    auto lines = std::make_unique<vrxLineAssembler>();
    std::string out;
    std::size_t next = 0;
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t n = std::min({reads[next], input.size() - done, lines->ReadRoom()});
        if (next + 1 < reads.size()) ++next;
        std::memcpy(lines->ReadPlace(), input.data() + done, n);
        lines->Take(n);
        out.append(lines->Block(), lines->BlockLength());
        done += n;
    }
    lines->Finish();
    out.append(lines->Block(), lines->BlockLength());
    return out;
}

// Feeds `input` in reads of `chunk` bytes and gives every block, then the end of input's.
std::string Assembled(const std::string& input, std::size_t chunk) {
    return AssembledInReads(input, {chunk});
}

TEST(LineAssemblerTest, UndoesExactlyWhatHttpdEscapes) {
    struct Case {
        const char* name;
        std::string escaped;
        std::string original;
    } cases[] = {
        {"plain text", "GET /a.gif q=1%20x", "GET /a.gif q=1%20x"},
        {"backslash and quote", R"(q\\x\"y)", R"(q\x"y)"},
        {"user agent", R"(UA\\back\"slash)", R"(UA\back"slash)"},
        {"C escapes", R"(a\bb\tc\vd)", "a\bb\tc\vd"},
        {"UTF-8", R"(caf\xc3\xa9)", "caf\xc3\xa9"},
        {"raw high byte", R"(\xe9\xe9)", "\xe9\xe9"},
        {"control byte", R"(\x01\x7f\x1b)", "\x01\x7f\x1b"},
        {"percent stays", R"(100%25\x25)", "100%25%"},
        // What httpd never writes stays as it is.
        {"upper-case hex", R"(\xC3\xA9)", R"(\xC3\xA9)"},
        {"one hex digit", R"(\x4g)", R"(\x4g)"},
        {"unknown escape", R"(\q\a\0\ )", R"(\q\a\0\ )"},
        {"backslash at the end", "end\\", "end\\"},
        {"x at the end", R"(end\x)", R"(end\x)"},
        {"one digit at the end", R"(end\x4)", R"(end\x4)"},
        // Escapes that would give back a line end or NUL stay, so the line stays one line.
        {"line feed", R"(a\nb)", R"(a\nb)"},
        {"carriage return", R"(a\rb)", R"(a\rb)"},
        {"hex line ends and NUL", R"(\x0a\x0d\x00)", R"(\x0a\x0d\x00)"},
        // An escaped backslash followed by what looks like an escape.
        {"escaped backslash, then n", R"(\\n\\x41)", R"(\n\x41)"},
        {"three backslashes", R"(\\\")", R"(\")"},
    };
    for (const Case& c : cases) EXPECT_EQ(Unescaped(c.escaped), c.original) << c.name;
}

TEST(LineAssemblerTest, ASequenceSplitAcrossReadsIsUndoneWhole) {
    const std::string input = "q=\\\\x\\\"y&r=caf\\xc3\\xa9 \\x0a end\nsecond \\\\\\\" \\xe9\r\n-\n\nlast \\xe9";
    const std::string expected = "q=\\x\"y&r=caf\xc3\xa9 \\x0a end\r\nsecond \\\" \xe9\r\nlast \xe9\r\n";
    for (std::size_t chunk = 1; chunk <= input.size(); ++chunk) {
        EXPECT_EQ(Assembled(input, chunk), expected) << "reads of " << chunk;
    }
}

TEST(LineAssemblerTest, AllTheLinesOfAReadMakeOneBlockAndTheTailWaits) {
    auto lines = std::make_unique<vrxLineAssembler>();
    const std::string read = "one\ntwo\nthr";
    std::memcpy(lines->ReadPlace(), read.data(), read.size());
    lines->Take(read.size());
    EXPECT_EQ(std::string(lines->Block(), lines->BlockLength()), "one\r\ntwo\r\n");
    EXPECT_EQ(lines->Held(), 3u);
    std::memcpy(lines->ReadPlace(), "ee\n", 3);
    lines->Take(3);
    EXPECT_EQ(std::string(lines->Block(), lines->BlockLength()), "three\r\n");
    EXPECT_EQ(lines->Held(), 0u);
}

TEST(LineAssemblerTest, ALineThatFillsTheBufferGoesOutAsItIs) {
    const std::string longLine(vrxLineAssembler::kReadSize + 10, 'L');
    const std::string out = Assembled(longLine + "\nnext\n", 4096);
    EXPECT_EQ(out, std::string(vrxLineAssembler::kReadSize, 'L') + "\r\n" + std::string(10, 'L') + "\r\nnext\r\n");
}

// Only another writer to the pipe than the module sends lines of 64 KiB or more. Each is cut
// into pieces of at most 64 KiB at the same places whatever the reads, and the cut loses or
// alters no byte: an escape of httpd's is never cut in two, a CR there stays (at the front of
// the next piece rather than in front of a line end), and a "-" behind it stays.
TEST(LineAssemblerTest, AnOverLongLineIsCutAtTheSamePlacesWhateverTheReads) {
    constexpr std::size_t kLimit = vrxLineAssembler::kReadSize;
    const std::string a(kLimit, 'a');
    const struct {
        const char* name;
        std::string input;
        std::string output;
    } rows[] = {
        {"70,000 bytes", std::string(70000, 'L') + "\nnext\n",
         std::string(kLimit, 'L') + "\r\n" + std::string(70000 - kLimit, 'L') + "\r\nnext\r\n"},
        {"three pieces", std::string(2 * kLimit + 9, 'T') + "\n",
         std::string(kLimit, 'T') + "\r\n" + std::string(kLimit, 'T') + "\r\n" + std::string(9, 'T') + "\r\n"},
        {"just the limit", a + "\r\n" + a + "\n", a + "\r\n" + a + "\r\n"},
        {"one byte more", a + "b\r\n", a + "\r\nb\r\n"},
        {"an escape across the limit", a.substr(2) + "\\x41tail\n", a.substr(2) + "\r\nAtail\r\n"},
        {"an escape at the limit's last byte", a.substr(1) + "\\xe9\\x41\n",
         a.substr(1) + "\r\n\xe9"
                       "A\r\n"},
        {"an escaped backslash across the limit", a.substr(1) + "\\\\n\n", a.substr(1) + "\r\n\\n\r\n"},
        {"an escape that stays", a.substr(2) + "\\x0a\n", a.substr(2) + "\\x\r\n0a\r\n"},
        {"a CR at the limit", a.substr(1) + "\rtail\n", a.substr(1) + "\r\n\rtail\r\n"},
        {"a dash behind the limit", a + "-\n-\n", a + "\r\n-\r\n"},
        {"an empty piece never", a + "\r\n\n", a + "\r\n"},
        {"the end of input", a + "end", a + "\r\nend\r\n"},
    };
    const std::vector<std::vector<std::size_t>> splits = {
        {65536},      {65535},         {4096},
        {4093},       {1000},          {kLimit - 2, 1, 1, 1, 1, 65536},
        {kLimit + 1}, {kLimit - 1, 2}, {kLimit / 2, 65536},
        {777, 65536},
    };
    for (const auto& row : rows) {
        for (const auto& reads : splits) {
            const std::string out = AssembledInReads(row.input, reads);
            EXPECT_TRUE(out == row.output) << row.name << ", reads of " << reads[0] << ": " << out.size() << " bytes, "
                                           << row.output.size() << " expected";
        }
    }
}

TEST(LineAssemblerTest, ReadsOfOneByteLinesFitTheBlock) {
    std::string input;
    while (input.size() < vrxLineAssembler::kReadSize) input += "a\n";
    const std::string out = Assembled(input, vrxLineAssembler::kReadSize);
    EXPECT_EQ(out.size(), input.size() / 2 * 3);
}

}  // namespace

// The input's first line is marked in the block that finishes it, and only there, however the
// reads split it: a rotator started on a pipe that a killed one had read from checks it for
// the end of a line. An empty first entry marks nothing: the input then began at a line's start.
TEST(LineAssemblerTest, MarksTheInputsFirstLineInTheBlockThatFinishesIt) {
    const struct {
        std::vector<std::string> reads;
        std::size_t block;   // the block that holds the mark (reads.size(): Finish's)
        std::size_t length;  // what it marks
    } rows[] = {
        {{"a b c\nd e f\n"}, 0, 7},
        {{"of a line\nd e f\n", "g h\n"}, 0, 11},
        {{"ne", "ar", "ly\nnext\n"}, 2, 8},
        {{"\nd e f\n"}, 0, 0},
        {{"-\nd e f\n"}, 0, 0},
        {{"no line end"}, 1, 13},
    };
    for (const auto& row : rows) {
        auto lines = std::make_unique<vrxLineAssembler>();
        std::vector<std::size_t> marks;
        for (const std::string& read : row.reads) {
            std::memcpy(lines->ReadPlace(), read.data(), read.size());
            lines->Take(read.size());
            marks.push_back(lines->FirstLineLength());
        }
        lines->Finish();
        marks.push_back(lines->FirstLineLength());
        for (std::size_t i = 0; i < marks.size(); ++i) {
            EXPECT_EQ(marks[i], i == row.block ? row.length : 0u) << row.reads.front() << ", block " << i;
        }
    }
}

TEST(LineAssemblerTest, CountsTheFieldsOfALine) {
    const struct {
        const char* line;
        std::size_t fields;
    } rows[] = {
        {"", 0}, {"\r\n", 0}, {"a\r\n", 1}, {"a b c\r\n", 3}, {" b c\r\n", 2}, {"a b c", 3}, {"a+b c", 2},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vrxLineAssembler::FieldsOf(row.line, std::strlen(row.line)), row.fields) << row.line;
    }
}
