/*
 * Holds an INI-style file in memory as named sections of key/value pairs, with names compared
 * without regard to ASCII case. Load opens the file with retries, and ReadStream classifies each
 * line and fills the table. Getters and setters then work on the table, and every change marks it
 * modified. Save gives a copy of the table to Merge, which rewrites the existing file line by line
 * into a work file and renames that over the original. All instances share one static lock, and
 * methods call each other while holding it.
 */
#include "qzConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "Clock.h"
#include "PlainFile.h"
#include "vrxCriticalSection.h"
#include "vrxTimeFuncs.h"

namespace {

constexpr const char* kTrimSet = " \t\n\r";
constexpr const char* kEditedMark = "# Edited by Calderwyn";
constexpr int kAttempts = 3;  // the merge's own opening
constexpr std::uint32_t kRetryWaitMs = 1000;

inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(kTrimSet);
    if (b == std::string::npos) return std::string();
    const std::size_t e = s.find_last_not_of(kTrimSet);
    return s.substr(b, e - b + 1);
}

// Compares up to n characters ignoring ASCII case. It returns true where both strings end
// together, and a shorter string fails at its terminator.
bool SameNoCase(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
        if (a[i] == '\0') return true;
    }
    return true;
}

// One classified line of a configuration file.
struct Line {
    enum Kind {
        Blank,
        Comment,
        Section,
        Key
    } kind = Blank;
    std::string trimmed;
    std::string name;   // section name or key
    std::string value;  // key value; empty when there is none
};

// The first character of the trimmed line decides the kind. "[ net ]" gives section net, "]x["
// gives x, and "[]" is a section with an empty name. Keys skip leading = signs and split at the
// next one: "=[a] = 1" is key [a] with value 1, and "a = b = c" is key a with value "b = c".
Line Classify(const char* raw) {
    Line line;
    line.trimmed = Trim(raw);
    const std::string& t = line.trimmed;
    if (t.empty()) return line;
    if (t[0] == '#' || t[0] == ';' || t[0] == '/') {
        line.kind = Line::Comment;
        return line;
    }
    if (t[0] == '[' || t[0] == ']') {
        line.kind = Line::Section;
        const std::size_t b = t.find_first_not_of("[]");
        if (b != std::string::npos) {
            const std::size_t e = t.find_first_of("[]", b);
            line.name = Trim(t.substr(b, e == std::string::npos ? std::string::npos : e - b));
        }
        return line;
    }
    line.kind = Line::Key;
    const std::size_t b = t.find_first_not_of('=');
    if (b == std::string::npos) return line;  // only "=" characters: empty key
    const std::size_t eq = t.find('=', b);
    line.name = Trim(t.substr(b, eq == std::string::npos ? std::string::npos : eq - b));
    if (eq != std::string::npos) line.value = Trim(t.substr(eq + 1));
    return line;
}

// Reads the next chunk of a line (at most qzConfig::kMaxLine characters, up to and
// including its line end). False at the end of the stream.
bool ReadChunk(std::FILE* stream, char* buffer, std::size_t size) {
    // fgets stops after size - 1 characters, so a line longer than kMaxLine comes back in several
    // chunks, and each chunk is classified as a line of its own.
    return std::fgets(buffer, static_cast<int>(size), stream) != nullptr;
}

void WriteKey(std::FILE* out, const std::string& key, const std::string& value) {
    // A key that starts like a section header or a comment would read back as one; the reader
    // skips a leading "=", which keeps such a key a key.
    const bool guarded = !key.empty() && std::strchr("[]#;/", key[0]) != nullptr;
    std::fprintf(out, "%s%s = %s\n", guarded ? "=" : "", key.c_str(), value.c_str());
}

