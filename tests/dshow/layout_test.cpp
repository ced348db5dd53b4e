// Layouts, identifiers and string helpers that Windows-built code relies on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "dshow/strmif.h"

namespace {

TEST(Layout, StructureSizesAndOffsets) {
    EXPECT_EQ(sizeof(GUID), 16u);
    // These sizes and offsets match the Windows layouts, so structures can be passed to code built
    // for Windows without conversion.
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
    // Two 16-byte RECTs come first, so dwBitRate starts at 32, AvgTimePerFrame at 40 after the
    // error rate and padding, and the bitmap header at 48.
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, dwBitRate), 32u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40u);
    EXPECT_EQ(offsetof(VIDEOINFOHEADER, bmiHeader), 48u);
    EXPECT_EQ(offsetof(BITMAPINFOHEADER, biSizeImage), 20u);
    EXPECT_EQ(sizeof(VIDEO_STREAM_CONFIG_CAPS), 128u);
    EXPECT_EQ(offsetof(VIDEO_STREAM_CONFIG_CAPS, InputSize), 20u);
    EXPECT_EQ(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinOutputSize), 60u);
    EXPECT_EQ(offsetof(VIDEO_STREAM_CONFIG_CAPS, MaxFrameInterval), 112u);
    EXPECT_EQ(offsetof(VIDEO_STREAM_CONFIG_CAPS, MaxBitsPerSecond), 124u);
    EXPECT_EQ(sizeof(ALLOCATOR_PROPERTIES), 16u);
    EXPECT_EQ(sizeof(PIN_INFO::achName) / sizeof(WCHAR), 128u);
    EXPECT_EQ(sizeof(FILTER_INFO::achName) / sizeof(WCHAR), 128u);
    EXPECT_EQ(offsetof(FILTER_INFO, pGraph), 256u);
    // WCHAR must be 2 bytes so the u"" literals used throughout can stand in for Windows wide
    // strings.
    EXPECT_EQ(sizeof(WCHAR), 2u);
    // LONG must stay 4 bytes even where long is 8.
    EXPECT_EQ(sizeof(LONG), 4u);
    EXPECT_EQ(sizeof(DWORD), 4u);
    EXPECT_EQ(sizeof(REFERENCE_TIME), 8u);
    // The pointer-holding structures are only checked for 64-bit pointers.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(sizeof(AM_MEDIA_TYPE), 88u);
        EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pbFormat), 80u);
        EXPECT_EQ(sizeof(VARIANT), 24u);
        EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
    }
}

