// A minimal in-process COM server, loaded by the runtime from the registry in tests.
// Its object implements IPersist; GetClassID answers the class id with Data1 replaced by the
// number of objects this copy of the module has created, so a test can tell a reloaded module
// (count starts again) from one that stayed loaded.
#include <atomic>

#include "dshow/strmif.h"

// {6A1F3C51-2B7E-4C1D-9E55-0D3A8F6B7C21}
DEFINE_GUID(CLSID_TestServerObject, 0x6A1F3C51, 0x2B7E, 0x4C1D, 0x9E, 0x55, 0x0D, 0x3A, 0x8F, 0x6B,
            0x7C, 0x21);

namespace {

std::atomic<long> g_live{0};
std::atomic<long> g_locks{0};
std::atomic<long> g_created{0};

class Object final : public IPersist {
  public:
    Object() {
        ++g_live;
        ++g_created;
    }
    ~Object() { --g_live; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist) {
            *ppv = static_cast<IPersist*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    STDMETHODIMP GetClassID(CLSID* id) override {
        *id = CLSID_TestServerObject;
        id->Data1 = uint32_t(g_created.load());
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

class Factory final : public IClassFactory {
  public:
    Factory() { ++g_live; }
    ~Factory() { --g_live; }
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
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Object* o = new Object;
        HRESULT hr = o->QueryInterface(riid, ppv);
        o->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_TestServerObject) return CLASS_E_CLASSNOTAVAILABLE;
    Factory* f = new Factory;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

STDAPI DllCanUnloadNow() {
    return g_live == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
