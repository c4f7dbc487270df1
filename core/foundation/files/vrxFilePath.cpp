/*
 * vrxFilePath keeps a full text, with backslashes turned to slashes, together with its parts:
 * scheme, host, directory, a full directory that carries the host, name and extension. SetPath
 * stores the text and Parse splits it; each part setter instead rebuilds the text through Compose,
 * which parses it again. GetUrl, GetPath and GetFileName rebuild a text from the parts and return
 * a pointer into full_, valid until full_ next changes. Parse asks the file system whether a
 * wildcard-free path is a directory. vrxPathParts splits by a style number and does not rebuild.
 */
#include "vrxFilePath.h"

#include <unistd.h>

#include <cstring>

#include "vrxFileSystem.h"

namespace {

// Lowers ASCII letters only; other bytes compare as they are.
inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsNoCase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

bool EqualsNoCase(const std::string& text, const char* other) {
    return text.size() == std::strlen(other) && StartsNoCase(text, other);
}

std::string Slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

inline bool IsSep(char c) {
    return c == '/' || c == '\\';
}

// Lets every part setter and Build treat null as empty.
const char* Safe(const char* text) {
    return text != nullptr ? text : "";
}

// The text of a composition: scheme "://", or "//" before a host, the directory with one
// separator after it, the name, "." and the extension.
std::string Build(const char* scheme, const char* host, const char* directory, const char* name,
                  const char* extension) {
    std::string out;
    const std::string s = Safe(scheme), h = Safe(host), d = Safe(directory), n = Safe(name), e = Safe(extension);
    const bool holdsScheme = (s + h + d).find("://") != std::string::npos;
    if (!s.empty()) {
        out += s;
        if (!holdsScheme) out += "://";
    }
    if (!h.empty()) {
        if (!holdsScheme && s.empty()) out += "//";
        out += h;
    }
    if (!d.empty()) {
        out += d;
        if (!IsSep(d.back())) out += '/';
    }
    out += n;
    if (!e.empty()) {
        out += '.';
        out += e;
    }
    return out;
}

}  // namespace

vrxFilePath::vrxFilePath(const char* path, bool url) : url_(url) {
    if (path != nullptr) SetPath(path);
}

void vrxFilePath::ClearParts() {
    scheme_.clear();
    host_.clear();
    directory_.clear();
    fullDirectory_.clear();
    name_.clear();
    extension_.clear();
}

// Null clears the text, the parts and url_, and counts as success. A text longer than kMaxPath
// clears the text and the parts and gives false; the length is checked before the slashes are
// changed.
bool vrxFilePath::SetPath(const char* text) {
    if (text == nullptr) {
        full_.clear();
        ClearParts();
        url_ = false;
        return true;
    }
    // Paths are case-sensitive here: only an identical text is "the same path".
    if (full_ == text) return true;
    ClearParts();
    if (std::strlen(text) > kMaxPath) {
        full_.clear();
        return false;
    }
    full_ = Slashes(text);
    Parse(nullptr);
    return true;
}

// A non-null text goes through SetPath, which skips parsing when it equals the stored text.
void vrxFilePath::Parse(const char* text) {
    if (text != nullptr) {
        SetPath(text);
        return;
    }
    ClearParts();
    if (full_.empty()) return;
    std::string rest = full_;
    bool hasHost = false;
    const std::size_t sep = rest.find("://");
    if (sep != std::string::npos) {
        scheme_ = rest.substr(0, sep);
        rest = rest.substr(sep + 3);
        // A "file" scheme, in any case, has no host: everything after "://" is the path.
        if (!EqualsNoCase(scheme_, "file")) {
            // The host runs to the next separator.
            const std::size_t slash = rest.find('/');
            host_ = rest.substr(0, slash);
            rest = slash == std::string::npos ? std::string() : rest.substr(slash);
            hasHost = !host_.empty();
        }
        // A prefix match, so "https" and "ftps" also set url_. Parse only ever sets url_ to true
        // here, never back to false.
        if (StartsNoCase(scheme_, "ftp") || StartsNoCase(scheme_, "http")) url_ = true;
    }
    std::string remainder;
    const std::size_t lastSlash = rest.rfind('/');
    if (lastSlash != std::string::npos) {
        // A text with no '*', outside URL mode, that names an existing directory on disk is all
        // directory with no name; for example, an existing "/a/b" gives directory "/a/b".
        // Otherwise the split falls at the last slash.
        const bool wholeDirectory = rest.find('*') == std::string::npos && !url_ &&
                                    vrxFileSystem::IsDirectory((hasHost ? full_ : rest).c_str());
        if (wholeDirectory) {
            directory_ = rest;
        } else {
            const std::size_t from = rest.size() > 1 ? rest.find_last_of('/') : std::string::npos;
            if (from == std::string::npos || from == 0) {
                // Reached when the only slash is the first character: "/x.txt" gives directory "/"
                // with "x.txt" left over, and "/" alone gives directory "/".
                directory_ = rest.substr(0, 1);
                remainder = rest.substr(1);
                if (!IsSep(directory_[0])) {  // no separator after the first character
                    directory_.clear();
                    remainder = rest;
                }
            } else {
                directory_ = rest.substr(0, from + 1);
                remainder = rest.substr(from + 1);
            }
        }
        while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
    } else if (rest == "." || rest == ".." || rest.empty()) {
        // ".", ".." and an empty rest are taken as directories.
        directory_ = rest;
    } else {
        remainder = rest;
    }
    if (!remainder.empty()) {
        // The extension runs from the last dot: "a.tar.gz" gives name "a.tar" and extension "gz".
        const std::size_t dot = remainder.rfind('.');
        if (dot == std::string::npos) {
            name_ = remainder;
        } else {
            extension_ = remainder.substr(dot + 1);
            name_ = remainder.substr(0, dot);
        }
    }
    fullDirectory_ = hasHost ? "//" + host_ + directory_ : directory_;
}

