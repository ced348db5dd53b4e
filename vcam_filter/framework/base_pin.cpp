/*
 * Implements pin connection and the output pin's allocator and delivery path. Connect runs
 * AgreeMediaType, which tries a fully specified type directly or walks the peer's and this pin's
 * type enumerators through TryMediaTypes into AttemptConnection. That step checks the peer and the
 * type, records the peer in m_Connected, sets the type, asks the peer to ReceiveConnection and
 * then calls CompleteConnect, undoing everything on failure. ReceiveConnection is the passive side
 * of the same steps. The output pin keeps the peer's IMemInputPin from CheckConnect, picks an
 * allocator in CompleteConnect, and commits or decommits it in Active and Inactive.
 */
#include "vcam_filter/framework/base_pin.h"

#include <cstdio>
#include <cstring>

#include "dshow/com.h"
#include "vcam_filter/framework/base_filter.h"
#include "vcam_filter/framework/enumerators.h"
#include "vcam_filter/framework/wide_string.h"

using tessan::framework::CopyWideTruncated;
using tessan::framework::DuplicateWide;

namespace {

// CheckMediaType answers that only mean "not this type" become VFW_E_TYPE_NOT_ACCEPTED; anything
// more specific reaches the caller as it is.
HRESULT as_type_refusal(HRESULT hr) {
    // Example: S_FALSE from CheckMediaType succeeds but is not S_OK, so ReceiveConnection refuses
    // it as VFW_E_TYPE_NOT_ACCEPTED; a code such as E_OUTOFMEMORY passes through unchanged.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
}

// Failures that say no more than "this type will not do"; agreement prefers any other failure.
bool is_plain_refusal(HRESULT hr) {
    // Lets AgreeMediaType and TryMediaTypes report a specific failure seen on one attempt rather
    // than a generic refusal from a later one.
    return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

// ---- CBasePin
// ------------------------------------------------------------------------------------

CBasePin::CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(DuplicateWide(pName)),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter) {
    // A null copy of a non-null name is reported as E_OUTOFMEMORY, and only when *phr does not
    // already hold a failure.
    if (pName && !m_pName && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

CBasePin::~CBasePin() {
    // Gives back the reference held on the connected pin, if there is one.
    DropConnection();
    delete[] m_pName;
}

void CBasePin::DropConnection() {
    // The exchange means only one caller gets the non-null peer, so the reference is released once
    // even if two callers drop the connection together.
    IPin* peer = m_Connected.exchange(nullptr);
    if (peer) peer->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    CheckPointer(ppv, E_POINTER);
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    // A pin keeps no count of its own: every AddRef on it is an AddRef on the filter, so a
    // reference to a pin keeps the filter alive.
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

bool CBasePin::IsStopped() const {
    return m_pFilter->IsStopped();
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pReceivePin, E_POINTER);
    CAutoLock lock(m_pLock);
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    // While the filter is not stopped, only a pin with m_bCanReconnectWhenActive set may connect.
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    // A null pmt leaves the choice of type open to AgreeMediaType.
    HRESULT hr = AgreeMediaType(pReceivePin, AsMediaType(pmt));
    if (FAILED(hr)) {
        // Lets the derived pin drop what its steps kept, such as the output pin's IMemInputPin.
        BreakConnect();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pConnector, E_POINTER);
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;

    // The passive side negotiates nothing: the connector and then the single offered type are
    // checked, and either refusal ends the call.
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(AsMediaType(pmt));
    // Only S_OK accepts; S_FALSE and failures become a refusal through as_type_refusal.
    if (hr != S_OK) {
        BreakConnect();
        return as_type_refusal(hr);
    }
    // This reference is the one m_Connected owns; DropConnection gives it back.
    pConnector->AddRef();
    m_Connected = pConnector;
    // Done after m_Connected is set, so SetMediaType and CompleteConnect already see the pin as
    // connected.
    hr = SetMediaType(AsMediaType(pmt));
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    // On either failure the peer reference is dropped and the derived pin undoes its part; m_mt
    // keeps whatever SetMediaType stored.
    DropConnection();
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    // Disconnecting needs a stopped filter; an unconnected pin answers S_FALSE.
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    if (!IsConnected()) return S_FALSE;
    HRESULT hr = BreakConnect();
    // If the derived pin cannot break, for the output pin a failed Decommit, the connection stays
    // in place and that failure is returned.
    if (FAILED(hr)) return hr;
    DropConnection();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
    CheckPointer(pPin, E_POINTER);
    // Read without the lock; the AddRef below is the reference the caller receives.
    IPin* peer = m_Connected.load();
    *pPin = peer;
    if (!peer) return VFW_E_NOT_CONNECTED;
    peer->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pLock);
    // Unconnected, the caller gets a zeroed type marked fixed-size with a sample size of 1,
    // together with VFW_E_NOT_CONNECTED.
    if (IsConnected()) return CopyMediaType(pmt, &m_mt);
    std::memset(pmt, 0, sizeof(*pmt));
    pmt->bFixedSizeSamples = TRUE;
    pmt->lSampleSize = 1;
    return VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    CheckPointer(pInfo, E_POINTER);
    pInfo->pFilter = m_pFilter;
    if (m_pFilter) m_pFilter->AddRef();
    // The name is cut to fit the MAX_PIN_NAME characters of achName.
    CopyWideTruncated(pInfo->achName, MAX_PIN_NAME, m_pName);
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    CheckPointer(pPinDir, E_POINTER);
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    CheckPointer(Id, E_POINTER);
    *Id = nullptr;
    // The id comes from scanning the filter's pins for this one, so it follows the pin's current
    // index.
    int count = m_pFilter->GetPinCount();
    for (int i = 0; i < count; ++i) {
        if (m_pFilter->GetPin(i) != this) continue;
        // Twelve wide characters hold the at most 11 characters snprintf writes plus the
        // terminator; for the pin at index 2 the text is "3".
        auto* text = static_cast<WCHAR*>(CoTaskMemAlloc(12 * sizeof(WCHAR)));
        if (!text) return E_OUTOFMEMORY;
        // Decimal digits of i + 1; an int has at most 10 of them.
        char digits[12];
        int n = std::snprintf(digits, sizeof(digits), "%d", i + 1);
        // The digits are plain ASCII, so widening each char gives the wide text.
        for (int k = 0; k < n; ++k) text[k] = static_cast<WCHAR>(digits[k]);
        text[n] = 0;
        *Id = text;
        return S_OK;
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    CheckPointer(pmt, E_POINTER);
    HRESULT hr = CheckMediaType(AsMediaType(pmt));
    // Any failure becomes S_FALSE, meaning not accepted; success codes from CheckMediaType pass
    // through as they are.
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    CheckPointer(ppEnum, E_POINTER);
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // Only stored, for derived pins to read through CurrentStartTime, CurrentStopTime and
    // CurrentRate.
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* /*pSelf*/, Quality /*q*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    // Kept without a reference, as the field notes.
    m_pQSink = piqc;
    return S_OK;
}

LONG CBasePin::GetMediaTypeVersion() {
    return m_TypeVersion.load();
}

HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) {
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    CheckPointer(pmt, E_POINTER);
    // Setting m_mt from itself would be a self-copy, so it is skipped.
    if (pmt == &m_mt) return S_OK;
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    CheckPointer(pPin, E_POINTER);
    PIN_DIRECTION dir;
    HRESULT hr = pPin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    // Two inputs or two outputs cannot connect.
    if (dir == m_dir) return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) {
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) {
    // A pin that does not override this offers no types: E_UNEXPECTED is not S_OK, so
    // CEnumMediaTypes::Next stops at once.
    return E_UNEXPECTED;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    CheckPointer(pReceivePin, E_POINTER);
    // A fully specified type is the only one the caller will take.
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

    // Stays the answer unless a round fails with more than a plain refusal; such a failure in
    // round 1 replaces one from round 0.
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        // Round 0 uses the peer's types unless this pin wants its own tried first.
        bool peer_types = (round == 0) != m_bTryMyTypesFirst;
        IEnumMediaTypes* pEnum = nullptr;
        HRESULT hr = peer_types ? pReceivePin->EnumMediaTypes(&pEnum) : EnumMediaTypes(&pEnum);
        // A pin that cannot enumerate its types just loses its round.
        if (FAILED(hr) || !pEnum) continue;
        hr = TryMediaTypes(pReceivePin, pmt, pEnum);
        pEnum->Release();
        if (SUCCEEDED(hr)) return S_OK;
        if (!is_plain_refusal(hr)) hrFailure = hr;
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    HRESULT hr = pEnum->Reset();
    if (FAILED(hr)) return hr;

    HRESULT hrFailure = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* pMediaType = nullptr;
        ULONG fetched = 0;
        hr = pEnum->Next(1, &pMediaType, &fetched);
        // S_FALSE or a failure from Next ends the walk.
        if (hr != S_OK || !pMediaType) {
            // An enumerator that claims a type but hands none out has nothing more to offer.
            if (pMediaType) DeleteMediaType(pMediaType);
            // The first failure that is more than a plain refusal is reported; otherwise
            // VFW_E_NO_ACCEPTABLE_TYPES.
            return hrFailure == S_OK ? VFW_E_NO_ACCEPTABLE_TYPES : hrFailure;
        }
        hr = VFW_E_NO_ACCEPTABLE_TYPES;
        // With a partial type from the caller, only enumerated types for which MatchesPartial
        // holds are tried; the others count as plain refusals.
        if (!pmt || AsMediaType(pMediaType)->MatchesPartial(pmt)) {
            hr = AttemptConnection(pReceivePin, AsMediaType(pMediaType));
            if (FAILED(hr) && hrFailure == S_OK && !is_plain_refusal(hr)) hrFailure = hr;
        }
        // The enumerated type is freed whether it was tried or not.
        DeleteMediaType(pMediaType);
        if (SUCCEEDED(hr)) return S_OK;
    }
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    // The lock is recursive, so callers coming from Connect, which already hold it, can take it
    // again.
    CAutoLock lock(m_pLock);
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr == S_OK) {
        // The pin looks connected while the peer does its part of the work.
        pReceivePin->AddRef();
        // Set before ReceiveConnection so the peer, and CompleteConnect afterwards, see this pin
        // as connected; the reference just taken belongs to m_Connected.
        m_Connected = pReceivePin;
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            // When the peer is a CBasePin it runs its own CheckConnect, CheckMediaType,
            // SetMediaType and CompleteConnect, as ReceiveConnection does above.
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr)) return S_OK;
                // This side failed after the peer accepted, so the peer is told to disconnect as
                // well.
                pReceivePin->Disconnect();
            }
        }
    } else {
        hr = as_type_refusal(hr);
    }
    // Every failure path ends here: the derived pin releases its part, then the peer reference in
    // m_Connected is dropped.
    BreakConnect();
    DropConnection();
    return hr;
}

// ---- CBaseOutputPin
// -------------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    // A pin destroyed while connected still owns these references.
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
}

STDMETHODIMP CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::Active() {
    // Without an allocator, which is the case while unconnected, the pin cannot become active.
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    // The flag is cleared even when there is no allocator.
    m_bRunTimeError = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    // A reference left by an earlier attempt is released before asking again, so repeated attempts
    // from TryMediaTypes hold at most one.
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    if (FAILED(hr)) {
        m_pInputPin = nullptr;
        return hr;
    }
    // A success that hands back null is still treated as no interface.
    if (!m_pInputPin) return E_NOINTERFACE;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
    // DecideAllocator writes straight into m_pAllocator: the chosen allocator with its reference,
    // or null on failure.
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        HRESULT hr = m_pAllocator->Decommit();
        // On a failed Decommit both the allocator and the input pin stay held and the failure is
        // returned, which makes Disconnect fail too.
        if (FAILED(hr)) return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    CheckPointer(ppAlloc, E_POINTER);
    *ppAlloc = nullptr;
    CheckPointer(pPin, E_POINTER);

    ALLOCATOR_PROPERTIES prop;
    std::memset(&prop, 0, sizeof(prop));
    // The result is ignored; only the properties it fills in are used.
    pPin->GetAllocatorRequirements(&prop);  // a pin without requirements leaves zeros
    // An alignment of 0 becomes 1 before DecideBufferSize sees it.
    if (prop.cbAlign == 0) prop.cbAlign = 1;

    // The downstream pin's own allocator first.
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    // A success with no allocator counts as E_POINTER, so the system allocator is tried instead.
    if (SUCCEEDED(hr) && !*ppAlloc) hr = E_POINTER;
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            // FALSE tells the input pin the samples are not read-only.
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    // The downstream allocator was refused at some step; its reference is released before the
    // fallback.
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }

    // Then the system memory allocator.
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr) && !*ppAlloc) hr = E_POINTER;
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    // The failure from the system-allocator attempt is the one returned.
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    // No allocator means the pin is unconnected or its allocator choice failed.
    if (!m_pAllocator) return E_NOINTERFACE;
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    // Samples go to the IMemInputPin kept by CheckConnect; the stream notices below go to the IPin
    // in m_Connected instead.
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(ppAlloc));
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    // The peer is read from m_Connected without the lock or an added reference.
    IPin* peer = m_Connected.load();
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* peer = m_Connected.load();
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* peer = m_Connected.load();
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
    IPin* peer = m_Connected.load();
    if (!peer) return VFW_E_NOT_CONNECTED;
    return peer->NewSegment(tStart, tStop, dRate);
}
