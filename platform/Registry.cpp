/*
 * Keeps a case-insensitive, hierarchical store of named values in one text file. Each public call
 * takes the process-wide store mutex and parses the whole file into a list of keys, each with its
 * entries. A writer also holds an advisory lock on a companion file, changes that list in memory
 * and serialises all of it back through a uniquely named work file, which is then renamed over the
 * store. FormatValue writes what ParseValue reads, and Quote escapes what ParseQuoted unescapes,
 * so a written store reads back the same. Key paths are normalised before every lookup and
 * compared with SameName.
 */
#include "Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "PlainFile.h"
#include "ThreadSafety.h"

#ifndef KRV_REGISTRY_PATH
// Used only when the build gives no path; SetStorePath replaces it at run time.
#define KRV_REGISTRY_PATH "/etc/kervale/registry"
#endif

namespace platform {

// Each factory sets only the field its type uses and leaves the others at their defaults, which
// matters because SameValue compares every field.
RegistryValue RegistryValue::MakeString(std::string s) {
    RegistryValue v;
    v.type = Type::String;
    v.text = std::move(s);
    return v;
}
RegistryValue RegistryValue::MakeExpandString(std::string s) {
    RegistryValue v;
    v.type = Type::ExpandString;
    v.text = std::move(s);
    return v;
}
RegistryValue RegistryValue::MakeNumber(std::uint32_t n) {
    RegistryValue v;
    v.type = Type::Number;
    v.number = n;
    return v;
}
RegistryValue RegistryValue::MakeMultiString(std::vector<std::string> l) {
    RegistryValue v;
    v.type = Type::MultiString;
    v.list = std::move(l);
    return v;
}

namespace {

// Guards the store path and serialises every read-modify-write of the store file within
// the process.
Mutex& StoreMutex() {
    static Mutex m;
    return m;
}
// The caller must hold StoreMutex(); the static is initialised from the build-time default on
// first use.
std::string& StorePathRef() KRV_REQUIRES(StoreMutex()) {
    static std::string path = KRV_REGISTRY_PATH;
    return path;
}

// ASCII-only folding that does not depend on the locale: bytes outside A-Z, multibyte UTF-8 among
// them, must match exactly.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "Kervale" and "KERVALE" match; strings of different length never do.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// "/" and "\" both separate key levels; doubled and trailing separators are dropped.
std::string NormaliseKey(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '/' || c == '\\') {
            // A separator is kept only between two non-empty parts: "/a//b\c/" becomes "a\b\c",
            // because leading separators meet an empty output, repeated ones meet a trailing '\',
            // and the loop below strips the last one.
            if (!out.empty() && out.back() != '\\') out.push_back('\\');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// Both arguments are expected normalised. For parent "A\B", key "a\b\c" passes (length 5 > 4,
// key[3] is '\', prefix matches without case), while "A\BC" fails because key[3] is 'C'.
bool IsBelow(const std::string& key, const std::string& parent) {
    if (key.size() <= parent.size() + 1) return false;
    return key[parent.size()] == '\\' && SameName(key.substr(0, parent.size()), parent);
}

struct Entry {
    std::string name;
    RegistryValue value;
};
// Store is a vector, so a push_back may move every Key; a Key* must be taken again after any
// append.
struct Key {
    std::string path;
    std::vector<Entry> values;
};
using Store = std::vector<Key>;

std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    // An all-whitespace or empty string trims to empty.
    if (b == std::string::npos) return std::string();
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Reads one quoted string starting at s[pos] == '"'; pos moves past the closing quote.
bool ParseQuoted(const std::string& s, std::size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"') return true;
        if (c == '\\' && pos < s.size()) {
            char e = s[pos++];
            switch (e) {
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                default: out.push_back(e); break;
            }
        } else {
            out.push_back(c);
        }
    }
    // No closing quote: false, with pos at the end of s.
    return false;
}

// Example: a"b\c is written as "a\"b\\c".
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c); break;
        }
    }
    out.push_back('"');
    return out;
}

