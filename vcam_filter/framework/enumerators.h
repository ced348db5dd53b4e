// Enumerators of a filter's pins and of a pin's media types. They count their own references
// (they are not framework objects for the live-object count) and hold their filter or pin alive.
#pragma once

#include <atomic>
#include <vector>

#include "dshow/strmif.h"

class CBaseFilter;
class CBasePin;

class CEnumPins final : public IEnumPins {
  public:
    // A new enumerator on `pFilter` with one reference, or a copy of `pEnumPins` when given.
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);

    // IUnknown: IID_IEnumPins and IID_IUnknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IEnumPins
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

  private:
    ~CEnumPins();
    bool AreWeOutOfSync() const;
    void Refresh();

    int m_Position = 0;
    int m_PinCount = 0;
    CBaseFilter* m_pFilter;  // counted
    LONG m_Version = 0;
    std::atomic<LONG> m_cRef{1};
    // The pins this enumerator has handed out (identity only, no references), so that a refresh
    // after the pin set changed does not return a pin twice.
    std::vector<IPin*> m_PinCache;
};

class CEnumMediaTypes final : public IEnumMediaTypes {
  public:
    // A new enumerator at position 0 on `pPin` with one reference, or a copy of `pEnumMediaTypes`.
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);

    // IUnknown: IID_IEnumMediaTypes and IID_IUnknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IEnumMediaTypes. Each type handed out is a new AM_MEDIA_TYPE from CoTaskMemAlloc with its
    // own format block; the caller frees it with DeleteMediaType.
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

  private:
    ~CEnumMediaTypes();
    bool AreWeOutOfSync() const;

    int m_Position = 0;
    CBasePin* m_pPin;  // counted
    LONG m_Version = 0;
    std::atomic<LONG> m_cRef{1};
};
