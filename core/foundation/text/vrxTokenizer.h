#pragma once
// Splits a string into tokens at any character of a separator set.
#include <cstdint>
#include <string_view>

#include "vrxStringBuffer.h"
#include "vrxStringView.h"

class vrxTokenizer {
public:
    // The source is referenced, not copied, and must outlive the tokenizer. The set is held
    // in a 64-byte fixed string: a set of 64 or more characters becomes empty, and the whole
    // remaining source is then one token. trim removes blanks at both ends of each token.
    vrxTokenizer(const vrxStringBuffer& source, const vrxStringBuffer& separators, bool trim = true);
    vrxTokenizer(const vrxStringBuffer& source, const char* separators, bool trim = true);
    // A temporary source would be gone before the first token.
    vrxTokenizer(const vrxStringBuffer&& source, const vrxStringBuffer& separators, bool trim = true) = delete;
    vrxTokenizer(const vrxStringBuffer&& source, const char* separators, bool trim = true) = delete;
    vrxTokenizer(const vrxTokenizer&) = delete;
    vrxTokenizer& operator=(const vrxTokenizer&) = delete;
    virtual ~vrxTokenizer();

    // 1 with the next token in out (possibly empty, for two separators in a row);
    // 0 when the source is used up.
    int NextToken(vrxStringBuffer& out);

private:
    const vrxStringBuffer& m_source;
    vrxFixedString64 m_separators;
    std::uint32_t m_position;  // npos once the source is used up
    bool m_trim;
};

// Calls action(std::string_view) for each run of characters between separators; runs of
// separators count as one, so no token is empty. For the tools, which split whole lines.
template <typename Action>
void vrxForEachToken(std::string_view text, std::string_view separators, Action action) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = text.find_first_not_of(separators, pos);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        action(text.substr(start, end - start));
        pos = end;
    }
}
