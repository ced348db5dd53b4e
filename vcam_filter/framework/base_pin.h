// Pins of the push-source framework: CBasePin (IPin and IQualityControl, connection and media-type
// agreement) and CBaseOutputPin (allocator negotiation and delivery downstream).
#pragma once

#include <atomic>

#include "vcam_filter/framework/base_object.h"
#include "vcam_filter/framework/media_type.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
  public:
    // `pLock` is the filter's state lock, shared by the filter and its pins; `pName` is copied.
    CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN

    // IPin, IQualityControl, then IUnknown (the pin's own face).
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // A pin lives exactly as long as its filter: its references are the filter's.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    // The pin's 1-based position among its filter's pins, as decimal text.
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // ---- Overridables --------------------------------------------------------------------------
    virtual LONG GetMediaTypeVersion();
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    // The type at `iPosition` of those this pin offers: S_OK, VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

    // ---- Helpers -------------------------------------------------------------------------------
    bool IsConnected() const { return m_Connected.load() != nullptr; }
    // The connected pin, no reference added (null while unconnected).
    IPin* GetConnected() const { return m_Connected.load(); }
    bool IsStopped() const;
    PIN_DIRECTION GetDirection() const { return m_dir; }
    LPCWSTR Name() const { return m_pName; }
    CBaseFilter* GetFilter() const { return m_pFilter; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    // Marks the offered types as changed: type enumerators made before report out of sync.
    void IncrementTypeVersion() { ++m_TypeVersion; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // Connection steps; called with the lock held.
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);

  protected:
    WCHAR* m_pName;                           // owned copy
    std::atomic<IPin*> m_Connected{nullptr};  // counted
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;  // the filter's state lock
    std::atomic<bool> m_bRunTimeError{false};
    bool m_bCanReconnectWhenActive = false;
    bool m_bTryMyTypesFirst = false;
    CBaseFilter* m_pFilter;               // not counted: the filter owns the pin
    IQualityControl* m_pQSink = nullptr;  // not counted
    std::atomic<LONG> m_TypeVersion{1};
    CMediaType m_mt;  // the current media type
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = INT64_MAX;
    double m_dRate = 1.0;

  private:
    void DropConnection();
};

class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Not valid on an output pin.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Commits the allocator (VFW_E_NO_ALLOCATOR without one).
    HRESULT Active() override;
    // Clears the run-time error flag and decommits the allocator (VFW_E_NO_ALLOCATOR without one).
    HRESULT Inactive() override;
    // Refuses a pin of the same direction and keeps the peer's IMemInputPin.
    HRESULT CheckConnect(IPin* pPin) override;
    // Chooses the allocator.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Decommits and drops the allocator, drops the peer's IMemInputPin.
    HRESULT BreakConnect() override;

    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) = 0;
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* pSample);
    // The system memory allocator (CLSID_MemoryAllocator).
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // The allocator in use (no reference added), null while unconnected.
    IMemAllocator* Allocator() const { return m_pAllocator; }

  protected:
    IMemAllocator* m_pAllocator = nullptr;  // counted
    IMemInputPin* m_pInputPin = nullptr;    // counted
};
