#pragma once
// Takes a path or URL apart into scheme, host, directory, name and extension and puts it
// together again. "/" is the separator; a "\" is read as one too.
#include <cstdint>
#include <string>

class vrxFilePath {
public:
    // Longest text handled (the system's path limit); a longer text is refused (the object
    // stays empty) rather than cut into a different path.
    static constexpr std::size_t kMaxPath = 4095;

    explicit vrxFilePath(const char* path = nullptr, bool url = false);
    vrxFilePath(const vrxFilePath& other) = default;
    vrxFilePath& operator=(const vrxFilePath& other) = default;
    virtual ~vrxFilePath() = default;

    // With a text: SetPath(text). With null: parses the full text into the parts.
    virtual void Parse(const char* text);
    // Builds a new full text from the given parts (or, when all five are null, from the
    // object's own), re-parses it and gives it.
    virtual const char* Compose(const char* scheme, const char* host, const char* directory, const char* name,
                                const char* extension);
    virtual const char* GetUrl();
    // Full directory, name and extension.
    virtual const char* GetPath();
    // Name and extension.
    virtual const char* GetFileName();
    virtual bool IsDirectory() const;
    // access(2) test of the full text.
    virtual bool Exists(int mode) const;
    virtual void SetScheme(const char* text);
    virtual const char* GetScheme() const;
    virtual void SetHost(const char* text);
    virtual const char* GetHost() const;
    // "//" + host + directory when there is a host, else the directory.
    virtual const char* GetFullDirectory() const;
    // Sets the directory (without host).
    virtual void SetDirectory(const char* text);
    virtual void SetName(const char* text);
    virtual const char* GetName() const;
    virtual void SetExtension(const char* text);
    virtual const char* GetExtension() const;
    virtual bool HasSchemeAndHost() const;
    // With a text: that text is empty. With null: the full text is empty.
    virtual bool IsEmpty(const char* text = nullptr) const;

    // Replaces the full text (null clears everything) and parses it. Gives false, leaving the
    // object empty, when the text is longer than kMaxPath.
    bool SetPath(const char* text);
    const char* GetFullText() const { return full_.c_str(); }
    bool IsUrl() const { return url_; }

private:
    void ClearParts();
    // The tail of the full text that begins with the composition of the given parts.
    const char* TailOf(const std::string& composed);

    std::string full_;
    std::string scheme_;
    std::string host_;
    std::string directory_;
    std::string fullDirectory_;
    std::string name_;
    std::string extension_;
    bool url_ = false;
};

// A second splitter used by the file listing: directory and file name (name + extension).
class vrxPathParts {
public:
    explicit vrxPathParts(std::int32_t style = 0);
    virtual ~vrxPathParts() = default;
    virtual void Clear();
    // Splits text (scheme, host, directory, name, extension, query); style 3 uses "\".
    virtual void Parse(const char* text, std::int32_t style);

    void SetDirectory(const char* text);
    void SetFileName(const char* text);
    std::string GetDirectoryPath() const;
    std::string GetFullPath() const;

    const std::string& Scheme() const { return scheme_; }
    const std::string& Host() const { return host_; }
    const std::string& Directory() const { return directory_; }
    const std::string& Name() const { return name_; }
    const std::string& Extension() const { return extension_; }
    const std::string& Query() const { return query_; }

private:
    std::int32_t style_;
    std::string scheme_;
    std::string host_;
    std::string directory_;
    std::string name_;
    std::string extension_;
    std::string query_;
};
