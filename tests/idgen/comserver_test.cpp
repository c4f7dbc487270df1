// The COM ID server: a client loads build/lib/vrx_util.so with dlopen and goes through its
// exports, class factory, object and late binding, registers and unregisters it in a registry
// store of its own, and reads IDs from many threads. The class itself, linked in directly, shows
// what a caller gets when no valid ID can be made.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KRVIdUtil.h"
#include "Registry.h"
#include "TempDir.h"
#include "vrxKRVIdFormat.h"
#include "vrx_util.h"

using namespace platform;

namespace {

// Resolved from the test binary's folder. Library() loads this path with dlopen, and the
// registration test compares the path the server registers with its realpath.
const std::string kLibrary = KRV_BIN_DIR "/../lib/vrx_util.so";
const std::string kRoot = "HKEY_CLASSES_ROOT\\";
// The class, type library and interface identifiers that registration must write. The tests
// compare them as text with registry values and use them to build the key paths.
const std::string kClsid = "{6E0B94D7-2C3A-4F18-B5D2-71A9E3C4F860}";
const std::string kLibid = "{3F6C1A92-7B4E-4D05-9E21-C84D6B0F7A13}";
const std::string kIid = "{C17D5E28-9A40-4B6F-8E93-0D2F64B1A5C7}";

// Narrows each UTF-16 unit to a char by dropping its high byte, which keeps the ID's plain
// characters. The length comes from BstrLen, not a terminator, so a null string gives "".
std::string Text(const BSTR text) {
    std::string out;
    for (std::uint32_t i = 0; i < BstrLen(text); ++i) out.push_back(static_cast<char>(text[i]));
    return out;
}

// The library, loaded once for the suite as a client loads it, and its four exports.
struct Server {
    decltype(&DllGetClassObject) getClassObject = nullptr;
    decltype(&DllCanUnloadNow) canUnloadNow = nullptr;
    decltype(&DllRegisterServer) registerServer = nullptr;
    decltype(&DllUnregisterServer) unregisterServer = nullptr;
};

// A function-local static, so the library is opened once, on the first call, even when threads
// race. The handle is never closed, so the pointers stay valid for the whole run. If dlopen fails,
// the failure is reported and every pointer stays null, which SetUp then catches.
const Server& Library() {
    static const Server server = [] {
        Server s;
        void* handle = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            ADD_FAILURE() << ::dlerror();
            return s;
        }
        // dlsym gives null for a missing export. RTLD_NOW has already made load-time symbol errors
        // fail at dlopen.
        s.getClassObject = reinterpret_cast<decltype(s.getClassObject)>(::dlsym(handle, "DllGetClassObject"));
        s.canUnloadNow = reinterpret_cast<decltype(s.canUnloadNow)>(::dlsym(handle, "DllCanUnloadNow"));
        s.registerServer = reinterpret_cast<decltype(s.registerServer)>(::dlsym(handle, "DllRegisterServer"));
        s.unregisterServer = reinterpret_cast<decltype(s.unregisterServer)>(::dlsym(handle, "DllUnregisterServer"));
        return s;
    }();
    return server;
}

class ComServer : public ::testing::Test {
protected:
    // Asserting each export here stops every test of the suite before it calls through a null
    // pointer.
    void SetUp() override {
        ASSERT_NE(Library().getClassObject, nullptr);
        ASSERT_NE(Library().canUnloadNow, nullptr);
        ASSERT_NE(Library().registerServer, nullptr);
        ASSERT_NE(Library().unregisterServer, nullptr);
    }

    // Returns a factory holding one reference, which the caller must Release. When the call fails,
    // a failure is recorded and null comes back.
    static IClassFactory* Factory() {
        void* out = nullptr;
        EXPECT_EQ(Library().getClassObject(CLSID_KRVIdUtil, IID_IClassFactory, &out), S_OK);
        return static_cast<IClassFactory*>(out);
    }

    // The factory is released right after CreateInstance, so the caller holds the only reference
    // and owns the object.
    static IKRVIdUtil* NewObject() {
        IClassFactory* factory = Factory();
        void* out = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IKRVIdUtil, &out), S_OK);
        factory->Release();
        return static_cast<IKRVIdUtil*>(out);
    }

    // Copies the text before freeing the BSTR, and checks that every ID is 30 units long.
    static std::string ReadId(IKRVIdUtil* util) {
        BSTR id = nullptr;
        EXPECT_EQ(util->get_KRVId(&id), S_OK);
        std::string text = Text(id);
        EXPECT_EQ(BstrLen(id), 30u);
        BstrFree(id);
        return text;
    }
};

