#pragma once
// The command line of the console tools: argv sorted into options ("-name"), key/value
// pairs ("key=value") and plain arguments, with lookup, iteration and removal on each set,
// and texts rebuilt from the entries that remain.
//
// Single-threaded: an instance lives for one run of a tool's main. The option prefix and
// separator characters are process-wide and unlocked; set them before any thread starts.
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vrxFilePath.h"

// A key and its value, handed out into a pair that the caller supplies.
using vrxKeyValuePair = std::pair<std::string, std::string>;

class vrxCommandLine {
public:
    // Entries longer than this are cut by the general parse.
    static constexpr std::size_t kMaxEntryLength = 4095;

    // Empty sets, argc 0, no argv.
    vrxCommandLine();
    // Empty sets, then the general parse (below).
    vrxCommandLine(int argc, const char* const* argv);
    vrxCommandLine(const vrxCommandLine&) = delete;
    vrxCommandLine& operator=(const vrxCommandLine&) = delete;
    virtual ~vrxCommandLine();

    // Options, in argv order, duplicates kept. First restarts the cursor; both give the
    // option at the cursor and move past it, null at the end. A Next before any First
    // starts at the first entry.
    virtual const char* FirstOption();
    virtual const char* NextOption();
    // The stored option equal to name (exact), or null.
    virtual const char* FindOption(const char* name);
    // Removes the first option equal to name; true when one was removed.
    virtual bool RemoveOption(const char* name);
    virtual const char* GetOptionPrefix();
    virtual void SetOptionPrefix(const char* text);

    // Plain arguments: as the options.
    virtual const char* FirstArgument();
    virtual const char* NextArgument();
    virtual const char* FindArgument(const char* name);
    virtual bool RemoveArgument(const char* name);

    // Pairs in key order (byte-wise, case-sensitive). First/Next copy the pair at the
    // cursor into the caller's pair and give it, null at the end (the caller's pair then
    // untouched). A Next before any First starts at the smallest key.
    virtual vrxKeyValuePair* FirstKeyValue(vrxKeyValuePair& pair);
    virtual vrxKeyValuePair* NextKeyValue(vrxKeyValuePair& pair);
    // Copies key and value into the caller's pair when the key is present; null otherwise.
    virtual vrxKeyValuePair* GetValue(vrxKeyValuePair& pair, const char* key);
    virtual bool RemoveKey(const char* key);
    virtual const char* GetSeparators();
    virtual void SetSeparators(const char* text);

    // Texts rebuilt from argv (entries as typed, single spaces between), keeping only the
    // entries still present in the sets. Stored in the caller's text, which is given.
    virtual const char* GetCommandLineText(std::string& text);
    virtual const char* GetOptionsText(std::string& text);
    virtual const char* GetKeyValueText(std::string& text);
    virtual const char* GetArgumentsText(std::string& text);

    // General parse, using the process-wide prefix and separators. False when argv or
    // argv[0] is null.
    virtual bool Parse(int argc, const char* const* argv);
    // Name and extension of argv[0].
    virtual const char* GetProgramName();
    virtual int GetArgc();
    virtual const char* const* GetArgv();

    // The argv indexes of entries that the parse cut, in argv order. A cut entry is stored
    // as its cut text, which may mean something else than what was typed, so a tool can
    // refuse to act on it.
    const std::vector<int>& GetCutEntries() const { return cutEntries_; }
    bool HasCutEntries() const { return !cutEntries_.empty(); }

protected:
    // For the parses: empty the sets and cursors, store argc and argv and the program path.
    // False when argv or argv[0] is null.
    bool BeginParse(int argc, const char* const* argv);
    // Copies at most maxLength characters of entry into text; records the cut by index.
    void CopyEntry(int index, const char* entry, std::size_t maxLength, std::string& text);
    void AddOption(const std::string& name) { options_.push_back(name); }
    void AddArgument(const std::string& text) { arguments_.push_back(text); }
    // Sets (or replaces) the value of key.
    void SetKeyValue(const std::string& key, const std::string& value) { pairs_[key] = value; }

private:
    static const char* Find(const std::vector<std::string>& set, const char* name);
    static bool Remove(std::vector<std::string>& set, std::size_t& cursor, const char* name);
    static const char* Next(const std::vector<std::string>& set, std::size_t& cursor);
    vrxKeyValuePair* CopyPairAt(std::map<std::string, std::string>::const_iterator at, vrxKeyValuePair& pair);

    std::vector<std::string> options_;
    std::vector<std::string> arguments_;
    std::map<std::string, std::string> pairs_;
    vrxFilePath programPath_;
    int argc_ = 0;
    const char* const* argv_ = nullptr;
    std::vector<int> cutEntries_;

    std::size_t optionCursor_ = 0;
    std::size_t argumentCursor_ = 0;
    // The pair cursor is the last key handed out, so that removals cannot leave it dangling.
    bool pairStarted_ = false;
    std::string lastPairKey_;
};

// The fixed parse of both console tools: entries cut to 79 characters; "-" options
// ("--help" and "-help" give "help"); "key=value" pairs (the last value of a key wins; a key
// without a value is dropped); everything else a plain argument. The process-wide prefix
// and separators play no part.
class vrxToolCommandLine : public vrxCommandLine {
public:
    static constexpr std::size_t kMaxToolEntryLength = 79;

    vrxToolCommandLine(int argc, const char* const* argv);
    ~vrxToolCommandLine() override;

    bool Parse(int argc, const char* const* argv) override;
};
