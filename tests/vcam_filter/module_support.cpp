/*
 * Resolves a filter module's five COM exports and provides the registry and media-type helpers the
 * module and pin tests share. Every registry read opens a key under HKEY_CLASSES_ROOT for reading
 * and closes it before returning. The typed readers go through one raw reader that checks the
 * value's type and returns its bytes; each then decodes those bytes itself. The media-type helpers
 * free or copy structures the filter hands out, and cope with a missing format block.
 */
#include "module_support.h"

#include "platform/dynamic_library.h"
#include "platform/text.h"

namespace tessan::vcam::test {

// Succeeds only when the library loads and all five exports resolve; any export that is absent
// stays null and makes the result false.
bool FilterModule::load() {
    void* handle = platform::library_load(path);
    if (!handle) return false;
    auto symbol = [&](const char* name) { return platform::library_symbol(handle, name); };
    DllRegisterServer = reinterpret_cast<decltype(DllRegisterServer)>(symbol("DllRegisterServer"));
    DllUnregisterServer =
        reinterpret_cast<decltype(DllUnregisterServer)>(symbol("DllUnregisterServer"));
    DllGetClassObject = reinterpret_cast<decltype(DllGetClassObject)>(symbol("DllGetClassObject"));
    DllCanUnloadNow = reinterpret_cast<decltype(DllCanUnloadNow)>(symbol("DllCanUnloadNow"));
    DllMain = reinterpret_cast<decltype(DllMain)>(symbol("DllMain"));
    return DllRegisterServer && DllUnregisterServer && DllGetClassObject && DllCanUnloadNow &&
           DllMain;
}

FilterModule module64() {
    FilterModule m;
    m.path = TESSAN_VCAM_MODULE_64;
    m.clsid = kClsid64;
    return m;
}

FilterModule module32() {
    FilterModule m;
    m.path = TESSAN_VCAM_MODULE_32;
    m.clsid = kClsid32;
    return m;
}

bool key_exists(const std::u16string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

// The first query passes no buffer, to learn the type and the size, and stops when the type is not
// want_type. The second query fills a buffer of that size and may report fewer bytes, so only that
// many are kept; out is left alone on failure.
static bool read_value(const std::u16string& key, const char16_t* value, DWORD want_type,
                       std::string* out) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    bool ok = RegQueryValueExW(k, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              type == want_type;
    std::string data(size, '\0');
    if (ok)
        ok = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                              &size) == ERROR_SUCCESS;
    RegCloseKey(k);
    if (ok) *out = data.substr(0, size);
    return ok;
}

bool read_string(const std::u16string& key, const char16_t* value, std::string* out) {
    std::string raw;
    if (!read_value(key, value, REG_SZ, &raw)) return false;
    // Registry strings are UTF-16 stored low byte first, so each pair is joined: bytes 0x41,0x00
    // give u'A'. Trailing terminators are stripped before the text is converted.
    std::u16string wide(raw.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                        static_cast<uint8_t>(raw[2 * i + 1]) << 8);
    while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    *out = platform::utf16_to_utf8(wide);
    return true;
}

bool read_dword(const std::u16string& key, const char16_t* value, DWORD* out) {
    std::string raw;
    // A DWORD must be exactly 4 bytes, built up from the last byte down, so the raw bytes 01 02 03
    // 04 give 0x04030201.
    if (!read_value(key, value, REG_DWORD, &raw) || raw.size() != 4) return false;
    *out = 0;
    for (int i = 3; i >= 0; --i) *out = *out << 8 | static_cast<uint8_t>(raw[i]);
    return true;
}

bool read_binary(const std::u16string& key, const char16_t* value, std::string* out) {
    return read_value(key, value, REG_BINARY, out);
}

int subkey_count(const std::u16string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
    int count = 0;
    WCHAR name[261];
    while (RegEnumKeyW(k, count, name, 261) == ERROR_SUCCESS) ++count;
    RegCloseKey(k);
    return count;
}

std::u16string guid_text(REFGUID guid) {
    WCHAR text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

std::u16string device_instances_key() {
    return u"CLSID\\" + guid_text(CLSID_VideoInputDeviceCategory) + u"\\Instance";
}

// Frees the format block only when both its size and pointer are set, then releases any held
// IUnknown, then frees the structure; null is ignored.
void delete_media_type(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    if (pmt->cbFormat && pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
    if (pmt->pUnk) pmt->pUnk->Release();
    CoTaskMemFree(pmt);
}

// Copies only a block of at least sizeof(VIDEOINFOHEADER) bytes, so a short or missing block
// yields an all-zero header rather than a read past the block.
VIDEOINFOHEADER video_info(const AM_MEDIA_TYPE& mt) {
    VIDEOINFOHEADER vih{};
    if (mt.pbFormat && mt.cbFormat >= sizeof vih)
        vih = *reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
    return vih;
}

}  // namespace tessan::vcam::test
