#pragma once
// Shared by the targets that go through files: the names a fuzzed text may hold, found without
// the reader's own rules, so that a target can ask the reader about each of them.
#include <string>
#include <vector>

namespace krvfuzz {

inline std::string TrimBlanks(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

struct NameInText {
    std::string section;  // the last "[...]" before the line, "" before any
    std::string name;     // the text before the line's first "="
};

// Every "[section]" and every "name = ..." line of the text, at most `limit` of them.
inline std::vector<NameInText> NamesInText(const std::string& text, std::vector<std::string>& sections,
                                           std::size_t limit = 64) {
    std::vector<NameInText> names;
    std::string section;
    std::size_t at = 0;
    while (at < text.size() && names.size() < limit) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = TrimBlanks(text.substr(at, end - at));
        at = end + 1;
        if (line.empty()) continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            section = TrimBlanks(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            sections.push_back(section);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) names.push_back({section, TrimBlanks(line.substr(0, eq))});
    }
    return names;
}

}  // namespace krvfuzz
