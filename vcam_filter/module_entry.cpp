// The filter module's entry points: loading (the watcher and the placeholder), the class factory,
// and registration as the "Tessan VCamera" video input device. The module is built twice from
// this source; TESSAN_VCAM_32 selects the class identifier of the second build.
#include <atomic>
#include <cstdio>
#include <new>
#include <string>

#include "dshow/strmif.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "vcam_filter/vcam_operation.h"
#include "vcam_filter/vcam_stream.h"

#define TESSAN_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef DLL_PROCESS_ATTACH
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#endif

namespace tessan::vcam {

namespace {

#ifdef TESSAN_VCAM_32
DEFINE_GUID(CLSID_TessanVCamera, 0xCB043957, 0x7B35, 0x456E, 0x9B, 0x61, 0x55, 0x13, 0x93, 0x0F,
            0x4D, 0x8E);
#else
DEFINE_GUID(CLSID_TessanVCamera, 0x983AAB1B, 0xF40C, 0x4DB9, 0xB0, 0xD9, 0x9E, 0x7B, 0x59, 0x56,
            0xBF, 0x12);
#endif

}  // namespace

const CLSID& filterClassId() {
    return CLSID_TessanVCamera;
}

namespace {

// Both builds list the device under the 64-bit build's identifier.
constexpr const WCHAR* kInstanceName = u"{983AAB1B-F40C-4DB9-B0D9-9E7B5956BF12}";

// ---- Setup data -----------------------------------------------------------------------------

const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};
WCHAR kOutputPinName[] = u"Output";
const AMOVIESETUP_PIN kOutputPin = {
    kOutputPinName,  // name
    FALSE,           // rendered
    TRUE,            // output
    FALSE,           // zero instances allowed
    FALSE,           // many instances allowed
    &CLSID_NULL,     // connects to filter
    nullptr,         // connects to pin
    1,               // media types
    &kPinTypes,
};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_TessanVCamera, kVCamName, MERIT_DO_NOT_USE, 1,
                                         &kOutputPin};

// The module's only class-factory template.
typedef CUnknown*(WINAPI* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void(WINAPI* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);
struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};
const CFactoryTemplate factoryTemplate[] = {
    {kVCamName, &CLSID_TessanVCamera, &CVCamSource::CreateInstance, nullptr, &kFilterSetup},
};
constexpr int kTemplateCount = sizeof(factoryTemplate) / sizeof(factoryTemplate[0]);

// The module, recorded at process attach; its address finds the module's file.
std::atomic<const void*> g_hInst{nullptr};
std::atomic<bool> g_attached{false};

// ---- Class factory --------------------------------------------------------------------------

class CClassFactory final : public IClassFactory, public CBaseObject {
  public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate)
        : CBaseObject("Class factory"), m_pTemplate(pTemplate) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        CheckPointer(ppv, E_POINTER);
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG count = --m_cRef;
        if (count == 0) delete this;
        return count;
    }

    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override {
        CheckPointer(pv, E_POINTER);
        *pv = nullptr;
        // An aggregated object can only be handed out as its inner IUnknown.
        if (pUnkOuter && riid != IID_IUnknown) return E_NOINTERFACE;
        HRESULT hr = S_OK;
        CUnknown* object = m_pTemplate->m_lpfnNew(pUnkOuter, &hr);
        if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        object->NonDelegatingAddRef();
        hr = object->NonDelegatingQueryInterface(riid, pv);
        // An object whose query failed goes with this release.
        object->NonDelegatingRelease();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL fLock) override {
        CBaseObject::LockServer(fLock);
        return S_OK;
    }

  private:
    ~CClassFactory() override = default;
    const CFactoryTemplate* m_pTemplate;
    std::atomic<ULONG> m_cRef{0};
};

// ---- Registration ---------------------------------------------------------------------------

HRESULT from_status(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

std::u16string guid_text(REFGUID guid) {
    WCHAR text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

HRESULT setString(HKEY key, const WCHAR* name, const std::u16string& value) {
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          bytes);
}

HRESULT registerComServer(REFCLSID clsid, const std::u16string& modulePath) {
    const std::u16string keyName = u"CLSID\\" + guid_text(clsid);
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyW(HKEY_CLASSES_ROOT, keyName.c_str(), &key);
    if (status != ERROR_SUCCESS) return from_status(status);
    status = setString(key, nullptr, kVCamName);
    if (status != ERROR_SUCCESS) {
        RegCloseKey(key);
        return from_status(status);
    }
    HKEY server = nullptr;
    status = RegCreateKeyW(key, u"InprocServer32", &server);
    if (status != ERROR_SUCCESS) {
        RegCloseKey(key);
        return from_status(status);
    }
    status = setString(server, nullptr, modulePath);
    if (status != ERROR_SUCCESS) {
        RegCloseKey(server);
        RegCloseKey(key);
        return from_status(status);
    }
    status = setString(server, u"ThreadingModel", u"Both");
    RegCloseKey(server);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? S_OK : static_cast<HRESULT>(0x80070000u | (status & 0xFFFF));
}

HRESULT deleteKeyTree(HKEY parent, const WCHAR* name) {
    if (!name || !*name) return E_FAIL;
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name, 0, MAXIMUM_ALLOWED, &key) != ERROR_SUCCESS) return S_OK;
    // Subkey 0 again and again, each deleted in turn; one that cannot be deleted would come back
    // for ever, so it ends the loop.
    std::u16string previous;
    WCHAR child[261];
    while (RegEnumKeyW(key, 0, child, 261) == ERROR_SUCCESS) {
        if (previous == child) break;
        previous = child;
        deleteKeyTree(key, child);
    }
    RegCloseKey(key);
    RegDeleteKeyW(parent, name);
    return S_OK;
}

