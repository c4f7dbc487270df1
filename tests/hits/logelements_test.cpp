// The log elements: reading their definitions from the configuration (the errors, the dropped
// definitions, KRV_URI always required), reading values with decoding done once, writing
// values with blanks escaped, and the required-element check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeRequestData.h"
#include "Thrown.h"
#include "hits_test_support.h"
#include "vrxLogElementMap.h"
#include "vrxParseMap.h"

namespace {

// One "logelementmap<n>" section.
std::string Element(int n, const std::string& element, const std::string& parameter, bool required = false) {
    // The required key is always written, so a definition never depends on the default.
    return "[logelementmap" + std::to_string(n) + "]\nlogelement = " + element + "\nparameter = " + parameter +
           "\nrequired = " + (required ? "true" : "false") + "\n";
}

std::string Count(int n) {
    return "[logserver]\nlogelementcount = " + std::to_string(n) + "\n";
}

// Each Configure resets the element map, so the next GetParamNames builds it from the new file.
class LogElements : public krvtest::HitsTest {
protected:
    // The site's elements, with uri and ref required.
    void UseSiteElements() { Configure(krvtest::kElementSections); }

    // A parse map keyed by the configured parameter names.
    vrxParseMap MapOfElements() { return vrxParseMap(vrxLogElementMap::GetParamNames()); }
};

// A count outside 0 to 49 fails with 1028. A valid or absent count without a KRV_URI definition
// among those read fails with 1027.
TEST_F(LogElements, ABadCountFailsAndNoUriFailsLater) {
    struct Case {
        std::string config;
        int number;
        const char* message;
    } cases[] = {
        {Count(50) + Element(0, "KRV_URI", "uri"), 1028,
         "In the configuration file, the logelementcount must be (>= 0) and (< 50)."},
        {Count(-1) + Element(0, "KRV_URI", "uri"), 1028,
         "In the configuration file, the logelementcount must be (>= 0) and (< 50)."},
        {Count(0), 1027, "Failed to retrieve a required paramater: KRV_URI"},
        {"", 1027, "Failed to retrieve a required paramater: KRV_URI"},
        {Count(1) + Element(0, "KRV_QUERY", "q"), 1027, "Failed to retrieve a required paramater: KRV_URI"},
        // The definition beyond the count is not read.
        {Count(1) + Element(0, "KRV_QUERY", "q") + Element(1, "KRV_URI", "uri"), 1027,
         "Failed to retrieve a required paramater: KRV_URI"},
    };
    for (const Case& c : cases) {
        Configure(c.config);
        for (int attempt = 0; attempt < 2; ++attempt) {  // a failed build is tried again
            // Thrown runs the call and returns the whException it throws.
            const whException e = krvtest::Thrown([] { vrxLogElementMap::GetParamNames(); });
            EXPECT_EQ(e.GetMessageNumber(), c.number) << c.config;
            EXPECT_EQ(e.GetMessage(), c.message) << c.config;
        }
    }
}

TEST_F(LogElements, BadDefinitionsAreDroppedWithAWarning) {
    // With a count of 7, definitions 0 to 6 are read. The blank element and the blank parameter
    // are dropped with a report, and so are the lowercase and unknown names, since names must
    // match exactly. KRV_CLIENTIP is dropped silently, and definition 7 is never read. Only "uri"
    // and "st" remain.
    Configure(Count(7) + Element(0, "KRV_URI", "uri") + Element(1, "", "x") + Element(2, "KRV_QUERY", "") +
              Element(3, "krv_query", "q") + Element(4, "KRV_CLIENTIP", "ip") + Element(5, "KRV_STATUS", "st") +
              Element(6, "KRV_BOGUS", "b") + Element(7, "KRV_METHOD", "m"));
    EXPECT_EQ(vrxLogElementMap::GetParamNames(), (std::vector<std::string>{"uri", "st"}));
    EXPECT_EQ(vrxLogElementMap::GetParamName(KRV_QUERY), nullptr);
    EXPECT_EQ(vrxLogElementMap::GetParamName(KRV_CLIENTIP), nullptr);  // only while replaying
    EXPECT_EQ(vrxLogElementMap::GetParamName(KRV_METHOD), nullptr);    // beyond the count
    EXPECT_STREQ(vrxLogElementMap::GetParamName(KRV_STATUS), "st");
    // Only the reports written since this Configure.
    const std::string audit = NewAudit();
    EXPECT_NE(audit.find("(logelement value blank or missing) Discarding logelement (2)"), std::string::npos);
    EXPECT_NE(audit.find("(parameter value blank or missing) Discarding logelement (KRV_QUERY)"), std::string::npos);
    EXPECT_NE(audit.find("The following logelement is not supported. krv_query"), std::string::npos);
    EXPECT_NE(audit.find("The following logelement is not supported. KRV_BOGUS"), std::string::npos);
    EXPECT_EQ(audit.find("KRV_CLIENTIP"), std::string::npos);
    EXPECT_EQ(audit.find("KRV_METHOD"), std::string::npos);

    // While a replay is in progress, KRV_CLIENTIP is accepted.
    Configure("[logserver]\nreplayinprogress = true\nlogelementcount = 2\n" + Element(0, "KRV_URI", "uri", true) +
              Element(1, "KRV_CLIENTIP", "ip"));
    EXPECT_STREQ(vrxLogElementMap::GetParamName(KRV_CLIENTIP), "ip");
}

TEST_F(LogElements, UriIsAlwaysRequiredAndTheFirstMissingParameterIsReported) {
    // The required names keep definition order. KRV_URI is added despite required = false, and the
    // override is reported.
    Configure(Count(3) + Element(0, "KRV_REFERRER", "ref", true) + Element(1, "KRV_URI", "uri", false) +
              Element(2, "KRV_QUERY", "q", true));
    EXPECT_EQ(vrxLogElementMap::GetRequiredParamNames(), (std::vector<std::string>{"ref", "uri", "q"}));
    EXPECT_NE(NewAudit().find("KRV_URI is a required parameter.  Overriding the value in the configuration file"),
              std::string::npos);

    // Only "ref" is set, so the check fails. Only the first missing parameter, "uri", is reported,
    // with the client IP, the URI and an empty cookie line, and "q" is not mentioned.
    vrxParseMap map = MapOfElements();
    krvtest::FakeRequestData record;
    record.clientIP = "10.0.0.1";
    record.uri = "/krv.gif?ref=r";
    ASSERT_TRUE(map.Set("ref", "r", false, false));
    EXPECT_FALSE(vrxLogElementMap::CheckRequired(record, map));
    const std::string audit = NewAudit();
    EXPECT_NE(audit.find("The following hit was discarded due to the absence of following hit parameter: uri\n"
                         "Client IP: 10.0.0.1\nURI: /krv.gif?ref=r\nCookie: \n"),
              std::string::npos);
    EXPECT_EQ(audit.find("parameter: q"), std::string::npos);

    ASSERT_TRUE(map.Set("uri", "", false, false));  // set, even empty, is present
    ASSERT_TRUE(map.Set("q", "x", false, false));
    // Once all three are set, the check passes and nothing is written to the audit.
    EXPECT_TRUE(vrxLogElementMap::CheckRequired(record, map));
    EXPECT_EQ(NewAudit(), "");
}

TEST_F(LogElements, ALaterDefinitionOfAnElementReplacesItsParameter) {
    // The later definition wins for GetParamName, yet GetParamNames lists both parameters.
    Configure(Count(3) + Element(0, "KRV_URI", "uri") + Element(1, "KRV_QUERY", "q1") + Element(2, "KRV_QUERY", "q2"));
    EXPECT_STREQ(vrxLogElementMap::GetParamName(KRV_QUERY), "q2");
    EXPECT_EQ(vrxLogElementMap::GetParamNames(), (std::vector<std::string>{"uri", "q1", "q2"}));
}

// "%2532" reads as "%32" on both reads, so a decoded value is not decoded again. "+" stays a plus.
// A value that is empty or all blanks, whether raw or escaped as "%20", fails unless blanks are
// allowed. The text is still handed out when the result is false.
TEST_F(LogElements, ReadingDecodesAValueOnceAndTestsForBlanks) {
    UseSiteElements();
    struct Case {
        const char* stored;
        bool decode;
        bool allowBlank;
        bool result;
        const char* read;
    } cases[] = {
        {"%2532", true, false, true, "%32"},  // decoded once, however often it is read
        {"%2532", false, false, true, "%2532"}, {"a+b%20c", true, false, true, "a+b c"},
        {"", false, false, false, ""},          {"", false, true, true, ""},
        {"%20", false, false, false, "%20"},    {"%09%20 ", false, false, false, "%09%20 "},
        {"%20", true, false, false, " "},       {"%20", true, true, true, " "},
        {" \tx", false, false, true, " \tx"},
    };
    for (const Case& c : cases) {
        vrxParseMap map = MapOfElements();
        ASSERT_TRUE(map.Set("query", c.stored, false, false));
        for (int read = 0; read < 2; ++read) {
            const char* out = nullptr;
            EXPECT_EQ(vrxLogElementMap::GetValue(map, KRV_QUERY, out, c.decode, c.allowBlank), c.result) << c.stored;
            ASSERT_NE(out, nullptr) << c.stored;
            EXPECT_STREQ(out, c.read) << c.stored;
        }
    }
    // An unset parameter and an element without a configured parameter both give false.
    vrxParseMap map = MapOfElements();
    const char* out = nullptr;
    EXPECT_FALSE(vrxLogElementMap::GetValue(map, KRV_QUERY, out, true, true));   // not set
    EXPECT_FALSE(vrxLogElementMap::GetValue(map, KRV_STATUS, out, true, true));  // not configured
}

// Each CR, LF or tab becomes "%20", but a CR directly before a LF is taken together with it, as
// one. An existing "%20" is kept as it is. The stored text is cut at 4095 characters, and an
// escape that would not fit whole is left out: 4094 x's and a blank give 4094 x's.
TEST_F(LogElements, WritingEscapesBlanksAndTheEscapedTextIsNeverDecodedAgain) {
    UseSiteElements();
    const std::string spaces(2000, ' ');
    std::string escapedSpaces;
    for (int i = 0; i < 1365; ++i) escapedSpaces += "%20";
    struct Case {
        std::string text;
        std::string stored;
    } cases[] = {
        {"a b", "a%20b"},
        {"a\tb", "a%20b"},
        {"a\r\nb", "a%20b"},
        {"a\nb", "a%20b"},
        {"a\rb", "a%20b"},
        {"a\r\n\nb", "a%20%20b"},
        {"100%20 sure", "100%20%20sure"},
        {spaces, escapedSpaces},  // 4095 characters, and no escape cut in half
        {std::string(4094, 'x') + " y", std::string(4094, 'x')},
        {std::string(5000, 'x'), std::string(4095, 'x')},
    };
    for (const Case& c : cases) {
        vrxParseMap map = MapOfElements();
        const char* value = c.text.c_str();
        // SetValue points value at the stored text.
        vrxLogElementMap::SetValue(map, KRV_URI, &value, true);
        EXPECT_EQ(std::string(value), c.stored) << c.text.substr(0, 20);
        // A later reader that decodes must still see the escaped text: a blank would split
        // the log line's field.
        const char* read = nullptr;
        // Reading with decoding returns the very stored pointer, unchanged.
        ASSERT_TRUE(vrxLogElementMap::GetValue(map, KRV_URI, read, true, true));
        EXPECT_EQ(std::string(read), c.stored) << c.text.substr(0, 20);
        EXPECT_EQ(read, value);
    }

    vrxParseMap map = MapOfElements();
    const char* raw = "a%20b";
    // Stored without escaping, so a decoding reader turns "%20" into a blank.
    vrxLogElementMap::SetValue(map, KRV_URI, &raw, false);
    const char* read = nullptr;
    ASSERT_TRUE(vrxLogElementMap::GetValue(map, KRV_URI, read, true, false));
    EXPECT_STREQ(read, "a b");

    const char* untouched = "x y";
    vrxLogElementMap::SetValue(map, KRV_STATUS, &untouched, true);  // not configured: nothing
    EXPECT_STREQ(untouched, "x y");

    // A null pointer-to-pointer and a pointer to null both throw 1010. The second item sets raw to
    // null and passes its address.
    for (const char** bad : {static_cast<const char**>(nullptr), &(raw = nullptr)}) {
        const whException e = krvtest::Thrown([&] { vrxLogElementMap::SetValue(map, KRV_URI, bad, true); });
        EXPECT_EQ(e.GetMessageNumber(), 1010);
        EXPECT_EQ(e.GetMessage(), "Invalid usage: Invalid character buffer parameter.");
    }
}

}  // namespace