// A prefix picks the type, and rfind(..., 0) == 0 tests for that prefix. A quoted form must be
// followed by nothing but whitespace. v.type is set even when parsing fails; callers discard v on
// false.
bool ParseValue(const std::string& text, RegistryValue& v) {
    std::size_t pos = 0;
    if (!text.empty() && text[0] == '"') {
        v.type = RegistryValue::Type::String;
        return ParseQuoted(text, pos, v.text) && Trim(text.substr(pos)).empty();
    }
    if (text.rfind("expand:", 0) == 0) {
        v.type = RegistryValue::Type::ExpandString;
        // 7 is the length of "expand:". The quote must follow at once, because ParseQuoted demands
        // '"' at pos, so expand: "x" is rejected.
        pos = 7;
        return ParseQuoted(text, pos, v.text) && Trim(text.substr(pos)).empty();
    }
    if (text.rfind("number:", 0) == 0) {
        v.type = RegistryValue::Type::Number;
        std::string digits = Trim(text.substr(7));
        // Digits only, which keeps out a sign that strtoull would accept: "-1" fails here.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
        errno = 0;
        unsigned long long n = std::strtoull(digits.c_str(), nullptr, 10);
        // "4294967295" is accepted; "4294967296" exceeds 32 bits and fails.
        if (errno != 0 || n > 0xFFFFFFFFull) return false;
        v.number = static_cast<std::uint32_t>(n);
        return true;
    }
    if (text.rfind("multi:", 0) == 0) {
        v.type = RegistryValue::Type::MultiString;
        v.list.clear();
        // 6 is the length of "multi:". Items are quoted strings separated by commas with optional
        // spaces or tabs. "multi:" alone gives an empty list, and a trailing comma just ends the
        // list.
        pos = 6;
        while (true) {
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
            if (pos >= text.size()) return true;
            std::string item;
            if (!ParseQuoted(text, pos, item)) return false;
            v.list.push_back(item);
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
            if (pos >= text.size()) return true;
            if (text[pos] != ',') return false;
            ++pos;
        }
    }
    return false;
}

std::string FormatValue(const RegistryValue& v) {
    switch (v.type) {
        case RegistryValue::Type::String: return Quote(v.text);
        case RegistryValue::Type::ExpandString: return "expand:" + Quote(v.text);
        // The decimal form reads back through the number: branch.
        case RegistryValue::Type::Number: return "number:" + std::to_string(v.number);
        case RegistryValue::Type::MultiString: {
            std::string out = "multi:";
            for (std::size_t i = 0; i < v.list.size(); ++i) {
                if (i) out.push_back(',');
                out += Quote(v.list[i]);
            }
            return out;
        }
    }
    // Reached only for a type value outside the enumeration.
    return std::string();
}

// Reads the whole store; a missing file is an empty store. Lines that cannot be read are
// skipped, so one damaged line does not hide the rest. False only when an existing file
// cannot be read.
bool ReadStore(const std::string& path, Store& store) {
    store.clear();
    // A missing file, or a path through a non-directory, is an empty store (true). Any other
    // failure, such as EACCES, is an error (false).
    if (::access(path.c_str(), F_OK) != 0) return errno == ENOENT || errno == ENOTDIR;
    // Only a regular file is read, and never by waiting on the name (a FIFO would hold every
    // caller, the collector's start among them).
    const int fd = OpenRegularFile(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    std::string text;
    char block[4096];
    bool failed = false;
    for (;;) {
        // EINTR retries the read; 0 ends the file; any other error fails the whole read rather
        // than parsing a partial text.
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        text.append(block, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failed) return false;
    std::istringstream in(text);
    std::string line;
    Key* current = nullptr;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        // Blank lines and lines starting with '#' or ';' are skipped.
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            std::size_t close = t.rfind(']');
            // A header without ']' clears the current key, so the value lines under it are dropped
            // rather than filed under the previous key.
            if (close == std::string::npos || close < 1) {
                current = nullptr;
                continue;
            }
            // The text runs to the last ']', so "[a]b]" names "a]b"; anything after that bracket
            // is ignored.
            std::string keyPath = NormaliseKey(t.substr(1, close - 1));
            current = nullptr;
            for (auto& k : store)
                if (SameName(k.path, keyPath)) current = &k;
            // A header seen again selects the existing key, so its sections merge. "[]" normalises
            // to empty and leaves no current key.
            if (!current && !keyPath.empty()) {
                store.push_back(Key{keyPath, {}});
                current = &store.back();
            }
            continue;
        }
        // Value lines before the first valid header belong to no key and are dropped.
        if (!current) continue;
        std::size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        Entry e;
        e.name = Trim(t.substr(0, eq));
        if (e.name.empty() || !ParseValue(Trim(t.substr(eq + 1)), e.value)) continue;
        // A later line with the same name wins, but keeps the first line's spelling and position.
        bool replaced = false;
        for (auto& old : current->values)
            if (SameName(old.name, e.name)) {
                old.value = e.value;
                replaced = true;
            }
        if (!replaced) current->values.push_back(std::move(e));
    }
    return true;
}