TEST_F(ComServer, ClassFactoryAndObjectInterfaces) {
    // A non-null sentinel, so the checks below can see that each failing call cleared the out
    // pointer.
    void* out = &out;
    EXPECT_EQ(Library().getClassObject(CLSID_KRVIdUtil, IID_IClassFactory, nullptr), E_POINTER);
    // An interface ID given in place of a class ID must be refused as an unknown class.
    EXPECT_EQ(Library().getClassObject(IID_IKRVIdUtil, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = &out;
    EXPECT_EQ(Library().getClassObject(CLSID_KRVIdUtil, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    out = &out;
    // Any non-null outer object asks for aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(factory, IID_IKRVIdUtil, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // IUnknown alone is enough to create the object. The interface queries below then go through
    // it.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), S_OK);
    auto* unknown = static_cast<IUnknown*>(out);
    factory->Release();

    void* util = nullptr;
    void* dispatch = nullptr;
    EXPECT_EQ(unknown->QueryInterface(IID_IKRVIdUtil, &util), S_OK);
    EXPECT_EQ(unknown->QueryInterface(IID_IDispatch, &dispatch), S_OK);
    EXPECT_EQ(util, dispatch) << "a dual interface: IDispatch is IKRVIdUtil";
    EXPECT_EQ(unknown->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    static_cast<IUnknown*>(util)->Release();
    static_cast<IUnknown*>(dispatch)->Release();
    // Release returns the remaining count, and util and dispatch were released first. So 0 here
    // means every reference taken in this test has been returned.
    EXPECT_EQ(unknown->Release(), 0u);
}

TEST_F(ComServer, EachReadOfKRVIdIsANewValidId) {
    IKRVIdUtil* util = NewObject();
    ASSERT_NE(util, nullptr);
    const std::string first = ReadId(util);
    const std::string second = ReadId(util);
    EXPECT_EQ(CheckKRVIdFormat(first.c_str()), KRVID_VALID) << first;
    EXPECT_EQ(CheckKRVIdFormat(second.c_str()), KRVID_VALID) << second;
    EXPECT_NE(first, second);
    // A null out pointer is refused before any ID is made.
    EXPECT_EQ(util->get_KRVId(nullptr), E_POINTER);
    util->Release();
}

TEST_F(ComServer, LateBindingByName) {
    IKRVIdUtil* util = NewObject();
    ASSERT_NE(util, nullptr);
    // The name lookup ignores case, and all three spellings map to DISPID 1.
    for (const char16_t* name : {u"KRVId", u"krvid", u"KRVID"}) {
        DISPID id = 0;
        EXPECT_EQ(util->GetIDsOfNames(&name, 1, &id), S_OK);
        EXPECT_EQ(id, 1);
    }
    // A longer name, a prefix and an empty name are each unknown, and the DISPID is set to
    // DISPID_UNKNOWN rather than left at 0.
    for (const char16_t* name : {u"KRVIdx", u"KRVI", u""}) {
        DISPID id = 0;
        EXPECT_EQ(util->GetIDsOfNames(&name, 1, &id), DISP_E_UNKNOWNNAME);
        EXPECT_EQ(id, DISPID_UNKNOWN);
    }

    VARIANT result;
    // Null parameters count as no arguments.
    EXPECT_EQ(util->Invoke(1, DISPATCH_PROPERTYGET, nullptr, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(CheckKRVIdFormat(Text(result.bstrVal).c_str()), KRVID_VALID);
    BstrFree(result.bstrVal);

    VARIANT argument;
    const DISPPARAMS none{nullptr, 0};
    const DISPPARAMS one{&argument, 1};
    EXPECT_EQ(util->Invoke(1, DISPATCH_PROPERTYGET, &none, &result), S_OK);
    BstrFree(result.bstrVal);
    // The property takes no arguments, so a count of one is refused.
    EXPECT_EQ(util->Invoke(1, DISPATCH_PROPERTYGET, &one, &result), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(util->Invoke(2, DISPATCH_PROPERTYGET, nullptr, &result), DISP_E_MEMBERNOTFOUND);
    // Only a property get of DISPID 1 exists; a method call on it is not found.
    EXPECT_EQ(util->Invoke(1, DISPATCH_METHOD, nullptr, &result), DISP_E_MEMBERNOTFOUND);
    util->Release();
}

TEST_F(ComServer, CanUnloadFollowsObjectsFactoriesAndLocks) {
    // This holds only if the earlier tests released every object and factory they took, since the
    // counts live in the library for the whole process.
    EXPECT_EQ(Library().canUnloadNow(), S_OK);
    IClassFactory* factory = Factory();
    EXPECT_EQ(Library().canUnloadNow(), S_FALSE);
    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKRVIdUtil, &out), S_OK);
    auto* util = static_cast<IKRVIdUtil*>(out);
    // The lock keeps unloading refused after the last factory and object are gone.
    EXPECT_EQ(factory->LockServer(true), S_OK);
    factory->Release();
    EXPECT_EQ(Library().canUnloadNow(), S_FALSE);
    util->Release();
    EXPECT_EQ(Library().canUnloadNow(), S_FALSE) << "the server lock still holds";

    factory = Factory();
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKRVIdUtil, &out), S_OK);
    util = static_cast<IKRVIdUtil*>(out);
    // The first false cancels the lock taken above. The second has no lock to cancel, and the util
    // still alive must go on refusing the unload.
    EXPECT_EQ(factory->LockServer(false), S_OK);
    EXPECT_EQ(factory->LockServer(false), S_OK);  // unmatched: must not count off a live object
    factory->Release();
    EXPECT_EQ(Library().canUnloadNow(), S_FALSE);
    util->Release();
    EXPECT_EQ(Library().canUnloadNow(), S_OK);
}

TEST_F(ComServer, EightThreadsReadDistinctIds) {
    // 8 threads times 100 reads makes 800 IDs, all of which must differ.
    constexpr int kThreads = 8;
    constexpr int kReads = 100;
    std::vector<std::vector<std::string>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            // If creation fails the thread returns early, and the size check below then reports
            // it.
            IKRVIdUtil* util = NewObject();  // an object per thread, as apartments have
            if (util == nullptr) return;
            // Only thread t touches ids[t], and the results are read after every join, so no lock
            // is needed.
            for (int i = 0; i < kReads; ++i) ids[t].push_back(ReadId(util));
            util->Release();
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::string> all;
    for (const auto& list : ids) {
        EXPECT_EQ(list.size(), static_cast<std::size_t>(kReads));
        for (const std::string& id : list) {
            EXPECT_EQ(CheckKRVIdFormat(id.c_str()), KRVID_VALID) << id;
            all.insert(id);
        }
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kReads));
    // Every thread released its object, so nothing keeps the library loaded.
    EXPECT_EQ(Library().canUnloadNow(), S_OK);
}

// The library shares this process's registry store, pointed into a temporary folder.
class ComRegistration : public ComServer {
protected:
    // The store path is taken and changed only after the base checks. TearDown puts back the
    // previous path, so later suites see the store they had.
    void SetUp() override {
        ComServer::SetUp();
        previous_ = Registry::GetStorePath();
        Registry::SetStorePath(dir_ / "registry");
    }
    void TearDown() override { Registry::SetStorePath(previous_); }

    // Reads a named value, "@" being the key's default value, under HKEY_CLASSES_ROOT. It gives
    // "<absent>" when the read fails, so a missing value shows plainly in a failed comparison.
    static std::string Value(const std::string& key, const std::string& name = "@") {
        std::string text;
        return Registry::ReadString(kRoot + key, name, text) ? text : "<absent>";
    }

    // A member, so the folder is made before SetUp and removed only after TearDown has restored
    // the store path.
    krvtest::TempDir dir_;
    std::string previous_;
};

TEST_F(ComRegistration, RegisterThenUnregister) {
    // An unrelated class that unregistration must leave in place.
    const std::string otherClass = "CLSID\\{00000000-0000-0000-0000-000000000001}";
    ASSERT_TRUE(Registry::WriteValue(kRoot + otherClass, "@", RegistryValue::MakeString("Another class")));
    // A stale subkey that registration must remove by writing the class key afresh.
    ASSERT_TRUE(Registry::CreateKey(kRoot + "CLSID\\" + kClsid + "\\LocalServer32"));  // an earlier registration's

    ASSERT_EQ(Library().registerServer(), S_OK);
    char path[PATH_MAX];
    // The server registers its resolved absolute path, without the "..", so the expected value is
    // resolved the same way.
    ASSERT_NE(::realpath(kLibrary.c_str(), path), nullptr);

    // The version-independent ProgID leads through CurVer to the ProgID, and both to the class.
    EXPECT_EQ(Value("Vrx_util.KRVIdUtil"), "KRVIdUtil Class");
    const std::string current = Value("Vrx_util.KRVIdUtil\\CurVer");
    EXPECT_EQ(current, "Vrx_util.KRVIdUtil.1");
    EXPECT_EQ(Value(current), "KRVIdUtil Class");
    EXPECT_EQ(Value(current + "\\CLSID"), kClsid);
    EXPECT_EQ(Value("Vrx_util.KRVIdUtil\\CLSID"), kClsid);
    const std::string cls = "CLSID\\" + kClsid;
    EXPECT_EQ(Value(cls), "KRVIdUtil Class");
    EXPECT_EQ(Value(cls + "\\ProgID"), "Vrx_util.KRVIdUtil.1");
    EXPECT_EQ(Value(cls + "\\VersionIndependentProgID"), "Vrx_util.KRVIdUtil");
    EXPECT_TRUE(Registry::KeyExists(kRoot + cls + "\\Programmable"));
    EXPECT_EQ(Value(cls + "\\InprocServer32"), path);
    EXPECT_EQ(Value(cls + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value(cls + "\\TypeLib"), kLibid);
    EXPECT_FALSE(Registry::KeyExists(kRoot + cls + "\\LocalServer32")) << "the class key is written afresh";
    // The type library and its interface.
    EXPECT_EQ(Value("TypeLib\\" + kLibid + "\\1.0"), "vrx_util 1.0 Type Library");
    EXPECT_EQ(Value("TypeLib\\" + kLibid + "\\1.0\\409\\linux"), path);
    EXPECT_EQ(Value("Interface\\" + kIid), "IKRVIdUtil");
    EXPECT_EQ(Value("Interface\\" + kIid + "\\TypeLib"), kLibid);

    // Registering a second time must succeed and keep the same values.
    ASSERT_EQ(Library().registerServer(), S_OK) << "registering again";
    EXPECT_EQ(Value(cls + "\\InprocServer32"), path);

    ASSERT_EQ(Library().unregisterServer(), S_OK);
    // Unregistration removes each of these five trees entirely.
    for (const std::string& key : {std::string("Vrx_util.KRVIdUtil"), std::string("Vrx_util.KRVIdUtil.1"), cls,
                                   "TypeLib\\" + kLibid, "Interface\\" + kIid}) {
        EXPECT_FALSE(Registry::KeyExists(kRoot + key)) << key;
    }
    // The shared CLSID parent key and the other class stay.
    EXPECT_TRUE(Registry::KeyExists(kRoot + "CLSID"));
    EXPECT_EQ(Value(otherClass), "Another class");
    EXPECT_EQ(Library().unregisterServer(), S_OK) << "nothing left to remove";
}

TEST_F(ComRegistration, StoreThatCannotBeWrittenFailsRegistration) {
    // A store whose parent folder is missing must fail with SELFREG_E_CLASS, and registration must
    // not create the folder.
    Registry::SetStorePath(dir_ / "missing/registry");
    EXPECT_EQ(Library().registerServer(), SELFREG_E_CLASS);
    EXPECT_FALSE(krvtest::FileExists(dir_ / "missing"));
}

// The class with a source that cannot make a valid ID: the caller gets a failure and a null
// string, never a success code with whatever its variable held before.
int g_sourceCalls = 0;

// Writes a string that fails the ID format, cut to size by snprintf. It counts its calls so the
// test can tell whether an ID was generated at all.
void BrokenSource(char* buffer, std::size_t size) {
    ++g_sourceCalls;
    std::snprintf(buffer, size, "%s", "krvnot-an-id");
}

TEST(KRVIdUtilClass, InvalidIdGivesAnErrorAndANullString) {
    void* out = nullptr;
    // Create takes the ID source as a parameter, so this object uses BrokenSource instead of the
    // generator.
    ASSERT_EQ(KRVIdUtil::Create(IID_IKRVIdUtil, &out, &BrokenSource), S_OK);
    auto* util = static_cast<IKRVIdUtil*>(out);

    // The counter is global, so it is reset before each count is checked.
    g_sourceCalls = 0;
    EXPECT_EQ(util->get_KRVId(nullptr), E_POINTER);
    EXPECT_EQ(g_sourceCalls, 0) << "nothing generated for a null pointer";

    // The call must overwrite id with null. held keeps the earlier pointer so the test can free
    // that string itself.
    BSTR held = BstrAlloc(u"earlier value");
    BSTR id = held;
    EXPECT_TRUE(Failed(util->get_KRVId(&id)));
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(g_sourceCalls, 1);
    BstrFree(held);

    VARIANT result;
    // Preset to look like a string result, so VT_EMPTY afterwards shows that the failure cleared
    // it.
    result.vt = VT_BSTR;
    result.bstrVal = nullptr;
    EXPECT_TRUE(Failed(util->Invoke(1, DISPATCH_PROPERTYGET, nullptr, &result)));
    EXPECT_EQ(result.vt, VT_EMPTY);
    // The object was made directly through Create, so this single Release must bring the count to
    // zero.
    EXPECT_EQ(util->Release(), 0u);
}

}  // namespace
