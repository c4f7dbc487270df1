#pragma once
// The ID server's class and its factory. Every read of KRVId generates a new ID, checks it with
// the collector's own format check and hands it out as a BSTR.
//
// Each object's reference count is atomic (ComObject); objects hold no other shared state, so any thread may call
// them. The count of live objects, factories and server locks (which tells whether the library
// may be unloaded) is one atomic of the module. The generator serialises itself.
#include <cstddef>
#include <cstdint>

#include "vrx_util.h"

class KRVIdUtil final : public platform::ComObject<KRVIdUtil, IKRVIdUtil> {
public:
    // Where the IDs come from: the generator, unless a test hands in another.
    using IdSource = void (*)(char* buffer, std::size_t size);

    // A new object, asked for its interface iid (E_NOINTERFACE, *out null, when it has none).
    static platform::HRESULT Create(const platform::GUID& iid, void** out, IdSource source = nullptr);

    // IDispatch and IKRVIdUtil, besides IUnknown.
    static bool Answers(const platform::GUID& iid);

    platform::HRESULT GetIDsOfNames(const char16_t* const* names, std::uint32_t count, platform::DISPID* ids) override;
    platform::HRESULT Invoke(platform::DISPID member, std::uint16_t flags, const platform::DISPPARAMS* params,
                             platform::VARIANT* result) override;
    platform::HRESULT get_KRVId(platform::BSTR* out) override;

private:
    friend class platform::ComObject<KRVIdUtil, IKRVIdUtil>;
    explicit KRVIdUtil(IdSource source);
    ~KRVIdUtil();

    IdSource source_;
};

class KRVIdUtilFactory final : public platform::ComObject<KRVIdUtilFactory, platform::IClassFactory> {
public:
    static platform::HRESULT Create(const platform::GUID& iid, void** out);
    // Objects, factories and server locks alive in the module.
    static long LockCount();

    // IClassFactory, besides IUnknown.
    static bool Answers(const platform::GUID& iid);

    platform::HRESULT CreateInstance(platform::IUnknown* outer, const platform::GUID& iid, void** out) override;
    platform::HRESULT LockServer(bool lock) override;

private:
    friend class platform::ComObject<KRVIdUtilFactory, platform::IClassFactory>;
    KRVIdUtilFactory();
    ~KRVIdUtilFactory();
};
