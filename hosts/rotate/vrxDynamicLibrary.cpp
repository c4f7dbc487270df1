/*
 * Loads a shared library by its path with dlopen, gives symbol addresses through dlsym, and
 * unloads it with dlclose, keeping the loader's text for the last failure. The constructor stores
 * the name and loads it, and the destructor frees it.
 */
#include "vrxDynamicLibrary.h"

#include <dlfcn.h>

vrxDynamicLibrary::vrxDynamicLibrary(const char* name) {
    SetName(name);
    Load();
}

vrxDynamicLibrary::~vrxDynamicLibrary() {
    Free();
}

void vrxDynamicLibrary::SetName(const char* name) {
    m_name = name != nullptr ? name : "";
    const std::size_t slash = m_name.find_last_of('/');
    const std::size_t dot = m_name.find_last_of('.');
    // "/opt/apr/libapr-1" and "/a.d/libapr" get ".so", since the second's dot lies before its last
    // slash; "/opt/apr/libapr-1.so.0" stays as it is.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) m_name += ".so";
}

void vrxDynamicLibrary::KeepError() {
    const char* text = dlerror();
    m_lastError = text != nullptr ? text : "";
}

bool vrxDynamicLibrary::Load(const char* name) {
    if (m_handle != nullptr) return false;
    if (name != nullptr) SetName(name);
    // Only a path is loaded: a bare name would send the loader searching, and the
    // current directory must never decide which library the rotator runs.
    if (m_name.find('/') == std::string::npos) {
        m_lastError = "not a path: " + m_name;
        return false;
    }
    // RTLD_NOW binds every symbol here, so an unresolved dependency fails the load rather than a
    // later call.
    m_handle = dlopen(m_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        KeepError();
        return false;
    }
    m_lastError.clear();
    return true;
}

void* vrxDynamicLibrary::GetProcedure(const char* symbol) {
    if (m_handle == nullptr) return nullptr;
    // Clears any older error, so KeepError records only this lookup's failure, or an empty text
    // when it succeeded.
    dlerror();
    void* address = dlsym(m_handle, symbol);
    KeepError();
    return address;
}

bool vrxDynamicLibrary::Free() {
    if (m_handle == nullptr) return false;
    const bool freed = dlclose(m_handle) == 0;
    if (freed) {
        m_lastError.clear();
    } else {
        KeepError();
    }
    // The handle is dropped even when dlclose fails, so Load may run again.
    m_handle = nullptr;
    return freed;
}
