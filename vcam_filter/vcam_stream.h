// The virtual camera's source filter and its one output pin: uncompressed 24-bit RGB in two
// sizes, chosen through IAMStreamConfig, reported as a capture pin through IKsPropertySet, every
// sample filled by the frame source and stamped from the current frame interval.
#pragma once
#include <mutex>

#include "vcam_filter/framework/streams.h"

namespace tessan::vcam {

// The class identifier of this build of the module (the two builds differ only here).
const CLSID& filterClassId();

// Name of the device, the filter and its pin.
inline constexpr const WCHAR* kVCamName = u"Tessan VCamera";

// The media types the pin offers: 1280 x 720 and 720 x 405, RGB24, bottom-up, 29.97 frames per
// second. They live for the life of the module.
inline constexpr int kCapabilityCount = 2;
const AM_MEDIA_TYPE* capabilityTable();

class CVCamSource;

class CVCamStream : public CSourceStream, public IAMStreamConfig, public IKsPropertySet {
  public:
    CVCamStream(HRESULT* phr, CVCamSource* pParent, LPCWSTR pPinName);
    ~CVCamStream() override;

    DECLARE_IUNKNOWN
    // IAMStreamConfig and IKsPropertySet, then the pin's own interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IQualityControl: quality messages from downstream are ignored.
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

    // IPin: the current type is read under the pin's type lock.
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;

    // IAMStreamConfig
    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
    STDMETHODIMP GetNumberOfCapabilities(int* piCount, int* piSize) override;
    STDMETHODIMP GetStreamCaps(int iIndex, AM_MEDIA_TYPE** pmt, BYTE* pSCC) override;

    // IKsPropertySet
    STDMETHODIMP Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                     DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData) override;
    STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                     DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData,
                     DWORD* pcbReturned) override;
    STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

  protected:
    // Thread side.
    HRESULT FillBuffer(IMediaSample* pms) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;

    // Pin side.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

  private:
    CVCamSource* m_pParent;  // not owned: the filter owns the pin
    const AM_MEDIA_TYPE* m_capabilityTable;
    int m_capabilityCount;
    // End time of the last stamped sample; touched by the streaming thread only.
    REFERENCE_TIME lastSampleEnd = 0;
    // Guards the current media type (m_mt). SetFormat and CheckMediaType change it on client
    // threads while the streaming thread reads it; the filter's state lock cannot serve, since
    // the framework holds it while it waits for the streaming thread.
    std::mutex m_typeLock;
};

class CVCamSource : public CSource {
  public:
    // The creation function of the module's class factory.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN lpunk, HRESULT* phr);
    ~CVCamSource() override;

    // The pin's configuration interfaces are also answered by the filter itself.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  private:
    CVCamSource(LPUNKNOWN lpunk, HRESULT* phr);
};

}  // namespace tessan::vcam
