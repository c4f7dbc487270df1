#pragma once
// A minimal component object model of our own, enough for an in-process server that scripts
// and tools load as a shared library: result codes, GUIDs, reference-counted interfaces with
// interface lookup, class factories and late binding by name. Interfaces are abstract C++
// classes; a client and a server built by the same compiler share their layout.
//
// No state here: the objects that implement these interfaces keep their own counts.
#include <atomic>
#include <cstdint>
#include <string>

#include "ComString.h"

namespace platform {

// Result codes: bit 31 set means failure.
using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

constexpr bool Succeeded(HRESULT hr) {
    return hr >= 0;
}
constexpr bool Failed(HRESULT hr) {
    return hr < 0;
}

struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
        for (int i = 0; i < 8; ++i) {
            if (a.data4[i] != b.data4[i]) return false;
        }
        return true;
    }
};

// "{6E0B94D7-2C3A-4F18-B5D2-71A9E3C4F860}": the registry's form, upper-case hexadecimal.
std::string GuidToString(const GUID& guid);

// The identifiers of the interfaces below; every object answers for IID_IUnknown.
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown;

// Hands out interface iid of a new object (reference count 0): the object lives on when the
// caller takes it, and is freed when it answers E_NOINTERFACE.
HRESULT HandOutNewObject(IUnknown* object, const GUID& iid, void** out);

// Every interface: a reference count and a lookup of the object's other interfaces.
// QueryInterface gives S_OK and an added reference in *out, or E_NOINTERFACE with *out null
// (E_POINTER when out is null). Release frees the object when the count reaches 0.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;  // objects go through Release
};

// Makes the objects of one class. CreateInstance refuses an outer object
// (CLASS_E_NOAGGREGATION): no class here aggregates. LockServer(true) keeps the server
// loaded without an object alive, until the matching LockServer(false).
class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const GUID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Late binding for scripts: a member is found by name, then called by its number.
using DISPID = std::int32_t;
constexpr DISPID DISPID_UNKNOWN = -1;

// Invoke's kinds of call.
constexpr std::uint16_t DISPATCH_METHOD = 1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;

// The one value type that the members here take and give: empty or a string.
constexpr std::uint16_t VT_EMPTY = 0;
constexpr std::uint16_t VT_BSTR = 8;
struct VARIANT {
    std::uint16_t vt = VT_EMPTY;
    BSTR bstrVal = nullptr;  // owned by whoever holds the VARIANT when vt is VT_BSTR
};

struct DISPPARAMS {
    VARIANT* args = nullptr;
    std::uint32_t count = 0;
};

// GetIDsOfNames maps each name (compared without regard to case) to its member number; a
// name it does not know gives DISPID_UNKNOWN in its place and DISP_E_UNKNOWNNAME. Invoke calls
// a member; a result, when asked for, is stored in *result, which the caller then owns.
class IDispatch : public IUnknown {
public:
    virtual HRESULT GetIDsOfNames(const char16_t* const* names, std::uint32_t count, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID member, std::uint16_t flags, const DISPPARAMS* params, VARIANT* result) = 0;

protected:
    ~IDispatch() = default;
};

// The reference count and interface lookup of an object that implements Interface: Derived
// says which further interfaces it answers for with a static Answers(iid), and Release deletes
// the Derived object when the count reaches 0 (Derived befriends this class when its destructor
// is private). The count is atomic, so references may be taken and dropped on any thread.
template <class Derived, class Interface>
class ComObject : public Interface {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || Derived::Answers(iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        const std::uint32_t left = --refs_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    std::atomic<std::uint32_t> refs_{0};
};

}  // namespace platform
