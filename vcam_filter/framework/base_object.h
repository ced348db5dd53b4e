// The object base of the push-source framework: the module-wide live-object and server-lock
// counts, reference counting with aggregation (CUnknown), and the lock every framework object uses.
#pragma once

#include <atomic>
#include <mutex>

#include "dshow/strmif.h"

// The non-delegating face of an object: when the object is aggregated these are the methods its
// outer object calls; the public IUnknown methods of every interface forward to the owner.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

  protected:
    ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Counts the framework objects alive in this module (filters, pins and class factories; the
// enumerators are not counted). The module answers DllCanUnloadNow from this count and from the
// server-lock count that IClassFactory::LockServer changes.
class CBaseObject {
  public:
    explicit CBaseObject(const char* pName);
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject();

    // Live framework objects in this module.
    static LONG ObjectsActive();
    // The module's server-lock count: LockServer(TRUE) adds one, LockServer(FALSE) takes one.
    static LONG ServerLocks();
    static void LockServer(BOOL fLock);

    const char* ObjectName() const { return m_pName; }

  private:
    const char* m_pName;  // a debugging name, not owned
};

// Reference counting and QueryInterface for framework objects. The owner is the outer object when
// the object is aggregated and the object's own non-delegating face otherwise; DECLARE_IUNKNOWN
// makes every interface of a derived class forward its IUnknown methods to the owner.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
  public:
    CUnknown(const char* pName, LPUNKNOWN pUnkOuter);
    CUnknown(const char* pName, LPUNKNOWN pUnkOuter, HRESULT* phr);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;
    virtual ~CUnknown();

    // IID_IUnknown answers the non-delegating face with a reference added; everything else sets
    // *ppv to null and answers E_NOINTERFACE. Derived classes answer their own interfaces first.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Returns the new count, never less than 1.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // On reaching 0 the count is raised to 1 (releases made from the destructor then cannot
    // destroy the object twice), the object is destroyed and 0 is returned; otherwise the new
    // count, never less than 1.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    // The non-delegating face as an IUnknown (what an aggregating outer object holds).
    LPUNKNOWN GetNonDelegatingUnknown() { return &m_Face; }

  protected:
    std::atomic<LONG> m_cRef{0};

  private:
    // A real IUnknown whose methods are the non-delegating ones, so that the owner of a
    // stand-alone object is an IUnknown and not a reinterpreted INonDelegatingUnknown.
    class Face final : public IUnknown {
      public:
        explicit Face(CUnknown* self) : m_pSelf(self) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            return m_pSelf->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_pSelf->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_pSelf->NonDelegatingRelease(); }

      private:
        CUnknown* m_pSelf;
    };

    Face m_Face;
    LPUNKNOWN const m_pUnknown;
};

// Hands out `pUnk` through `ppv` with a reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The IUnknown methods of every interface a CUnknown-derived class implements: they forward to
// the owner, so an aggregated object counts its references on the outer object.
#define DECLARE_IUNKNOWN                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);               \
    }                                                               \
    STDMETHODIMP_(ULONG) AddRef() override {                        \
        return GetOwner()->AddRef();                                \
    }                                                               \
    STDMETHODIMP_(ULONG) Release() override {                       \
        return GetOwner()->Release();                               \
    }

// A critical section: recursive, so a thread that holds it may enter it again (a filter's Run
// calls its Pause, a pin's buffer-size decision runs inside its connection).
class CCritSec {
  public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { m_Mutex.lock(); }
    void Unlock() { m_Mutex.unlock(); }

  private:
    std::recursive_mutex m_Mutex;
};

// Holds a CCritSec for the scope it lives in.
class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  private:
    CCritSec* m_pLock;
};

// E_POINTER for a null argument.
#define CheckPointer(p, ret)              \
    do {                                  \
        if ((p) == nullptr) return (ret); \
    } while (0)
