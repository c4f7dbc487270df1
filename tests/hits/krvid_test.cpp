// KRV ID format checks, check codes, and the per-request validator under each
// "krvidbacktoversion".
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "krvid_test_ids.h"
#include "vrxKRVIdFormat.h"
#include "vrxKRVIdValidator.h"
#include "vrxStringBuffer.h"

namespace {

using krvtest::MakeId;
using krvtest::MakeOldId;
using krvtest::MakeUpperId;
using krvtest::ToUpper;
using krvtest::WithWrongCode;

// Twenty-two characters, so that the generated IDs come out 30 long with their four-character
// check code at positions 26 to 29, as the substr(26) calls below take it.
const std::string kBase = "0a1b2c3d4e5f6g7h8i9j0k";  // 22 characters
const std::string kOtherBase = "zzzzzzzzzzzzzzzzzzzzz1";

// The code's shape is checked on three kinds of ID: lowercase letters for MakeId, and uppercase
// letters for the exact-case form and for the 14-character old form, whose code starts at position
// 10.
TEST(KRVIdCheckCode, HasDigitLetterDigitLetterInTheRuleCase) {
    for (const std::string& base : {kBase, kOtherBase}) {
        const std::string lower = MakeId(base);
        const std::string upper = MakeUpperId(base);
        const std::string old = MakeOldId("123456");
        for (const auto& [code, upperLetters] :
             {std::pair{lower.substr(26), false}, std::pair{upper.substr(26), true}, std::pair{old.substr(10), true}}) {
            ASSERT_EQ(code.size(), 4u);
            EXPECT_TRUE(code[0] >= '0' && code[0] <= '9') << code;
            EXPECT_TRUE(code[2] >= '0' && code[2] <= '9') << code;
            const char lo = upperLetters ? 'A' : 'a';
            EXPECT_TRUE(code[1] >= lo && code[1] <= lo + 25) << code;
            EXPECT_TRUE(code[3] >= lo && code[3] <= lo + 25) << code;
        }
    }
    // Two different bases give two different codes, so the code depends on the base and is not a
    // constant.
    EXPECT_NE(MakeId(kBase).substr(26), MakeId(kOtherBase).substr(26));
}

// The size counts the terminator. With size 3, two code characters and a NUL are written and
// out[3] keeps its 'X'. With size 0, nothing is written.
TEST(KRVIdCheckCode, NeverWritesPastTheGivenSize) {
    char out[5] = {'X', 'X', 'X', 'X', 'X'};
    MakeKRVIdCheckCode(MakeId(kBase).c_str(), out, 3);
    EXPECT_EQ(std::string(out, 2), MakeId(kBase).substr(26, 2));
    EXPECT_EQ(out[2], '\0');
    EXPECT_EQ(out[3], 'X');
    MakeKRVIdCheckCode("krv", out, 0);
    EXPECT_EQ(out[3], 'X');
    // A text shorter than the covered positions is read only up to its end.
    MakeKRVIdCheckCode("krv", out, sizeof out);
    // With room for five bytes, all four code characters and the terminator are written, even for
    // the three-character text "krv".
    EXPECT_EQ(std::strlen(out), 4u);
}

// The expected result of each check: 0 passes, and any other number names the test that failed
// first. Read from the table below, for the current checks these are 1 for null or wrong length, 2
// for the prefix, 3 for a base character, 4 for the separator at 25 and 5 for the code. For the
// old check, 3 is a non-digit and 4 is the separator at 9.
struct FormatCase {
    const char* label;
    std::string id;
    bool null;
    int current;  // CheckKRVIdFormat
    int exact;    // CheckUpperCaseKRVIdFormat
    int old;      // CheckOldKRVIdFormat
};

// Takes the ID by value, so each case gets its own altered copy.
std::string At(std::string id, std::size_t pos, char c) {
    id[pos] = c;
    return id;
}

// The checks differ on case. A generated ID upper-cased still passes CheckKRVIdFormat, but the
// exact check gets as far as the code and returns 5. The exact-case ID fails CheckKRVIdFormat at
// the code for the same reason.
TEST(KRVIdFormat, ResultCodesOfTheThreeChecks) {
    const std::string good = MakeId(kBase);
    const std::string upper = MakeUpperId(kBase);
    const std::string old = MakeOldId("004711");
    // Re-coded after a change at position 10, so only the base test fails.
    const FormatCase cases[] = {
        {"generated", good, false, 0, 2, 1},
        {"generated_upper_cased", ToUpper(good), false, 0, 5, 1},
        {"mixed_case", "KrV" + good.substr(3), false, 0, 2, 1},
        {"exact_only", upper, false, 5, 0, 1},
        {"null", "", true, 1, 1, 1},
        {"empty", "", false, 1, 1, 1},
        {"29_chars", good.substr(0, 29), false, 1, 1, 1},
        {"31_chars", good + "x", false, 1, 1, 1},
        {"bad_prefix", At(good, 1, 'x'), false, 2, 2, 1},
        {"hyphen_at_10", At(good, 10, '-'), false, 3, 2, 1},
        {"high_byte_in_base", At(good, 5, '\xe9'), false, 3, 2, 1},
        {"full_stop_at_25", At(good, 25, '.'), false, 4, 2, 1},
        {"wrong_code", WithWrongCode(good), false, 5, 2, 1},
        {"old", old, false, 1, 1, 0},
        {"old_lower_prefix", "krv" + old.substr(3), false, 1, 1, 2},
        {"old_letter_in_digits", At(old, 4, 'a'), false, 1, 1, 3},
        {"old_bad_separator", At(old, 9, '-'), false, 1, 1, 4},
        {"old_wrong_code", WithWrongCode(old), false, 1, 1, 5},
        {"old_13", old.substr(0, 13), false, 1, 1, 1},
        {"old_15", old + "1", false, 1, 1, 1},
    };
    for (const FormatCase& c : cases) {
        // A null pointer is reported as 1 by all three checks, the same result as an empty or
        // wrongly sized text.
        const char* id = c.null ? nullptr : c.id.c_str();
        EXPECT_EQ(CheckKRVIdFormat(id), c.current) << c.label << " " << c.id;
        EXPECT_EQ(CheckUpperCaseKRVIdFormat(id), c.exact) << c.label << " " << c.id;
        EXPECT_EQ(CheckOldKRVIdFormat(id), c.old) << c.label << " " << c.id;
    }
    // The length of the current form, matching the 29- and 31-character cases that fail with 1.
    EXPECT_EQ(KRVIdLength(), 30);
}

// The key is filled only for a text of exactly 14 characters. For 13 or 15 characters, or null,
// the call returns false and the key keeps its earlier value.
TEST(KRVIdFormat, OldKeyIsTheIdItselfOnlyAtFourteenCharacters) {
    std::string key = "before";
    EXPECT_TRUE(GetOldKRVIdKey("KRV004711_1A2B", key));
    EXPECT_EQ(key, "KRV004711_1A2B");
    key = "before";
    EXPECT_FALSE(GetOldKRVIdKey("KRV004711_1A2", key));
    EXPECT_FALSE(GetOldKRVIdKey("KRV004711_1A2B3", key));
    EXPECT_FALSE(GetOldKRVIdKey(nullptr, key));
    EXPECT_EQ(key, "before");

    // The vrxStringBuffer overload behaves the same way: after the failed call, the buffer still
    // holds the key from the last success.
    vrxStringBuffer buffer("before");
    EXPECT_TRUE(GetOldKRVIdKey("KRV004711_1A2B", buffer));
    EXPECT_STREQ(buffer.GetText(), "KRV004711_1A2B");
    EXPECT_FALSE(GetOldKRVIdKey("KRV004711_1A2", buffer));
    EXPECT_STREQ(buffer.GetText(), "KRV004711_1A2B");
}

// ---- The validator: the setting is read once per process, so each setting
// value runs in a child process of its own. ----

struct ValidateCase {
    // The request path handed to Validate, from which the candidate ID is taken.
    std::string path;
    bool valid;
    std::string id;       // the stored candidate
    std::string message;  // the report expected in the audit file; empty for none
};

// Each report is followed in the audit by the candidate ID. The "/" case, with an empty candidate,
// expects the size report alone.
const char* kSize = "The KRV Id is invalid.  Incorrect size. ";
const char* kStart = "The KRV Id is invalid.  Must start with KRV. ";
const char* kTampered = "The KRV Id is invalid.  Tampered KRV Id. ";

// Runs the cases with the given setting; returns a description of every
// difference (empty when all match).
std::string RunValidator(int backTo, const std::vector<ValidateCase>& cases) {
    // Each child gets a root of its own holding the setting under test. Writing log/.keep makes
    // the log directory in which the audit file is created.
    krvtest::TempDir root;
    krvtest::WriteFile(root / "cfg/krv.cfg", "[logserver]\nkrvidbacktoversion = " + std::to_string(backTo) +
                                                 "\n[auditlog]\ndebuglevel = 1\n");
    krvtest::WriteFile(root / "log/.keep", "");
    // Set before the first validator is built, since the setting is read once per process.
    setenv("QZ_ROOT", root.Path().c_str(), 1);
    unsetenv("QZ_CFGFILE");
    unsetenv("QZ_DEBUG_LEVEL");

    std::string failures;
    std::size_t auditSeen = 0;
    for (const ValidateCase& c : cases) {
        // A fresh validator for each case. GetId is compared even when validation fails, and an
        // empty path leaves "-" as the id.
        vrxKRVIdValidator validator;
        const bool valid = validator.Validate(c.path.c_str());
        if (valid != c.valid) failures += "validity of '" + c.path + "'\n";
        if (validator.GetId() != c.id) failures += "id of '" + c.path + "': " + validator.GetId() + "\n";
        // The audit is read again after every case, and only the text added since the previous
        // case is examined.
        const std::string audit = krvtest::ReadFile(root / "log/krv.audit");
        const std::string added = audit.substr(auditSeen);
        auditSeen = audit.size();
        if (c.message.empty()) {
            if (added.find("The KRV Id is invalid.") != std::string::npos) {
                failures += "unexpected report for '" + c.path + "': " + added + "\n";
            }
        } else if (added.find(c.message + "\n") == std::string::npos &&
                   (added.size() < c.message.size() || added.substr(added.size() - c.message.size()) != c.message)) {
            failures += "report for '" + c.path + "' lacks '" + c.message + "': " + added + "\n";
        }
    }
    return failures;
}

// Forks a child that runs the cases and sends back its findings; the parent
// never loads the settings itself.
void ExpectInChild(int backTo, const std::vector<ValidateCase>& cases) {
    int fds[2];
    // The pipe carries the child's failure text back, because the assertions run in the parent.
    ASSERT_EQ(pipe(fds), 0);
    // Flushing before fork keeps stdio output buffered in the parent from being written a second
    // time by the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        std::string failures;
        try {
            // An exception is turned into a failure line, so the child always reaches _Exit and
            // writes something the parent can report.
            failures = RunValidator(backTo, cases);
        } catch (...) {
            failures = "exception in the child\n";
        }
        const char* p = failures.data();
        std::size_t left = failures.size();
        // write may take only part of the text, so the loop advances by what was written. It gives
        // up on an error or a zero count.
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        close(fds[1]);
        // _Exit ends the child without atexit handlers or static destructors, so gtest's exit
        // handling runs in the parent alone.
        std::_Exit(0);
    }
    // The parent closes its write end so that read returns 0 once the child has closed its own.
    close(fds[1]);
    std::string failures;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        failures.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    // Reaps the child. A signal or a nonzero exit fails the test even when no failure text
    // arrived.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child ended abnormally";
    EXPECT_EQ(failures, "");
}

