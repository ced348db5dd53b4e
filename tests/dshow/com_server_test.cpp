// CoCreateInstance of the runtime's own classes and of an in-process server from the registry.
#include <gtest/gtest.h>

#include <string>

#include "dshow/com_ptr.h"
#include "test_env.h"

// The same class id that register_server spells out in its registry key.
DEFINE_GUID(CLSID_TestServerObject, 0x6A1F3C51, 0x2B7E, 0x4C1D, 0x9E, 0x55, 0x0D, 0x3A, 0x8F, 0x6B,
            0x7C, 0x21);

namespace tessan::dshow::test {
namespace {

class ComServer : public DshowTest {
  protected:
    // Writes the module path as the default value of InprocServer32 under the class's key in
    // HKEY_CLASSES_ROOT.
    void register_server(const std::string& path) {
        std::u16string key_name = u"CLSID\\{6A1F3C51-2B7E-4C1D-9E55-0D3A8F6B7C21}\\InprocServer32";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, key_name.c_str(), &key), ERROR_SUCCESS);
        // The path is widened character by character, so each byte becomes one UTF-16 unit.
        std::u16string wide(path.begin(), path.end());
        ASSERT_EQ(
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                           DWORD((wide.size() + 1) * 2)),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Data1 of the class id the object reports: how many objects its module copy has made.
    uint32_t created_by_module(IPersist* p) {
        CLSID id;
        EXPECT_EQ(p->GetClassID(&id), S_OK);
        return id.Data1;
    }
};

TEST_F(ComServer, BuiltInClasses) {
    // Each built-in class is created with no outer object and refuses aggregation with
    // CLASS_E_NOAGGREGATION.
    const CLSID* classes[] = {&CLSID_SystemDeviceEnum, &CLSID_FilterMapper2, &CLSID_MemoryAllocator,
                              &CLSID_FilterGraph, &CLSID_SystemClock};
    for (const CLSID* c : classes) {
        ComPtr<IUnknown> unknown;
        EXPECT_EQ(
            CoCreateInstance(*c, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.put_void()),
            S_OK);
        EXPECT_TRUE(unknown);
        ComPtr<IUnknown> outer_attempt;
        EXPECT_EQ(CoCreateInstance(*c, unknown.get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   outer_attempt.put_void()),
                  CLASS_E_NOAGGREGATION);
    }
    ComPtr<IPin> wrong;
    // An interface the class lacks gives E_NOINTERFACE and leaves the out pointer null. A null out
    // pointer gives E_POINTER.
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IPin,
                               wrong.put_void()),
              E_NOINTERFACE);
    EXPECT_EQ(wrong.get(), nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               nullptr),
              E_POINTER);
}

TEST_F(ComServer, UnknownClassIsNotRegistered) {
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               unknown.put_void()),
              REGDB_E_CLASSNOTREG);
    // A registered path that cannot be loaded reports CO_E_DLLNOTFOUND, unlike a class with no
    // registration at all.
    register_server("/nonexistent/libnothing.so");
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               unknown.put_void()),
              CO_E_DLLNOTFOUND);
}

TEST_F(ComServer, CreatesFromRegisteredModuleAndUnloadsItWhenUnused) {
    register_server(TEST_SERVER_PATH);
    ComPtr<IPersist> first, second;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               first.put_void()),
              S_OK);
    // The count starts at 1 only in a freshly loaded module copy, so the numbers below show
    // whether the module was unloaded.
    EXPECT_EQ(created_by_module(first.get()), 1u);
    // The module is loaded once: a second object comes from the same copy.
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               second.put_void()),
              S_OK);
    EXPECT_EQ(created_by_module(second.get()), 2u);
    // Objects alive: the module stays.
    CoFreeUnusedLibraries();
    // first now reads 2, because the count belongs to the module copy, which is still loaded.
    EXPECT_EQ(created_by_module(first.get()), 2u);
    first.reset();
    second.reset();

    // A locked server stays loaded too.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.put_void()),
              S_OK);
    // The lock outlives the factory, so the module stays loaded while no object exists. The next
    // object is therefore the third from the same copy.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.reset();
    CoFreeUnusedLibraries();
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               first.put_void()),
              S_OK);
    EXPECT_EQ(created_by_module(first.get()), 3u);
    first.reset();
    // The locking factory is gone, so a new one is fetched to undo the lock.
    ASSERT_EQ(CoGetClassObject(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.put_void()),
              S_OK);
    factory->LockServer(FALSE);
    factory.reset();

    // Nothing left: CoFreeUnusedLibraries unloads it, and the next object comes from a new copy.
    CoFreeUnusedLibraries();
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               first.put_void()),
              S_OK);
    // Back to 1: with no objects and no lock, the module was unloaded and loaded again.
    EXPECT_EQ(created_by_module(first.get()), 1u);
    first.reset();
    // With the last object gone, this unloads the module once more.
    CoFreeUnusedLibraries();
}

}  // namespace
}  // namespace tessan::dshow::test
