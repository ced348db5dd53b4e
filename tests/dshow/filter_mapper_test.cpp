// The filter mapper's registration as the device enumerator and binding see it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dshow/com_ptr.h"
#include "dshow/filter_mapper.h"
#include "test_env.h"

DEFINE_GUID(CLSID_TestServerObject, 0x6A1F3C51, 0x2B7E, 0x4C1D, 0x9E, 0x55, 0x0D, 0x3A, 0x8F, 0x6B,
            0x7C, 0x21);
DEFINE_GUID(CLSID_VCam, 0x983AAB1B, 0xF40C, 0x4DB9, 0xB0, 0xD9, 0x9E, 0x7B, 0x59, 0x56, 0xBF, 0x12);

namespace tessan::dshow::test {
namespace {

// The pin's single type pairs the video major type with a null subtype; the decode checks in the
// first test expect exactly this pair back.
const REGPINTYPES kPinTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};
WCHAR kOutput[] = u"Output";
// Describes one output pin (the third field is TRUE), as REG_PINFLAG_B_OUTPUT in the decoded flags
// confirms, with one media type; kOutput is a non-const array because the pin structure takes a
// writable string pointer.
const REGFILTERPINS kPins = {kOutput,     FALSE,   TRUE, FALSE,     FALSE,
                             &CLSID_NULL, nullptr, 1,    &kPinTypes};

// Builds a version 1 registration with the one pin above; the memset zeroes every field not set
// here, including the version 2 pin pointer, so only rgPins is read.
REGFILTER2 vcam_registration() {
    REGFILTER2 rf2;
    std::memset(&rf2, 0, sizeof(rf2));
    rf2.dwVersion = 1;
    // MERIT_DO_NOT_USE is 0x200000, which is the value the first test reads back from the registry
    // and from the decoded blob.
    rf2.dwMerit = MERIT_DO_NOT_USE;
    rf2.cPins = 1;
    rf2.rgPins = &kPins;
    return rf2;
}

class FilterMapperTest : public DshowTest {
  protected:
    // Uses EXPECT rather than ASSERT because gtest ASSERT cannot return a value; on failure the
    // caller gets an empty ComPtr and crashes on first use instead of stopping cleanly.
    ComPtr<IFilterMapper2> mapper() {
        ComPtr<IFilterMapper2> m;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFilterMapper2, m.put_void()),
                  S_OK);
        return m;
    }
    std::vector<ComPtr<IMoniker>> monikers(REFCLSID category) {
        std::vector<ComPtr<IMoniker>> out;
        ComPtr<ICreateDevEnum> devenum;
        EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICreateDevEnum, devenum.put_void()),
                  S_OK);
        ComPtr<IEnumMoniker> e;
        // Any result other than S_OK, including the S_FALSE an enumerator gives for an empty
        // category, yields an empty list rather than a failure.
        if (devenum->CreateClassEnumerator(category, e.put(), 0) != S_OK) return out;
        IMoniker* m = nullptr;
        while (e->Next(1, &m, nullptr) == S_OK) out.push_back(ComPtr<IMoniker>::adopt(m));
        return out;
    }
    std::u16string read(IMoniker* m, const char16_t* name) {
        ComPtr<IPropertyBag> bag;
        EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()), S_OK);
        VARIANT v;
        VariantInit(&v);
        // Returns the marker text when the property is missing or is not a string, so comparisons
        // fail readably instead of touching an empty VARIANT.
        std::u16string text = u"<none>";
        if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR) text = v.bstrVal;
        VariantClear(&v);
        return text;
    }
};

// The braced upper-case form of CLSID_VCam, used both as the instance name and as the expected
// CLSID property.
const char16_t kInstance[] = u"{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}";

