// The filter modules as COM servers: registration, the class factory, unloading, and the pin's
// configuration interfaces as a client reaches them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/host_contract.h"
#include "dshow/filter_mapper.h"
#include "module_support.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "test_support.h"

namespace tessan::vcam::test {
namespace {

// Each test runs with COM initialized on its thread; TearDown uninitializes before the base class
// tears down, the reverse of SetUp.
class ModuleTest : public VCamTest {
  protected:
    void SetUp() override {
        VCamTest::SetUp();
        CoInitialize(nullptr);
    }
    void TearDown() override {
        CoUninitialize();
        VCamTest::TearDown();
    }
};

TEST_F(ModuleTest, RegistrationWritesTheServerAndTheDevice) {
    // Each build is copied into the loop variable, and load() fills that copy's export pointers;
    // both builds register under the same device instance name.
    for (FilterModule module : {module64(), module32()}) {
        SCOPED_TRACE(module.path);
        ASSERT_TRUE(module.load());
        const std::u16string clsid_key = u"CLSID\\" + guid_text(module.clsid);
        const std::u16string device_key = device_instances_key() + u"\\" + kInstanceName;

        // Twice: the second registration replaces the first.
        ASSERT_EQ(module.DllRegisterServer(), S_OK);
        ASSERT_EQ(module.DllRegisterServer(), S_OK);

        std::string text;
        ASSERT_TRUE(read_string(clsid_key, nullptr, &text));
        EXPECT_EQ(text, "Tessan VCamera");
        ASSERT_TRUE(read_string(clsid_key + u"\\InprocServer32", nullptr, &text));
        EXPECT_EQ(text, module.path);
        ASSERT_TRUE(read_string(clsid_key + u"\\InprocServer32", u"ThreadingModel", &text));
        EXPECT_EQ(text, "Both");

        // Exactly one instance under the video input category shows that the repeated registration
        // replaced its entry rather than adding a second.
        EXPECT_EQ(subkey_count(device_instances_key()), 1);
        ASSERT_TRUE(read_string(device_key, u"FriendlyName", &text));
        EXPECT_EQ(text, "Tessan VCamera");
        ASSERT_TRUE(read_string(device_key, u"CLSID", &text));
        EXPECT_EQ(text, platform::utf16_to_utf8(guid_text(module.clsid)));
        DWORD merit = 0;
        ASSERT_TRUE(read_dword(device_key, u"Merit", &merit));
        EXPECT_EQ(merit, 0x200000u);
        std::string data;
        // The binary FilterData is decoded and must agree with the Merit value, describing one
        // output pin with a video major type and a null subtype.
        ASSERT_TRUE(read_binary(device_key, u"FilterData", &data));
        dshow::FilterData filter;
        ASSERT_TRUE(dshow::decode_filter_data(reinterpret_cast<const BYTE*>(data.data()),
                                              data.size(), &filter));
        EXPECT_EQ(filter.merit, 0x200000u);
        ASSERT_EQ(filter.pins.size(), 1u);
        EXPECT_EQ(filter.pins[0].flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
        ASSERT_EQ(filter.pins[0].media_types.size(), 1u);
        EXPECT_EQ(filter.pins[0].media_types[0].first, MEDIATYPE_Video);
        EXPECT_EQ(filter.pins[0].media_types[0].second, MEDIASUBTYPE_NULL);

        ASSERT_EQ(module.DllUnregisterServer(), S_OK);
        EXPECT_FALSE(key_exists(clsid_key));
        EXPECT_FALSE(key_exists(device_key));
    }
}

TEST_F(ModuleTest, BothBuildsShareOneDeviceEntry) {
    FilterModule m64 = module64(), m32 = module32();
    ASSERT_TRUE(m64.load());
    ASSERT_TRUE(m32.load());
    const std::u16string device_key = device_instances_key() + u"\\" + kInstanceName;
    // The replacement host registers the second build first, so the device names the first.
    ASSERT_EQ(m32.DllRegisterServer(), S_OK);
    ASSERT_EQ(m64.DllRegisterServer(), S_OK);
    EXPECT_EQ(subkey_count(device_instances_key()), 1);
    std::string text;
    ASSERT_TRUE(read_string(device_key, u"CLSID", &text));
    // m64 registered last, and the shared entry names its CLSID.
    EXPECT_EQ(text, platform::utf16_to_utf8(guid_text(kClsid64)));

    // Unregistering the build the entry does not name leaves the entry to the other build.
    ASSERT_EQ(m32.DllUnregisterServer(), S_OK);
    EXPECT_FALSE(key_exists(u"CLSID\\" + guid_text(kClsid32)));
    EXPECT_TRUE(key_exists(device_key));
    // Removing the 32-bit build leaves the 64-bit server registration in place.
    EXPECT_TRUE(key_exists(u"CLSID\\" + guid_text(kClsid64) + u"\\InprocServer32"));
    ASSERT_EQ(m64.DllUnregisterServer(), S_OK);
    EXPECT_FALSE(key_exists(device_key));
    EXPECT_FALSE(key_exists(u"CLSID\\" + guid_text(kClsid64)));

    // Nothing registered: the mapper's failure comes back and nothing else is touched.
    EXPECT_EQ(m64.DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(ModuleTest, ClassObjectsAndUnloading) {
    FilterModule module = module64();
    ASSERT_TRUE(module.load());
    // Starts as a non-null dummy, so the check below proves that a failing call clears the out
    // pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(module.DllGetClassObject(kClsid32, IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(module.DllGetClassObject(kClsid64, IID_IBaseFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(module.DllGetClassObject(kClsid64, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(module.DllMain(nullptr, 0, nullptr), FALSE);  // only process attach does anything
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        module.DllGetClassObject(kClsid64, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    ASSERT_NE(factory, nullptr);
    // The factory reference that is still held is enough to keep the module from unloading.
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);

    // An aggregated object can only be asked for its inner IUnknown.
    IUnknown* outer = factory;
    void* object = reinterpret_cast<void*>(1);
    // Any non-null IUnknown can act as the outer object, and the factory is simply one at hand.
    EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // Without aggregation, an interface the filter lacks is refused and the out pointer is still
    // cleared.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);

    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
              S_OK);
    factory->Release();
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);  // the filter and its pin are alive
    CLSID clsid{};
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kClsid64);
    filter->Release();
    // Releasing the filter drops the last reference into the module, so it may now unload.
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);