// Creates the new file beside `name` under a unique name, which can never be the file itself
// (a file already named "*.new" included), with the mode of the file it will replace.
std::FILE* CreateWorkFile(const std::string& name, std::string& workName) {
    // mkostemp replaces the six X characters and creates the file exclusively, so it fails rather
    // than reuse an existing name.
    workName = name + ".new.XXXXXX";
    const int fd = ::mkostemp(workName.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    // mkostemp creates the file as 0600, so the permission bits of the file being replaced are
    // copied, or 0644 when that file does not exist yet.
    struct stat st {};
    ::fchmod(fd, ::stat(name.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    std::FILE* out = ::fdopen(fd, "w+");
    if (out == nullptr) {
        ::close(fd);
        ::unlink(workName.c_str());
    }
    return out;
}

}  // namespace

// One lock for every qzConfig in the process, created on first use; nested calls take it again on
// the same thread.
vrxCriticalSection& qzConfig::ClassLock() {
    static vrxCriticalSection lock(0);
    return lock;
}

// FNV-1a over the lower-cased bytes, so names that differ only in ASCII case hash alike, which
// qzConfigNameEqual needs in order to match them.
std::size_t qzConfigNameHash::operator()(const std::string& s) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(Lower(c));
        h *= 1099511628211ull;
    }
    return h;
}

bool qzConfigNameEqual::operator()(const std::string& a, const std::string& b) const noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

qzConfigSection::qzConfigSection() : items_(100) {}

// Starts with the empty default section selected, which already adds one to the item count,
// because SelectSection counts each section it creates.
qzConfig::qzConfig() : defaultSection_("defaults"), sections_(100) {
    SelectSection(defaultSection_.c_str(), true);
}

qzConfig::~qzConfig() {
    vrxLockGuard guard(ClassLock());
    CloseStream();
}

void qzConfig::CloseStream() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

// The caller owns the returned stream. A null name, or a mode outside kRead..kUpdate, returns null
// without changing the last open error.
std::FILE* qzConfig::OpenFile(const char* name, std::int32_t mode) {
    if (name == nullptr) return nullptr;
    vrxLockGuard guard(ClassLock());
    if (mode < kRead || mode > kUpdate) return nullptr;
    std::FILE* stream = nullptr;
    int error = 0;
    for (int attempt = 0; attempt < openAttempts_ && stream == nullptr; ++attempt) {
        if (attempt > 0) platform::SleepMs(kRetryWaitMs);
        if (mode == kRead) {
            stream = platform::OpenRegularStream(name, "r");
        } else if (mode == kWrite) {
            stream = platform::OpenRegularStream(name, "w");
        } else {
            // Update mode opens an existing file as it is and creates one only when r+ fails.
            stream = platform::OpenRegularStream(name, "r+");
            if (stream == nullptr) stream = platform::OpenRegularStream(name, "w+");
        }
        if (stream == nullptr) {
            error = errno;
            // A missing file will not appear by waiting, and a folder, a FIFO or a device at the
            // name will not become a configuration file.
            if (error == ENOENT || error == EISDIR || error == platform::kErrorNotRegularFile) break;
        }
    }
    // After a failure this holds the errno of the last try, which in update mode is the w+ one.
    lastOpenError_ = stream != nullptr ? 0 : error;
    if (stream != nullptr) {
        // The whole name is kept: a shortened name would be another file.
        fileName_ = name;
        mode_ = mode;
    }
    return stream;
}

// A failed open returns 0 and leaves the loaded content untouched. On success the table is
// replaced by the file's content, and the stream is closed again without saving, so no stream
// stays open after Load.
int qzConfig::Load(const char* name, std::int32_t mode) {
    vrxLockGuard guard(ClassLock());
    std::FILE* stream = OpenFile(name, mode);
    if (stream == nullptr) return 0;
    CloseStream();
    stream_ = stream;
    ReadStream(stream_);
    Close(false);
    fileName_ = name;
    return 1;
}

void qzConfig::ReadStream(std::FILE* stream) {
    // Clear also resets the default section's name to defaults and the modified flag, so keys
    // before the first header always land in defaults and a freshly read table counts as
    // unmodified.
    Clear();
    currentSection_ = defaultSection_;
    SelectSection(defaultSection_.c_str(), true);
    itemCount_ = 0;
    std::string filling = defaultSection_;
    char buffer[kMaxLine + 1];
    while (ReadChunk(stream, buffer, sizeof buffer)) {
        const Line line = Classify(buffer);
        switch (line.kind) {
            case Line::Blank:
            case Line::Comment: break;
            case Line::Section:
                // A header without a name selects nothing: its lines stay where they were.
                if (!line.name.empty()) {
                    filling = line.name;
                    SelectSection(filling.c_str(), true);
                }
                break;
            case Line::Key:
                if (line.name.empty()) break;
                // By default "key =" reads as a missing key, unless storeEmptyValues_ is set.
                if (line.value.empty() && !storeEmptyValues_) break;
                sections_[filling].Items().emplace(line.name, line.value);  // first value wins
                ++itemCount_;
                break;
        }
    }
    // Without this, the last header read would stay selected for Find and Store calls that name no
    // section.
    currentSection_ = defaultSection_;
}

