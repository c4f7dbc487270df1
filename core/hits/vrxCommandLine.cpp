/*
 * Sorts argv entries into three sets, options, key/value pairs and plain arguments, through either
 * the general Parse or the tool parse. The general Parse uses the process-wide prefix and
 * separator characters; the tool parse uses a fixed "-" and "=". Both begin with BeginParse, which
 * empties every set and cursor, and copy each entry through CopyEntry, which records cut entries.
 * Options and arguments are vectors walked by an index cursor, while pairs are a sorted map walked
 * by remembering the last key handed out. The Get...Text methods walk the stored argv again and
 * keep each entry whose parsed name is still in a set, so removals show in the rebuilt texts.
 */
#include "vrxCommandLine.h"

#include <algorithm>
#include <cstring>

namespace {

// Process-wide, unlocked: the tools are single-threaded (see the header).
std::string& OptionPrefix() {
    // A function-local static is built on its first call, so the default exists even when another
    // static object's constructor reads it first.
    static std::string prefix = "-";
    return prefix;
}

std::string& Separators() {
    // Each character of the set is a separator on its own, so "k=v" and "k:v" both split at the
    // first one found.
    static std::string separators = "=:";
    return separators;
}

bool IsOneOf(char c, const std::string& set) {
    // The terminator is rejected explicitly, so the prefix-skipping loops stop at the end of a C
    // string, and an empty entry (whose entry[0] is '\0') is never taken for an option.
    return c != '\0' && set.find(c) != std::string::npos;
}

// The first non-empty token of text split at any of the characters in set; pos is left
// just past the token (at the separator that ends it, or at the end).
std::string FirstToken(const std::string& text, const std::string& set, std::size_t& pos) {
    // Leading set characters are skipped: "--help" with set "-" gives start 2, end 6, the token
    // "help" and pos 6. A text made only of set characters gives an empty token with pos at the
    // end.
    std::size_t start = text.find_first_not_of(set);
    if (start == std::string::npos) {
        pos = text.size();
        return {};
    }
    std::size_t end = text.find_first_of(set, start);
    if (end == std::string::npos) end = text.size();
    pos = end;
    return text.substr(start, end - start);
}

void Join(std::string& text, const char* entry) {
    if (!text.empty()) text += ' ';
    text += entry;
}

}  // namespace

vrxCommandLine::vrxCommandLine() = default;

vrxCommandLine::vrxCommandLine(int argc, const char* const* argv) {
    // Runs this class's parse: a derived class is not built yet.
    vrxCommandLine::Parse(argc, argv);
}

vrxCommandLine::~vrxCommandLine() = default;

// The returned pointer points into the stored string, so it stays usable only until that set is
// changed by a Remove or a new parse.
const char* vrxCommandLine::Next(const std::vector<std::string>& set, std::size_t& cursor) {
    if (cursor >= set.size()) return nullptr;
    return set[cursor++].c_str();
}

const char* vrxCommandLine::Find(const std::vector<std::string>& set, const char* name) {
    if (name == nullptr) return nullptr;
    for (const std::string& entry : set) {
        // Comparison is exact and case-sensitive; with duplicates the first one is given.
        if (entry == name) return entry.c_str();
    }
    return nullptr;
}

bool vrxCommandLine::Remove(std::vector<std::string>& set, std::size_t& cursor, const char* name) {
    if (name == nullptr) return false;
    auto found = std::find(set.begin(), set.end(), name);
    if (found == set.end()) return false;
    // Keep the cursor on the entry it pointed at when an earlier one goes.
    const std::size_t index = static_cast<std::size_t>(found - set.begin());
    // Example: in {x, y, z} with cursor 1 (on y), removing x moves the cursor to 0, still on y.
    // Removing y (index 1, not below the cursor) leaves it at 1, which is now z, the entry that
    // followed.
    if (index < cursor && cursor <= set.size()) --cursor;
    set.erase(found);
    return true;
}

const char* vrxCommandLine::FirstOption() {
    optionCursor_ = 0;
    return Next(options_, optionCursor_);
}

const char* vrxCommandLine::NextOption() {
    return Next(options_, optionCursor_);
}

const char* vrxCommandLine::FindOption(const char* name) {
    return Find(options_, name);
}

bool vrxCommandLine::RemoveOption(const char* name) {
    return Remove(options_, optionCursor_, name);
}

const char* vrxCommandLine::GetOptionPrefix() {
    return OptionPrefix().c_str();
}

void vrxCommandLine::SetOptionPrefix(const char* text) {
    // A null text empties the prefix, after which the general parse takes no entry for an option.
    // Pointers from an earlier GetOptionPrefix may be invalid after this assignment.
    OptionPrefix() = text != nullptr ? text : "";
}

const char* vrxCommandLine::FirstArgument() {
    argumentCursor_ = 0;
    return Next(arguments_, argumentCursor_);
}

const char* vrxCommandLine::NextArgument() {
    return Next(arguments_, argumentCursor_);
}