// With every argument null, the text is rebuilt from the current parts, and if all parts are empty
// it is cleared. Otherwise the arguments replace every part. Either way the result is parsed
// again, and an over-long result clears everything.
const char* vrxFilePath::Compose(const char* scheme, const char* host, const char* directory, const char* name,
                                 const char* extension) {
    std::string text;
    if (scheme == nullptr && host == nullptr && directory == nullptr && name == nullptr && extension == nullptr) {
        if (scheme_.empty() && host_.empty() && directory_.empty() && name_.empty() && extension_.empty()) {
            full_.clear();
            return full_.c_str();
        }
        text = Build(scheme_.c_str(), host_.c_str(), directory_.c_str(), name_.c_str(), extension_.c_str());
    } else {
        text = Build(scheme, host, directory, name, extension);
    }
    if (text.size() > kMaxPath) {
        full_.clear();
        ClearParts();
        return full_.c_str();
    }
    full_ = Slashes(text);
    Parse(nullptr);
    return full_.c_str();
}

const char* vrxFilePath::TailOf(const std::string& composed) {
    if (composed.empty() || composed.size() > full_.size()) return "";
    // The tail that is the composition; failing that, where it first occurs.
    if (full_.compare(full_.size() - composed.size(), composed.size(), composed) == 0)
        return full_.c_str() + (full_.size() - composed.size());
    const std::size_t at = full_.find(composed);
    return at == std::string::npos ? "" : full_.c_str() + at;
}

const char* vrxFilePath::GetUrl() {
    return TailOf(Build(scheme_.empty() ? "file" : scheme_.c_str(), host_.c_str(), directory_.c_str(), name_.c_str(),
                        extension_.c_str()));
}

const char* vrxFilePath::GetPath() {
    return TailOf(Build(nullptr, nullptr, fullDirectory_.c_str(), name_.c_str(), extension_.c_str()));
}

const char* vrxFilePath::GetFileName() {
    return TailOf(Build(nullptr, nullptr, nullptr, name_.c_str(), extension_.c_str()));
}

bool vrxFilePath::IsDirectory() const {
    return vrxFileSystem::IsDirectory(full_.c_str());
}

bool vrxFilePath::Exists(int mode) const {
    // Only the read and write bits of mode (4 and 2) reach access; a mode of 0 tests that the path
    // exists. An empty path always gives false.
    return !full_.empty() && ::access(full_.c_str(), mode & 06) == 0;
}

void vrxFilePath::SetScheme(const char* text) {
    scheme_ = Safe(text);
    Compose(nullptr, nullptr, nullptr, nullptr, nullptr);
}
const char* vrxFilePath::GetScheme() const {
    return scheme_.c_str();
}

void vrxFilePath::SetHost(const char* text) {
    host_ = Safe(text);
    Compose(nullptr, nullptr, nullptr, nullptr, nullptr);
}
const char* vrxFilePath::GetHost() const {
    return host_.c_str();
}

const char* vrxFilePath::GetFullDirectory() const {
    return fullDirectory_.c_str();
}

void vrxFilePath::SetDirectory(const char* text) {
    // Compose parses the rebuilt text again, so the parts can come out differently from what was
    // set; for example, a path that names an existing directory loses its name.
    directory_ = Slashes(Safe(text));
    Compose(nullptr, nullptr, nullptr, nullptr, nullptr);
}

void vrxFilePath::SetName(const char* text) {
    name_ = Safe(text);
    Compose(nullptr, nullptr, nullptr, nullptr, nullptr);
}
const char* vrxFilePath::GetName() const {
    return name_.c_str();
}

void vrxFilePath::SetExtension(const char* text) {
    extension_ = Safe(text);
    Compose(nullptr, nullptr, nullptr, nullptr, nullptr);
}
const char* vrxFilePath::GetExtension() const {
    return extension_.c_str();
}

