/*
 * Implements the virtual camera's DirectShow source filter and its single output pin, which offers
 * a fixed table of two bottom-up RGB24 video types. The pin's current type m_mt starts as the
 * first table entry. Client threads change it through SetFormat, SetMediaType and CheckMediaType,
 * and the streaming thread reads it in FillBuffer and DecideBufferSize; every access is under
 * m_typeLock. FillBuffer stamps each sample with times that follow on from lastSampleEnd, which is
 * reset whenever the streaming thread starts or stops, and hands the buffer to VCamOperation to
 * draw the frame. The filter answers IAMStreamConfig and IKsPropertySet by forwarding to its pin
 * 0.
 */
#include "vcam_filter/vcam_stream.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "common/logger.h"
#include "vcam_filter/vcam_operation.h"

namespace tessan::vcam {

namespace {

// REFERENCE_TIME counts 100-nanosecond units, so one frame lasts about 33.37 ms.
constexpr REFERENCE_TIME kDefaultFrameInterval = 333667;  // 29.97 frames per second
// Byte offset of the interval inside a raw format block, which is 40 bytes after two RECTs and two
// DWORDs. It lets the code read or patch the interval without copying a whole header.
constexpr size_t kIntervalOffset = offsetof(VIDEOINFOHEADER, AvgTimePerFrame);

// Builds a header for bottom-up 24-bit RGB with no row padding. For 1280 x 720, biSizeImage is
// 1280*720*3 = 2,764,800 bytes and dwBitRate is 1280*720*24*30 = 663,552,000. Both table sizes
// give rows of 3840 and 2160 bytes, which are already multiples of four.
VIDEOINFOHEADER video_info(LONG width, LONG height) {
    VIDEOINFOHEADER vih{};
    vih.dwBitRate = static_cast<DWORD>(width * height * 24 * 30);
    vih.dwBitErrorRate = 0;
    vih.AvgTimePerFrame = kDefaultFrameInterval;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;  // positive: rows bottom-up
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = BI_RGB;
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * 3);
    return vih;
}

// The returned type points at *vih rather than copying it, so the header must outlive the type.
AM_MEDIA_TYPE table_entry(VIDEOINFOHEADER* vih) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = vih->bmiHeader.biSizeImage;
    mt.formattype = FORMAT_VideoInfo;
    mt.pUnk = nullptr;
    mt.cbFormat = sizeof(VIDEOINFOHEADER);
    mt.pbFormat = reinterpret_cast<BYTE*>(vih);
    return mt;
}

// The type's VIDEOINFOHEADER, copied out, when it has a whole one.
bool read_video_info(const AM_MEDIA_TYPE& mt, VIDEOINFOHEADER* out) {
    // A full header is needed; the copy lets callers read its fields after the lock is released.
    if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    std::memcpy(out, mt.pbFormat, sizeof(VIDEOINFOHEADER));
    return true;
}

// Checks only the block length, not formattype. With the 40-byte offset, cbFormat must be at least
// 48.
bool has_interval(const AM_MEDIA_TYPE& mt) {
    return mt.pbFormat && mt.cbFormat >= kIntervalOffset + sizeof(REFERENCE_TIME);
}

}  // namespace

const AM_MEDIA_TYPE* capabilityTable() {
    // Function-local statics are built once, on the first call. The headers must be static because
    // each table entry's pbFormat points into them.
    static VIDEOINFOHEADER formats[kCapabilityCount] = {video_info(1280, 720),
                                                        video_info(720, 405)};
    static const AM_MEDIA_TYPE table[kCapabilityCount] = {table_entry(&formats[0]),
                                                          table_entry(&formats[1])};
    return table;
}

// ---- CVCamStream ----------------------------------------------------------------------------

CVCamStream::CVCamStream(HRESULT* phr, CVCamSource* pParent, LPCWSTR pPinName)
    : CSourceStream("Tessan VCamera", phr, pParent, pPinName),
      m_pParent(pParent),
      m_capabilityTable(capabilityTable()),
      m_capabilityCount(kCapabilityCount) {
    // A failed copy is reported through phr, but construction continues.
    const HRESULT hr = m_mt.Set(m_capabilityTable[0]);
    if (FAILED(hr) && phr) *phr = hr;
    // Camera state is 1 while this pin exists and returns to 0 in the destructor.
    VCamOperation::instance().setCameraState(1);
}