const char* vrxCommandLine::FindArgument(const char* name) {
    return Find(arguments_, name);
}

bool vrxCommandLine::RemoveArgument(const char* name) {
    return Remove(arguments_, argumentCursor_, name);
}

vrxKeyValuePair* vrxCommandLine::CopyPairAt(std::map<std::string, std::string>::const_iterator at,
                                            vrxKeyValuePair& pair) {
    // The flag is set even in the end case, so a later Next goes through upper_bound instead of
    // restarting from the smallest key.
    pairStarted_ = true;
    if (at == pairs_.end()) {
        // Stay at the end: the cursor key sorts after every stored key.
        if (!pairs_.empty()) lastPairKey_ = pairs_.rbegin()->first;
        return nullptr;
    }
    lastPairKey_ = at->first;
    pair.first = at->first;
    pair.second = at->second;
    return &pair;
}

vrxKeyValuePair* vrxCommandLine::FirstKeyValue(vrxKeyValuePair& pair) {
    pairStarted_ = false;
    lastPairKey_.clear();
    return CopyPairAt(pairs_.begin(), pair);
}

vrxKeyValuePair* vrxCommandLine::NextKeyValue(vrxKeyValuePair& pair) {
    if (!pairStarted_) return FirstKeyValue(pair);
    // upper_bound finds the first key after the last one handed out, whether or not that key is
    // still stored. With keys a, b, c, after b is given and RemoveKey("b") is called, the next
    // call gives c.
    return CopyPairAt(pairs_.upper_bound(lastPairKey_), pair);
}

vrxKeyValuePair* vrxCommandLine::GetValue(vrxKeyValuePair& pair, const char* key) {
    if (key == nullptr) return nullptr;
    // Exact key lookup; on a miss the caller's pair is left untouched.
    auto found = pairs_.find(key);
    if (found == pairs_.end()) return nullptr;
    pair.first = found->first;
    pair.second = found->second;
    return &pair;
}

bool vrxCommandLine::RemoveKey(const char* key) {
    if (key == nullptr) return false;
    return pairs_.erase(key) > 0;
}

const char* vrxCommandLine::GetSeparators() {
    return Separators().c_str();
}

void vrxCommandLine::SetSeparators(const char* text) {
    // An empty set turns off pair parsing in Parse, so every non-option entry becomes a plain
    // argument.
    Separators() = text != nullptr ? text : "";
}

const char* vrxCommandLine::GetOptionsText(std::string& text) {
    text.clear();
    const std::string& prefix = OptionPrefix();
    for (int i = 1; i < argc_ && argv_ != nullptr; ++i) {
        const char* entry = argv_[i];
        // Only entries starting with a prefix character are candidates. The name looked up is the
        // entry with all its leading prefix characters skipped, so "--v" is kept while "v" is
        // still stored.
        if (entry == nullptr || !IsOneOf(entry[0], prefix)) continue;
        const char* rest = entry;
        while (IsOneOf(*rest, prefix)) ++rest;
        if (FindOption(rest) != nullptr) Join(text, entry);
    }
    return text.c_str();
}

const char* vrxCommandLine::GetKeyValueText(std::string& text) {
    text.clear();
    const std::string& prefix = OptionPrefix();
    const std::string& separators = Separators();
    vrxKeyValuePair pair;
    for (int i = 1; i < argc_ && argv_ != nullptr; ++i) {
        const char* entry = argv_[i];
        // Entries starting with a prefix character are options, not pairs. The key looked up is
        // the text before the first separator, so "size=10" looks up "size".
        if (entry == nullptr || IsOneOf(entry[0], prefix)) continue;
        const std::string whole(entry);
        const std::size_t sep = whole.find_first_of(separators);
        // With no separators no entry can hold a pair, so none is kept.
        if (separators.empty() || sep == std::string::npos) continue;
        if (GetValue(pair, whole.substr(0, sep).c_str()) != nullptr) Join(text, entry);
    }
    return text.c_str();
}

const char* vrxCommandLine::GetArgumentsText(std::string& text) {
    text.clear();
    for (int i = 1; i < argc_ && argv_ != nullptr; ++i) {
        const char* entry = argv_[i];
        // Arguments are stored whole, so the entry itself is looked up.
        if (entry != nullptr && FindArgument(entry) != nullptr) Join(text, entry);
    }
    return text.c_str();
}

const char* vrxCommandLine::GetCommandLineText(std::string& text) {
    text.clear();
    const std::string& prefix = OptionPrefix();
    const std::string& separators = Separators();
    vrxKeyValuePair pair;
    for (int i = 1; i < argc_ && argv_ != nullptr; ++i) {
        const char* entry = argv_[i];
        if (entry == nullptr) continue;
        // Leading prefix characters are stripped and the name is cut at the first separator; the
        // entry is kept if that name is in any set. "-v" looks up "v", "k=1" looks up "k", and a
        // plain "file" looks up "file".
        const char* rest = entry;
        while (IsOneOf(*rest, prefix)) ++rest;
        std::string name(rest);
        if (!separators.empty()) {
            const std::size_t sep = name.find_first_of(separators);
            if (sep != std::string::npos) name.resize(sep);
        }
        if (FindOption(name.c_str()) != nullptr || FindArgument(name.c_str()) != nullptr ||
            GetValue(pair, name.c_str()) != nullptr) {
            Join(text, entry);
        }
    }
    return text.c_str();
}

