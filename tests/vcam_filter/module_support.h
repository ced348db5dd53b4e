// Loading a filter module the way the COM runtime does, and the registry and media-type chores
// the module tests share.
#pragma once
#include <string>

#include "dshow/strmif.h"

namespace tessan::vcam::test {

// One build of the filter module, loaded by path (it stays loaded for the life of the process).
struct FilterModule {
    std::string path;
    CLSID clsid;
    HRESULT(STDAPICALLTYPE* DllRegisterServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* DllUnregisterServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* DllGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* DllCanUnloadNow)() = nullptr;
    BOOL(STDAPICALLTYPE* DllMain)(HINSTANCE, DWORD, LPVOID) = nullptr;

    bool load();
};

FilterModule module64();
FilterModule module32();

inline constexpr GUID kClsid64 = {
    0x983AAB1B, 0xF40C, 0x4DB9, {0xB0, 0xD9, 0x9E, 0x7B, 0x59, 0x56, 0xBF, 0x12}};
inline constexpr GUID kClsid32 = {
    0xCB043957u, 0x7B35, 0x456E, {0x9B, 0x61, 0x55, 0x13, 0x93, 0x0F, 0x4D, 0x8E}};
inline constexpr const char16_t* kInstanceName = u"{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}";

// Registry reading through the runtime's registry functions.
bool key_exists(const std::u16string& key);
// A REG_SZ value as UTF-8; false when missing or of another type.
bool read_string(const std::u16string& key, const char16_t* value, std::string* out);
bool read_dword(const std::u16string& key, const char16_t* value, DWORD* out);
bool read_binary(const std::u16string& key, const char16_t* value, std::string* out);
int subkey_count(const std::u16string& key);
std::u16string guid_text(REFGUID guid);
// HKEY_CLASSES_ROOT\CLSID\{video input category}\Instance
std::u16string device_instances_key();

// Frees a type handed out by a filter (format block, unknown and structure).
void delete_media_type(AM_MEDIA_TYPE* pmt);
// A copy of the video info of `mt` (zeroed when it has none).
VIDEOINFOHEADER video_info(const AM_MEDIA_TYPE& mt);

}  // namespace tessan::vcam::test
