// The filter base of the push-source framework: IBaseFilter with the stopped / paused / running
// state machine, the reference clock, graph membership and the IAMovieSetup face.
#pragma once

#include <atomic>
#include <mutex>

#include "vcam_filter/framework/base_object.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  public:
    // `pLock` is the filter lock: every state change and all pin bookkeeping run under it.
    CBaseFilter(const char* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(const char* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN

    // IBaseFilter, IMediaFilter and IPersist answer the IBaseFilter face, IAMovieSetup the setup
    // face, then the object base.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    // Stop: Inactive on every connected pin (the first failure is kept), then stopped.
    STDMETHODIMP Stop() override;
    // Pause: from stopped, Active on every connected pin; then paused.
    STDMETHODIMP Pause() override;
    // Run: pauses first when stopped, then Run on every connected pin; then running.
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    // `Id` is a pin's 1-based position as decimal text (what IPin::QueryId answers).
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    // The name is cut to fit the 128-character field, with its terminator.
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: a filter without setup data has nothing to register (S_FALSE); modules
    // register their filters themselves.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // ---- Overridables --------------------------------------------------------------------------
    // The clock's time minus the start time of the last Run; VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
    virtual int GetPinCount() = 0;
    // Pin `n` (no reference added), null outside 0 .. count-1.
    virtual CBasePin* GetPin(int n) = 0;
    virtual LONG GetPinVersion();
    virtual const AMOVIESETUP_FILTER* GetSetupData();

    // ---- Helpers -------------------------------------------------------------------------------
    // Marks the pin set as changed for pin enumerators made before.
    void IncrementPinVersion() { ++m_PinVersion; }
    // Passes the event to the graph's event sink; E_NOTIMPL when there is none.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    bool IsActive() const { return m_State.load() != State_Stopped; }
    bool IsStopped() const { return m_State.load() == State_Stopped; }
    FILTER_STATE State() const { return m_State.load(); }
    IFilterGraph* GetFilterGraph() const { return m_pGraph.load(); }
    CCritSec* FilterLock() const { return m_pLock; }
    // The name given by JoinFilterGraph, null when there is none (read it under the filter lock).
    LPCWSTR FilterName() const { return m_pName; }

  protected:
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock* m_pClock = nullptr;  // counted; changed under m_InfoLock as well
    REFERENCE_TIME m_tStart = 0;          // changed under m_InfoLock as well
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pName = nullptr;                        // owned; changed under m_InfoLock as well
    std::atomic<IFilterGraph*> m_pGraph{nullptr};    // not counted: the graph owns the filter
    std::atomic<IMediaEventSink*> m_pSink{nullptr};  // not counted
    std::atomic<LONG> m_PinVersion{1};

  private:
    // The streaming thread (or a downstream filter on it) may ask for the stream time or the
    // filter's name while a client thread holds the filter lock and waits for that thread, so the
    // clock, the start time and the name have a small lock of their own.
    mutable std::mutex m_InfoLock;
};
