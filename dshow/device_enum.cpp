// The system device enumerator: device monikers for real cameras, synthetic cameras and the
// filters registered in a category, each with a property bag.
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/com.h"
#include "dshow/internal.h"
#include "dshow/registry.h"
#include "dshow/synthetic_cameras.h"
#include "dshow/v4l2_devices.h"

namespace tessan::dshow::detail {

namespace {

// One device as the enumerator found it; which fields hold data depends on kind. Monikers and
// property bags share one immutable entry through shared_ptr, so either can outlive the other.
struct DeviceEntry {
    enum Kind { Capture, Synthetic, Registered } kind = Capture;
    std::u16string friendly_name;  // Capture and Synthetic
    std::u16string device_path;    // Capture
    CLSID category = CLSID_NULL;   // Registered
    std::u16string instance;       // Registered: the instance key's name

    // Registry path of a registered instance: the category's instance key with the instance name
    // appended as a subkey.
    std::u16string instance_key() const {
        return category_instance_key(category) + u"\\" + instance;
    }

    // Display names differ by kind; a synthetic camera named Test gives
    // "@device:tessan-synthetic:Test". IsEqual and Hash both work on this string, so two entries
    // with the same display name count as the same moniker.
    std::u16string display_name() const {
        switch (kind) {
            case Capture:
                return u"@device:pnp:" + device_path;
            case Synthetic:
                return u"@device:tessan-synthetic:" + friendly_name;
            case Registered:
                break;
        }
        // The Registered kind falls through the switch to here: "@device:sw:", the category's GUID
        // string, a backslash and the instance name.
        return u"@device:sw:" + guid_string(category) + u"\\" + instance;
    }
};

// Compares a possibly null wide string with a terminated char16_t string; a null a is never equal,
// and b must not be null. The loop stops at the first terminator of either, so "Friendly" against
// "FriendlyName" ends with a[8] == 0 but b[8] == 'N' and gives false.
bool str_equal(LPCOLESTR a, const char16_t* b) {
    if (!a) return false;
    size_t i = 0;
    for (; a[i] && b[i]; ++i)
        if (a[i] != b[i]) return false;
    return a[i] == b[i];
}

// Only an empty or BSTR variant may be filled; any other type gives DISP_E_TYPEMISMATCH. The copy
// is made from data and size, so the text's full length is kept.
HRESULT set_bstr(VARIANT* var, const std::u16string& text) {
    if (var->vt != VT_EMPTY && var->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    BSTR s = SysAllocStringLen(text.data(), UINT(text.size()));
    if (!s) return E_OUTOFMEMORY;
    var->vt = VT_BSTR;
    var->bstrVal = s;
    return S_OK;
}

// Result for names the bag doesn't know and for instance keys that can't be opened.
const HRESULT kValueMissing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Property bag of a device. Real and synthetic cameras answer from what the enumeration found;
// registered filters read (and write) their instance key.
class DevicePropertyBag : public IPropertyBag, private RefCounted {
  public:
    explicit DevicePropertyBag(std::shared_ptr<const DeviceEntry> entry)
        : entry_(std::move(entry)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyBag) {
            *ppv = static_cast<IPropertyBag*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    // Real and synthetic cameras answer FriendlyName, and for capture devices DevicePath, from the
    // entry. Registered filters read the named value from the instance key on each call, so values
    // written since enumeration are seen.
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* var, IErrorLog*) override {
        if (!name || !var) return E_POINTER;
        const DeviceEntry& e = *entry_;
        if (e.kind != DeviceEntry::Registered) {
            if (str_equal(name, u"FriendlyName")) return set_bstr(var, e.friendly_name);
            if (e.kind == DeviceEntry::Capture && str_equal(name, u"DevicePath"))
                return set_bstr(var, e.device_path);
            return kValueMissing;
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, e.instance_key().c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return kValueMissing;
        HRESULT hr = kValueMissing;
        std::u16string text;
        DWORD number = 0;
        // A string value is tried first, then a DWORD; a name holding neither keeps kValueMissing.
        if (read_reg_string(key, name, &text)) {
            hr = set_bstr(var, text);
        } else if (read_reg_dword(key, name, &number)) {
            // A DWORD goes into an empty variant as VT_I4, or into one the caller typed as VT_I4
            // or VT_UI4. ulVal shares storage with lVal, so both types see the same 32 bits.
            if (var->vt == VT_EMPTY || var->vt == VT_I4 || var->vt == VT_UI4) {
                if (var->vt == VT_EMPTY) var->vt = VT_I4;
                var->ulVal = number;
                hr = S_OK;
            } else {
                hr = DISP_E_TYPEMISMATCH;
            }
        }
        // Reached on every path after a successful open, so the key is closed exactly once.
        RegCloseKey(key);
        return hr;
    }

    // Only registered filters store values into their instance key; cameras have nothing writable
    // and get E_NOTIMPL.
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* var) override {
        if (!name || !var) return E_POINTER;
        if (entry_->kind != DeviceEntry::Registered) return E_NOTIMPL;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, entry_->instance_key().c_str(), 0, KEY_WRITE, &key) !=
            ERROR_SUCCESS)
            return kValueMissing;
        LONG r;
        // A null BSTR is written as an empty string. r == -1 marks a variant type with no registry
        // form; it becomes DISP_E_TYPEMISMATCH after the key is closed.
        if (var->vt == VT_BSTR)
            r = write_reg_string(key, name, var->bstrVal ? std::u16string(var->bstrVal) : u"");
        else if (var->vt == VT_I4 || var->vt == VT_UI4)
            r = write_reg_dword(key, name, var->ulVal);
        else
            r = -1;
        RegCloseKey(key);
        if (r == -1) return DISP_E_TYPEMISMATCH;
        // ERROR_SUCCESS maps to S_OK, and any other registry error to its HRESULT.
        return HRESULT_FROM_WIN32(r);
    }

