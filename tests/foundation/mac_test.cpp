/*
 * Checks vrxMAC against fixed input and digest pairs, fed through each constructor and through
 * Update in pieces. It also checks the call order: once a digest exists, Update and Final throw a
 * whException with message number 1018 and leave the digest as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "vrxMAC.h"
#include "vrxStringBuffer.h"
#include "whException.h"

namespace {

// The same expected digest must come from a C string, a vrxStringBuffer and a std::string, so each
// constructor feeds the same bytes.
TEST(MAC, KnownDigests) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        vrxMAC fromText(c.input);
        EXPECT_STREQ(fromText.GetHexDigest(), c.digest) << c.input;
        vrxMAC fromBuffer{vrxStringBuffer(c.input)};
        EXPECT_STREQ(fromBuffer.GetHexDigest(), c.digest) << c.input;
        vrxMAC fromString{std::string(c.input)};
        EXPECT_STREQ(fromString.GetHexDigest(), c.digest) << c.input;
    }
    // A default-constructed object digests nothing and gives the same digest as the empty string.
    vrxMAC none;
    EXPECT_STREQ(none.GetHexDigest(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(MAC, ChunksGiveTheSameDigest) {
    vrxMAC whole;
    whole.Update("abc");
    vrxMAC chunks;
    chunks.Update("a");
    chunks.Update(std::string("b"));
    // The length limits the bytes taken: only the c of c-ignored is used, so the pieces add up to
    // abc.
    chunks.Update("c-ignored", 1);
    chunks.Update(nullptr, 0);
    EXPECT_STREQ(chunks.GetHexDigest(), whole.GetHexDigest());

    // Bytes, not text: an embedded NUL counts.
    const char bytes[] = {'a', '\0', 'b'};
    vrxMAC withNul;
    // sizeof gives 3 with the NUL included, so the digest must differ from that of ab.
    withNul.Update(bytes, sizeof bytes);
    EXPECT_STRNE(withNul.GetHexDigest(), vrxMAC("ab").GetHexDigest());
}

TEST(MAC, OneDigestPerObject) {
    vrxMAC mac("abc");
    const char* first = mac.GetHexDigest();
    const std::string copy = first;
    // Asked again, the object returns the digest at the same address: it keeps one digest rather
    // than computing a new one.
    EXPECT_EQ(mac.GetHexDigest(), first);
    EXPECT_EQ(copy, mac.GetHexDigest());

    // Runs call and expects a whException with the sequence error's number, text, class, method
    // and source file; a call that does not throw is reported as a failure.
    const auto expectSequenceError = [](const char* method, auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception from " << method;
        } catch (const whException& e) {
            EXPECT_EQ(e.GetMessageNumber(), 1018);
            EXPECT_EQ(e.GetMessage(), "Invalid sequence of operations.");
            EXPECT_EQ(e.GetClassName(), "vrxMAC");
            EXPECT_EQ(e.GetMethodName(), method);
            EXPECT_EQ(e.GetSourceFile(), "./src/vrxmac");
        }
    };
    expectSequenceError("Update()", [&] { mac.Update("x"); });
    expectSequenceError("Update()", [&] { mac.Update("x", 1); });
    expectSequenceError("Update()", [&] { mac.Update(vrxStringBuffer("x")); });
    expectSequenceError("Update()", [&] { mac.Update(std::string("x")); });
    expectSequenceError("Final()", [&] { mac.Final(); });
    EXPECT_EQ(copy, mac.GetHexDigest());  // the failed calls changed nothing

    vrxMAC finished("abc");
    // Final before the first GetHexDigest is allowed; only a second Final is out of order, and the
    // digest can still be read afterwards.
    finished.Final();
    expectSequenceError("Final()", [&] { finished.Final(); });
    EXPECT_STREQ(finished.GetHexDigest(), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
