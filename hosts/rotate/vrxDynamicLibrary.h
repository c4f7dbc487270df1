#pragma once
// A shared library loaded at run time by its path, and the addresses of its symbols. The
// rotator loads the APR library this way, from the directory its command line names, so that
// it runs against the same APR as the httpd that starts it. Not thread-safe: the rotator uses
// it from its one thread.
#include <string>

class vrxDynamicLibrary {
public:
    // Stores the name (see SetName) and loads it; IsLoaded tells whether that worked.
    explicit vrxDynamicLibrary(const char* name);
    ~vrxDynamicLibrary();
    vrxDynamicLibrary(const vrxDynamicLibrary&) = delete;
    vrxDynamicLibrary& operator=(const vrxDynamicLibrary&) = delete;

    // Stores the name; one without an extension (no "." after the last "/") gets ".so".
    void SetName(const char* name);
    // False when a library is already loaded or the load fails (GetLastError says why).
    bool Load(const char* name = nullptr);
    // The address of an exported symbol, by its plain name; null when absent or not loaded.
    void* GetProcedure(const char* symbol);
    // Unloads the library; false when nothing was loaded or the unload failed.
    bool Free();

    bool IsLoaded() const { return m_handle != nullptr; }
    const std::string& GetName() const { return m_name; }
    // The loader's text for the last failure; empty after a call that succeeded.
    const std::string& GetLastError() const { return m_lastError; }

private:
    void KeepError();

    void* m_handle = nullptr;
    std::string m_name;
    std::string m_lastError;
};
