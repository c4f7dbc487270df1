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

// An input that begins inside a line drops everything up to and including its first line
// feed, however the reads split it and however long that rest is (no piece of it goes out),
// counts the bytes, and takes the lines behind it as any others. Meanwhile it lies inside a
// line, as it does while it holds a tail.
TEST(LineAssemblerTest, AnInputThatBeginsInsideALineDropsItsRestWhole) {
    const std::string overLong(3 * vrxLineAssembler::kLineLimit, 'r');
    const struct {
        const char* name;
        std::string input;
        std::vector<std::size_t> reads;
        std::string lines;
        std::size_t skipped;
    } rows[] = {
        {"rest, then lines", "t of a line\nnext\nlast\n", {1000}, "next\r\nlast\r\n", 12},
        {"rest in small reads", "t of a line\nnext\nlast\n", {3}, "next\r\nlast\r\n", 12},
        {"line feed first", "\nnext\n", {1000}, "next\r\n", 1},
        {"over-long rest", overLong + "\nnext\n", {65536}, "next\r\n", overLong.size() + 1},
        {"over-long rest, odd reads", overLong + "\nnext\n", {4093, 65536, 7}, "next\r\n", overLong.size() + 1},
        {"no line feed at all", overLong, {65536}, "", overLong.size()},
        {"held tail behind the rest", "rest\nhe", {1000}, "he\r\n", 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto lines = std::make_unique<vrxLineAssembler>();
        lines->BeginInsideALine();
        EXPECT_TRUE(lines->InsideALine());
        std::string out;
        std::size_t next = 0;
        for (std::size_t done = 0; done < row.input.size();) {
            const std::size_t n = std::min({row.reads[next], row.input.size() - done, lines->ReadRoom()});
            if (next + 1 < row.reads.size()) ++next;
            std::memcpy(lines->ReadPlace(), row.input.data() + done, n);
            lines->Take(n);
            out.append(lines->Block(), lines->BlockLength());
            done += n;
            // Inside a line until the rest's line feed has come, and again while a tail is held.
            const std::size_t end = row.input.find('\n');
            const bool restDone = end != std::string::npos && done > end;
            EXPECT_EQ(lines->Skipping(), !restDone) << done;
            EXPECT_EQ(lines->InsideALine(), !restDone || lines->Held() > 0) << done;
        }
        lines->Finish();
        out.append(lines->Block(), lines->BlockLength());
        EXPECT_EQ(out, row.lines);
        EXPECT_EQ(lines->SkippedBytes(), row.skipped);
        EXPECT_FALSE(lines->InsideALine());
    }
}

// An input that begins at a line's start drops nothing, whatever its first line holds.
TEST(LineAssemblerTest, AnInputThatBeginsAtALinesStartKeepsItsFirstLine) {
    for (const std::string input : {"a\nb\n", " b c\nd\n", "16 10:00:07 x\n"}) {
        EXPECT_EQ(Assembled(input, 1000).substr(0, input.find('\n')), input.substr(0, input.find('\n')));
        auto lines = std::make_unique<vrxLineAssembler>();
        EXPECT_FALSE(lines->InsideALine());
    }
}