TEST_F(FilterMapperTest, RegisterIsListedOnceAndUnregisterRemovesIt) {
    auto m = mapper();
    REGFILTER2 rf2 = vcam_registration();
    IMoniker* moniker = nullptr;
    // Registering the same instance twice must succeed and overwrite, which the single match
    // counted below proves.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(m->RegisterFilter(CLSID_VCam, u"Tessan VCamera", &moniker,
                                    &CLSID_VideoInputDeviceCategory, kInstance, &rf2),
                  S_OK);
    // The out moniker is passed but the test expects the mapper to leave it null.
    EXPECT_EQ(moniker, nullptr);

    auto list = monikers(CLSID_VideoInputDeviceCategory);
    int found = 0;
    for (auto& mk : list)
        if (read(mk.get(), u"FriendlyName") == u"Tessan VCamera") {
            ++found;
            EXPECT_EQ(read(mk.get(), u"CLSID"), kInstance);
        }
    EXPECT_EQ(found, 1);

    HKEY key = nullptr;
    // The first braced id in the path is CLSID_VideoInputDeviceCategory's string, as the layout
    // test shows, so this opens the instance key just written.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT,
                            u"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\"
                            u"{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    // size starts at 4, the byte size of the DWORD buffer the value is read into.
    DWORD type = 0, merit = 0, size = 4;
    ASSERT_EQ(
        RegQueryValueExW(key, u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&merit), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(merit, 0x200000u);
    std::vector<BYTE> data(1024);
    // Resets size to the full buffer capacity; on return it holds the blob's real length, which is
    // what decode_filter_data must get.
    size = DWORD(data.size());
    ASSERT_EQ(RegQueryValueExW(key, u"FilterData", nullptr, &type, data.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    RegCloseKey(key);
    FilterData fd;
    ASSERT_TRUE(decode_filter_data(data.data(), size, &fd));
    EXPECT_EQ(fd.merit, 0x200000u);
    ASSERT_EQ(fd.pins.size(), 1u);
    EXPECT_EQ(fd.pins[0].flags, DWORD(REG_PINFLAG_B_OUTPUT));
    ASSERT_EQ(fd.pins[0].media_types.size(), 1u);
    EXPECT_EQ(fd.pins[0].media_types[0].first, MEDIATYPE_Video);
    EXPECT_EQ(fd.pins[0].media_types[0].second, MEDIASUBTYPE_NULL);

    // Unregistering without an instance name looks for the class id's string.
    EXPECT_EQ(m->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, CLSID_VCam), S_OK);
    for (auto& mk : monikers(CLSID_VideoInputDeviceCategory))
        EXPECT_NE(read(mk.get(), u"FriendlyName"), u"Tessan VCamera");
    // A second removal finds no key and reports the Win32 file-not-found error as an HRESULT.
    EXPECT_EQ(m->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, CLSID_VCam),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilterMapperTest, DefaultsAndBadArguments) {
    auto m = mapper();
    REGFILTER2 rf2 = vcam_registration();
    // A null category and a null instance name fall back to the legacy filter category and to the
    // class id string.
    ASSERT_EQ(m->RegisterFilter(CLSID_VCam, u"Legacy", nullptr, nullptr, nullptr, &rf2), S_OK);
    auto list = monikers(CLSID_LegacyAmFilterCategory);
    ASSERT_EQ(list.size(), 1u);
    LPOLESTR name = nullptr;
    ASSERT_EQ(list[0]->GetDisplayName(nullptr, nullptr, &name), S_OK);
    // The display name is the sw device prefix, the category's braced id and, since no instance
    // name was given, CLSID_VCam's string.
    EXPECT_EQ(std::u16string(name),
              u"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\"
              u"{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}");
    CoTaskMemFree(name);
    EXPECT_EQ(m->UnregisterFilter(nullptr, nullptr, CLSID_VCam), S_OK);
    EXPECT_TRUE(monikers(CLSID_LegacyAmFilterCategory).empty());

    // A null friendly name and a null registration are both refused with E_POINTER before anything
    // is written.
    EXPECT_EQ(m->RegisterFilter(CLSID_VCam, nullptr, nullptr, nullptr, nullptr, &rf2), E_POINTER);
    EXPECT_EQ(m->RegisterFilter(CLSID_VCam, u"x", nullptr, nullptr, nullptr, nullptr), E_POINTER);
    rf2.dwVersion = 7;
    // Only versions 1 and 2 are shown to be accepted; 7 is rejected as an invalid argument.
    EXPECT_EQ(m->RegisterFilter(CLSID_VCam, u"x", nullptr, nullptr, nullptr, &rf2), E_INVALIDARG);
    // Seeds the out pointer with a non-null value so the next check proves the unimplemented call
    // still clears it.
    IEnumMoniker* e = reinterpret_cast<IEnumMoniker*>(1);
    EXPECT_EQ(m->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                     FALSE, 0, nullptr, nullptr, nullptr),
              E_NOTIMPL);
    EXPECT_EQ(e, nullptr);
}

