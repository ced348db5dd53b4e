// The registry as its readers meet it, over a store that any process of the user may have
// written: the input lays out folders, value files and symbolic links under HKEY_CLASSES_ROOT
// (anywhere, or where the device enumerator looks), then the public functions read it all back:
// RegOpenKeyExW and RegEnumKeyW over every key, RegQueryValueExW on every value with buffers of
// every size, CLSIDFromString and decode_filter_data on what registrations hold, and the system
// device enumerator with its property bags. Nothing may crash, hang or disagree with itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "dshow/com_ptr.h"
#include "dshow/filter_mapper.h"
#include "dshow/registry.h"
#include "dshow/strmif.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
namespace dshow = tessan::dshow;
using tessan::fuzz::Input;

constexpr const char* kName = "registry";
constexpr int kMaxKeys = 24;
// Names of laid-out entries asked for as values in every key.
constexpr size_t kMaxAskedNames = 8;
constexpr int kMaxDepth = 5;

// Where the input's entries go: the root, the class table, the video input category's
// instances, and one instance there.
const char* const kBases[] = {
    "",
    "CLSID",
    "CLSID/{860BB310-5D01-11D0-BD3B-00A0C911CE86}/Instance",
    "CLSID/{860BB310-5D01-11D0-BD3B-00A0C911CE86}/Instance/{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}",
};
const char* const kLinkTargets[] = {"/", "/dev/null", "..", ".", "missing", "/proc/self/fd/0"};
// Names the readers of this system ask for.
const char16_t* const kValueNames[] = {
    u"",           u"FriendlyName", u"CLSID",          u"Merit",
    u"FilterData", u"friendlyname", u"InprocServer32", u"ThreadingModel"};

// A file name a process could create: no '/', no NUL, not "." or "..".
bool usable(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Names of the entries laid out in this run, as a caller would ask for them.
std::vector<std::u16string> created_names;

void lay_out(Input& input, const fs::path& root) {
    created_names.clear();
    std::vector<fs::path> folders;
    for (const char* base : kBases) folders.push_back(root / base);
    for (const fs::path& f : folders) {
        std::error_code ec;
        fs::create_directories(f, ec);
    }
    int entries = 0;
    while (!input.empty() && entries++ < 24) {
        const uint8_t kind = input.byte();
        const fs::path& parent = folders[input.byte() % folders.size()];
        const std::string name = input.sized_text(48);
        if (!usable(name)) continue;
        const fs::path path = parent / name;
        created_names.push_back(tessan::platform::utf8_to_utf16(name));
        std::error_code ec;
        switch (kind % 4) {
            case 0:
                if (fs::create_directory(path, ec)) folders.push_back(path);
                break;
            case 1:
            case 2: {
                const std::vector<uint8_t> contents = input.sized_bytes(255);
                std::FILE* f = std::fopen(path.c_str(), "wb");
                if (!f) break;
                if (!contents.empty()) std::fwrite(contents.data(), 1, contents.size(), f);
                std::fclose(f);
                break;
            }
            case 3:
                fs::create_symlink(input.pick(kLinkTargets), path, ec);
                break;
        }
    }
}

void check_clsid(const std::u16string& text) {
    CLSID clsid;
    if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return;
    WCHAR back[39];
    FUZZ_CHECK(kName, StringFromGUID2(clsid, back, 39) == 39, "StringFromGUID2");
    // The same identifier, letters in either case.
    std::u16string a = text, b = back;
    for (auto* s : {&a, &b})
        for (char16_t& c : *s)
            if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
    FUZZ_CHECK(kName, a == b, "a class identifier does not read back");
}

void query_value(HKEY key, const char16_t* name) {
    DWORD type = 0, size = 0;
    LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS) return;
    // The size asked for first is the size the value has.
    std::vector<BYTE> data(size + 1, 0xEE);
    DWORD type2 = 0, size2 = size;
    r = RegQueryValueExW(key, name, nullptr, &type2, data.data(), &size2);
    // Another reader may have changed nothing here: the store is ours for this run.
    FUZZ_CHECK(kName, r == ERROR_SUCCESS, "a value readable by size is not readable");
    FUZZ_CHECK(kName, type2 == type && size2 == size, "a value changed between two queries");
    FUZZ_CHECK(kName, data[size] == 0xEE, "RegQueryValueExW wrote past the buffer");
    if (size > 0) {
        // A buffer one byte short is refused with the size it needs.
        std::vector<BYTE> part(size);
        DWORD small = size - 1;
        r = RegQueryValueExW(key, name, nullptr, nullptr, part.data(), &small);
        FUZZ_CHECK(kName, r == ERROR_MORE_DATA && small == size, "a short buffer was not refused");
    }
    data.resize(size);
    if (type == REG_SZ) {
        FUZZ_CHECK(kName, size >= 2 && size % 2 == 0, "text of odd length");
        std::u16string text(size / 2 - 1, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
        check_clsid(text);
    }
    if (type == REG_BINARY || type == REG_NONE) {
        dshow::FilterData fd;
        (void)dshow::decode_filter_data(data.data(), data.size(), &fd);
    }
}

void walk(HKEY key, int depth, int* keys) {
    for (const char16_t* name : kValueNames) query_value(key, name);
    for (size_t i = 0; i < created_names.size() && i < kMaxAskedNames; ++i)
        query_value(key, created_names[i].c_str());
    if (depth >= kMaxDepth) return;
    WCHAR name[260];
    for (DWORD i = 0; *keys < kMaxKeys; ++i) {
        const LSTATUS r = RegEnumKeyW(key, i, name, 260);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) continue;
        // A buffer too small for the name is refused, not overrun.
        size_t length = 0;
        while (name[length]) ++length;
        if (length > 0) {
            std::vector<WCHAR> tight(length);
            FUZZ_CHECK(
                kName,
                RegEnumKeyW(key, i, tight.data(), static_cast<DWORD>(length)) == ERROR_MORE_DATA,
                "RegEnumKeyW with a short buffer");
        }
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            ++*keys;
            walk(sub, depth + 1, keys);
            RegCloseKey(sub);
        }
    }
}