// The same base in four forms: lowercase generated, exact-case, old 14-character, and generated
// with a wrong code.
class KRVIdValidator : public ::testing::Test {
protected:
    const std::string good = MakeId(kBase);
    const std::string upper = MakeUpperId(kBase);
    const std::string old = MakeOldId("004711");
    const std::string badCode = WithWrongCode(good);
};

// Setting 1 accepts every form, and finds the ID after a doubled slash, with no leading slash, and
// with text after its 30 characters. The wrong code is reported with the size message.
TEST_F(KRVIdValidator, BackToOneAcceptsEveryFormAndReportsTheOldCheck) {
    ExpectInChild(1, {
                         {"/" + good + "/krv.gif", true, good, ""},
                         {"/" + ToUpper(good) + "/krv.gif", true, ToUpper(good), ""},
                         {"/" + upper + "/krv.gif", true, upper, ""},
                         {"/" + old + "/krv.gif", true, old, ""},
                         {"/" + badCode + "/krv.gif", false, badCode, kSize + badCode},
                         {"//" + good + "/krv.gif", true, good, ""},
                         {good, true, good, ""},
                         {"/" + good + "trailing/krv.gif", true, good, ""},
                         {"/", false, "", kSize},
                         {"", false, "-", ""},
                     });
}

// Setting 2 no longer accepts the old form, and the wrong code is reported with the prefix message
// instead.
TEST_F(KRVIdValidator, BackToTwoAcceptsBothCurrentFormsAndReportsTheExactCheck) {
    ExpectInChild(2, {
                         {"/" + good + "/krv.gif", true, good, ""},
                         {"/" + upper + "/krv.gif", true, upper, ""},
                         {"/" + badCode + "/krv.gif", false, badCode, kStart + badCode},
                         {"/" + old + "/krv.gif", false, old, kSize + old},
                     });
}

// Setting 3 accepts only what passes the case-insensitive check, so the exact-case ID is now
// rejected as tampered.
TEST_F(KRVIdValidator, BackToThreeAcceptsOnlyTheCaseInsensitiveCheck) {
    ExpectInChild(3, {
                         {"/" + ToUpper(good) + "/x", true, ToUpper(good), ""},
                         {"/" + upper + "/krv.gif", false, upper, kTampered + upper},
                         {"/" + badCode + "/krv.gif", false, badCode, kTampered + badCode},
                         {"/" + old + "/krv.gif", false, old, kSize + old},
                     });
}

}  // namespace