TEST(Layout, HresultValuesAndMacros) {
    EXPECT_EQ(uint32_t(E_POINTER), 0x80004003u);
    EXPECT_EQ(uint32_t(E_NOINTERFACE), 0x80004002u);
    EXPECT_EQ(uint32_t(E_INVALIDARG), 0x80070057u);
    EXPECT_EQ(uint32_t(E_OUTOFMEMORY), 0x8007000Eu);
    EXPECT_EQ(uint32_t(CLASS_E_CLASSNOTAVAILABLE), 0x80040111u);
    EXPECT_EQ(uint32_t(REGDB_E_CLASSNOTREG), 0x80040154u);
    EXPECT_EQ(uint32_t(VFW_E_NOT_FOUND), 0x80040216u);
    EXPECT_EQ(uint32_t(VFW_E_TYPE_NOT_ACCEPTED), 0x8004022Au);
    EXPECT_EQ(uint32_t(VFW_S_NO_MORE_ITEMS), 0x00040103u);
    EXPECT_EQ(uint32_t(E_PROP_SET_UNSUPPORTED), 0x80070492u);
    EXPECT_EQ(uint32_t(E_PROP_ID_UNSUPPORTED), 0x80070490u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(uint32_t(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), 0x80070005u);
    // Only the low 16 bits of the code are kept: 0x12345 becomes 0x2345, then gets the Win32
    // facility and the failure bit.
    EXPECT_EQ(uint32_t(HRESULT_FROM_WIN32(0x12345)), 0x80072345u);
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    // Severity 1, facility 7, code 5 give 0x80070005, the value of E_ACCESSDENIED.
    EXPECT_EQ(MAKE_HRESULT(1, FACILITY_WIN32, 5), E_ACCESSDENIED);
}

TEST(Guids, StringFromGuid2IsBracedUpperCase) {
    WCHAR text[64];
    // The result is 39: 38 characters plus the terminator, so 39 units is the smallest buffer that
    // works.
    ASSERT_EQ(StringFromGUID2(CLSID_VideoInputDeviceCategory, text, 64), 39);
    EXPECT_EQ(std::u16string(text), u"{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
    ASSERT_EQ(StringFromGUID2(MEDIATYPE_Video, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{73646976-0000-0010-8000-00AA00389B71}");
    // Fills the buffer with a known pattern so the check after a failed call shows nothing was
    // written.
    std::memset(text, 0x55, sizeof(text));
    EXPECT_EQ(StringFromGUID2(MEDIATYPE_Video, text, 38), 0);
    EXPECT_EQ(text[0], 0x5555) << "a too small buffer is left alone";
}

TEST(Guids, ClsidFromStringRoundTripsAndRejectsMalformed) {
    CLSID id;
    // Lower-case hex is accepted, and the result is compared with the constant.
    ASSERT_EQ(CLSIDFromString(u"{cda42200-bd88-11d0-bd4e-00a0c911ce86}", &id), S_OK);
    EXPECT_EQ(id, CLSID_FilterMapper2);
    WCHAR text[39];
    StringFromGUID2(PIN_CATEGORY_CAPTURE, text, 39);
    ASSERT_EQ(CLSIDFromString(text, &id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, PIN_CATEGORY_CAPTURE));
    // Each is rejected: empty, empty braces, no braces, a non-hex digit, a wrong separator and
    // trailing text.
    const char16_t* bad[] = {u"",
                             u"{}",
                             u"CDA42200-BD88-11D0-BD4E-00A0C911CE86",
                             u"{CDA42200-BD88-11D0-BD4E-00A0C911CE8G}",
                             u"{CDA42200+BD88-11D0-BD4E-00A0C911CE86}",
                             u"{CDA42200-BD88-11D0-BD4E-00A0C911CE86}x"};
    for (const char16_t* s : bad) EXPECT_EQ(CLSIDFromString(s, &id), CO_E_CLASSSTRING);
    EXPECT_NE(CLSID_FilterMapper2, CLSID_SystemDeviceEnum);
}

TEST(Automation, BstrAndVariant) {
    BSTR s = SysAllocString(u"Caméra");
    ASSERT_NE(s, nullptr);
    // The é is one UTF-16 unit, so the length is 6 units and 12 bytes.
    EXPECT_EQ(SysStringLen(s), 6u);
    EXPECT_EQ(SysStringByteLen(s), 12u);
    EXPECT_EQ(std::u16string(s), u"Caméra");
    SysFreeString(s);
    // Freeing null must be a no-op, and allocating from null yields null.
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);

    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"x");
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    // VariantCopy duplicates the string, so the copy stays valid after the source is cleared.
    EXPECT_NE(copy.bstrVal, v.bstrVal);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"x");
    VariantClear(&copy);
}

TEST(Apartment, InitialisationIsCountedPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // A second initialisation on the same thread returns S_FALSE even with another model, and each
    // success needs its own CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    // After both calls are balanced, the next initialisation is a first one again and returns
    // S_OK.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE), S_OK);
    CoUninitialize();
}

TEST(TaskMemory, AllocReallocFree) {
    char* p = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abc", 4);
    // Growing the block keeps its contents, so the string still reads back.
    p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    // Reallocating to zero returns null, and p is not used after this.
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);
    CoTaskMemFree(nullptr);
}

}  // namespace