void enumerate_devices(bool merit_filter) {
    dshow::ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devices.put_void())))
        tessan::fuzz::fail(kName, "no device enumerator");
    dshow::ComPtr<IEnumMoniker> list;
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, list.put(),
                                       merit_filter ? CDEF_MERIT_ABOVE_DO_NOT_USE : 0) != S_OK)
        return;
    IMoniker* moniker = nullptr;
    int count = 0;
    while (count++ < kMaxKeys && list->Next(1, &moniker, nullptr) == S_OK) {
        dshow::ComPtr<IMoniker> held = dshow::ComPtr<IMoniker>::adopt(moniker);
        LPOLESTR display = nullptr;
        if (SUCCEEDED(held->GetDisplayName(nullptr, nullptr, &display))) CoTaskMemFree(display);
        dshow::ComPtr<IPropertyBag> bag;
        if (FAILED(held->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void())))
            continue;
        for (const char16_t* name : kValueNames) {
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && name[0] == u'C')
                check_clsid(v.bstrVal ? std::u16string(v.bstrVal) : std::u16string());
            VariantClear(&v);
            // A caller that wants a number.
            VariantInit(&v);
            v.vt = VT_I4;
            (void)bag->Read(name, &v, nullptr);
            VariantClear(&v);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path root = fs::path(tessan::fuzz::private_dir()) / "registry" / "HKEY_CLASSES_ROOT";
    static const bool com = CoInitialize(nullptr) == S_OK;
    (void)com;
    std::error_code ec;
    fs::remove_all(root, ec);
    Input input(data, size);
    const bool merit_filter = input.flag();
    lay_out(input, root);

    int keys = 0;
    walk(HKEY_CLASSES_ROOT, 0, &keys);
    enumerate_devices(merit_filter);
    fs::remove_all(root, ec);
    return 0;
}