int qzConfig::Close(bool save) {
    vrxLockGuard guard(ClassLock());
    CloseStream();
    if (save && modified_) Save(false);
    return 1;
}

// Removes every section, the default one included, and selects none; until SelectSection runs,
// Find and Store without a section use the section whose name is empty text.
void qzConfig::Clear() {
    vrxLockGuard guard(ClassLock());
    sections_.clear();
    itemCount_ = 0;
    modified_ = false;
    defaultSection_ = "defaults";
    currentSection_.clear();
}

void qzConfig::SetOpenAttempts(int attempts) {
    vrxLockGuard guard(ClassLock());
    openAttempts_ = attempts < 1 ? 1 : attempts;
}

int qzConfig::GetLastOpenError() const {
    vrxLockGuard guard(ClassLock());
    return lastOpenError_;
}

void qzConfig::SetMode(std::int32_t mode) {
    vrxLockGuard guard(ClassLock());
    mode_ = mode;
}
std::int32_t qzConfig::GetMode() const {
    vrxLockGuard guard(ClassLock());
    return mode_;
}
void qzConfig::SetFileName(const char* name) {
    vrxLockGuard guard(ClassLock());
    fileName_ = name != nullptr ? name : "";
}
const char* qzConfig::GetFileName() const {
    vrxLockGuard guard(ClassLock());
    return fileName_.c_str();
}
const char* qzConfig::GetCurrentSection() const {
    vrxLockGuard guard(ClassLock());
    return currentSection_.c_str();
}

// With create false, an unknown name returns 0 and the current section stays as it was.
int qzConfig::SelectSection(const char* name, bool create) {
    if (name == nullptr) return 0;
    vrxLockGuard guard(ClassLock());
    if (sections_.find(name) == sections_.end()) {
        if (!create) return 0;
        sections_.emplace(name, qzConfigSection());
        ++itemCount_;
    }
    currentSection_ = name;
    return 1;
}

const char* qzConfig::GetDefaultSection() const {
    vrxLockGuard guard(ClassLock());
    return defaultSection_.c_str();
}
void qzConfig::SetDefaultSection(const char* name) {
    vrxLockGuard guard(ClassLock());
    defaultSection_ = name != nullptr ? name : "";
}

void qzConfig::DeleteKey(const char* section, const char* key) {
    if (section == nullptr || key == nullptr) return;
    vrxLockGuard guard(ClassLock());
    auto it = sections_.find(section);
    if (it != sections_.end()) it->second.Items().erase(key);
    modified_ = true;
}

// Save then drops the section's header and keys from the file, though comments inside it remain.
void qzConfig::DeleteSection(const char* name) {
    if (name == nullptr) return;
    vrxLockGuard guard(ClassLock());
    sections_.erase(name);
    modified_ = true;
}

// A null or empty section means the current one; out is left untouched when nothing is found.
bool qzConfig::Find(const char* key, const char* section, std::string& out) const {
    if (key == nullptr) return false;
    vrxLockGuard guard(ClassLock());
    const std::string& name = (section == nullptr || *section == '\0') ? currentSection_ : std::string(section);
    auto s = sections_.find(name);
    if (s == sections_.end()) return false;
    auto k = s->second.Items().find(key);
    if (k == s->second.Items().end()) return false;
    out = k->second;
    return true;
}

// Unlike reading, storing overwrites an existing value and creates the section and key as needed.
int qzConfig::Store(const char* key, const char* value, const char* section) {
    if (key == nullptr) return 0;
    vrxLockGuard guard(ClassLock());
    const std::string name = (section == nullptr || *section == '\0') ? currentSection_ : std::string(section);
    sections_[name].Items()[key] = value != nullptr ? value : "";
    ++itemCount_;
    modified_ = true;
    return 1;
}

