#include "effect_process/camera_discovery.h"

#include <cstring>
#include <functional>

#include "dshow/com.h"
#include "dshow/com_ptr.h"
#include "platform/text.h"

namespace {

using tessan::dshow::ComPtr;

constexpr size_t kNameBytes = sizeof(CameraEntry::name);

// A VARIANT that frees what it owns.
struct Value {
    VARIANT v;
    Value() { VariantInit(&v); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() { VariantClear(&v); }
    const char16_t* text() const { return v.vt == VT_BSTR ? v.bstrVal : nullptr; }
};

bool read_property(IPropertyBag* bag, const char16_t* property, Value* value) {
    VariantClear(&value->v);
    return SUCCEEDED(bag->Read(property, &value->v, nullptr)) && value->text() != nullptr;
}

// Walks the video input devices, handing each one's property bag to `visit` until it answers
// false. Returns the number of devices that gave a property bag.
int for_each_video_device(const std::function<bool(IPropertyBag*)>& visit) {
    CoInitialize(nullptr);
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devices.put_void())) ||
        !devices) {
        return 0;
    }
    ComPtr<IEnumMoniker> monikers;
    // S_FALSE means the category is empty and gives no enumerator.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK ||
        !monikers) {
        return 0;
    }
    int count = 0;
    for (;;) {
        ComPtr<IMoniker> moniker;
        if (monikers->Next(1, moniker.put(), nullptr) != S_OK || !moniker) break;
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void())) ||
            !bag) {
            continue;
        }
        ++count;
        if (!visit(bag.get())) break;
    }
    return count;
}

// The 8-bit form of a UTF-16 name, as a camera entry holds it.
std::string low_byte_name(const char16_t* name) {
    CameraEntry entry;
    copy_camera_name(name, &entry);
    return camera_entry_name(entry);
}

// A device answers to its friendly name in UTF-8 and to the 8-bit form that the camera list
// (and so the default device) carries.
bool name_matches(const char16_t* friendly, const std::string& name) {
    if (!friendly) return false;
    return tessan::platform::utf16_to_utf8(friendly) == name || low_byte_name(friendly) == name;
}

}  // namespace

void copy_camera_name(const char16_t* name, CameraEntry* entry) {
    std::memset(entry->name, 0, kNameBytes);
    if (!name) return;
    for (size_t i = 0; i < kNameBytes && name[i] != 0; ++i) {
        entry->name[i] = static_cast<char>(name[i] & 0xFF);
    }
}

std::string camera_entry_name(const CameraEntry& entry) {
    return std::string(entry.name, strnlen(entry.name, kNameBytes));
}

int enumerate_cameras(std::vector<CameraEntry>& list) {
    list.clear();
    return for_each_video_device([&list](IPropertyBag* bag) {
        Value description;
        if (!read_property(bag, u"Description", &description) &&
            !read_property(bag, u"FriendlyName", &description)) {
            return true;  // counted, not listed
        }
        CameraEntry entry;
        Value friendly;
        // The friendly name is what gets listed; a device with only a description lists that.
        const char16_t* name =
            read_property(bag, u"FriendlyName", &friendly) ? friendly.text() : description.text();
        copy_camera_name(name, &entry);
        list.push_back(entry);
        return true;
    });
}

std::string find_camera_device_path(const std::string& name) {
    std::string path;
    for_each_video_device([&](IPropertyBag* bag) {
        Value friendly;
        if (!read_property(bag, u"FriendlyName", &friendly) ||
            !name_matches(friendly.text(), name)) {
            return true;
        }
        Value device_path;
        if (read_property(bag, u"DevicePath", &device_path)) {
            path = tessan::platform::utf16_to_utf8(device_path.text());
            return false;
        }
        return true;
    });
    return path;
}

bool find_synthetic_camera(const std::string& name, tessan::dshow::SyntheticCamera* camera) {
    for (tessan::dshow::SyntheticCamera& declared : tessan::dshow::synthetic_cameras_from_env()) {
        const std::u16string wide = tessan::platform::utf8_to_utf16(declared.name);
        if (!name_matches(wide.c_str(), name)) continue;
        *camera = std::move(declared);
        return true;
    }
    return false;
}