CVCamStream::~CVCamStream() {
    VCamOperation::instance().setCameraState(0);
}

STDMETHODIMP CVCamStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    // The casts pick the matching base sub-object, so the returned pointer carries that
    // interface's vtable.
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVCamStream::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

STDMETHODIMP CVCamStream::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    // The type lock is taken after the outer lock, in the same order as DecideBufferSize.
    std::lock_guard<std::mutex> type_lock(m_typeLock);
    if (IsConnected()) return CopyMediaType(pmt, &m_mt);
    // Even when unconnected, the caller gets an empty type along with the error.
    const CMediaType unconnected;
    CopyMediaType(pmt, &unconnected);
    return VFW_E_NOT_CONNECTED;
}

// ---- Streaming ------------------------------------------------------------------------------

HRESULT CVCamStream::FillBuffer(IMediaSample* pms) {
    CheckPointer(pms, E_POINTER);
    // These defaults hold when m_mt lacks a full VIDEOINFOHEADER: the default interval and a 0 x 0
    // picture.
    REFERENCE_TIME interval = kDefaultFrameInterval;
    LONG width = 0, height = 0;
    {
        // The lock covers only the header copy, so fillFrame runs without holding it.
        std::lock_guard<std::mutex> lock(m_typeLock);
        VIDEOINFOHEADER vih;
        if (read_video_info(m_mt, &vih)) {
            interval = vih.AvgTimePerFrame;
            width = vih.bmiHeader.biWidth;
            height = vih.bmiHeader.biHeight;
        }
    }
    // The first sample after OnThreadCreate spans 0 to 333667, and the next one starts at 333667.
    REFERENCE_TIME start = lastSampleEnd;
    // A client may set any frame interval; the times saturate instead of wrapping around.
    REFERENCE_TIME end = 0;
    // __builtin_add_overflow returns true on overflow. A negative interval that overflows
    // saturates to the minimum.
    if (__builtin_add_overflow(start, interval, &end)) {
        end = interval > 0 ? std::numeric_limits<REFERENCE_TIME>::max()
                           : std::numeric_limits<REFERENCE_TIME>::min();
    }
    lastSampleEnd = end;
    pms->SetTime(&start, &lastSampleEnd);
    // Every uncompressed frame stands alone, so each sample is marked as a sync point.
    pms->SetSyncPoint(TRUE);

    BYTE* buffer = nullptr;
    // If no buffer pointer is available, the sample is still delivered with S_OK, carrying its
    // times.
    if (SUCCEEDED(pms->GetPointer(&buffer)) && buffer) {
        // A negative size is clamped to 0 before the conversion, so it cannot become a huge
        // size_t.
        const LONG size = pms->GetSize();
        // A type without a usable picture description, or whose picture does not fit the
        // sample, leaves the sample as it was.
        VCamOperation::instance().fillFrame(width, height, buffer,
                                            size > 0 ? static_cast<size_t>(size) : 0);
    }
    return S_OK;
}

HRESULT CVCamStream::OnThreadCreate() {
    // Resetting here makes each streaming run start at time 0.
    lastSampleEnd = 0;
    return S_OK;
}

HRESULT CVCamStream::OnThreadDestroy() {
    lastSampleEnd = 0;
    return S_OK;
}

// ---- Media types ----------------------------------------------------------------------------

HRESULT CVCamStream::GetMediaType(int iPosition, CMediaType* pmt) {
    CheckPointer(pmt, E_POINTER);
    if (iPosition < 0) return E_INVALIDARG;
    // Positions 0 and 1 are valid. Position 2 returns VFW_S_NO_MORE_ITEMS, a success code that
    // ends enumeration.
    if (iPosition >= m_capabilityCount) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_capabilityTable[iPosition]);
}

