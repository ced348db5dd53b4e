// The system device enumerator as camera discovery uses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dshow/com_ptr.h"
#include "test_env.h"

// Any failure code passes, for reads where only failure matters.
#define EXPECT_FAILED(x) EXPECT_TRUE(FAILED(x))

namespace tessan::dshow::test {
namespace {

struct Device {
    std::u16string friendly_name;
    // Set when the property bag answers DevicePath, which marks a real camera.
    bool has_device_path = false;
};

// Lists the category the way camera discovery does; real V4L2 cameras (those with a DevicePath)
// are reported too so that tests can skip them on machines that have some.
HRESULT list(REFCLSID category, std::vector<Device>* out) {
    // Cleared first so the result holds only this listing.
    out->clear();
    ComPtr<ICreateDevEnum> devenum;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICreateDevEnum, devenum.put_void());
    if (FAILED(hr)) return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devenum->CreateClassEnumerator(category, monikers.put(), 0);
    // Any result other than S_OK, including S_FALSE for an empty category, must come without an
    // enumerator.
    if (hr != S_OK) {
        EXPECT_EQ(monikers.get(), nullptr);
        return hr;
    }
    IMoniker* moniker = nullptr;
    // A null fetched count is allowed when asking for one moniker at a time.
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        // Takes over the reference that Next returned.
        ComPtr<IMoniker> m = ComPtr<IMoniker>::adopt(moniker);
        ComPtr<IPropertyBag> bag;
        EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()), S_OK);
        Device d;
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr))) {
            // FriendlyName must come back as a BSTR.
            EXPECT_EQ(v.vt, VT_BSTR);
            d.friendly_name = v.bstrVal;
        }
        // Frees the BSTR before the variant is reused.
        VariantClear(&v);
        d.has_device_path = SUCCEEDED(bag->Read(u"DevicePath", &v, nullptr));
        VariantClear(&v);
        // No device answers Description.
        EXPECT_FAILED(bag->Read(u"Description", &v, nullptr));
        out->push_back(d);
    }
    // hr is S_OK at this point.
    return hr;
}

// Keeps the synthetic names in listing order and checks that no real camera follows a synthetic
// one. after_real is set at the first synthetic device.
std::vector<std::u16string> synthetic_names(const std::vector<Device>& devices) {
    std::vector<std::u16string> names;
    bool after_real = false;
    for (const Device& d : devices) {
        if (d.has_device_path) {
            EXPECT_FALSE(after_real) << "real cameras come first";
            continue;
        }
        after_real = true;
        names.push_back(d.friendly_name);
    }
    return names;
}

class DeviceEnum : public DshowTest {};

TEST_F(DeviceEnum, ListsSyntheticCamerasInOrderWithTheirNames) {
    // File cameras are listed like the others; their paths are no part of the name.
    set_cameras(
        "Desk Camera:640x480,1280x720;Caméra:640x480;中文摄像头:1280x720/5;Desk Camera:320x240;"
        "Photo:640x480=/data/a:b,c.png;Clip:1280x720/9=/data/clip.mp4");
    std::vector<Device> devices;
    // Each name is the text before the first ':' of its entry, even when the file path holds more.
    // Duplicates and non-ASCII names are kept, in the order given.
    ASSERT_EQ(list(CLSID_VideoInputDeviceCategory, &devices), S_OK);
    EXPECT_EQ(synthetic_names(devices),
              (std::vector<std::u16string>{u"Desk Camera", u"Caméra", u"中文摄像头", u"Desk Camera",
                                           u"Photo", u"Clip"}));
}

TEST_F(DeviceEnum, EmptyCategoryGivesSFalseAndNoEnumerator) {
    std::vector<Device> devices;
    // A category with no devices gives S_FALSE.
    EXPECT_EQ(list(CLSID_LegacyAmFilterCategory, &devices), S_FALSE);
    // The video category is empty too unless the machine has real cameras.
    HRESULT hr = list(CLSID_VideoInputDeviceCategory, &devices);
    // S_OK here can only come from real cameras, each of which has a DevicePath.
    if (hr == S_OK)
        for (const Device& d : devices) EXPECT_TRUE(d.has_device_path);
    else
        EXPECT_EQ(hr, S_FALSE);
}