  private:
    std::shared_ptr<const DeviceEntry> entry_;
};

// Moniker for one DeviceEntry: binding to storage yields the property bag, binding to an object
// creates the registered filter, and identity rests on the display name.
class DeviceMoniker : public IMoniker, private RefCounted {
  public:
    explicit DeviceMoniker(std::shared_ptr<const DeviceEntry> entry) : entry_(std::move(entry)) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // IMoniker derives from IPersistStream and IPersist, so the same pointer answers all four
        // interfaces.
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IPersistStream ||
            riid == IID_IMoniker) {
            *ppv = static_cast<IMoniker*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    // IPersist / IPersistStream
    STDMETHODIMP GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = CLSID_CDeviceMoniker;
        return S_OK;
    }
    // Nothing is ever loaded into the moniker, so it never has unsaved changes.
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // IMoniker
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Real and synthetic cameras have no DirectShow capture filter in this runtime.
        if (entry_->kind != DeviceEntry::Registered) return E_NOTIMPL;
        // The filter's class id is read from the instance key's CLSID string at bind time, then
        // created in-process with the requested interface.
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, entry_->instance_key().c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return kValueMissing;
        std::u16string text;
        bool found = read_reg_string(key, u"CLSID", &text);
        RegCloseKey(key);
        if (!found) return kValueMissing;
        CLSID clsid;
        // A CLSID value that doesn't parse as a GUID string reports the class as not registered.
        if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return REGDB_E_CLASSNOTREG;
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
    }
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // The new bag starts with the reference handed to the caller and shares entry_ with this
        // moniker.
        if (riid != IID_IPropertyBag && riid != IID_IUnknown) return E_NOINTERFACE;
        *ppv = static_cast<IPropertyBag*>(new DevicePropertyBag(entry_));
        return S_OK;
    }
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP Enum(BOOL, IEnumMoniker** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    // Any moniker whose display name matches counts as equal, whatever its class. A failing
    // GetDisplayName is treated as not equal rather than as an error.
    STDMETHODIMP IsEqual(IMoniker* other) override {
        if (!other) return E_INVALIDARG;
        LPOLESTR name = nullptr;
        if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
        bool same = str_equal(name, entry_->display_name().c_str());
        // The other moniker's name comes from CoTaskMemAlloc, as ours does in GetDisplayName, so
        // it is freed with CoTaskMemFree.
        CoTaskMemFree(name);
        return same ? S_OK : S_FALSE;
    }
    STDMETHODIMP Hash(DWORD* hash) override {
        if (!hash) return E_POINTER;
        // Xor-then-multiply over each UTF-16 unit of the display name, so monikers that IsEqual
        // calls equal always hash alike.
        DWORD h = 2166136261u;
        for (char16_t c : entry_->display_name()) h = (h ^ c) * 16777619u;
        *hash = h;
        return S_OK;
    }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* out) override {
        if (!out) return E_POINTER;
        std::u16string name = entry_->display_name();
        *out = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
        if (!*out) return E_OUTOFMEMORY;
        std::copy(name.begin(), name.end(), *out);
        (*out)[name.size()] = 0;
        return S_OK;
    }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP IsSystemMoniker(DWORD* kind) override {
        // S_FALSE with MKSYS_NONE says this is not one of the system moniker kinds.
        if (kind) *kind = 0;  // MKSYS_NONE
        return S_FALSE;
    }

  private:
    std::shared_ptr<const DeviceEntry> entry_;
};

using DeviceList = std::vector<std::shared_ptr<const DeviceEntry>>;

