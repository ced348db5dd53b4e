/*
 * Keeps two module-wide atomic counts, live framework objects (raised in CBaseObject's
 * constructor, lowered in its destructor) and server locks (changed by LockServer), and gives
 * CUnknown its reference counting. A CUnknown's owner is the outer object when one is passed and
 * its own Face otherwise, and NonDelegatingRelease destroys the object once its count reaches
 * zero.
 */
#include "vcam_filter/framework/base_object.h"

namespace {

std::atomic<LONG> g_cActiveObjects{0};
std::atomic<LONG> g_cServerLocks{0};

}  // namespace

CBaseObject::CBaseObject(const char* pName) : m_pName(pName) {
    ++g_cActiveObjects;
}

CBaseObject::~CBaseObject() {
    --g_cActiveObjects;
}

LONG CBaseObject::ObjectsActive() {
    return g_cActiveObjects.load();
}

LONG CBaseObject::ServerLocks() {
    return g_cServerLocks.load();
}

void CBaseObject::LockServer(BOOL fLock) {
    if (fLock)
        ++g_cServerLocks;
    else
        --g_cServerLocks;
}

// Without an outer object the owner is m_Face, so the forwarded IUnknown calls of every interface
// land back on this object's non-delegating methods.
CUnknown::CUnknown(const char* pName, LPUNKNOWN pUnkOuter)
    : CBaseObject(pName), m_Face(this), m_pUnknown(pUnkOuter ? pUnkOuter : &m_Face) {}

CUnknown::CUnknown(const char* pName, LPUNKNOWN pUnkOuter, HRESULT* /*phr*/)
    : CUnknown(pName, pUnkOuter) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IUnknown) return GetInterface(&m_Face, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    LONG count = ++m_cRef;
    // A count that has gone below 1 is reported as 1.
    return count < 1 ? 1 : static_cast<ULONG>(count);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    LONG count = --m_cRef;
    if (count == 0) {
        // Anything the destructor releases that leads back here must not destroy us again.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return count < 1 ? 1 : static_cast<ULONG>(count);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}
