// Helpers shared by the runtime's own objects. Not installed for clients.
#pragma once

#include <atomic>
#include <string>

#include "dshow/com.h"
#include "dshow/interfaces.h"
#include "dshow/registry.h"

namespace tessan::dshow::detail {

// Reference count shared by the runtime's objects: starts at 1 (the creator's reference) and
// deletes the object when it reaches 0.
class RefCounted {
  public:
    virtual ~RefCounted() = default;

  protected:
    ULONG add_ref() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG release() {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

// Answers QueryInterface for `object` when `riid` is one of the listed interfaces.
template <class Object>
HRESULT query(Object* object, REFIID riid, void** ppv, void* match) {
    (void)object;
    if (!match) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = match;
    static_cast<IUnknown*>(match)->AddRef();
    return S_OK;
}

// Factories of the runtime's own classes; each hands out a new object for `riid`.
HRESULT create_system_device_enum(REFIID riid, void** ppv);
HRESULT create_filter_mapper(REFIID riid, void** ppv);
HRESULT create_memory_allocator(REFIID riid, void** ppv);
HRESULT create_filter_graph(REFIID riid, void** ppv);
HRESULT create_system_clock(REFIID riid, void** ppv);

// Text conversions for the runtime (invalid input is replaced, never refused).
std::string to_utf8(const char16_t* s);
std::u16string to_utf16(const std::string& s);
// "{XXXXXXXX-...}" of a GUID.
std::u16string guid_string(REFGUID guid);
std::string guid_string_utf8(REFGUID guid);
// Length of a zero-terminated wide string.
size_t wide_length(const char16_t* s);
// Copies `s` into a fixed field of `capacity` WCHARs, cutting it and always terminating.
void copy_to_field(WCHAR* field, size_t capacity, const std::u16string& s);

// Registry helpers over an open key: a REG_SZ (or REG_EXPAND_SZ) value as UTF-16 without its
// terminator, and a REG_DWORD value.
bool read_reg_string(HKEY key, const char16_t* name, std::u16string* out);
bool read_reg_dword(HKEY key, const char16_t* name, DWORD* out);
LONG write_reg_string(HKEY key, const char16_t* name, const std::u16string& value);
LONG write_reg_dword(HKEY key, const char16_t* name, DWORD value);

// "CLSID\{category}\Instance" under HKEY_CLASSES_ROOT: where a category's filters are listed.
std::u16string category_instance_key(REFCLSID category);

}  // namespace tessan::dshow::detail
