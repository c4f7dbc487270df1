// vrx_util: the in-process ID server. Scripts and administration tools load it, ask it for the
// class factory of KRVIdUtil and read the property KRVId for new KRV IDs. It links only the ID
// generator, the KRV ID format checks, our component model and the registry store, so it needs
// nothing of the collector's installation.
//
// Registration writes, under HKEY_CLASSES_ROOT of the registry store:
//   Vrx_util.KRVIdUtil.1                @ "KRVIdUtil Class", \CLSID @ the class id
//   Vrx_util.KRVIdUtil                  @ "KRVIdUtil Class", \CLSID @ the class id,
//                                       \CurVer @ "Vrx_util.KRVIdUtil.1"
//   CLSID\{class id}                    @ "KRVIdUtil Class", \ProgID, \VersionIndependentProgID,
//                                       \Programmable (empty), \TypeLib @ the library id,
//                                       \InprocServer32 @ this library's full path,
//                                       ThreadingModel "Apartment"
//   TypeLib\{library id}\1.0            @ "vrx_util 1.0 Type Library", \FLAGS @ "0",
//                                       \HELPDIR @ this library's folder, \409\linux @ its path
//   Interface\{interface id}            @ "IKRVIdUtil", \TypeLib @ the library id, Version "1.0"
// "@" names a key's default value, as the registry's export files write it. The class key is
// removed before it is written, so nothing of an earlier registration survives in it; the
// "CLSID" key itself is never removed.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "KRVIdUtil.h"
#include "Registry.h"

using namespace platform;

namespace {

const std::string kRoot = "HKEY_CLASSES_ROOT\\";
constexpr const char* kDefault = "@";

struct RegistryEntry {
    std::string key;
    std::string name;  // empty for a key without a value
    std::string value;
};

// An object of this library, whose address tells the loader which file we were loaded from.
const char g_anchor = 0;

// The full path of this library: what the loader opened it by, made absolute.
std::string ModulePath() {
    Dl_info info{};
    if (::dladdr(&g_anchor, &info) == 0 || info.dli_fname == nullptr) return std::string();
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
    return resolved;
}

std::string ClassKey() {
    return kRoot + "CLSID\\" + GuidToString(CLSID_KRVIdUtil);
}
std::string TypeLibKey() {
    return kRoot + "TypeLib\\" + GuidToString(LIBID_VRX_UTILLib);
}
std::string InterfaceKey() {
    return kRoot + "Interface\\" + GuidToString(IID_IKRVIdUtil);
}

std::vector<RegistryEntry> ClassEntries(const std::string& path) {
    namespace tl = vrxTypeLibrary;
    const std::string clsid = GuidToString(CLSID_KRVIdUtil);
    const std::string progId = kRoot + tl::kProgId;
    const std::string independent = kRoot + tl::kVersionIndependentProgId;
    const std::string key = ClassKey();
    return {
        {progId, kDefault, tl::kClassHelp},
        {progId + "\\CLSID", kDefault, clsid},
        {independent, kDefault, tl::kClassHelp},
        {independent + "\\CLSID", kDefault, clsid},
        {independent + "\\CurVer", kDefault, tl::kProgId},
        {key, kDefault, tl::kClassHelp},
        {key + "\\ProgID", kDefault, tl::kProgId},
        {key + "\\VersionIndependentProgID", kDefault, tl::kVersionIndependentProgId},
        {key + "\\Programmable", "", ""},
        {key + "\\InprocServer32", kDefault, path},
        {key + "\\InprocServer32", "ThreadingModel", tl::kThreadingModel},
        {key + "\\TypeLib", kDefault, GuidToString(LIBID_VRX_UTILLib)},
    };
}

std::vector<RegistryEntry> TypeLibEntries(const std::string& path) {
    namespace tl = vrxTypeLibrary;
    const std::string version = TypeLibKey() + "\\" + tl::kVersion;
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    return {
        {version, kDefault, tl::kHelp},
        {version + "\\FLAGS", kDefault, "0"},
        {version + "\\HELPDIR", kDefault, folder},
        {version + "\\" + tl::kLocale + "\\linux", kDefault, path},
        {InterfaceKey(), kDefault, tl::kInterfaceName},
        {InterfaceKey() + "\\TypeLib", kDefault, GuidToString(LIBID_VRX_UTILLib)},
        {InterfaceKey() + "\\TypeLib", "Version", tl::kVersion},
    };
}

bool Apply(const std::vector<RegistryEntry>& entries) {
    for (const RegistryEntry& e : entries) {
        const bool written = e.name.empty() ? Registry::CreateKey(e.key)
                                            : Registry::WriteValue(e.key, e.name, RegistryValue::MakeString(e.value));
        if (!written) return false;
    }
    return true;
}

// Deletes a key with everything below it; true when it is gone afterwards (also when it was
// never there).
bool Remove(const std::string& key) {
    Registry::DeleteKey(key);
    return !Registry::KeyExists(key);
}

bool RemoveClass() {
    bool removed = Remove(kRoot + vrxTypeLibrary::kProgId);
    removed = Remove(kRoot + vrxTypeLibrary::kVersionIndependentProgId) && removed;
    return Remove(ClassKey()) && removed;
}

bool RemoveTypeLib() {
    const bool removed = Remove(TypeLibKey());
    return Remove(InterfaceKey()) && removed;
}

}  // namespace

extern "C" {

HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(clsid == CLSID_KRVIdUtil)) return CLASS_E_CLASSNOTAVAILABLE;
    return KRVIdUtilFactory::Create(iid, out);
}

HRESULT DllCanUnloadNow() {
    return KRVIdUtilFactory::LockCount() == 0 ? S_OK : S_FALSE;
}

HRESULT DllRegisterServer() {
    try {
        const std::string path = ModulePath();
        if (path.empty()) return SELFREG_E_CLASS;
        if (!Registry::CreateKey(kRoot + "CLSID") || !Remove(ClassKey()) || !Apply(ClassEntries(path))) {
            RemoveClass();
            return SELFREG_E_CLASS;
        }
        if (!Apply(TypeLibEntries(path))) {
            RemoveTypeLib();
            RemoveClass();
            return SELFREG_E_TYPELIB;
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;  // the strings of the entries are the only things that throw
    }
}

HRESULT DllUnregisterServer() {
    try {
        const bool typeLib = RemoveTypeLib();
        if (!RemoveClass()) return SELFREG_E_CLASS;
        return typeLib ? S_OK : SELFREG_E_TYPELIB;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // extern "C"
