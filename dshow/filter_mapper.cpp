// CLSID_FilterMapper2: category instances in the registry, the way filters register as devices.
#include "dshow/filter_mapper.h"

#include <cstring>
#include <map>

#include "dshow/internal.h"

namespace tessan::dshow {

namespace {

// Appends little-endian DWORDs and GUIDs to a byte buffer. put returns where a DWORD landed, so an
// offset can be patched into it once the target's place is known.
class Writer {
  public:
    size_t put(DWORD v) {
        size_t at = bytes_.size();
        for (int i = 0; i < 4; ++i) bytes_.push_back(BYTE(v >> (8 * i)));
        return at;
    }
    void patch(size_t at, DWORD v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = BYTE(v >> (8 * i));
    }
    // GUID fields go out as Data1, Data2 and Data3 little-endian, then the eight Data4 bytes as
    // they are: 16 bytes that decode_filter_data reads back in the same order.
    void put_guid(const GUID& g) {
        put(g.Data1);
        bytes_.push_back(BYTE(g.Data2));
        bytes_.push_back(BYTE(g.Data2 >> 8));
        bytes_.push_back(BYTE(g.Data3));
        bytes_.push_back(BYTE(g.Data3 >> 8));
        for (int i = 0; i < 8; ++i) bytes_.push_back(g.Data4[i]);
    }
    size_t size() const { return bytes_.size(); }
    std::vector<BYTE>& bytes() { return bytes_; }

