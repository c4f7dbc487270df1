// The bytes that break a log line, found and replaced sixteen and eight at a time: every byte
// value, in every place of a block, of a word and of the tail, alone and beside others of its
// kind, is told as the byte-by-byte rule tells it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrxLineBytes.h"

namespace {

// The rule, one byte at a time.
std::string Plussed(std::string text) {
    for (char& c : text) {
        if (vrxLineBytes::BreaksTheLine(c)) c = '+';
    }
    return text;
}

bool Breaks(const std::string& text) {
    return Plussed(text) != text;
}

}  // namespace

TEST(LineBytes, EveryByteInEveryPlaceIsToldAsTheRuleTellsIt) {
    // Neighbours that a carry or a borrow from the tested byte would touch: the first byte
    // above a blank, DEL's neighbours, and high bytes.
    const char neighbours[] = {'a', '!', '~', '\x80', '\xFF', ' ', '\x7F'};
    for (int value = 0; value < 256; ++value) {
        for (const char neighbour : neighbours) {
            for (const std::size_t length : {std::size_t{8}, std::size_t{19}, std::size_t{27}}) {
                for (std::size_t at = 0; at < length; ++at) {
                    std::string text(length, neighbour);
                    text[at] = static_cast<char>(value);
                    std::string replaced = text;
                    vrxLineBytes::ReplaceWithPlus(replaced.data(), replaced.size());
                    ASSERT_EQ(replaced, Plussed(text))
                        << "byte " << value << " at " << at << " among " << int(neighbour);
                    ASSERT_EQ(vrxLineBytes::HasByteBreakingTheLine(text.data(), text.size()), Breaks(text))
                        << "byte " << value << " at " << at << " among " << int(neighbour);
                }
            }
        }
    }
}

TEST(LineBytes, AUserAgentsBlanksBecomePlusAndNothingElseChanges) {
    const std::string agent = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0)\tGecko/20100101  Firefox/128.0\x7F";
    std::string replaced = agent;
    vrxLineBytes::ReplaceWithPlus(replaced.data(), replaced.size());
    EXPECT_EQ(replaced, "Mozilla/5.0+(X11;+Linux+x86_64;+rv:128.0)+Gecko/20100101++Firefox/128.0+");
}

TEST(LineBytes, EveryLengthAroundTheBlocksIsToldToItsLastByte) {
    // A tail shorter than a block or a word is looked at again through the block or the word
    // that ends at the text's last byte, and four blocks are looked at in a turn: each length
    // up to past two blocks and those around four and eight, each place in it.
    const char values[] = {' ', '\0', '\x1F', '\x7F', '\x80', '!'};
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 40; ++length) lengths.push_back(length);
    for (const std::size_t length : {63, 64, 65, 80, 127, 128, 129, 143}) lengths.push_back(length);
    for (const std::size_t length : lengths) {
        for (const char value : values) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = value;
                std::string replaced = text;
                vrxLineBytes::ReplaceWithPlus(replaced.data(), replaced.size());
                ASSERT_EQ(replaced, Plussed(text)) << "byte " << int(value) << " at " << at << " of " << length;
                ASSERT_EQ(vrxLineBytes::HasByteBreakingTheLine(text.data(), text.size()), Breaks(text))
                    << "byte " << int(value) << " at " << at << " of " << length;
            }
        }
    }
}
