#include "KRVIdUtil.h"

#include <atomic>
#include <new>

#include "vrxKRVIdFormat.h"
#include "vrxKRVIdGenerator.h"

using namespace platform;

namespace {

// Together they tell whether the library may be unloaded. An unmatched LockServer(false) is
// ignored rather than taken off the objects' count, which would let a client unload the
// library under a live object.
std::atomic<long> g_objects{0};      // objects and factories alive
std::atomic<long> g_serverLocks{0};  // LockServer(true) calls not yet matched

bool SameNameIgnoringCase(const char16_t* name, const char* expected) {
    auto lower = [](char32_t c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    for (; *expected != '\0'; ++name, ++expected) {
        if (*name == u'\0' || lower(*name) != lower(static_cast<unsigned char>(*expected))) return false;
    }
    return *name == u'\0';
}

}  // namespace

KRVIdUtil::KRVIdUtil(IdSource source) : source_(source != nullptr ? source : &GenerateKRVId) {
    ++g_objects;
}

KRVIdUtil::~KRVIdUtil() {
    --g_objects;
}

HRESULT KRVIdUtil::Create(const GUID& iid, void** out, IdSource source) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* obj = new (std::nothrow) KRVIdUtil(source);
    if (obj == nullptr) return E_OUTOFMEMORY;
    return HandOutNewObject(obj, iid, out);
}

bool KRVIdUtil::Answers(const GUID& iid) {
    return iid == IID_IDispatch || iid == IID_IKRVIdUtil;
}

HRESULT KRVIdUtil::GetIDsOfNames(const char16_t* const* names, std::uint32_t count, DISPID* ids) {
    if (count == 0) return S_OK;
    if (names == nullptr || ids == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    // Only the member itself has a name: KRVId takes no named arguments.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i == 0 && names[0] != nullptr && SameNameIgnoringCase(names[0], vrxTypeLibrary::kMemberName)) {
            ids[0] = vrxTypeLibrary::kMemberId;
        } else {
            ids[i] = DISPID_UNKNOWN;
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

HRESULT KRVIdUtil::Invoke(DISPID member, std::uint16_t flags, const DISPPARAMS* params, VARIANT* result) {
    if (member != vrxTypeLibrary::kMemberId || (flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params != nullptr && params->count != 0) return DISP_E_BADPARAMCOUNT;
    if (result == nullptr) return E_POINTER;
    result->vt = VT_EMPTY;
    result->bstrVal = nullptr;
    BSTR id = nullptr;
    const HRESULT hr = get_KRVId(&id);
    if (Succeeded(hr)) {
        result->vt = VT_BSTR;
        result->bstrVal = id;
    }
    return hr;
}

HRESULT KRVIdUtil::get_KRVId(BSTR* out) {
    if (out == nullptr) return E_POINTER;
    char id[256] = {};
    source_(id, sizeof id);
    // A success code without a value would leave a script holding whatever the variable held
    // before; the caller gets a null string and a failure instead.
    if (CheckKRVIdFormat(id) != KRVID_VALID) {
        *out = nullptr;
        return E_FAIL;
    }
    BSTR text = BstrFromUtf8(id);
    if (text == nullptr) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    *out = text;
    return S_OK;
}

KRVIdUtilFactory::KRVIdUtilFactory() {
    ++g_objects;
}

KRVIdUtilFactory::~KRVIdUtilFactory() {
    --g_objects;
}

HRESULT KRVIdUtilFactory::Create(const GUID& iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* factory = new (std::nothrow) KRVIdUtilFactory();
    if (factory == nullptr) return E_OUTOFMEMORY;
    return HandOutNewObject(factory, iid, out);
}

long KRVIdUtilFactory::LockCount() {
    return g_objects.load() + g_serverLocks.load();
}

bool KRVIdUtilFactory::Answers(const GUID& iid) {
    return iid == IID_IClassFactory;
}

HRESULT KRVIdUtilFactory::CreateInstance(IUnknown* outer, const GUID& iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return KRVIdUtil::Create(iid, out);
}

HRESULT KRVIdUtilFactory::LockServer(bool lock) {
    if (lock) {
        ++g_serverLocks;
        return S_OK;
    }
    long held = g_serverLocks.load();
    while (held > 0 && !g_serverLocks.compare_exchange_weak(held, held - 1)) {
    }
    return S_OK;
}
