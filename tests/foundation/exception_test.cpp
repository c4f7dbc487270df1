/*
 * Checks that whException keeps the class, method, source file, line, message and message number
 * it was built with, both after a throw and catch and after a copy. It also checks how
 * vrxFormattedMessage fills a numbered printf-style template from typed arguments. A missing or
 * wrongly typed argument becomes "(?)", and the result is cut at 2047 characters. Finished text
 * passed as the exception's message, or as the argument of "%s", comes out verbatim, so
 * conversions inside request data are never expanded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "whException.h"

namespace {

// Numbered templates shared by the cases; kWhole's lone "%s" lets a whole text pass through as one
// argument.
constexpr vrxMessageText kWhole{1000, "%s"};
constexpr vrxMessageText kOpen{1015, "Failed to open file: %s"};
constexpr vrxMessageText kWrite{1030, "A write to file (%s handle: %d) failed. %s"};

// Hands back the exception as it was caught, so the test sees the object after it has gone through
// throw and catch.
whException Thrown() {
    try {
        throw whException("vrxBaseFile", "Open()", "./src/vrxbasefile", 42, vrxFormattedMessage(kOpen, "/tmp/x.log"));
    } catch (const whException& e) {
        return e;
    }
    return whException("none", "none()", "", 0, 0, "");
}

TEST(Exception, CarriesEveryFieldThroughAThrowAndACopy) {
    const whException original = Thrown();
    const whException copy = original;  // NOLINT: the copy is what is tested
    // The same assertions run over the original and the copy, so a copy that dropped any field
    // fails here.
    for (const whException* e : {&original, &copy}) {
        EXPECT_EQ(e->GetSourceLine(), 42);
        EXPECT_EQ(e->GetSourceFile(), "./src/vrxbasefile");
        EXPECT_EQ(e->GetClassName(), "vrxBaseFile");
        EXPECT_EQ(e->GetMethodName(), "Open()");
        EXPECT_EQ(e->GetMessage(), "Failed to open file: /tmp/x.log");
        EXPECT_EQ(e->GetMessageNumber(), 1015);
    }
}

TEST(Exception, FinishedTextIsStoredUnformatted) {
    // Text from a request may hold conversions; it must come out exactly as it went in.
    const char* request = "/krv.gif?a=%s%n%d&b=100%";
    // The number-plus-text constructor stores the text as finished: "%s", "%n", "%d" and the
    // trailing "%" all come back unchanged, and number 1000 is kept.
    const whException e("vrxRequest", "Validate()", "f", 7, 1000, request);
    EXPECT_EQ(e.GetMessage(), request);
    EXPECT_EQ(e.GetMessageNumber(), 1000);

    // Given as the argument of kWhole's "%s", the same text is inserted once and never read again
    // as a template.
    const vrxFormattedMessage asArgument(kWhole, request);
    EXPECT_EQ(asArgument.GetText(), request);
}

TEST(Exception, MethodContextFromEitherStringForm) {
    const vrxMethodContext a("vrxLogHelper", "Initialize()");
    const vrxMethodContext b(std::string("vrxLogHelper"), std::string("Initialize()"));
    EXPECT_EQ(a.GetClassName(), b.GetClassName());
    EXPECT_EQ(a.GetMethodName(), b.GetMethodName());
    // Null class and method pointers are accepted and read back as empty names.
    const vrxMethodContext nulls(static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
    EXPECT_EQ(nulls.GetClassName(), "");
    const whException e(a, "f", 3, vrxFormattedMessage(kOpen, "p"));
    EXPECT_EQ(e.GetClassName(), "vrxLogHelper");
    EXPECT_EQ(e.GetMessageNumber(), 1015);
}

TEST(FormattedMessage, FormatsTheUsualArgumentKinds) {
    struct Case {
        std::string got;
        const char* want;
    };
    const char* nullText = nullptr;
    // Each row pairs a produced text with the expected one: "%5d" pads 42 to "   42", "%-4s" pads
    // "ab" on the right to four characters, "%x" writes 255 as "ff", "%%" gives one percent sign,
    // and a null char pointer for "%s" gives "(null)".
    const Case cases[] = {
        {vrxFormattedMessage(kWrite, "a.log", 7, "disk full").GetText(),
         "A write to file (a.log handle: 7) failed. disk full"},
        {vrxFormattedMessage(vrxMessageText(1, "%5d|%-4s|%x|%%"), 42L, "ab", 255u).GetText(), "   42|ab  |ff|%"},
        {vrxFormattedMessage(vrxMessageText(1, "%lld %u %c"), -5, 4000000000ull, 'Q').GetText(), "-5 4000000000 Q"},
        {vrxFormattedMessage(vrxMessageText(1, "%.2f"), 1.5).GetText(), "1.50"},
        {vrxFormattedMessage(kOpen, nullText).GetText(), "Failed to open file: (null)"},
        {vrxFormattedMessage(vrxMessageText(1, "no placeholders")).GetText(), "no placeholders"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormattedMessage, MismatchedOrMissingArgumentsNeverReadTheWrongType) {
    // A number where a string is expected, and a conversion without an argument.
    EXPECT_EQ(vrxFormattedMessage(kOpen, 12).GetText(), "Failed to open file: (?)");
    // kWrite has three conversions but only one argument, so both the "%d" and the last "%s"
    // become "(?)".
    EXPECT_EQ(vrxFormattedMessage(kWrite, "a.log").GetText(), "A write to file (a.log handle: (?)) failed. (?)");
    EXPECT_EQ(vrxFormattedMessage(vrxMessageText(1, "%d"), "text").GetText(), "(?)");
    // "%n" is never carried out; it yields "(?)" like a conversion with no argument.
    EXPECT_EQ(vrxFormattedMessage(vrxMessageText(1, "%n")).GetText(), "(?)");
    // A "%" at the very end, with nothing after it, is copied as is.
    EXPECT_EQ(vrxFormattedMessage(vrxMessageText(1, "cut %")).GetText(), "cut %");
}

TEST(FormattedMessage, LongTextIsCutAt2047CharactersAndTerminated) {
    const std::string big(5000, 'x');
    // The 21-character prefix plus 5000 characters is 5021, cut to 2047; strlen agrees with
    // size(), so the terminator sits exactly at the cut.
    const vrxFormattedMessage m(kOpen, big.c_str());
    EXPECT_EQ(m.GetText().size(), 2047u);
    EXPECT_EQ(std::strlen(m.GetText().c_str()), 2047u);
    EXPECT_EQ(m.GetText().substr(0, 21), "Failed to open file: ");

    // 2026 characters plus the 21-character prefix fill exactly 2047, so the limit is reached
    // without anything being cut.
    const std::string exact(2047 - 21, 'y');
    EXPECT_EQ(vrxFormattedMessage(kOpen, exact.c_str()).GetText().size(), 2047u);
    const whException e("c", "m()", "f", 1, vrxFormattedMessage(kOpen, big.c_str()));
    EXPECT_EQ(e.GetMessage().size(), 2047u);
}

TEST(FormattedMessage, KeepsItsNumberedText) {
    const vrxFormattedMessage m(kOpen, "a");
    EXPECT_EQ(m.GetNumber(), 1015);
    EXPECT_STREQ(m.GetMessageText().GetText(), "Failed to open file: %s");
    const vrxFormattedMessage copy = m;
    EXPECT_EQ(copy.GetText(), m.GetText());
}

TEST(FormattedMessage, FormatIntoTruncatesCleanly) {
    char small[8];
    // "abcdef-12345" needs 12 characters but only 7 fit before the terminator; the return is the 7
    // actually written, not the length wanted.
    EXPECT_EQ(vrxFormattedMessage::FormatInto(small, sizeof small, "%s-%d", "abcdef", 12345), 7u);
    EXPECT_STREQ(small, "abcdef-");
    EXPECT_EQ(vrxFormattedMessage::FormatInto(small, sizeof small, "%d", 5), 1u);
    EXPECT_STREQ(small, "5");
    // With a size of zero nothing is written and 0 is returned.
    EXPECT_EQ(vrxFormattedMessage::FormatInto(small, 0, "%d", 5), 0u);
}

}  // namespace