    // Asking for IUnknown also yields the factory; after LockServer(TRUE) the module stays loaded
    // even once no factory reference is left.
    ASSERT_EQ(module.DllGetClassObject(kClsid64, IID_IUnknown, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);
    ASSERT_EQ(
        module.DllGetClassObject(kClsid64, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    // Unlocking is not enough while this factory reference is held; only its release brings back
    // S_OK, so the lock count and the object count are checked separately.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);
    factory->Release();
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, HostThatDoesNotListenIsTriedEveryPollWithoutLeakingSockets) {
    // Both windows, nothing on the port: the module's watcher tries to connect on every poll.
    platform::WindowMarker content, capture;
    ASSERT_TRUE(content.show(contract::kContentWindowTitle));
    ASSERT_TRUE(capture.show(contract::kCaptureWindowTitle));
    // Capture begins before the module loads, so the output from the watcher's first poll is
    // caught too.
    testing::internal::CaptureStdout();
    FilterModule module = module64();
    ASSERT_TRUE(module.load());
    // The watcher opens a socket for a moment on each window look-up; a socket left behind by a
    // failed connection would stay.
    int baseline = open_fd_count(), highest = 0;
    // The baseline is the lowest of five readings, because a socket opened for a moment during a
    // look-up could inflate any single one.
    for (int i = 0; i < 5; ++i) baseline = std::min(baseline, open_fd_count());
    // Eighty readings 20 ms apart watch for about 1.6 s; the peak may exceed the baseline by at
    // most the one short-lived socket.
    for (int i = 0; i < 80; ++i) {
        highest = std::max(highest, open_fd_count());
        platform::sleep_ms(20);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LE(highest, baseline + 1);
    int attempts = 0;
    const std::string line = "connect() called failed! The error code is: ";
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
        ++attempts;
    // At least four failed-connect lines in that window show that retries go on poll after poll;
    // on failure the captured output is printed.
    EXPECT_GE(attempts, 4) << out;
}

}  // namespace
}  // namespace tessan::vcam::test