// Writes the store to a new file beside the old one and renames it over the old one, so a
// failed write never leaves a half-written store. The work file's name is unique, so that
// another writer's half-written file is never taken over or emptied.
bool WriteStore(const std::string& path, const Store& store) {
    std::ostringstream out;
    for (const auto& k : store) {
        // Each key is written as a header, one "name = value" line per entry, then a blank line.
        out << '[' << k.path << "]\n";
        for (const auto& e : k.values) out << e.name << " = " << FormatValue(e.value) << '\n';
        out << '\n';
    }
    const std::string text = out.str();
    std::string tmp = path + ".new.XXXXXX";
    // mkostemp replaces the XXXXXX in tmp with a unique suffix and creates the file exclusively.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    // mkostemp creates the file with mode 0600; this makes the replacement store readable like a
    // normal file.
    bool ok = ::fchmod(fd, 0644) == 0;
    while (ok && done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed to disk before the rename, so the name never points at contents that are
    // not yet stored.
    if (!ok || ::fsync(fd) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    // The work file lies in the same folder as the store, so the rename replaces it in one step;
    // on failure the old store stays and the work file is removed.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Serialises the read-modify-write of the store between processes (the store mutex does it
// within one): an advisory lock on a companion file, since the store itself is replaced by
// every write. Without the companion (a folder that cannot take it) the write goes on
// unlocked and will most likely fail on its own work file; so it does when something other
// than a regular file stands at the companion's name, which is never opened then.
class StoreLock {
public:
    // Any flock failure other than EINTR leaves the descriptor open but unlocked.
    explicit StoreLock(const std::string& store)
        : fd_(OpenRegularFile((store + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~StoreLock() {
        // Closing the descriptor releases the flock.
        if (fd_ >= 0) ::close(fd_);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    // Negative when the companion could not be opened.
    int fd_;
};

// Fields unused by the type are compared too; the factories and the parser leave them at their
// defaults.
bool SameValue(const RegistryValue& a, const RegistryValue& b) {
    return a.type == b.type && a.text == b.text && a.number == b.number && a.list == b.list;
}

// key must already be normalised; the first match is returned, and ReadStore keeps paths unique.
Key* FindKey(Store& store, const std::string& key) {
    for (auto& k : store)
        if (SameName(k.path, key)) return &k;
    return nullptr;
}

// Rejects names that ReadStore would read back differently. Surrounding spaces are trimmed away, a
// leading '[', '#' or ';' reads as a header or comment, '=' splits the line, and a line break ends
// it. For example, " a" and "a=b" both fail.
bool ValidName(const std::string& name) {
    if (Trim(name) != name || name.empty()) return false;
    if (name[0] == '[' || name[0] == '#' || name[0] == ';') return false;
    return name.find_first_of("=\r\n") == std::string::npos;
}

// Applied after normalisation. A bracket would break the "[path]" header, and a line break would
// split it.
bool ValidKey(const std::string& key) {
    return !key.empty() && key.find_first_of("[]\r\n") == std::string::npos;
}

}  // namespace

// Only the path changes; the next call reads the new file.
void Registry::SetStorePath(const std::string& path) {
    MutexLock lock(StoreMutex());
    StorePathRef() = path;
}

std::string Registry::GetStorePath() {
    MutexLock lock(StoreMutex());
    return StorePathRef();
}

// A store that cannot be read answers false, the same as an absent key.
bool Registry::KeyExists(const std::string& key) {
    MutexLock lock(StoreMutex());
    Store store;
    if (!ReadStore(StorePathRef(), store)) return false;
    return FindKey(store, NormaliseKey(key)) != nullptr;
}

bool Registry::ReadValue(const std::string& key, const std::string& name, RegistryValue& out) {
    MutexLock lock(StoreMutex());
    Store store;
    if (!ReadStore(StorePathRef(), store)) return false;
    Key* k = FindKey(store, NormaliseKey(key));
    if (!k) return false;
    for (const auto& e : k->values)
        if (SameName(e.name, name)) {
            out = e.value;
            return true;
        }
    return false;
}

// Number 10 gives "10"; a multi-string gives false and leaves out untouched.
bool Registry::ReadString(const std::string& key, const std::string& name, std::string& out) {
    RegistryValue v;
    if (!ReadValue(key, name, v)) return false;
    switch (v.type) {
        case RegistryValue::Type::String:
        case RegistryValue::Type::ExpandString: out = v.text; return true;
        case RegistryValue::Type::Number: out = std::to_string(v.number); return true;
        case RegistryValue::Type::MultiString: return false;
    }
    return false;
}

// Validation runs before any lock. Every writer takes the mutex first and then the file lock,
// always in that order. An existing key returns true without a write.
bool Registry::CreateKey(const std::string& key) {
    const std::string path = NormaliseKey(key);
    if (!ValidKey(path)) return false;
    MutexLock lock(StoreMutex());
    StoreLock storeLock(StorePathRef());
    Store store;
    if (!ReadStore(StorePathRef(), store)) return false;
    if (FindKey(store, path)) return true;
    store.push_back(Key{path, {}});
    return WriteStore(StorePathRef(), store);
}

bool Registry::WriteValue(const std::string& key, const std::string& name, const RegistryValue& value) {
    const std::string path = NormaliseKey(key);
    if (!ValidKey(path) || !ValidName(name)) return false;
    MutexLock lock(StoreMutex());
    StoreLock storeLock(StorePathRef());
    Store store;
    if (!ReadStore(StorePathRef(), store)) return false;
    Key* k = FindKey(store, path);
    if (!k) {
        // A missing key is created; k is taken from back() after the push_back, so it stays valid.
        store.push_back(Key{path, {}});
        k = &store.back();
    }
    bool replaced = false;
    for (auto& e : k->values)
        if (SameName(e.name, name)) {
            // An unchanged value leaves the store untouched (hosts write their settings back
            // at every start).
            if (SameValue(e.value, value)) return true;
            e.value = value;
            replaced = true;
        }
    // A new entry keeps the caller's spelling; a replaced entry keeps the spelling already stored.
    if (!replaced) k->values.push_back(Entry{name, value});
    return WriteStore(StorePathRef(), store);
}

// Both an absent key and an absent name return false without writing; only the first matching
// entry is erased.
bool Registry::DeleteValue(const std::string& key, const std::string& name) {
    MutexLock lock(StoreMutex());
    StoreLock storeLock(StorePathRef());
    Store store;
    if (!ReadStore(StorePathRef(), store)) return false;
    Key* k = FindKey(store, NormaliseKey(key));
    if (!k) return false;
    auto it = std::find_if(k->values.begin(), k->values.end(), [&](const Entry& e) { return SameName(e.name, name); });
    if (it == k->values.end()) return false;
    k->values.erase(it);
    return WriteStore(StorePathRef(), store);
}

// Deleting "A" removes "a" and "a\b" but not "ab". When nothing matches, it returns false and the
// file is not rewritten.
bool Registry::DeleteKey(const std::string& key) {
    const std::string path = NormaliseKey(key);
    MutexLock lock(StoreMutex());
    StoreLock storeLock(StorePathRef());
    Store store;
    if (!ReadStore(StorePathRef(), store)) return false;
    const std::size_t before = store.size();
    store.erase(std::remove_if(store.begin(), store.end(),
                               [&](const Key& k) { return SameName(k.path, path) || IsBelow(k.path, path); }),
                store.end());
    if (store.size() == before) return false;
    return WriteStore(StorePathRef(), store);
}

}  // namespace platform