HRESULT CVCamStream::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) {
        log_write(2, "CheckMediaType Fail!", 137, "CVCamStream::CheckMediaType");
        return E_INVALIDARG;
    }
    {
        std::lock_guard<std::mutex> lock(m_typeLock);
        // The peer decides the frame interval: its proposal is taken before the comparison, and
        // stays even when the type itself is refused.
        if (has_interval(*pmt) && has_interval(m_mt)) {
            REFERENCE_TIME proposed, current;
            std::memcpy(&proposed, pmt->pbFormat + kIntervalOffset, sizeof proposed);
            std::memcpy(&current, m_mt.pbFormat + kIntervalOffset, sizeof current);
            // For example, a proposal equal to m_mt except for an interval of 666667 rewrites m_mt
            // to 666667, and the comparison below then succeeds.
            if (proposed != current)
                std::memcpy(m_mt.pbFormat + kIntervalOffset, &proposed, sizeof proposed);
        }
        // Apart from the patched interval, the whole type must match the current one.
        if (m_mt == *pmt) return S_OK;
    }
    log_write(2, "CheckMediaType Fail!", 149, "CVCamStream::CheckMediaType");
    return E_INVALIDARG;
}

HRESULT CVCamStream::SetMediaType(const CMediaType* pmt) {
    CheckPointer(pmt, E_POINTER);
    std::lock_guard<std::mutex> lock(m_typeLock);
    // Setting m_mt from itself is a no-op.
    if (pmt == &m_mt) return S_OK;
    return m_mt.Set(*pmt);
}

HRESULT CVCamStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    CheckPointer(pAlloc, E_POINTER);
    CheckPointer(pRequest, E_POINTER);
    CAutoLock lock(m_pFilter->pStateLock());
    DWORD image = 0;
    {
        std::lock_guard<std::mutex> type_lock(m_typeLock);
        VIDEOINFOHEADER vih;
        // Without a full header, the type's declared sample size is used instead. For 1280 x 720
        // the request is 2,764,800 bytes.
        image = read_video_info(m_mt, &vih) ? vih.bmiHeader.biSizeImage : m_mt.lSampleSize;
    }
    // A sample buffer's size is a signed 32-bit number.
    if (image > 0x7FFFFFFFu) return E_FAIL;
    // A single buffer is requested.
    pRequest->cBuffers = 1;
    pRequest->cbBuffer = static_cast<LONG>(image);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than asked; a buffer smaller than one frame is refused.
    if (actual.cbBuffer < pRequest->cbBuffer) return E_FAIL;
    return S_OK;
}

// ---- IAMStreamConfig ------------------------------------------------------------------------

STDMETHODIMP CVCamStream::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt) {
        log_write(2, "SetFormat Fail!", 265, "CVCamStream::SetFormat");
        return E_POINTER;
    }
    // A type that claims a format block without one cannot be copied.
    if (pmt->cbFormat != 0 && !pmt->pbFormat) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(m_typeLock);
        // Any type passes here; it is not matched against the capability table at this point.
        if (pmt != &m_mt) {
            const HRESULT hr = m_mt.Set(*pmt);
            if (FAILED(hr)) return hr;
        }
    }
    // The graph carries the change to a connection that stands: the two pins agree anew.
    IPin* peer = nullptr;
    // ConnectedTo adds a reference, which is dropped at once because only the peer's existence
    // matters. When unconnected, the type is simply kept for the next connection.
    if (SUCCEEDED(ConnectedTo(&peer)) && peer) {
        peer->Release();
        // Reconnect is called after the type lock is released, and S_OK is returned whatever it
        // yields.
        if (IFilterGraph* graph = m_pParent->GetFilterGraph())
            graph->Reconnect(static_cast<IPin*>(this));
    }
    return S_OK;
}

STDMETHODIMP CVCamStream::GetFormat(AM_MEDIA_TYPE** ppmt) {
    CheckPointer(ppmt, E_POINTER);
    std::lock_guard<std::mutex> lock(m_typeLock);
    *ppmt = CreateMediaType(&m_mt);
    return S_OK;
}