bool vrxFilePath::HasSchemeAndHost() const {
    return !scheme_.empty() && !host_.empty();
}

// Given a text, it tests that text rather than this path.
bool vrxFilePath::IsEmpty(const char* text) const {
    if (text != nullptr) return *text == '\0';
    return full_.empty();
}

// ---------------------------------------------------------------------------------------

vrxPathParts::vrxPathParts(std::int32_t style) : style_(style) {}

// The style is left as it is.
void vrxPathParts::Clear() {
    scheme_.clear();
    host_.clear();
    directory_.clear();
    name_.clear();
    extension_.clear();
    query_.clear();
}

void vrxPathParts::SetDirectory(const char* text) {
    // An empty or null directory also drops the host.
    if (text == nullptr || *text == '\0') {
        directory_.clear();
        host_.clear();
        return;
    }
    directory_ = Slashes(text);
    if (directory_.back() != '/') directory_ += '/';
}

void vrxPathParts::SetFileName(const char* text) {
    name_.clear();
    extension_.clear();
    if (text == nullptr || *text == '\0') return;
    const std::string t = text;
    // Splits at the first dot: "a.tar.gz" gives name "a" and extension "tar.gz", unlike
    // vrxFilePath::Parse, which splits at the last dot.
    const std::size_t dot = t.find('.');
    if (dot == std::string::npos) {
        name_ = t;
    } else {
        name_ = t.substr(0, dot);
        extension_ = t.substr(dot + 1);
    }
}

std::string vrxPathParts::GetDirectoryPath() const {
    std::string out;
    if (!host_.empty()) {
        out = "//" + host_;
        // Adds a separator between host and directory when needed: host "h" with directory "a/"
        // gives "//h/a/".
        if (directory_.empty() || directory_[0] != '/') out += '/';
    }
    return out + directory_;
}

std::string vrxPathParts::GetFullPath() const {
    std::string out = GetDirectoryPath() + name_;
    if (!extension_.empty()) out += "." + extension_;
    return out;
}

void vrxPathParts::Parse(const char* text, std::int32_t style) {
    Clear();
    style_ = style;
    if (text == nullptr) return;
    std::string t = text;
    // Style 3 uses backslash as its separator and keeps '?' as text. Every other style uses '/',
    // also accepts '\\', and cuts a query at the first '?'.
    const char sep = style == 3 ? '\\' : '/';
    if (style != 3) {
        const std::size_t q = t.find('?');
        if (q != std::string::npos) {
            query_ = t.substr(q + 1);
            t.erase(q);
        }
    }
    std::size_t pos = 0;
    bool afterScheme = false;
    if (style == 0 || style == 1) {
        const std::size_t s = t.find("://");
        // A scheme is recognised only for styles 0 and 1, and only when "://" starts within the
        // first 16 characters.
        if (s != std::string::npos && s < 16) {
            scheme_ = t.substr(0, s);
            pos = s + 3;
            afterScheme = true;
        }
    }
    auto isSep = [&](char c) { return c == sep || (style != 3 && c == '\\'); };
    if (afterScheme) {
        while (pos < t.size() && isSep(t[pos])) ++pos;
        std::size_t end = pos;
        while (end < t.size() && !isSep(t[end])) ++end;
        host_ = t.substr(pos, end - pos);
        pos = end;
    } else if ((style == 0 || style == 3) && t.size() - pos >= 2 && isSep(t[pos]) && isSep(t[pos + 1])) {
        pos += 2;
        std::size_t end = pos;
        while (end < t.size() && !isSep(t[end])) ++end;
        host_ = t.substr(pos, end - pos);
        pos = end;
    }
    std::size_t last = std::string::npos;
    for (std::size_t i = pos; i < t.size(); ++i)
        if (isSep(t[i])) last = i;
    if (last != std::string::npos) {
        // Copies up to the last separator, writing each separator as sep and collapsing runs of
        // them. For example, "a\\b//c.txt" in style 0 gives directory "a/b/", name "c" and
        // extension "txt".
        for (std::size_t i = pos; i <= last; ++i) {
            const char c = isSep(t[i]) ? sep : t[i];
            if (c == sep && !directory_.empty() && directory_.back() == sep) continue;
            directory_ += c;
        }
        pos = last + 1;
    }
    std::string rest = t.substr(pos);
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string::npos) {
        name_ = rest;
    } else {
        name_ = rest.substr(0, dot);
        std::string ext = rest.substr(dot + 1);
        // A fragment is cut from the extension only: "p.html#top" gives extension "html". In a
        // name with no dot, the '#' stays part of the name.
        const std::size_t hash = ext.find('#');
        if (hash != std::string::npos) ext.erase(hash);
        extension_ = ext;
    }
}
