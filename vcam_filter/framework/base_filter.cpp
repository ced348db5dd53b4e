/*
 * Implements CBaseFilter's state changes and graph bookkeeping. Stop, Pause and Run walk the pins
 * that the derived class's GetPinCount and GetPin return, skipping unconnected ones, and call
 * Inactive, Active or Run on each, all under the filter lock passed in at construction. The clock,
 * the Run start time and the name are also guarded by m_InfoLock, so StreamTime and
 * QueryFilterInfo read them without taking the filter lock. The graph and its event sink are held
 * without references; the clock is counted, released when replaced and in the destructor.
 */
#include "vcam_filter/framework/base_filter.h"

#include <new>
#include <utility>

#include "vcam_filter/framework/base_pin.h"
#include "vcam_filter/framework/enumerators.h"
#include "vcam_filter/framework/wide_string.h"

using tessan::framework::CopyWideTruncated;
using tessan::framework::DuplicateWide;

CBaseFilter::CBaseFilter(const char* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::CBaseFilter(const char* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid,
                         HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

// The name came from DuplicateWide through JoinFilterGraph and is freed with delete[], as a
// replaced name is there; the clock holds the reference SetSyncSource took.
CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    m_pName = nullptr;
    if (m_pClock) {
        m_pClock->Release();
        m_pClock = nullptr;
    }
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    CheckPointer(pClsID, E_POINTER);
    *pClsID = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    // A filter already stopped touches no pin. Otherwise every connected pin is deactivated even
    // after a failure, and only the first failure is returned.
    if (m_State.load() != State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hrInactive = pin->Inactive();
            if (FAILED(hrInactive) && SUCCEEDED(hr)) hr = hrInactive;
        }
    }
    m_State = State_Stopped;
    return hr;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way out of stopped; pausing a running filter changes only the
    // state.
    if (m_State.load() == State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Active();
            if (FAILED(hr)) {
                // The filter stays stopped, so no pin may be left streaming: a later Stop would
                // not reach it, and destroying it would wait for its thread forever.
                for (int k = 0; k < i; ++k) {
                    CBasePin* earlier = GetPin(k);
                    if (earlier && earlier->IsConnected()) earlier->Inactive();
                }
                return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    {
        std::lock_guard<std::mutex> clock(m_InfoLock);
        m_tStart = tStart;
    }
    // The start time is stored before anything can fail. From stopped, Pause runs first so that
    // every pin is Active before it gets Run.
    if (m_State.load() == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State.load() != State_Running) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (!pin || !pin->IsConnected()) continue;
            HRESULT hr = pin->Run(tStart);
            // A pin that fails leaves m_State as it was, paused when Pause succeeded just above;
            // pins before it have already had Run.
            if (FAILED(hr)) return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* State) {
    CheckPointer(State, E_POINTER);
    *State = m_State.load();
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // The new clock gets its reference before the old one is released, so passing the current
    // clock again never drops it to zero in between.
    if (pClock) pClock->AddRef();
    IReferenceClock* old;
    {
        std::lock_guard<std::mutex> clock(m_InfoLock);
        old = m_pClock;
        m_pClock = pClock;
    }
    if (old) old->Release();
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    CheckPointer(pClock, E_POINTER);
    CAutoLock lock(m_pLock);
    std::lock_guard<std::mutex> clock(m_InfoLock);
    *pClock = m_pClock;
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    CheckPointer(ppPin, E_POINTER);
    *ppPin = nullptr;
    // Only plain decimal text names a pin: no sign, no spaces, nothing after the digits.
    if (!Id || !*Id) return VFW_E_NOT_FOUND;
    // "12" gives 12 and pin index 11, and "0" is rejected below. A long digit string stops once
    // the value passes INT32_MAX, so number never overflows.
    long long number = 0;
    for (LPCWSTR p = Id; *p; ++p) {
        if (*p < u'0' || *p > u'9') return VFW_E_NOT_FOUND;
        number = number * 10 + (*p - u'0');
        if (number > INT32_MAX) return VFW_E_NOT_FOUND;
    }
    if (number < 1) return VFW_E_NOT_FOUND;
    CBasePin* pin = GetPin(static_cast<int>(number - 1));
    if (!pin) return VFW_E_NOT_FOUND;
    *ppPin = static_cast<IPin*>(pin);
    pin->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    CheckPointer(pInfo, E_POINTER);
    {
        std::lock_guard<std::mutex> guard(m_InfoLock);
        CopyWideTruncated(pInfo->achName, MAX_FILTER_NAME, m_pName);
    }
    // The graph is read atomically without the filter lock; the caller gets its own reference and
    // must release it.
    IFilterGraph* graph = m_pGraph.load();
    pInfo->pGraph = graph;
    if (graph) graph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    m_pGraph = pGraph;
    IMediaEventSink* sink = nullptr;
    if (pGraph) {
        // Kept uncounted, like the graph itself: the graph outlives its membership.
        if (SUCCEEDED(
                pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
            sink) {
            // The sink's reference is dropped at once, so m_pSink stays valid only while the graph
            // lives; a graph without the interface leaves it null.
            sink->Release();
        } else {
            sink = nullptr;
        }
    }
    m_pSink = sink;
    // The copy is made before taking m_InfoLock, so only the pointer swap happens under it; the
    // old name is freed afterwards.
    WCHAR* name = DuplicateWide(pName);
    {
        std::lock_guard<std::mutex> guard(m_InfoLock);
        std::swap(name, m_pName);
    }
    delete[] name;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* /*pVendorInfo*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
    // Register and Unregister answer S_FALSE only when GetSetupData gives nothing.
    if (!GetSetupData()) return S_FALSE;
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Unregister() {
    if (!GetSetupData()) return S_FALSE;
    return E_NOTIMPL;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
    IReferenceClock* clock;
    REFERENCE_TIME start;
    {
        // The clock is referenced under m_InfoLock and GetTime is called after that lock is
        // released, so a SetSyncSource in between cannot free it mid-call. A clock at 5000000 with
        // a Run start of 1000000 gives 4000000.
        std::lock_guard<std::mutex> guard(m_InfoLock);
        clock = m_pClock;
        start = m_tStart;
        if (clock) clock->AddRef();
    }
    if (!clock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now = 0;
    HRESULT hr = clock->GetTime(&now);
    clock->Release();
    if (FAILED(hr)) return hr;
    rtStream = now - start;
    return S_OK;
}

LONG CBaseFilter::GetPinVersion() {
    return m_PinVersion.load();
}

const AMOVIESETUP_FILTER* CBaseFilter::GetSetupData() {
    return nullptr;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    // Read without the filter lock; null until JoinFilterGraph finds a sink on the graph.
    IMediaEventSink* sink = m_pSink.load();
    if (!sink) return E_NOTIMPL;
    return sink->Notify(EventCode, EventParam1, EventParam2);
}