// The class the device entry names, or GUID_NULL when there is no entry.
GUID registeredDeviceClass() {
    const std::u16string keyName =
        u"CLSID\\" + guid_text(CLSID_VideoInputDeviceCategory) + u"\\Instance\\" + kInstanceName;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return GUID_NULL;
    WCHAR text[64] = {};
    DWORD bytes = sizeof(text) - sizeof(WCHAR);
    DWORD type = 0;
    GUID clsid = GUID_NULL;
    if (RegQueryValueExW(key, u"CLSID", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        CLSIDFromString(text, &clsid);
    }
    RegCloseKey(key);
    return clsid;
}

HRESULT RegisterFilters(bool bRegister) {
    const void* module = g_hInst.load();
    const std::string path = module ? platform::module_path(module) : std::string();
    if (path.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    const std::u16string widePath = platform::utf8_to_utf16(path);

    HRESULT hr = CoInitialize(nullptr);
    const bool initialised = SUCCEEDED(hr);
    if (bRegister) hr = registerComServer(CLSID_TessanVCamera, widePath);

    if (SUCCEEDED(hr)) {
        IFilterMapper2* mapper = nullptr;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
        if (SUCCEEDED(hr)) {
            if (bRegister) {
                IMoniker* moniker = nullptr;
                REGFILTER2 rf2{};
                rf2.dwVersion = 1;
                rf2.dwMerit = MERIT_DO_NOT_USE;
                rf2.cPins = 1;
                rf2.rgPins = &kOutputPin;
                hr = mapper->RegisterFilter(CLSID_TessanVCamera, kVCamName, &moniker,
                                            &CLSID_VideoInputDeviceCategory, kInstanceName, &rf2);
            } else {
                // Both builds share the device entry: it goes only when it names this build's
                // class (the other build may have registered it last).
                const GUID owner = registeredDeviceClass();
                if (owner == GUID_NULL || owner == CLSID_TessanVCamera)
                    hr = mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, kInstanceName,
                                                  CLSID_TessanVCamera);
            }
            mapper->Release();
        }
    }

    if (!bRegister && SUCCEEDED(hr)) {
        const std::u16string keyName = u"CLSID\\" + guid_text(CLSID_TessanVCamera);
        deleteKeyTree(HKEY_CLASSES_ROOT, keyName.c_str());
        hr = S_OK;
    }
    CoFreeUnusedLibraries();
    if (initialised) CoUninitialize();
    return hr;
}

// Process attach: starts the watcher, decodes the placeholder beside the module and records the
// module for registration. Once per process, however often the entry point is called.
BOOL moduleAttach(const void* module) {
    if (g_attached.exchange(true)) return TRUE;
    VCamOperation::startWatcher();
    VCamOperation& operation = VCamOperation::instance();
    operation.setPlaceholderPath(platform::module_dir(module) + "/noconnection.png");
    operation.getTessanPngInFrame();
    g_hInst.store(module);
    for (int i = 0; i < kTemplateCount; ++i)
        if (factoryTemplate[i].m_lpfnInit)
            factoryTemplate[i].m_lpfnInit(TRUE, factoryTemplate[i].m_ClsID);
    return TRUE;
}

// The loader calls no DllMain here: process attach happens as the module is loaded.
__attribute__((constructor)) void moduleLoaded() {
    static const int marker = 0;
    moduleAttach(&marker);
}

}  // namespace

}  // namespace tessan::vcam

using namespace tessan::vcam;

TESSAN_EXPORT BOOL DllMain(HINSTANCE hModule, DWORD dwReason, LPVOID) {
    if (dwReason != DLL_PROCESS_ATTACH) return FALSE;
    return moduleAttach(hModule);
}

TESSAN_EXPORT HRESULT DllRegisterServer() {
    return RegisterFilters(true);
}

TESSAN_EXPORT HRESULT DllUnregisterServer() {
    return RegisterFilters(false);
}

TESSAN_EXPORT HRESULT DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
    CheckPointer(pv, E_POINTER);
    *pv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < kTemplateCount; ++i) {
        if (*factoryTemplate[i].m_ClsID != rClsID) continue;
        CClassFactory* factory = new (std::nothrow) CClassFactory(&factoryTemplate[i]);
        if (!factory) return E_OUTOFMEMORY;
        factory->AddRef();
        *pv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

TESSAN_EXPORT HRESULT DllCanUnloadNow() {
    return CBaseObject::ServerLocks() > 0 || CBaseObject::ObjectsActive() != 0 ? S_FALSE : S_OK;
}
