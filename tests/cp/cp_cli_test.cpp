// The built vrxcp program, run as an administrator would: standard output, standard error
// and the exit code of each command line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "RunProgram.h"
#include "TempDir.h"

namespace {

using Result = krvtest::ProgramResult;

// Every run's standard output starts with this banner, refusals included; the tests that expect no
// other output compare out with the banner alone.
const char kBanner[] = "\nvrxcp - KRV P3P Compact Policy utility.\n\n";

// Runs the built vrxcp with dir as its working directory. With combined set, standard error
// arrives inside out, interleaved in the order of the writes, as the one-pipe test expects.
Result Run(const std::vector<std::string>& args, const std::string& dir, bool combined = false) {
    return krvtest::RunProgram(KRV_BIN_DIR "/vrxcp", args, dir, combined);
}

// The exact usage text expected after the banner in these cases: no arguments, help in any case,
// -?, an unknown option alone, a key without a value and an upper-case key. Each of them exits
// with code 1.
std::string Usage() {
    return "Usage:\n\n\tvrxcp [-option] [key=value]\n\nWhere [-option] is one of:\n\n"
           "\t-help\t\t\t\tDisplay help information.\n\n"
           "\t-showtokens\t\t\tDisplay list of P3P compact policy\n\t\t\t\t\ttokens.\n\n"
           "\t-showmap\t\t\tDisplay compact policy token to\n\t\t\t\t\tidentifier map.\n\n"
           "And [key=value] are one of the following:\n\n"
           "\tcp=<token[,token,...]>|<@file>\tSpecify list of P3P compact policy\n"
           "\t\t\t\t\ttokens to convert into identifier.\n\n"
           "\tid=<value>|<@file>\t\tSpecify identifier to convert\n"
           "\t\t\t\t\tinto list of P3P compact policy tokens.\n\n"
           "Valid P3P compact policy tokens are as defined by the World Wide Web Consortium\n\n"
           "A valid identifier is a number containing up to 25 hexidecimal digits.\n"
           "Each bit in the identifier corresponds to a CP token.  See \"-showmap\"\noption.\n";
}

// Concatenates text times times; zero or a negative count gives an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Each test gets a fresh temporary directory. Run uses it as the working directory, so the
// relative @file names that Write creates resolve there.
class VrxcpCli : public ::testing::Test {
protected:
    Result Run(const std::vector<std::string>& args, bool combined = false) {
        return ::Run(args, dir_.Path(), combined);
    }
    void Write(const std::string& name, const std::string& content) { krvtest::WriteFile(dir_ / name, content); }
    krvtest::TempDir dir_;
};

// One table row, compared in full against a single run; name becomes the test's name.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::string err;
    int code;
};

// The 3 characters of "cp=" plus 19 times the 4 of "ADM," make 79, the longest entry accepted. The
// trailing comma adds no token to the echo.
const std::string kCut79 = "cp=" + Repeat("ADM,", 19);  // exactly 79 characters

class Conversions : public VrxcpCli, public ::testing::WithParamInterface<Case> {};

// Standard output must equal the banner followed by the row's text, and standard error and the
// exit code must match exactly.
TEST_P(Conversions, PrintAndExit) {
    const Case& c = GetParam();
    const Result r = Run(c.args);
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.code, c.code);
}