TEST_F(DeviceEnum, RegisteredInstancesFollowCamerasAndBindToTheirClass) {
    set_cameras("Synthetic:640x480");
    HKEY key = nullptr;
    std::u16string instance =
        u"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\{983AAB1B-F40C-4DB9-B0D9-"
        u"9E7B5956BF12}";
    // A filter instance registered under the video category's Instance key, with FriendlyName and
    // CLSID values, is listed after the synthetic cameras.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, instance.c_str(), &key), ERROR_SUCCESS);
    std::u16string name = u"Tessan VCamera";
    std::u16string clsid = u"{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}";
    RegSetValueExW(key, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   DWORD((name.size() + 1) * 2));
    RegSetValueExW(key, u"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                   DWORD((clsid.size() + 1) * 2));
    RegCloseKey(key);

    std::vector<Device> devices;
    ASSERT_EQ(list(CLSID_VideoInputDeviceCategory, &devices), S_OK);
    EXPECT_EQ(synthetic_names(devices),
              (std::vector<std::u16string>{u"Synthetic", u"Tessan VCamera"}));

    // The filter's class is not registered as a server here, so binding reports that.
    ComPtr<ICreateDevEnum> devenum;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, devenum.put_void()),
              S_OK);
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devenum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0),
              S_OK);
    std::vector<ComPtr<IMoniker>> all;
    IMoniker* m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) all.push_back(ComPtr<IMoniker>::adopt(m));
    ASSERT_GE(all.size(), 2u);
    ComPtr<IBaseFilter> filter;
    // Binding fails and the out pointer is left null.
    EXPECT_EQ(all.back()->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(filter.get(), nullptr);
    LPOLESTR display = nullptr;
    ASSERT_EQ(all.back()->GetDisplayName(nullptr, nullptr, &display), S_OK);
    // The display name is @device:sw: followed by the category's class id and the instance's class
    // id.
    EXPECT_EQ(std::u16string(display),
              u"@device:sw:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\{983AAB1B-F40C-4DB9-B0D9-"
              u"9E7B5956BF12}");
    CoTaskMemFree(display);
    // IsEqual gives S_OK for the moniker itself and S_FALSE for another.
    EXPECT_EQ(all.back()->IsEqual(all.back().get()), S_OK);
    EXPECT_EQ(all.back()->IsEqual(all.front().get()), S_FALSE);

    // Enumerator protocol: several at once, skip, reset, clone.
    IMoniker* batch[8] = {};
    ULONG fetched = 0;
    ASSERT_EQ(monikers->Reset(), S_OK);
    // Asking for more than one moniker without a fetched count is refused.
    EXPECT_EQ(monikers->Next(2, batch, nullptr), E_INVALIDARG);
    // Getting fewer than asked for gives S_FALSE, with fetched set to the number returned, here
    // all of them.
    EXPECT_EQ(monikers->Next(8, batch, &fetched), S_FALSE);
    EXPECT_EQ(fetched, all.size());
    // Each returned moniker holds a reference the caller must release.
    for (ULONG i = 0; i < fetched; ++i) batch[i]->Release();
    ASSERT_EQ(monikers->Reset(), S_OK);
    // Skipping all but one leaves one moniker, and the clone starts at that same position.
    EXPECT_EQ(monikers->Skip(ULONG(all.size()) - 1), S_OK);
    ComPtr<IEnumMoniker> clone;
    ASSERT_EQ(monikers->Clone(clone.put()), S_OK);
    EXPECT_EQ(clone->Next(1, batch, &fetched), S_OK);
    batch[0]->Release();
    // The clone is then exhausted, and fetched is 0.
    EXPECT_EQ(clone->Next(1, batch, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // The original is still one before the end, since the clone's reads do not move it, so
    // skipping 5 runs past the end and gives S_FALSE.
    EXPECT_EQ(monikers->Skip(5), S_FALSE);
}

TEST_F(DeviceEnum, PropertyBagAnswersOnlyWhatTheDeviceHas) {
    set_cameras("Only:640x480");
    ComPtr<ICreateDevEnum> devenum;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, devenum.put_void()),
              S_OK);
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devenum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0),
              S_OK);
    ComPtr<IMoniker> last;
    IMoniker* m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) last = ComPtr<IMoniker>::adopt(m);
    ComPtr<IPropertyBag> bag;
    // Storage binds only to IPropertyBag.
    EXPECT_EQ(last->BindToStorage(nullptr, nullptr, IID_IBaseFilter, bag.put_void()),
              E_NOINTERFACE);
    ASSERT_EQ(last->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()), S_OK);
    VARIANT v;
    VariantInit(&v);
    // A null name or a null variant is refused.
    EXPECT_EQ(bag->Read(nullptr, &v, nullptr), E_POINTER);
    EXPECT_EQ(bag->Read(u"FriendlyName", nullptr, nullptr), E_POINTER);
    v.vt = VT_I4;
    // A variant already set to a non-string type is refused, while VT_EMPTY lets the bag fill in a
    // BSTR.
    EXPECT_EQ(bag->Read(u"FriendlyName", &v, nullptr), DISP_E_TYPEMISMATCH);
    v.vt = VT_EMPTY;
    EXPECT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"Only");
    VariantClear(&v);
    // A synthetic camera has no DevicePath. The read fails with the file-not-found code and leaves
    // the variant empty.
    EXPECT_EQ(bag->Read(u"DevicePath", &v, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(v.vt, VT_EMPTY);
    ComPtr<IBaseFilter> filter;
    // Binding a synthetic camera to a filter gives E_NOTIMPL, unlike the registered instance,
    // which reports its class as not registered.
    EXPECT_EQ(last->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void()), E_NOTIMPL);
}

}  // namespace
}  // namespace tessan::dshow::test