// Reads false or 0 as false and true or 1 as true, the words in any case; other text such as yes
// returns def.
bool qzConfig::GetBool(const char* key, bool def, const char* section) {
    std::string v;
    if (!Find(key, section, v)) return def;
    if (qzConfigNameEqual()(v, "false") || v == "0") return false;
    if (qzConfigNameEqual()(v, "true") || v == "1") return true;
    return def;
}

void qzConfig::SetBool(const char* key, bool value, const char* section) {
    Store(key, value ? "True" : "False", section);
}

void qzConfig::GetString(std::string& out, const char* key, const char* def, const char* section) {
    if (!Find(key, section, out)) out = def != nullptr ? def : "";
}

void qzConfig::GetString(std::string& out, const std::string& key, const std::string& def, const std::string& section) {
    GetString(out, key.c_str(), def.c_str(), section.c_str());
}

double qzConfig::GetDouble(const char* key, double def, const char* section) {
    std::string v;
    if (!Find(key, section, v)) return def;
    // A value that is present but not a number gives 0.0, not def, because strtod returns 0 when
    // it parses nothing.
    return std::strtod(v.c_str(), nullptr);
}

// The returned pointer refers to valueHolder_, which the next GetStringPtr call overwrites; a
// missing key returns def itself.
const char* qzConfig::GetStringPtr(const char* key, const char* def, const char* section) {
    vrxLockGuard guard(ClassLock());
    std::string v;
    if (!Find(key, section, v)) return def;
    valueHolder_ = std::move(v);
    return valueHolder_.c_str();
}

std::int32_t qzConfig::GetInt(const char* key, std::int32_t def, const char* section) {
    std::string v;
    if (!Find(key, section, v)) return def;
    // The leading decimal number, clamped to 32 bits instead of overflowing.
    errno = 0;
    // For example, 12abc gives 12, abc gives 0 and 99999999999 gives INT32_MAX.
    long long n = std::strtoll(v.c_str(), nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(n);
}

void qzConfig::SetString(const char* key, const std::string& value, const char* section) {
    Store(key, value.c_str(), section);
}

void qzConfig::SetString(const std::string& key, const std::string& value, const std::string& section) {
    Store(key.c_str(), value.c_str(), section.c_str());
}

void qzConfig::SetDouble(const char* key, double value, const char* section) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    Store(key, buffer, section);
}

void qzConfig::SetString(const char* key, const char* value, const char* section) {
    Store(key, value, section);
}

void qzConfig::SetInt(const char* key, std::int32_t value, const char* section) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    Store(key, buffer, section);
}

void qzConfig::SetModified(bool flag) {
    vrxLockGuard guard(ClassLock());
    modified_ = flag;
}
bool qzConfig::IsModified() const {
    vrxLockGuard guard(ClassLock());
    return modified_;
}
std::int32_t qzConfig::GetItemCount() const {
    vrxLockGuard guard(ClassLock());
    return itemCount_;
}

// An unmodified table returns 1 without touching the file. A modified one returns 0 in read mode,
// with no file name, or when the file exists but is not writable, and in those cases clearAfter is
// not applied.
int qzConfig::Save(bool clearAfter) {
    vrxLockGuard guard(ClassLock());
    if (modified_) {
        if (mode_ == kRead) return 0;
        if (fileName_.empty()) return 0;
        if (::access(fileName_.c_str(), F_OK) == 0 && ::access(fileName_.c_str(), W_OK) != 0) return 0;
        // The merge works on a copy, so that the content stays as it was.
        SectionTable copy = sections_;
        if (!Merge(copy)) return 0;
        modified_ = false;
    }
    if (clearAfter) Clear();
    return 1;
}

