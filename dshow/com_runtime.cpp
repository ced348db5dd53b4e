// COM runtime: apartments, class lookup and object creation, in-process server loading, the task
// allocator, GUID strings, automation strings and variants.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/com.h"
#include "dshow/internal.h"
#include "dshow/registry.h"
#include "platform/dynamic_library.h"
#include "platform/text.h"

namespace tessan::dshow::detail {

std::string to_utf8(const char16_t* s) {
    // A null pointer gives an empty string instead of a conversion.
    if (!s) return {};
    return platform::utf16_to_utf8(std::u16string_view(s));
}

std::u16string to_utf16(const std::string& s) {
    return platform::utf8_to_utf16(s);
}

// Counts UTF-16 units up to the terminator; a null pointer counts as zero.
size_t wide_length(const char16_t* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Copies at most capacity - 1 units and always terminates. For example, capacity 4 and "abcdef"
// store "abc" and a null. A capacity of zero writes nothing.
void copy_to_field(WCHAR* field, size_t capacity, const std::u16string& s) {
    if (capacity == 0) return;
    size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
    for (size_t i = 0; i < n; ++i) field[i] = s[i];
    field[n] = 0;
}

std::u16string guid_string(REFGUID guid) {
    // Exactly the 39 units StringFromGUID2 needs, so the call never returns 0 here and the result
    // is always the braced 38-character form.
    WCHAR buffer[39];
    StringFromGUID2(guid, buffer, 39);
    return std::u16string(buffer);
}

std::string guid_string_utf8(REFGUID guid) {
    return to_utf8(guid_string(guid).c_str());
}

// Queries twice: first for the type and byte size, then for the data. The data goes into a buffer
// two zero bytes longer than reported, so the text ends in a terminator even when the stored value
// has none. The byte size is halved into UTF-16 units and the text is cut at the first null. Only
// REG_SZ and REG_EXPAND_SZ are accepted, and expand strings come back unexpanded.
bool read_reg_string(HKEY key, const char16_t* name, std::u16string* out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    std::vector<BYTE> data(size + 2, 0);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return false;
    // Checked again because the value can change between the two queries.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(&text[0], data.data(), text.size() * 2);
    size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    *out = text;
    return true;
}

bool read_reg_dword(HKEY key, const char16_t* name, DWORD* out) {
    DWORD type = 0, value = 0, size = sizeof(value);
    // Fails unless the value is a REG_DWORD of exactly four bytes; *out is left alone on failure.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value))
        return false;
    *out = value;
    return true;
}

LONG write_reg_string(HKEY key, const char16_t* name, const std::u16string& value) {
    // The byte count includes the terminator, so u"ab" is stored as (2 + 1) * 2 = 6 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(char16_t)));
}

LONG write_reg_dword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

std::u16string category_instance_key(REFCLSID category) {
    // Builds the relative key name CLSID\{category}\Instance.
    return u"CLSID\\" + guid_string(category) + u"\\Instance";
}

}  // namespace tessan::dshow::detail

using namespace tessan::dshow::detail;
namespace platform = tessan::platform;

// ---- Apartments -------------------------------------------------------------------------------

namespace {
// Per-thread nesting count; nothing else in this file reads it, so it only decides between S_OK
// and S_FALSE.
thread_local int t_com_init_count = 0;
}

STDAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

STDAPI CoInitializeEx(LPVOID, DWORD) {
    // Both arguments are ignored and every call raises the count. For example, three calls answer
    // S_OK, S_FALSE, S_FALSE and need three CoUninitialize calls.
    return t_com_init_count++ == 0 ? S_OK : S_FALSE;
}

STDAPI_(void) CoUninitialize() {
    // A surplus call is ignored instead of taking the count below zero.
    if (t_com_init_count > 0) --t_com_init_count;
}

// ---- Task allocator ---------------------------------------------------------------------------

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb) {
    // A zero-byte request is rounded up to one byte, so success always gives a non-null block.
    return std::malloc(cb ? cb : 1);
}

STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    // Null acts as a fresh allocation and size zero frees the block and returns null, so neither
    // edge reaches realloc.
    if (!pv) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

STDAPI_(void) CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

// ---- Class objects ----------------------------------------------------------------------------

namespace {

typedef HRESULT (*CreateFunction)(REFIID riid, void** ppv);

struct BuiltinClass {
    const CLSID* clsid;
    CreateFunction create;
};

// Searched before the registry, so these classes are created here even if a registration names the
// same CLSID.
const BuiltinClass kBuiltinClasses[] = {
    {&CLSID_SystemDeviceEnum, create_system_device_enum},
    {&CLSID_FilterMapper2, create_filter_mapper},
    {&CLSID_MemoryAllocator, create_memory_allocator},
    {&CLSID_FilterGraph, create_filter_graph},
    {&CLSID_SystemClock, create_system_clock},
};

// Linear scan comparing GUIDs by value; null when the class is not built in.
CreateFunction find_builtin(REFCLSID clsid) {
    for (const BuiltinClass& c : kBuiltinClasses)
        if (*c.clsid == clsid) return c.create;
    return nullptr;
}

// Class factory of a built-in class. The runtime's classes cannot be aggregated.
class BuiltinFactory : public IClassFactory, private RefCounted {
  public:
    explicit BuiltinFactory(CreateFunction create) : create_(create) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Any outer object is refused; otherwise creation goes straight to the class's create
        // function with the caller's interface id.
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(riid, ppv);
    }
    // Has no effect: built-in classes never enter the module table that CoFreeUnusedLibraries
    // unloads from.
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

  private:
    CreateFunction create_;
};

// In-process servers loaded so far, by module path. Kept for the life of the process (never
// destroyed, so that modules' own static destructors may still call into the runtime at exit).
struct LoadedModule {
    void* handle = nullptr;
    LPFNGETCLASSOBJECT get_class_object = nullptr;
    // Optional; a module without DllCanUnloadNow is never unloaded by CoFreeUnusedLibraries.
    LPFNCANUNLOADNOW can_unload_now = nullptr;
};

struct ModuleTable {
    // Recursive because CoGetClassObject holds it while load_module locks it again.
    std::recursive_mutex mutex;
    // Keyed by the exact path string read from the registry, so two spellings of one file become
    // separate entries.
    std::map<std::string, LoadedModule> modules;
};

ModuleTable& module_table() {
    static ModuleTable* table = new ModuleTable;
    return *table;
}

// The module path registered for `clsid`, or an HRESULT explaining why there is none.
HRESULT registered_server_path(REFCLSID clsid, std::string* path) {
    std::u16string key_name = u"CLSID\\" + guid_string(clsid) + u"\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    std::u16string value;
    // A null name reads the key's default value. A missing key, a non-string value or an empty
    // path all answer REGDB_E_CLASSNOTREG.
    bool ok = read_reg_string(key, nullptr, &value);
    RegCloseKey(key);
    if (!ok || value.empty()) return REGDB_E_CLASSNOTREG;
    *path = to_utf8(value.c_str());
    return S_OK;
}

HRESULT load_module(const std::string& path, LoadedModule* out) {
    ModuleTable& table = module_table();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    auto it = table.modules.find(path);
    // A path already in the table is returned without loading again, so each module is loaded once
    // while it stays listed.
    if (it != table.modules.end()) {
        *out = it->second;
        return S_OK;
    }
    int error = 0;
    void* handle = platform::library_load(path, &error);
    if (!handle) return CO_E_DLLNOTFOUND;
    LoadedModule module;
    module.handle = handle;
    module.get_class_object =
        reinterpret_cast<LPFNGETCLASSOBJECT>(platform::library_symbol(handle, "DllGetClassObject"));
    module.can_unload_now =
        reinterpret_cast<LPFNCANUNLOADNOW>(platform::library_symbol(handle, "DllCanUnloadNow"));
    // DllGetClassObject is required; without it the module is closed and never recorded.
    if (!module.get_class_object) {
        platform::library_close(handle);
        return CO_E_ERRORINDLL;
    }
    table.modules[path] = module;
    *out = module;
    return S_OK;
}

}  // namespace

STDAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only in-process contexts are served, so a request for a local or remote server alone reports
    // the class as not registered.
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;
    if (CreateFunction create = find_builtin(rclsid)) {
        // Built-in classes get a fresh factory on each call, handed out through QueryInterface so
        // an unsupported riid answers E_NOINTERFACE.
        BuiltinFactory* factory = new BuiltinFactory(create);
        HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    std::string path;
    HRESULT hr = registered_server_path(rclsid, &path);
    if (FAILED(hr)) return hr;
    // The module table lock is held across DllGetClassObject so that CoFreeUnusedLibraries cannot
    // unload the module between loading it and taking the class object's reference.
    ModuleTable& table = module_table();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    LoadedModule module;
    hr = load_module(path, &module);
    if (FAILED(hr)) return hr;
    hr = module.get_class_object(rclsid, riid, ppv);
    // The out pointer is cleared on failure whatever the module wrote to it.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                        LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Once the factory is held its module reports itself busy, so no lock is needed past here.
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // A success code with no factory becomes E_UNEXPECTED instead of a call through null.
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    // Cleared so a failed creation never leaves a partly set pointer for the caller.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

STDAPI_(void) CoFreeUnusedLibraries() {
    ModuleTable& table = module_table();
    std::lock_guard<std::recursive_mutex> lock(table.mutex);
    for (auto it = table.modules.begin(); it != table.modules.end();) {
        LoadedModule& m = it->second;
        // The check and the close happen under the table lock, so CoGetClassObject cannot take a
        // class object from this module in between.
        if (m.can_unload_now && m.can_unload_now() == S_OK) {
            platform::library_close(m.handle);
            // erase returns the next iterator, so removing while walking skips no entry.
            it = table.modules.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- GUID strings -----------------------------------------------------------------------------

STDAPI_(int) StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax) {
    // A brace, 8 hex digits, a dash, 4, a dash, 4, a dash, 4, a dash, 12 and a brace make 38
    // units, plus the terminator. Shorter buffers get nothing and 0.
    if (!lpsz || cchMax < 39) return 0;
    static const char kHex[] = "0123456789ABCDEF";
    int p = 0;
    // Writes `digits` hex digits, most significant first; for example, 0x1A2 with 4 digits gives
    // 01A2.
    auto put_hex = [&](uint32_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i) lpsz[p++] = kHex[(value >> (i * 4)) & 0xF];
    };
    lpsz[p++] = u'{';
    put_hex(g.Data1, 8);
    lpsz[p++] = u'-';
    put_hex(g.Data2, 4);
    lpsz[p++] = u'-';
    put_hex(g.Data3, 4);
    lpsz[p++] = u'-';
    // The first two bytes of Data4 form the fourth group; the other six form the last group.
    put_hex(g.Data4[0], 2);
    put_hex(g.Data4[1], 2);
    lpsz[p++] = u'-';
    for (int i = 2; i < 8; ++i) put_hex(g.Data4[i], 2);
    lpsz[p++] = u'}';
    lpsz[p++] = 0;
    // p is 39 here: every unit written, terminator included.
    return p;
}

STDAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz) return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*lplpsz) return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *lplpsz, 39);
    return S_OK;
}

STDAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) {
    return StringFromCLSID(rclsid, lplpsz);
}

STDAPI CLSIDFromString(LPCOLESTR s, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    // A null string parses as CLSID_NULL with S_OK rather than an error.
    if (!s) {
        *pclsid = CLSID_NULL;
        return S_OK;
    }
    // Layout of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    if (wide_length(s) != 38 || s[0] != u'{' || s[37] != u'}') return CO_E_CLASSSTRING;
    auto hex = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    uint8_t bytes[16];
    int n = 0;
    // Walks indexes 1 to 36, skipping the dashes at 9, 14, 19 and 24. Each step consumes two
    // digits (the ++i below plus the loop's), so 32 digits fill exactly 16 bytes. Every group has
    // an even length and starts at an odd index, so no pair straddles a dash.
    for (int i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (s[i] != u'-') return CO_E_CLASSSTRING;
            continue;
        }
        int hi = hex(s[i]), lo = hex(s[i + 1]);
        if (hi < 0 || lo < 0) return CO_E_CLASSSTRING;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
        ++i;
    }
    GUID g;
    // Data1, Data2 and Data3 take their digits most significant first, so "{01020304-..." gives
    // Data1 0x01020304. Data4 takes the last eight bytes in text order.
    g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
              bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    *pclsid = g;
    return S_OK;
}

STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    HRESULT hr = CLSIDFromString(lpsz, lpiid);
    // Same parse, but a malformed string answers E_INVALIDARG instead of CO_E_CLASSSTRING.
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

// ---- Automation strings and variants ----------------------------------------------------------

STDAPI_(BSTR) SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // The cap keeps ui * 2 bytes, with the prefix and terminator, within the 32-bit length prefix.
    if (ui > 0x3FFFFFF0u) return nullptr;
    size_t bytes = size_t(ui) * sizeof(OLECHAR);
    // The block holds a 4-byte byte count, the characters, then a terminator, and the BSTR points
    // past the count. For example, ui 3 allocates 4 + 6 + 2 = 12 bytes and stores 6.
    auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    uint32_t length = static_cast<uint32_t>(bytes);
    std::memcpy(block, &length, sizeof(length));
    BSTR s = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
    // A null source gives a zero-filled string of ui characters.
    if (strIn)
        std::memcpy(s, strIn, bytes);
    else
        std::memset(s, 0, bytes);
    s[ui] = 0;
    return s;
}

STDAPI_(BSTR) SysAllocString(const OLECHAR* psz) {
    // A null source gives a null BSTR, whereas SysAllocStringLen zero-fills.
    if (!psz) return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(wide_length(psz)));
}

STDAPI_(void) SysFreeString(BSTR s) {
    // Steps back over the length prefix to free the block as it was allocated.
    if (s) CoTaskMemFree(reinterpret_cast<uint8_t*>(s) - sizeof(uint32_t));
}

STDAPI_(UINT) SysStringByteLen(BSTR s) {
    // A null BSTR counts as length zero.
    if (!s) return 0;
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<uint8_t*>(s) - sizeof(uint32_t), sizeof(length));
    return length;
}

STDAPI_(UINT) SysStringLen(BSTR s) {
    // The byte count divided by two; for example, a prefix of 6 gives 3 characters.
    return SysStringByteLen(s) / sizeof(OLECHAR);
}

STDAPI_(void) VariantInit(VARIANTARG* v) {
    if (!v) return;
    std::memset(v, 0, sizeof(*v));
    v->vt = VT_EMPTY;
}

STDAPI VariantClear(VARIANTARG* v) {
    if (!v) return E_INVALIDARG;
    // By-reference variants own nothing, so they are only reset.
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
            case VT_BSTR:
                SysFreeString(v->bstrVal);
                break;
            case VT_UNKNOWN:
            case VT_DISPATCH:
                if (v->punkVal) v->punkVal->Release();
                break;
            default:
                // Array variants are refused and left as they were.
                if (v->vt & VT_ARRAY) return DISP_E_BADVARTYPE;
                break;
        }
    }
    std::memset(v, 0, sizeof(*v));
    v->vt = VT_EMPTY;
    return S_OK;
}

STDAPI VariantCopy(VARIANTARG* dst, const VARIANTARG* src) {
    if (!dst || !src) return E_INVALIDARG;
    // Arrays are refused before anything changes.
    if (src->vt & VT_ARRAY) return DISP_E_BADVARTYPE;
    if (dst == src) return S_OK;
    // Built in a local copy first, so dst stays unchanged if the string allocation fails. Strings
    // are duplicated and interface pointers gain one reference.
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt == VT_BSTR && src->bstrVal) {
            copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    // The old contents of dst are released only after the copy is complete.
    VariantClear(dst);
    *dst = copy;
    return S_OK;
}