  private:
    std::vector<BYTE> bytes_;
};

// Only the index's last decimal digit goes in the first byte; the other three bytes come from
// text[1..3]. tag("0pi3", 12) gives the bytes '2', 'p', 'i', '3'.
DWORD tag(const char* text, size_t index) {
    return DWORD(BYTE('0' + index % 10)) | DWORD(BYTE(text[1])) << 8 | DWORD(BYTE(text[2])) << 16 |
           DWORD(BYTE(text[3])) << 24;
}

// A pin in the common (version 2) shape.
struct PinRecord {
    DWORD flags = 0;
    DWORD instances = 0;
    // Major type and subtype pointers; a null pointer is stored as offset 0 and decodes as
    // GUID_NULL.
    std::vector<std::pair<const GUID*, const GUID*>> types;
    std::vector<const REGPINMEDIUM*> mediums;
    const GUID* category = nullptr;
};

}  // namespace

std::vector<BYTE> encode_filter_data(const REGFILTER2& rf2) {
    std::vector<PinRecord> pins;
    // Version 1 pins have only four booleans, which become flags; instances, mediums and pin
    // category stay empty. Any other version is read through rgPins2.
    if (rf2.dwVersion == 1) {
        // A null pin array is treated as zero pins, whatever the count says; the same holds for
        // the media type and medium arrays.
        for (ULONG i = 0; rf2.rgPins && i < rf2.cPins; ++i) {
            const REGFILTERPINS& p = rf2.rgPins[i];
            PinRecord r;
            r.flags = (p.bZero ? REG_PINFLAG_B_ZERO : 0) |
                      (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                      (p.bMany ? REG_PINFLAG_B_MANY : 0) | (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0);
            for (UINT t = 0; p.lpMediaType && t < p.nMediaTypes; ++t)
                r.types.emplace_back(p.lpMediaType[t].clsMajorType, p.lpMediaType[t].clsMinorType);
            pins.push_back(std::move(r));
        }
    } else {
        for (ULONG i = 0; rf2.rgPins2 && i < rf2.cPins2; ++i) {
            const REGFILTERPINS2& p = rf2.rgPins2[i];
            PinRecord r;
            r.flags = p.dwFlags;
            r.instances = p.cInstances;
            for (UINT t = 0; p.lpMediaType && t < p.nMediaTypes; ++t)
                r.types.emplace_back(p.lpMediaType[t].clsMajorType, p.lpMediaType[t].clsMinorType);
            for (UINT m = 0; p.lpMedium && m < p.nMediums; ++m) r.mediums.push_back(&p.lpMedium[m]);
            r.category = p.clsPinCategory;
            pins.push_back(std::move(r));
        }
    }

    Writer w;
    w.put(2);
    w.put(rf2.dwMerit);
    w.put(DWORD(pins.size()));
    w.put(0);
    // Offsets are patched once the pool after the records is laid out.
    std::vector<std::pair<size_t, GUID>> guid_refs;
    std::vector<std::pair<size_t, REGPINMEDIUM>> medium_refs;
    for (size_t i = 0; i < pins.size(); ++i) {
        const PinRecord& p = pins[i];
        w.put(tag("0pi3", i));
        w.put(p.flags);
        w.put(p.instances);
        w.put(DWORD(p.types.size()));
        w.put(DWORD(p.mediums.size()));
        // The pin category's offset stays zero until patched below; a pin with no category keeps
        // zero.
        size_t at = w.put(0);
        if (p.category) guid_refs.emplace_back(at, *p.category);
        for (size_t t = 0; t < p.types.size(); ++t) {
            w.put(tag("0ty3", t));
            w.put(0);
            size_t major = w.put(0);
            size_t minor = w.put(0);
            if (p.types[t].first) guid_refs.emplace_back(major, *p.types[t].first);
            if (p.types[t].second) guid_refs.emplace_back(minor, *p.types[t].second);
        }
        // Each medium reference is a 4-byte slot, later patched to point at its own 24-byte
        // record.
        for (const REGPINMEDIUM* m : p.mediums) medium_refs.emplace_back(w.put(0), *m);
    }
    // GUIDs are pooled after all records. Offset 0 lies in the header and can never be a pool
    // entry, so it marks "not yet stored". One pin with one media type and no category: 16 + 24 +
    // 16 = 56, so the major type goes at 56 and the subtype at 72, or reuses 56 if both GUIDs are
    // equal.
    std::vector<std::pair<GUID, size_t>> pool;
    for (auto& [at, guid] : guid_refs) {
        size_t offset = 0;
        for (auto& [g, o] : pool)
            if (g == guid) offset = o;
        if (!offset) {
            offset = w.size();
            w.put_guid(guid);
            pool.emplace_back(guid, offset);
        }
        w.patch(at, DWORD(offset));
    }
    // Medium records are not pooled: each is appended as its GUID, then dw1 and dw2, 24 bytes in
    // all.
    for (auto& [at, medium] : medium_refs) {
        size_t offset = w.size();
        w.put_guid(medium.clsMedium);
        w.put(medium.dw1);
        w.put(medium.dw2);
        w.patch(at, DWORD(offset));
    }
    // Moves the buffer out of the writer rather than copying it.
    return std::move(w.bytes());
}

bool decode_filter_data(const BYTE* data, size_t size, FilterData* out) {
    if (!data || !out) return false;
    // A DWORD is read only when 4 bytes remain at `at`. Testing size - at after at > size keeps
    // the bound check from overflowing for a huge offset.
    auto dword = [&](size_t at, DWORD* v) {
        if (at > size || size - at < 4) return false;
        *v = DWORD(data[at]) | DWORD(data[at + 1]) << 8 | DWORD(data[at + 2]) << 16 |
             DWORD(data[at + 3]) << 24;
        return true;
    };
    // Offset 0 means no GUID and yields GUID_NULL; any other offset needs 16 bytes in range.
    auto guid = [&](DWORD at, GUID* g) {
        if (at == 0) {
            *g = GUID_NULL;
            return true;
        }
        if (at > size || size - at < 16) return false;
        DWORD d1 = 0;
        dword(at, &d1);
        g->Data1 = d1;
        g->Data2 = uint16_t(data[at + 4] | data[at + 5] << 8);
        g->Data3 = uint16_t(data[at + 6] | data[at + 7] << 8);
        std::memcpy(g->Data4, data + at + 8, 8);
        return true;
    };
    FilterData fd;
    DWORD count = 0, reserved = 0;
    if (!dword(0, &fd.version) || !dword(4, &fd.merit) || !dword(8, &count) ||
        !dword(12, &reserved))
        return false;
    // Every pin takes at least 24 bytes, so a count above size / 24 can't fit and is rejected
    // before any pin is read.
    if (fd.version != 2 || count > size / 24) return false;
    size_t at = 16;
    for (DWORD i = 0; i < count; ++i) {
        FilterDataPin pin;
        DWORD t = 0, types = 0, mediums = 0, category = 0;
        if (!dword(at, &t) || !dword(at + 4, &pin.flags) || !dword(at + 8, &pin.instances) ||
            !dword(at + 12, &types) || !dword(at + 16, &mediums) || !dword(at + 20, &category))
            return false;
        // Only the three fixed bytes of the tag are checked; the index digit in the low byte is
        // ignored.
        if ((t >> 8) != (tag("0pi3", 0) >> 8) || !guid(category, &pin.category)) return false;
        at += 24;
        // The counts are bounded by the bytes each entry needs before looping, so a corrupt count
        // fails at once instead of growing vectors.
        if (types > size / 16 || mediums > size / 4) return false;
        for (DWORD k = 0; k < types; ++k) {
            DWORD ty = 0, zero = 0, major = 0, minor = 0;
            if (!dword(at, &ty) || !dword(at + 4, &zero) || !dword(at + 8, &major) ||
                !dword(at + 12, &minor))
                return false;
            GUID gmajor, gminor;
            if ((ty >> 8) != (tag("0ty3", 0) >> 8) || !guid(major, &gmajor) ||
                !guid(minor, &gminor))
                return false;
            pin.media_types.emplace_back(gmajor, gminor);
            at += 16;
        }
        for (DWORD k = 0; k < mediums; ++k) {
            DWORD offset = 0;
            if (!dword(at, &offset)) return false;
            REGPINMEDIUM m;
            // A medium can't be absent, so offset 0 is refused even though guid() would accept it;
            // the medium's two DWORDs follow its GUID at +16 and +20.
            if (!guid(offset, &m.clsMedium) || offset == 0 || !dword(offset + 16, &m.dw1) ||
                !dword(offset + 20, &m.dw2))
                return false;
            pin.mediums.push_back(m);
            at += 4;
        }
        fd.pins.push_back(std::move(pin));
    }
    *out = std::move(fd);
    return true;
}

}  // namespace tessan::dshow

namespace tessan::dshow::detail {

namespace {

// Creates or opens the instance key and writes FriendlyName, CLSID, Merit and optionally
// FilterData, stopping at the first failed write; full success maps ERROR_SUCCESS to S_OK.
HRESULT write_instance(REFCLSID category, const std::u16string& instance,
                       const std::u16string& name, REFCLSID clsid, DWORD merit,
                       const std::vector<BYTE>* filter_data) {
    std::u16string key_name = category_instance_key(category) + u"\\" + instance;
    HKEY key = nullptr;
    LONG r = RegCreateKeyW(HKEY_CLASSES_ROOT, key_name.c_str(), &key);
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
    r = write_reg_string(key, u"FriendlyName", name);
    if (r == ERROR_SUCCESS) r = write_reg_string(key, u"CLSID", guid_string(clsid));
    if (r == ERROR_SUCCESS) r = write_reg_dword(key, u"Merit", merit);
    if (r == ERROR_SUCCESS && filter_data)
        r = RegSetValueExW(key, u"FilterData", 0, REG_BINARY, filter_data->data(),
                           DWORD(filter_data->size()));
    RegCloseKey(key);
    return HRESULT_FROM_WIN32(r);
}

class FilterMapper final : public IFilterMapper2, private RefCounted {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IFilterMapper2) {
            *ppv = static_cast<IFilterMapper2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override {
        // A category is itself an instance under CLSID_ActiveMovieCategories, named by and
        // pointing at its own GUID, with the description as FriendlyName and no FilterData.
        return write_instance(CLSID_ActiveMovieCategories, guid_string(category),
                              description ? description : u"", category, merit, nullptr);
    }

    STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                  REFCLSID filter) override {
        // The defaults mirror RegisterFilter's, so unregistering with the same arguments addresses
        // the same key.
        const CLSID& cat = category ? *category : CLSID_LegacyAmFilterCategory;
        std::u16string inst =
            instance && *instance ? std::u16string(instance) : guid_string(filter);
        std::u16string key_name = category_instance_key(cat) + u"\\" + inst;
        return HRESULT_FROM_WIN32(RegDeleteKeyW(HKEY_CLASSES_ROOT, key_name.c_str()));
    }

    STDMETHODIMP RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker** moniker,
                                const CLSID* category, LPCOLESTR instance,
                                const REGFILTER2* rf2) override {
        if (!name || !rf2) return E_POINTER;
        // Versions other than 1 and 2 are refused before anything is written.
        if (rf2->dwVersion != 1 && rf2->dwVersion != 2) return E_INVALIDARG;
        if (moniker && *moniker) return E_NOTIMPL;
        const CLSID& cat = category ? *category : CLSID_LegacyAmFilterCategory;
        std::u16string inst = instance && *instance ? std::u16string(instance) : guid_string(clsid);
        std::vector<BYTE> data = encode_filter_data(*rf2);
        return write_instance(cat, inst, name, clsid, rf2->dwMerit, &data);
    }

    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** out, DWORD, BOOL, DWORD, BOOL, DWORD,
                                     const GUID*, const REGPINMEDIUM*, const CLSID*, BOOL, BOOL,
                                     DWORD, const GUID*, const REGPINMEDIUM*,
                                     const CLSID*) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
};

}  // namespace

// QueryInterface gives the caller its own reference; Release then gives up the creating one, so a
// failed QueryInterface leaves nothing alive.
HRESULT create_filter_mapper(REFIID riid, void** ppv) {
    FilterMapper* m = new FilterMapper;
    HRESULT hr = m->QueryInterface(riid, ppv);
    m->Release();
    return hr;
}

}  // namespace tessan::dshow::detail
