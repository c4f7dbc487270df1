#pragma once
// A configuration file of [sections] holding "key = value" lines, read into memory and
// answered through typed lookups of (key, default, section). Section names and keys match
// without regard to the case of A-Z; the first value of a repeated key wins.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "vrxCriticalSection.h"

// Case-insensitive (A-Z) hashing and equality for section and key names.
struct qzConfigNameHash {
    std::size_t operator()(const std::string& s) const noexcept;
};
struct qzConfigNameEqual {
    bool operator()(const std::string& a, const std::string& b) const noexcept;
};

// One section: key to value text.
class qzConfigSection {
public:
    using Table = std::unordered_map<std::string, std::string, qzConfigNameHash, qzConfigNameEqual>;
    qzConfigSection();
    Table& Items() { return items_; }
    const Table& Items() const { return items_; }

private:
    Table items_;
};

class qzConfig {
public:
    // Open modes.
    static constexpr std::int32_t kRead = 0;
    static constexpr std::int32_t kWrite = 1;
    static constexpr std::int32_t kUpdate = 2;
    // A line is read in chunks of at most this many characters.
    static constexpr int kMaxLine = 8190;
    // Longest file name kept.
    static constexpr std::size_t kMaxFileName = 259;

    qzConfig();
    virtual ~qzConfig();
    qzConfig(const qzConfig&) = delete;
    qzConfig& operator=(const qzConfig&) = delete;

    // Opens the file ("r", "w", or "r+" then "w+"), up to three attempts 1 s apart unless the
    // file does not exist (see SetOpenAttempts). Only a regular file is opened, never by
    // waiting on the name: anything else there is refused at once (GetLastOpenError gives
    // EISDIR or platform::kErrorNotRegularFile). Gives the stream, or null.
    virtual std::FILE* OpenFile(const char* name, std::int32_t mode);
    // Opens, reads the whole file into memory (replacing the content) and closes.
    // 1 when read, 0 when it cannot be opened (content unchanged).
    virtual int Load(const char* name, std::int32_t mode);
    // Closes an open file; with save and modified content, Save(false). Gives 1.
    virtual int Close(bool save);
    // Merges the modified content into the file (written as a new file, then renamed over
    // the old one). 1 on success or when nothing was modified, 0 on failure.
    virtual int Save(bool clearAfter);
    // Removes every section and key; no section exists afterwards.
    virtual void Clear();
    virtual void SetMode(std::int32_t mode);
    virtual std::int32_t GetMode() const;
    virtual void SetFileName(const char* name);
    virtual const char* GetFileName() const;
    virtual const char* GetCurrentSection() const;
    // 1 when the section exists (or was created with create) and is now current, else 0.
    virtual int SelectSection(const char* name, bool create);
    virtual const char* GetDefaultSection() const;
    virtual void SetDefaultSection(const char* name);
    virtual void DeleteKey(const char* section, const char* key);
    virtual void DeleteSection(const char* name);

    // A section argument is a section name, or "" for the current section (never null).
    virtual bool GetBool(const char* key, bool def, const char* section);
    virtual void SetBool(const char* key, bool value, const char* section);
    virtual void GetString(std::string& out, const char* key, const char* def, const char* section);
    virtual void GetString(std::string& out, const std::string& key, const std::string& def,
                           const std::string& section);
    virtual double GetDouble(const char* key, double def, const char* section);
    // Pointer to the value (valid until the next GetStringPtr), or def itself when absent.
    virtual const char* GetStringPtr(const char* key, const char* def, const char* section);
    // The value's leading decimal number (0 when none), clamped to 32 bits; def when absent.
    virtual std::int32_t GetInt(const char* key, std::int32_t def, const char* section);
    virtual void SetString(const char* key, const std::string& value, const char* section);
    virtual void SetString(const std::string& key, const std::string& value, const std::string& section);
    virtual void SetDouble(const char* key, double value, const char* section);
    virtual void SetString(const char* key, const char* value, const char* section);
    virtual void SetInt(const char* key, std::int32_t value, const char* section);
    virtual void SetModified(bool flag);
    virtual bool IsModified() const;
    virtual std::int32_t GetItemCount() const;

    // How many times OpenFile tries (at least 1), waiting 1 s between tries: 3 unless set. A
    // caller that must not wait (a load tried again on a request) sets 1.
    void SetOpenAttempts(int attempts);
    // The system's error number of the last OpenFile that failed (EISDIR for a directory,
    // platform::kErrorNotRegularFile for a FIFO, a socket or a device), 0 after one that
    // succeeded.
    int GetLastOpenError() const;

protected:
    using SectionTable = std::unordered_map<std::string, qzConfigSection, qzConfigNameHash, qzConfigNameEqual>;

    // Stores value under key in section (or the current one), creating the section. Gives 1.
    int Store(const char* key, const char* value, const char* section);
    // Copies the value of key into out; false when the section or the key is absent.
    bool Find(const char* key, const char* section, std::string& out) const;

private:
    // The class lock shared by every qzConfig object; re-entrant, since Load holds it while
    // OpenFile, Clear and Close take it again.
    static vrxCriticalSection& ClassLock();

    void ReadStream(std::FILE* stream) KRV_REQUIRES(ClassLock());
    bool Merge(SectionTable& table) KRV_REQUIRES(ClassLock());
    void CloseStream() KRV_REQUIRES(ClassLock());

    // All fields below are guarded by the class lock shared by every qzConfig object.
    std::int32_t mode_ KRV_GUARDED_BY(ClassLock()) = kRead;
    std::int32_t itemCount_ KRV_GUARDED_BY(ClassLock()) = 0;
    bool modified_ KRV_GUARDED_BY(ClassLock()) = false;
    std::FILE* stream_ KRV_GUARDED_BY(ClassLock()) = nullptr;
    std::string valueHolder_ KRV_GUARDED_BY(ClassLock());
    std::string fileName_ KRV_GUARDED_BY(ClassLock());
    std::string defaultSection_ KRV_GUARDED_BY(ClassLock());
    std::string currentSection_ KRV_GUARDED_BY(ClassLock());
    SectionTable sections_ KRV_GUARDED_BY(ClassLock());
    bool storeEmptyValues_ KRV_GUARDED_BY(ClassLock()) = false;
    int openAttempts_ KRV_GUARDED_BY(ClassLock()) = 3;
    int lastOpenError_ KRV_GUARDED_BY(ClassLock()) = 0;
};