// Enumerator over a shared, never-modified device list. Each clone has its own position, guarded
// by mutex_, so clones advance independently.
class DeviceEnumMoniker : public IEnumMoniker, private RefCounted {
  public:
    DeviceEnumMoniker(std::shared_ptr<const DeviceList> list, size_t position)
        : list_(std::move(list)), position_(position) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumMoniker) {
            *ppv = static_cast<IEnumMoniker*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* fetched) override {
        if (!rgelt) return E_POINTER;
        // Without fetched the caller could not learn how many of several monikers came back, so
        // only a request for one may omit it.
        if (celt > 1 && !fetched) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        ULONG n = 0;
        // Each moniker is new, and its starting reference goes to the caller. With 3 devices at
        // position 2, Next(2) fills one slot, sets fetched to 1 and returns S_FALSE.
        while (n < celt && position_ < list_->size())
            rgelt[n++] = new DeviceMoniker((*list_)[position_++]);
        if (fetched) *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Position never passes the list's size, so this can't wrap. With 3 devices at position 1,
        // Skip(5) sees left == 2, moves to the end and returns S_FALSE.
        size_t left = list_->size() - position_;
        if (celt > left) {
            position_ = list_->size();
            return S_FALSE;
        }
        position_ += celt;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMoniker** out) override {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *out = new DeviceEnumMoniker(list_, position_);
        return S_OK;
    }

  private:
    std::shared_ptr<const DeviceList> list_;
    std::mutex mutex_;
    size_t position_;
};

// Instances registered in a category, in the registry's subkey order.
void add_registered(REFCLSID category, DWORD flags, DeviceList* list) {
    // A category with no instance key adds nothing.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, category_instance_key(category).c_str(), 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return;
    WCHAR name[260];
    // Subkeys are read by index until RegEnumKeyW stops succeeding, which ends the walk.
    for (DWORD i = 0; RegEnumKeyW(key, i, name, 260) == ERROR_SUCCESS; ++i) {
        auto entry = std::make_shared<DeviceEntry>();
        entry->kind = DeviceEntry::Registered;
        entry->category = category;
        entry->instance = name;
        // With CDEF_MERIT_ABOVE_DO_NOT_USE, an instance is dropped only when its Merit DWORD
        // exists and is at most MERIT_DO_NOT_USE. An instance whose key won't open, or that has no
        // Merit, stays.
        if (flags & CDEF_MERIT_ABOVE_DO_NOT_USE) {
            HKEY instance = nullptr;
            DWORD merit = 0;
            bool keep = true;
            if (RegOpenKeyExW(key, name, 0, KEY_READ, &instance) == ERROR_SUCCESS) {
                if (read_reg_dword(instance, u"Merit", &merit) && merit <= MERIT_DO_NOT_USE)
                    keep = false;
                RegCloseKey(instance);
            }
            if (!keep) continue;
        }
        list->push_back(std::move(entry));
    }
    RegCloseKey(key);
}

// Each CreateClassEnumerator call builds a fresh list, so devices that appear later show up in the
// next enumerator.
class SystemDeviceEnum : public ICreateDevEnum, private RefCounted {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ICreateDevEnum) {
            *ppv = static_cast<ICreateDevEnum*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** out,
                                       DWORD flags) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto list = std::make_shared<DeviceList>();
        // Video input lists real capture devices first, then synthetic cameras, then any
        // registered instances; other categories get only the registered ones.
        if (category == CLSID_VideoInputDeviceCategory) {
            for (const CaptureDevice& d : list_capture_devices()) {
                auto entry = std::make_shared<DeviceEntry>();
                entry->kind = DeviceEntry::Capture;
                entry->friendly_name = to_utf16(d.name);
                entry->device_path = to_utf16(d.path);
                list->push_back(std::move(entry));
            }
            for (const SyntheticCamera& c : synthetic_cameras_from_env()) {
                auto entry = std::make_shared<DeviceEntry>();
                entry->kind = DeviceEntry::Synthetic;
                entry->friendly_name = to_utf16(c.name);
                list->push_back(std::move(entry));
            }
        }
        add_registered(category, flags, list.get());
        // An empty category returns S_FALSE with *out left null, so callers must check both the
        // result and the pointer.
        if (list->empty()) return S_FALSE;
        *out = new DeviceEnumMoniker(std::move(list), 0);
        return S_OK;
    }
};

}  // namespace

HRESULT create_system_device_enum(REFIID riid, void** ppv) {
    // QueryInterface gives the caller its own reference; Release then gives up the creating one,
    // so a failed QueryInterface leaves nothing alive.
    SystemDeviceEnum* e = new SystemDeviceEnum;
    HRESULT hr = e->QueryInterface(riid, ppv);
    e->Release();
    return hr;
}

}  // namespace tessan::dshow::detail