// Copies blank lines unchanged and comments trimmed, drops earlier edit stamps, and writes headers
// and keys only while memory still holds them, with memory's value. Keys missing from a section of
// the file are written just before the next header, new sections are appended at the end, and a
// fresh stamp closes the file.
bool qzConfig::Merge(SectionTable& table) {
    std::string newName;
    std::FILE* out = nullptr;
    for (int attempt = 0; attempt < kAttempts && out == nullptr; ++attempt) {
        if (attempt > 0) platform::SleepMs(kRetryWaitMs);
        out = CreateWorkFile(fileName_, newName);
    }
    if (out == nullptr) return false;

    // The existing file is only read here: it stays untouched until the new one replaces it.
    std::FILE* in = platform::OpenRegularStream(fileName_.c_str(), "r");

    std::string current;  // the section of memory that the file is in; empty when none
    bool haveCurrent = false;
    // Writes the keys of the current section that the file lacked and erases the section, so a
    // repeated header of the same name later in the file, together with its keys, is dropped.
    auto flush = [&]() {
        if (!haveCurrent) return;
        auto s = table.find(current);
        if (s != table.end()) {
            for (const auto& kv : s->second.Items()) WriteKey(out, kv.first, kv.second);
            table.erase(s);
        }
    };
    {
        // Lines before the first header belong to the default section, whose new keys go just
        // before the first header without a header of their own.
        auto s = table.find(defaultSection_);
        haveCurrent = s != table.end();
        current = defaultSection_;
    }
    std::string lastSection = defaultSection_;
    if (in != nullptr) {
        char buffer[kMaxLine + 1];
        while (ReadChunk(in, buffer, sizeof buffer)) {
            const Line line = Classify(buffer);
            switch (line.kind) {
                // The raw buffer still holds its line end, so the blank line is copied exactly.
                case Line::Blank: std::fputs(buffer, out); break;
                case Line::Comment:
                    // An earlier stamp is recognised by its start, in any case, and left out, so
                    // the file keeps a single stamp.
                    if (SameNoCase(line.trimmed.c_str(), kEditedMark, std::strlen(kEditedMark)) &&
                        line.trimmed.size() >= std::strlen(kEditedMark))
                        break;
                    std::fprintf(out, "%s\n", line.trimmed.c_str());
                    break;
                case Line::Section: {
                    flush();
                    auto s = table.find(line.name);
                    haveCurrent = s != table.end();
                    current = line.name;
                    lastSection = line.name;
                    // A section deleted from memory, or one with no keys left, loses its header,
                    // and its keys are skipped too.
                    if (haveCurrent && !s->second.Items().empty()) std::fprintf(out, "[%s]\n", line.name.c_str());
                    break;
                }
                case Line::Key: {
                    if (!haveCurrent || line.name.empty()) break;
                    auto s = table.find(current);
                    if (s == table.end()) break;
                    // A key that memory no longer has, or that an earlier line of this section
                    // already wrote, is dropped.
                    auto k = s->second.Items().find(line.name);
                    if (k == s->second.Items().end()) break;
                    WriteKey(out, line.name, k->second);
                    s->second.Items().erase(k);
                    if (s->second.Items().empty()) table.erase(s);
                    break;
                }
            }
        }
        std::fclose(in);
    }
    flush();
    for (const auto& s : table) {
        if (s.second.Items().empty()) continue;
        if (!qzConfigNameEqual()(s.first, lastSection)) std::fprintf(out, "[%s]\n", s.first.c_str());
        for (const auto& kv : s.second.Items()) WriteKey(out, kv.first, kv.second);
    }
    char stamp[128] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr)
        vrxTimeFuncs::FormatTime(stamp, sizeof stamp, "%B %d, %Y - %H:%M:%S", local);
    std::fprintf(out, "%s: %s\n", kEditedMark, stamp);

    // The data must reach the disk before the rename, so fflush, the error flag and fsync are all
    // checked; any failure removes the work file and leaves the original as it was.
    const bool written = std::fflush(out) == 0 && !std::ferror(out) && ::fsync(fileno(out)) == 0;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        ::unlink(newName.c_str());
        return false;
    }
    // rename replaces the old file in one step: there is never a moment without a file.
    if (std::rename(newName.c_str(), fileName_.c_str()) != 0) {
        // A failed rename is reported on stderr and the work file is removed, so the original
        // stays in place and a retry starts clean.
        const int err = errno;
        std::fprintf(stderr, "qzConfig: rename(%s, %s) failed: %s (%d).\n", newName.c_str(), fileName_.c_str(),
                     std::strerror(err), err);
        if (::unlink(newName.c_str()) != 0) {
            const int e2 = errno;
            std::fprintf(stderr, "qzConfig: unlink(%s) failed: %s (%d).\n", newName.c_str(), std::strerror(e2), e2);
        }
        return false;
    }
    return true;
}
