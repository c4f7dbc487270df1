// The rotator's line assembly: httpd's escaping of log items undone exactly (and nothing
// else), across any split of the input into reads, with the empty and "-" entries left out
// and every line given the log header's line end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "vrxLineAssembler.h"

namespace {

std::string Unescaped(const std::string& in) {
    std::string out(in.size(), '\0');
    out.resize(vrxLineAssembler::Unescape(in.data(), in.size(), out.data()));
    return out;
}

// Feeds `input` in reads of `chunk` bytes and gives every block, then the end of input's.
std::string Assembled(const std::string& input, std::size_t chunk) {
    auto lines = std::make_unique<vrxLineAssembler>();
    std::string out;
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t n = std::min({chunk, input.size() - done, lines->ReadRoom()});
        std::memcpy(lines->ReadPlace(), input.data() + done, n);
        lines->Take(n);
        out.append(lines->Block(), lines->BlockLength());
        done += n;
    }
    lines->Finish();
    out.append(lines->Block(), lines->BlockLength());
    return out;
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

TEST(LineAssemblerTest, ReadsOfOneByteLinesFitTheBlock) {
    std::string input;
    while (input.size() < vrxLineAssembler::kReadSize) input += "a\n";
    const std::string out = Assembled(input, vrxLineAssembler::kReadSize);
    EXPECT_EQ(out.size(), input.size() / 2 * 3);
}

}  // namespace
