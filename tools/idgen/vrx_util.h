#pragma once
// What a client of the vrx_util ID server needs: the identifiers of its class, interface and
// type library, the interface IKRVIdUtil, the description of the type library, and the four
// functions that the library exports.
//
//   dlopen "vrx_util.so", DllGetClassObject(CLSID_KRVIdUtil, IID_IClassFactory, ...),
//   CreateInstance(nullptr, IID_IKRVIdUtil, ...), get_KRVId(&id): a new KRV ID each read.
#include "Com.h"

// {6E0B94D7-2C3A-4F18-B5D2-71A9E3C4F860}
inline constexpr platform::GUID CLSID_KRVIdUtil = {
    0x6E0B94D7, 0x2C3A, 0x4F18, {0xB5, 0xD2, 0x71, 0xA9, 0xE3, 0xC4, 0xF8, 0x60}};
// {C17D5E28-9A40-4B6F-8E93-0D2F64B1A5C7}
inline constexpr platform::GUID IID_IKRVIdUtil = {
    0xC17D5E28, 0x9A40, 0x4B6F, {0x8E, 0x93, 0x0D, 0x2F, 0x64, 0xB1, 0xA5, 0xC7}};
// {3F6C1A92-7B4E-4D05-9E21-C84D6B0F7A13}
inline constexpr platform::GUID LIBID_VRX_UTILLib = {
    0x3F6C1A92, 0x7B4E, 0x4D05, {0x9E, 0x21, 0xC8, 0x4D, 0x6B, 0x0F, 0x7A, 0x13}};

// The class's one interface, dual: called directly, or by name through IDispatch.
class IKRVIdUtil : public platform::IDispatch {
public:
    // A new KRV ID in *out, which the caller then owns (BstrFree): S_OK. E_POINTER for a null
    // out; an error, with *out null, when no valid ID could be made.
    virtual platform::HRESULT get_KRVId(platform::BSTR* out) = 0;

protected:
    ~IKRVIdUtil() = default;
};

// The type library, as registration writes it and as IDispatch answers names from it.
namespace vrxTypeLibrary {
inline constexpr const char* kName = "VRX_UTILLib";
inline constexpr const char* kVersion = "1.0";
inline constexpr const char* kHelp = "vrx_util 1.0 Type Library";
inline constexpr const char* kLocale = "409";  // LCID 1033, in hexadecimal as the registry keys it
inline constexpr const char* kInterfaceName = "IKRVIdUtil";
inline constexpr const char* kInterfaceHelp = "IKRVIdUtil Interface";
inline constexpr const char* kMemberName = "KRVId";
inline constexpr platform::DISPID kMemberId = 1;
inline constexpr const char* kMemberHelp = "Get KRVId's value";
inline constexpr const char* kClassName = "KRVIdUtil";
inline constexpr const char* kClassHelp = "KRVIdUtil Class";
inline constexpr const char* kProgId = "Vrx_util.KRVIdUtil.1";
inline constexpr const char* kVersionIndependentProgId = "Vrx_util.KRVIdUtil";
inline constexpr const char* kThreadingModel = "Apartment";
}  // namespace vrxTypeLibrary

// The exports. DllGetClassObject gives the class factory of KRVIdUtil (CLASS_E_CLASSNOTAVAILABLE
// for any other class). DllCanUnloadNow gives S_OK when no object, factory or server lock is
// alive, S_FALSE otherwise. DllRegisterServer writes the class, its ProgIDs and the type library
// into the registry store (an error when a write fails, after removing what it wrote);
// DllUnregisterServer removes them.
extern "C" {
platform::HRESULT DllGetClassObject(const platform::GUID& clsid, const platform::GUID& iid, void** out);
platform::HRESULT DllCanUnloadNow();
platform::HRESULT DllRegisterServer();
platform::HRESULT DllUnregisterServer();
}