// NOI, DSP and COR sit at bits 49, 24 and 13, so the identifier has 2 at hex digit 12, 1 at digit
// 6 and 2 at digit 3, counted from zero at the right, padded to 25 digits. Decoding lists tokens
// in table order, not input order. id= wins over cp=. An unknown token draws a warning and an
// extra blank line; with no known token left, the run fails. Entries are counted from 1 and are
// checked before -help is acted on. "@." names the working directory, which cannot be read as a
// file.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversions,
    ::testing::Values(
        Case{"PolicyToIdentifier",
             {"cp=NOI,DSP,COR"},
             "Compact Policy:\nNOI DSP COR \n\nIdentifier:\n0000000000002000001002000\n",
             "",
             0},
        Case{"IdentifierToPolicy",
             {"id=2000001002000"},
             "Identifier:\n2000001002000\n\nCompact Policy:\nCOR DSP NOI\n",
             "",
             0},
        Case{"IdentifierWinsOverPolicy", {"id=1", "cp=ADM"}, "Identifier:\n1\n\nCompact Policy:\nADM\n", "", 0},
        Case{"UnknownTokenWarned",
             {"cp=ADM,XYZ"},
             "Compact Policy:\nADM XYZ \n\n\nIdentifier:\n0000000000000000000000001\n",
             "Warning: Ignoring unknown token \"XYZ\".\n",
             0},
        Case{"OnlyUnknownTokensFail",
             {"cp=XYZ"},
             "Compact Policy:\nXYZ \n\n\n",
             "Warning: Ignoring unknown token \"XYZ\".\nError: Unable to convert compact policy.\n",
             1},
        Case{"FragmentDrawsNoWarningAndFails",
             {"cp=DM"},
             "Compact Policy:\nDM \n\n",
             "Error: Unable to convert compact policy.\n",
             1},
        Case{"EntryOf79Converts",
             {kCut79},
             "Compact Policy:\n" + Repeat("ADM ", 19) + "\n\nIdentifier:\n0000000000000000000000001\n",
             "",
             0},
        // Cut at 79 characters, "ADMa" would become "AD" and convert without a word.
        Case{"CutEntryRefused",
             {"cp=" + Repeat("ADMi,", 14) + "ALL,ADMa"},
             "",
             "Error: Command-line entry 1 is longer than 79 characters: \"cp=" + Repeat("ADMi,", 14) + "ALL,ADMa\"\n",
             1},
        Case{"CutEntryRefusedEvenWithHelp",
             {"-help", std::string(80, 'x')},
             "",
             "Error: Command-line entry 2 is longer than 79 characters: \"" + std::string(80, 'x') + "\"\n",
             1},
        Case{"MissingResponseFile", {"id=@missing.txt"}, "", "Error: File not found.\n", 1},
        Case{"MissingPolicyFile", {"cp=@missing.txt"}, "", "Error: File not found.\n", 1},
        Case{"UnreadableResponseFile", {"id=@."}, "", "Error: Unable to read file.\n", 1},
        Case{"TokenList",
             {"-showtokens"},
             "Compact Policy Tokens:\n"
             "ADM ADMa ADMi ADMo ALL BUS CAO CNT COM CON CONa CONi CONo COR CUR DEL DELa DELi DELo DEM DEV "
             "DEVa DEVi DEVo DSP FIN GOV HEA HIS HISa HISi HISo IDC IND INT IVA IVAa IVAi IVAo IVD IVDa IVDi "
             "IVDo LAW LEG LOC MON NAV NID NOI NON NOR ONL OTC OTI OTP OTPa OTPi OTPo OTR OTRa OTRi OTRo OUR "
             "PHY POL PRE PSA PSAa PSAi PSAo PSD PSDa PSDi PSDo PUB PUBa PUBi PUBo PUR SAM SAMa SAMi SAMo STA "
             "STP TAI TAIa TAIi TAIo TEL TELa TELi TELo TST UNI UNR UNRa UNRi UNRo\n",
             "",
             0},
        Case{"NoArguments", {}, Usage(), "", 1}, Case{"Help", {"-help"}, Usage(), "", 1},
        Case{"QuestionMark", {"-?"}, Usage(), "", 1}, Case{"HelpAnyCase", {"-HELP"}, Usage(), "", 1},
        Case{"HelpBeforeMap", {"-help", "-showmap"}, Usage(), "", 1},
        Case{"UnknownOptionAlone", {"-verbose"}, Usage(), "", 1}, Case{"KeyWithoutValue", {"cp="}, Usage(), "", 1},
        Case{"UpperCaseKeyIgnored", {"CP=ADM"}, Usage(), "", 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The decoder's own report of a malformed identifier may go to the audit log or standard
// error depending on the installation; the converter's verdict ends standard error.
TEST_F(VrxcpCli, MalformedIdentifiersFail) {
    // Three malformed identifiers: a non-hex digit, a 0x prefix, and 26 digits, one more than the
    // 25 the usage allows. Each is still echoed before the failure.
    for (const std::string& id : std::vector<std::string>{"zz", "0x1", std::string(26, '0')}) {
        const Result r = Run({"id=" + id});
        EXPECT_EQ(r.out, kBanner + std::string("Identifier:\n") + id + "\n\n") << id;
        const std::string verdict = "Error: Unable to convert identifier.\n";
        // Guards the tail comparison: were err shorter than the verdict, the unsigned subtraction
        // would wrap and substr would throw std::out_of_range.
        ASSERT_GE(r.err.size(), verdict.size()) << id;
        EXPECT_EQ(r.err.substr(r.err.size() - verdict.size()), verdict) << id;
        EXPECT_EQ(r.code, 1) << id;
    }
}

// -showmap is matched in any case and wins over a later -help, over an unknown option and over
// id=. The HelpBeforeMap row shows that -help placed before it wins instead.
TEST_F(VrxcpCli, TokenMapFirstIdcAndLastLines) {
    for (const auto& args : {std::vector<std::string>{"-showmap"}, std::vector<std::string>{"-showmap", "-help"},
                             std::vector<std::string>{"-x", "-SHOWMAP", "id=1"}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        const std::string head = kBanner + std::string("Token\tIdentifier Bit\n\n");
        ASSERT_EQ(r.out.substr(0, head.size()), head);
        std::vector<std::string> lines;
        std::size_t pos = head.size();
        // Splits the rest of the output into lines; a last line without its newline fails the
        // ASSERT_NE.
        while (pos < r.out.size()) {
            const std::size_t end = r.out.find('\n', pos);
            ASSERT_NE(end, std::string::npos);
            lines.push_back(r.out.substr(pos, end - pos));
            pos = end + 1;
        }
        ASSERT_EQ(lines.size(), 100u);
        // The 100 lines match 25 hex digits × 4 bits, and line i shows bit i. Bit 32 is a 1 at
        // digit 8 from the right (16 zeros, 1, 8 zeros), bit 64 is at digit 16, and bit 99 = 24 ×
        // 4 + 3 gives the leading 8.
        EXPECT_EQ(lines.front(), "ADM\t0x" + std::string(24, '0') + "1");
        EXPECT_EQ(lines[32], "IDC\t0x" + std::string(16, '0') + "1" + std::string(8, '0'));
        EXPECT_EQ(lines[64], "PHY\t0x" + std::string(8, '0') + "1" + std::string(16, '0'));
        EXPECT_EQ(lines.back(), "UNRo\t0x8" + std::string(24, '0'));
    }
}

// The file text stops at the first non-hex character, here the CR. So 0x1f sets bits 0 to 4, the
// first five tokens of the table.
TEST_F(VrxcpCli, IdentifierFileCutAtFirstNonHexDigit) {
    Write("ids.txt", "1f\r\n");
    const Result r = Run({"id=@ids.txt"});
    EXPECT_EQ(r.out, kBanner + std::string("Identifier:\n1f\n\nCompact Policy:\nADM ADMa ADMi ADMo ALL\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
}

// Only the first 1023 bytes of the 2000-byte file are read, echoed as 1 followed by 1022 zeros.
// That many digits cannot convert, so the run fails.
TEST_F(VrxcpCli, LongIdentifierFileReadTo1023Bytes) {
    Write("long.txt", "1" + std::string(1999, '0'));
    const Result r = Run({"id=@long.txt"});
    EXPECT_EQ(r.out, kBanner + std::string("Identifier:\n1") + std::string(1022, '0') + "\n\n");
    EXPECT_NE(r.err.find("Error: Unable to convert identifier.\n"), std::string::npos);
    EXPECT_EQ(r.code, 1);
}

// CR, LF, tab, blank and comma all split tokens in a file; the echo rejoins them with single
// blanks and one trailing blank.
TEST_F(VrxcpCli, PolicyFileSplitAtAnyWhiteSpace) {
    Write("policy.txt", "NOI\r\nDSP\t COR,NID\nCUR OUR IND UNI\r\n");
    const Result r = Run({"cp=@policy.txt"});
    EXPECT_EQ(r.out, kBanner + std::string("Compact Policy:\nNOI DSP COR NID CUR OUR IND UNI \n\n"
                                           "Identifier:\n0800000008003000201006000\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
}

// 255 × "ADM," is 1020 bytes, plus "AD" makes 1022. Each comma becomes a blank and a trailing
// blank is added, giving 1023. The fragment "AD" is dropped without a warning, leaving only bit 0.
TEST_F(VrxcpCli, PolicyFileThatJustFits) {
    // 1022 bytes whose tokens and blanks fill the 1023 characters of the policy text.
    Write("fits.txt", Repeat("ADM,", 255) + "AD");
    const Result r = Run({"cp=@fits.txt"});
    EXPECT_EQ(r.out, kBanner + std::string("Compact Policy:\n") + Repeat("ADM ", 255) + "AD \n\n" +
                         "Identifier:\n0000000000000000000000001\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
}

TEST_F(VrxcpCli, PolicyFilesThatWouldBeCutAreRefused) {
    // 1023 bytes whose normalised form needs 1024 characters.
    Write("blanks.txt", Repeat("ADM,", 255) + "ADM");
    Result r = Run({"cp=@blanks.txt"});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err,
              "Error: Compact policy in file \"blanks.txt\" is longer than 1023 characters once its tokens "
              "are separated by blanks.\n");
    EXPECT_EQ(r.code, 1);

    // More than the 1023 bytes the file text holds: its last token would be cut.
    Write("long.txt", Repeat("ADM,", 255) + "ADMa");
    // 1020 + 4 = 1024 bytes, one more than the file text holds.
    r = Run({"cp=@long.txt"});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Error: Compact policy file \"long.txt\" is longer than 1023 characters.\n");
    EXPECT_EQ(r.code, 1);
}

// With both streams in one pipe, warnings and errors come where they happen, after the lines
// printed before them.
TEST_F(VrxcpCli, ErrorsFollowTheOutputBeforeThemInOnePipe) {
    // With separate streams, standard output ends with three newlines. Here the warning lands
    // between the second and the third, so each write reaches the pipe in program order.
    const Result r = Run({"cp=XYZ"}, true);
    EXPECT_EQ(r.out, kBanner + std::string("Compact Policy:\nXYZ \n\n") +
                         "Warning: Ignoring unknown token \"XYZ\".\n\n" + "Error: Unable to convert compact policy.\n");
    EXPECT_EQ(r.code, 1);
}

// A NUL byte would end the policy text there: the file is refused rather than cut unseen.
TEST_F(VrxcpCli, PolicyFileWithANulByteIsRefused) {
    // The length argument keeps the embedded NUL; a plain C string would stop there and write only
    // "NOI,DSP".
    Write("nul.txt", std::string("NOI,DSP\0COR", 11));
    const Result r = Run({"cp=@nul.txt"});
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "Error: Compact policy file \"nul.txt\" holds a NUL byte.\n");
    EXPECT_EQ(r.code, 1);
}

// A response file that is a FIFO (or a socket, or a device) is refused with the reason, at once:
// nothing may be waited for. The run is bounded; one that waits is killed at the bound.
TEST_F(VrxcpCli, AResponseFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo((dir_ / "input.fifo").c_str(), 0666), 0);
    for (const char* key : {"id", "cp"}) {
        SCOPED_TRACE(key);
        // timeout sends SIGKILL after 10 seconds; a killed run returns a status other than 1,
        // which fails the exit-code check.
        const Result r = krvtest::RunProgram(
            "/usr/bin/timeout", {"-s", "KILL", "10", KRV_BIN_DIR "/vrxcp", std::string(key) + "=@input.fifo"},
            dir_.Path());
        EXPECT_EQ(r.out, kBanner);
        EXPECT_EQ(r.err, "Error: Unable to open file (Not a regular file: a FIFO, a socket or a device).\n");
        EXPECT_EQ(r.code, 1) << "the run waited on the FIFO until it was killed";
    }
}

}  // namespace
