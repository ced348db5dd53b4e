/*
 * Implements the two enumerators a filter and its pins hand out: CEnumPins walks the filter's pins
 * by index, and CEnumMediaTypes walks a pin's types through GetMediaType. Each holds a reference
 * on its filter or pin for its lifetime and keeps its own COM count. Both record a version number
 * when made or reset and compare it with the current one, so a change to the pin set or the
 * offered types is noticed; most methods then answer VFW_E_ENUM_OUT_OF_SYNC, while CEnumPins::Next
 * restarts. Clone copies position and version, and CEnumPins also copies the list of pins already
 * handed out.
 */
#include "vcam_filter/framework/enumerators.h"

#include <algorithm>
#include <climits>
#include <new>

#include "dshow/com.h"
#include "vcam_filter/framework/base_filter.h"
#include "vcam_filter/framework/base_pin.h"

// ---- CEnumPins
// ------------------------------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins) : m_pFilter(pFilter) {
    // Keeps the filter alive for as long as the enumerator exists; the destructor gives the
    // reference back.
    m_pFilter->AddRef();
    if (pEnumPins) {
        m_Position = pEnumPins->m_Position;
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
        // The clone gets its own copy of the handed-out list, so both skip the same pins at first
        // and grow apart afterwards.
        m_PinCache = pEnumPins->m_PinCache;
    } else {
        m_Version = m_pFilter->GetPinVersion();
        m_PinCount = m_pFilter->GetPinCount();
    }
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumPins || riid == IID_IUnknown) {
        *ppv = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
    LONG count = --m_cRef;
    if (count == 0) delete this;
    // After the last Release the object is gone, so the return uses the local count, not the
    // member.
    return static_cast<ULONG>(count < 0 ? 0 : count);
}

bool CEnumPins::AreWeOutOfSync() const {
    return m_pFilter->GetPinVersion() != m_Version;
}

void CEnumPins::Refresh() {
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
    m_Position = 0;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (!ppPins) return E_POINTER;
    // Without pcFetched a caller may ask for at most one pin.
    if (!pcFetched && cPins > 1) return E_INVALIDARG;
    // The pin set changed: start again, skipping what was already handed out.
    if (AreWeOutOfSync()) Refresh();

    ULONG fetched = 0;
    // Example: with 3 pins, position 1, cPins 5 and nothing cached, pins 1 and 2 are fetched,
    // fetched is 2 and the answer is S_FALSE.
    while (fetched < cPins && m_Position < m_PinCount) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin) {
            // The set changed under us. Take back what this call handed out so that a caller
            // who sees the failure does not leak references.
            for (ULONG i = 0; i < fetched; ++i) {
                // Every pin handed out in this call was pushed onto m_PinCache below, so find
                // locates it.
                m_PinCache.erase(std::find(m_PinCache.begin(), m_PinCache.end(), ppPins[i]));
                ppPins[i]->Release();
                ppPins[i] = nullptr;
            }
            if (pcFetched) *pcFetched = 0;
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        IPin* ipin = static_cast<IPin*>(pin);
        // Pins already in m_PinCache, handed out before a Refresh, are skipped without using up
        // cPins.
        if (std::find(m_PinCache.begin(), m_PinCache.end(), ipin) != m_PinCache.end()) continue;
        ipin->AddRef();
        ppPins[fetched++] = ipin;
        m_PinCache.push_back(ipin);
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    // Unlike Next, Skip does not refresh; the caller has to Reset.
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG remaining = static_cast<ULONG>(m_PinCount - m_Position);
    // Example: with 3 pins at position 2, Skip(2) finds 1 remaining, moves nothing and answers
    // S_FALSE.
    if (cPins > remaining) return S_FALSE;
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    Refresh();
    // Forgetting the handed-out list lets every pin be returned again.
    m_PinCache.clear();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (AreWeOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// ---- CEnumMediaTypes
// ------------------------------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : m_pPin(pPin) {
    m_pPin->AddRef();
    if (pEnumMediaTypes) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        m_Version = m_pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown) {
        *ppv = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    LONG count = --m_cRef;
    if (count == 0) delete this;
    return static_cast<ULONG>(count < 0 ? 0 : count);
}

bool CEnumMediaTypes::AreWeOutOfSync() const {
    return m_pPin->GetMediaTypeVersion() != m_Version;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) {
    if (!ppMediaTypes) return E_POINTER;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    if (!pcFetched && cMediaTypes > 1) return E_INVALIDARG;

    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType cmt;
        // Any answer but S_OK, including VFW_S_NO_MORE_ITEMS past the end, ends the batch.
        if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) break;
        auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        // A failed allocation ends the batch with what was fetched so far.
        if (!pmt) break;
        // The new structure takes over the format block and the unknown.
        *pmt = cmt;
        // Nulling these in cmt means that cmt, going out of scope, no longer refers to what pmt
        // now holds; the caller receives pmt with its format block.
        cmt.pbFormat = nullptr;
        cmt.cbFormat = 0;
        cmt.pUnk = nullptr;
        ppMediaTypes[fetched++] = pmt;
        ++m_Position;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    // Skipping zero answers S_OK even when out of sync.
    if (cMediaTypes == 0) return S_OK;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Past any position a pin can answer for; kept from overflowing.
    const long long limit = INT_MAX;
    // Example: from position 2, Skip(3) gives target 5, and S_OK only if GetMediaType answers for
    // position 4, the last one skipped over.
    long long target = static_cast<long long>(m_Position) + cMediaTypes;
    m_Position = static_cast<int>(target > limit ? limit : target);
    CMediaType cmt;
    // The position has already moved even when S_FALSE is returned.
    return m_pPin->GetMediaType(m_Position - 1, &cmt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    // Taking the pin's current version here is how a caller gets back in sync after the types
    // change.
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (AreWeOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
