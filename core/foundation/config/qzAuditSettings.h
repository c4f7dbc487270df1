#pragma once
// Settings of the "auditlog" section: where reports go (audit file, system log or both), the
// two level thresholds, the audit file's name and its size limit with the method used at the
// limit. Loaded once on first use; nothing is reported while loading, since these settings
// configure the log that would carry the report.
#include <cstdint>
#include <string>

class qzAuditSettings {
public:
    static constexpr int kMethodTruncate = 1;
    static constexpr int kMethodRotate = 2;

    static bool GetFileEnabled();
    static bool GetSystemEnabled();
    static std::int32_t GetDebugLevel();
    static std::int32_t GetSystemDebugLevel();
    static bool GetAuditLimitBySize();
    static std::int32_t GetAuditLimitBySizeMethod();  // 1 truncate, 2 rotate
    static std::int32_t GetAuditMaxSize();            // KB
    static std::int32_t GetAuditTrimSize();           // KB
    static const std::string& GetAuditFileName();
    static const std::string& GetAuditFileNamePrefix();
    static const std::string& GetAuditFileNameExt();

    // Host override ("truncate" or "rotate", any case; other texts change nothing). Loads the
    // section first, then applies the method together with its size rules, so a forced
    // "truncate" gets a trim size that truncation can use.
    static void SetLimitBySizeMethod(const char* method);

    // True once the section has been loaded (never loads).
    static bool IsLoaded();

    // Reads the section; only the load-once mechanism calls it.
    static void Load();

    // Forgets the loaded state and restores the compiled defaults (tests only).
    static void ResetForTesting();

private:
    static void ApplyType(const std::string& type);
    static void ApplyMethod(const std::string& method);
    static void ApplySizeRules();
    static void ApplyFileNames(const std::string& name, const std::string& prefix, const std::string& ext);
};