STDMETHODIMP CVCamStream::GetNumberOfCapabilities(int* piCount, int* piSize) {
    CheckPointer(piCount, E_POINTER);
    CheckPointer(piSize, E_POINTER);
    *piCount = m_capabilityCount;
    *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

STDMETHODIMP CVCamStream::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** pmt, BYTE* pSCC) {
    CheckPointer(pmt, E_POINTER);
    CheckPointer(pSCC, E_POINTER);
    if (iIndex < 0 || iIndex >= m_capabilityCount) {
        log_write(2, "CamStream::GetStreamCaps out of range.", 300, "CVCamStream::GetStreamCaps");
        return E_INVALIDARG;
    }
    const AM_MEDIA_TYPE& entry = m_capabilityTable[iIndex];
    *pmt = CreateMediaType(&entry);
    if (!*pmt) return E_OUTOFMEMORY;

    VIDEOINFOHEADER vih;
    // Table entries always carry a full VIDEOINFOHEADER, so the result is not checked.
    read_video_info(entry, &vih);
    const LONG w = vih.bmiHeader.biWidth;
    // A negative height would mean top-down rows, so its magnitude is used.
    const LONG h = vih.bmiHeader.biHeight < 0 ? -vih.bmiHeader.biHeight : vih.bmiHeader.biHeight;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    caps.guid = FORMAT_VideoInfo;
    caps.VideoStandard = AnalogVideo_None;
    caps.InputSize = {w, h};
    caps.MinCroppingSize = {w, h};
    caps.MaxCroppingSize = {w, h};
    // Minimum and maximum sizes are equal, with granularity set to the full size, so each entry
    // offers exactly one size.
    caps.CropGranularityX = w;
    caps.CropGranularityY = h;
    caps.CropAlignX = 0;
    caps.CropAlignY = 0;
    caps.MinOutputSize = {w, h};
    caps.MaxOutputSize = {w, h};
    caps.OutputGranularityX = 0;
    caps.OutputGranularityY = 0;
    caps.StretchTapsX = caps.StretchTapsY = 0;
    caps.ShrinkTapsX = caps.ShrinkTapsY = 0;
    // Each entry has one fixed interval.
    caps.MinFrameInterval = vih.AvgTimePerFrame;
    caps.MaxFrameInterval = vih.AvgTimePerFrame;
    caps.MinBitsPerSecond = 23040;
    // For 1280 x 720 this is 1,105,920,000.
    caps.MaxBitsPerSecond = w * h * 1200;
    // pSCC must hold sizeof(VIDEO_STREAM_CONFIG_CAPS), the size GetNumberOfCapabilities reports.
    std::memcpy(pSCC, &caps, sizeof caps);
    return S_OK;
}

// ---- IKsPropertySet -------------------------------------------------------------------------

STDMETHODIMP CVCamStream::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP CVCamStream::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                              DWORD cbPropData, DWORD* pcbReturned) {
    if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    // Passing only pcbReturned is a size query.
    if (!pPropData && !pcbReturned) return E_POINTER;
    if (pcbReturned) *pcbReturned = sizeof(GUID);
    if (!pPropData) return S_OK;
    // The required size has already been written when a too-small buffer is refused.
    if (cbPropData < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(pPropData, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
}

STDMETHODIMP CVCamStream::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
    if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    // Only reading is supported; Set returns E_NOTIMPL.
    if (pTypeSupport) *pTypeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

// ---- CVCamSource ----------------------------------------------------------------------------

CUnknown* WINAPI CVCamSource::CreateInstance(LPUNKNOWN lpunk, HRESULT* phr) {
    // nothrow turns an allocation failure into a null return, reported through phr.
    CVCamSource* filter = new (std::nothrow) CVCamSource(lpunk, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CVCamSource::CVCamSource(LPUNKNOWN lpunk, HRESULT* phr)
    : CSource("Tessan VCamera", lpunk, filterClassId(), phr) {
    // The state lock is held while the pin is created.
    CAutoLock lock(&m_cStateLock);
    // The stream adds itself to the filter's pin array; the filter owns it from then on.
    if (!new (std::nothrow) CVCamStream(phr, this, kVCamName) && phr) *phr = E_OUTOFMEMORY;
}

CVCamSource::~CVCamSource() = default;

STDMETHODIMP CVCamSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IAMStreamConfig || riid == IID_IKsPropertySet) {
        *ppv = nullptr;
        CBasePin* pin = GetPin(0);
        // Pin 0 is absent if its creation failed.
        if (!pin) return E_NOINTERFACE;
        return pin->QueryInterface(riid, ppv);
    }
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

}  // namespace tessan::vcam