bool vrxCommandLine::BeginParse(int argc, const char* const* argv) {
    options_.clear();
    arguments_.clear();
    pairs_.clear();
    cutEntries_.clear();
    optionCursor_ = 0;
    argumentCursor_ = 0;
    pairStarted_ = false;
    lastPairKey_.clear();
    argc_ = argc;
    argv_ = argv;
    // argc and argv are stored before this check, so GetArgc and GetArgv report what was passed
    // even when the parse fails.
    if (argv == nullptr || argv[0] == nullptr) return false;
    programPath_.SetPath(argv[0]);
    return true;
}

void vrxCommandLine::CopyEntry(int index, const char* entry, std::size_t maxLength, std::string& text) {
    // strnlen reads at most maxLength + 1 characters, enough to tell a cut without scanning a long
    // entry to its end. With maxLength 79, a 100-character entry gives length 80, is recorded as
    // cut and is stored as its first 79 characters.
    const std::size_t length = ::strnlen(entry, maxLength + 1);
    if (length > maxLength) cutEntries_.push_back(index);
    text.assign(entry, std::min(length, maxLength));
}

bool vrxCommandLine::Parse(int argc, const char* const* argv) {
    if (!BeginParse(argc, argv)) return false;
    const std::string& prefix = OptionPrefix();
    const std::string& separators = Separators();
    std::string entry;
    // The loop relies on argv holding at least argc entries; null entries are skipped.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        CopyEntry(i, argv[i], kMaxEntryLength, entry);
        // entry[0] of an empty entry is '\0', which IsOneOf rejects. Holding no separator either,
        // an empty entry is stored as an empty argument.
        if (IsOneOf(entry[0], prefix)) {
            std::size_t pos = 0;
            // The name ends at the next prefix character, so "--a-b" gives "a".
            const std::string name = FirstToken(entry, prefix, pos);
            if (!name.empty()) AddOption(name);
        } else if (!separators.empty() && entry.find_first_of(separators) != std::string::npos) {
            std::size_t pos = 0;
            // Leading separators are skipped and the key ends at the next one, so "k=v=w" gives
            // key "k", pos 1 and value "v=w". "k=" is dropped below because its value is empty.
            const std::string key = FirstToken(entry, separators, pos);
            if (key.empty() || pos >= entry.size()) continue;
            // The value is everything after the separator that ends the key, to a line end.
            std::string value = entry.substr(pos + 1);
            const std::size_t lineEnd = value.find_first_of("\r\n");
            if (lineEnd != std::string::npos) value.resize(lineEnd);
            if (!value.empty()) SetKeyValue(key, value);
        } else {
            AddArgument(entry);
        }
    }
    return true;
}

const char* vrxCommandLine::GetProgramName() {
    return programPath_.GetFileName();
}

int vrxCommandLine::GetArgc() {
    return argc_;
}

const char* const* vrxCommandLine::GetArgv() {
    return argv_;
}

vrxToolCommandLine::vrxToolCommandLine(int argc, const char* const* argv) : vrxCommandLine() {
    // The qualified call runs this parse, and the base was built by its default constructor, so
    // the general parse never runs first.
    vrxToolCommandLine::Parse(argc, argv);
}

vrxToolCommandLine::~vrxToolCommandLine() = default;

bool vrxToolCommandLine::Parse(int argc, const char* const* argv) {
    if (!BeginParse(argc, argv)) return false;
    std::string entry;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        CopyEntry(i, argv[i], kMaxToolEntryLength, entry);
        if (!entry.empty() && entry[0] == '-') {
            // Options come before pairs: "-a=b" is the option "a=b".
            std::size_t pos = 0;
            const std::string name = FirstToken(entry, "-", pos);
            if (!name.empty()) AddOption(name);
        } else if (entry.find('=') == std::string::npos) {
            AddArgument(entry);
        } else {
            std::size_t pos = 0;
            const std::string key = FirstToken(entry, "=", pos);
            std::size_t valueEnd = 0;
            // Unlike the general parse, the value stops at the next '=': "k=v=w" gives "v", "k==v"
            // gives "v", and "k=" gives an empty value and is dropped.
            const std::string value = pos < entry.size() ? FirstToken(entry.substr(pos), "=", valueEnd) : std::string();
            // SetKeyValue replaces, so the last value of a repeated key wins.
            if (!key.empty() && !value.empty()) SetKeyValue(key, value);
        }
    }
    return true;
}