TEST_F(FilterMapperTest, VersionTwoPinsKeepTheirDetails) {
    // The second type has a null subtype pointer, which the decoder turns into GUID_NULL.
    const REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
                                 {&MEDIATYPE_Video, nullptr}};
    // The medium's two DWORDs are 7 and 9; the check below reads back the second, 9.
    const REGPINMEDIUM medium = {PIN_CATEGORY_PREVIEW, 7, 9};
    const REGFILTERPINS2 pins[] = {
        {REG_PINFLAG_B_OUTPUT, 1, 2, types, 1, &medium, &PIN_CATEGORY_CAPTURE},
        {REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY, 0, 0, nullptr, 0, nullptr, nullptr},
    };
    REGFILTER2 rf2;
    std::memset(&rf2, 0, sizeof(rf2));
    rf2.dwVersion = 2;
    rf2.dwMerit = MERIT_NORMAL;
    rf2.cPins2 = 2;
    rf2.rgPins2 = pins;
    // Encodes in memory only, so nothing touches the registry in this test.
    std::vector<BYTE> data = encode_filter_data(rf2);
    FilterData fd;
    ASSERT_TRUE(decode_filter_data(data.data(), data.size(), &fd));
    EXPECT_EQ(fd.merit, DWORD(MERIT_NORMAL));
    ASSERT_EQ(fd.pins.size(), 2u);
    EXPECT_EQ(fd.pins[0].instances, 1u);
    EXPECT_EQ(fd.pins[0].category, PIN_CATEGORY_CAPTURE);
    ASSERT_EQ(fd.pins[0].media_types.size(), 2u);
    EXPECT_EQ(fd.pins[0].media_types[0].second, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(fd.pins[0].media_types[1].second, GUID_NULL);
    ASSERT_EQ(fd.pins[0].mediums.size(), 1u);
    EXPECT_EQ(fd.pins[0].mediums[0].clsMedium, PIN_CATEGORY_PREVIEW);
    EXPECT_EQ(fd.pins[0].mediums[0].dw2, 9u);
    EXPECT_EQ(fd.pins[1].flags, DWORD(REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY));

    // Any cut or corrupted copy is refused or read without going outside the data.
    for (size_t cut = 0; cut < data.size(); ++cut) {
        // Takes every strict prefix, from zero bytes up to one short of the full blob; the result
        // is ignored, since only out-of-bounds reads or crashes would fail here.
        std::vector<BYTE> part(data.begin(), data.begin() + long(cut));
        FilterData ignored;
        decode_filter_data(part.data(), part.size(), &ignored);
    }
    uint32_t x = 7;
    for (int round = 0; round < 2000; ++round) {
        std::vector<BYTE> bad = data;
        // A linear congruential step from a fixed seed, so the 2000 corruptions are the same on
        // every run; the first round gives x = 7 × 1664525 + 1013904223 = 1025555898, whose top
        // byte is 61.
        x = x * 1664525u + 1013904223u;
        // Bits from 8 upward choose the byte to overwrite and the top 8 bits give its new value.
        bad[(x >> 8) % bad.size()] = BYTE(x >> 24);
        FilterData ignored;
        decode_filter_data(bad.data(), bad.size(), &ignored);
    }
}

TEST_F(FilterMapperTest, MonikerBindsThroughTheRegisteredServer) {
    HKEY key = nullptr;
    // The braced id is CLSID_TestServerObject's string, so the moniker's bind can find this
    // server's path.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT,
                            u"CLSID\\{6A1F3C51-2B7E-4C1D-9E55-0D3A8F6B7C21}\\InprocServer32", &key),
              ERROR_SUCCESS);
    std::string path = TEST_SERVER_PATH;
    // Widens each char to one UTF-16 unit.
    std::u16string wide(path.begin(), path.end());
    // The byte count includes the terminating null, two bytes per unit.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                             DWORD((wide.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    auto m = mapper();
    REGFILTER2 rf2 = vcam_registration();
    ASSERT_EQ(m->RegisterFilter(CLSID_TestServerObject, u"Test Device", nullptr,
                                &CLSID_VideoInputDeviceCategory, nullptr, &rf2),
              S_OK);
    auto list = monikers(CLSID_VideoInputDeviceCategory);
    ASSERT_FALSE(list.empty());
    ComPtr<IPersist> object;
    // Binds the last listed moniker, taken to be the device just registered, which must load the
    // server named above and create its object.
    ASSERT_EQ(list.back()->BindToObject(nullptr, nullptr, IID_IPersist, object.put_void()), S_OK);
    CLSID id;
    ASSERT_EQ(object->GetClassID(&id), S_OK);
    // Only Data2 is compared against the registered class id.
    EXPECT_EQ(id.Data2, CLSID_TestServerObject.Data2);
    // Drops the object before CoFreeUnusedLibraries so the server holds no live objects when
    // unloading is tried.
    object.reset();
    CoFreeUnusedLibraries();
}

}  // namespace
}  // namespace tessan::dshow::test
