#include "vcam_filter/framework/source.h"

#include <cstdio>
#include <new>

#include "dshow/com.h"

// ---- CSource
// --------------------------------------------------------------------------------------

CSource::CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* /*phr*/)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid) {}

CSource::CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid) {}

CSource::~CSource() {
    // A client may let go of an active filter without stopping it; its workers must end while
    // the streams they call into still exist.
    if (!IsStopped()) Stop();
    // Each stream takes itself out of the array as it goes.
    while (m_iPins > 0) delete m_paStreams[m_iPins - 1];
    delete[] m_paStreams;
    m_paStreams = nullptr;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= m_iPins) return nullptr;
    return m_paStreams[n];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    auto* streams = new (std::nothrow) CSourceStream*[m_iPins + 1];
    if (!streams) return E_OUTOFMEMORY;
    for (int i = 0; i < m_iPins; ++i) streams[i] = m_paStreams[i];
    streams[m_iPins] = pStream;
    // Whatever array was there goes, even one a derived filter set up before its first pin.
    delete[] m_paStreams;
    m_paStreams = streams;
    ++m_iPins;
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; ++i) {
        if (m_paStreams[i] != pStream) continue;
        if (m_iPins == 1) {
            delete[] m_paStreams;
            m_paStreams = nullptr;
            m_iPins = 0;
        } else {
            for (int k = i + 1; k < m_iPins; ++k) m_paStreams[k - 1] = m_paStreams[k];
            --m_iPins;
        }
        return S_OK;
    }
    return S_FALSE;
}

int CSource::FindPinNumber(IPin* iPin) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; ++i)
        if (static_cast<IPin*>(m_paStreams[i]) == iPin) return i;
    return -1;
}

// ---- CSourceStream ------------------------------------------------------------------------------

CSourceStream::CSourceStream(const char* pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CAMThread(phr),
      CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName),
      m_pFilter(pms) {
    HRESULT hr = m_pFilter->AddPin(this);
    // An earlier failure of the construction is not hidden by a successful registration.
    if (phr && (FAILED(hr) || SUCCEEDED(*phr))) *phr = hr;
}

CSourceStream::~CSourceStream() {
    // Normally the worker has ended when its filter stopped. A stream destroyed on its own while
    // streaming is stopped here so that its thread does not outlive the pin it calls into.
    if (ThreadExists()) {
        if (m_pAllocator) m_pAllocator->Decommit();
        if (SUCCEEDED(static_cast<HRESULT>(CallWorker(CMD_STOP)))) CallWorker(CMD_EXIT);
        Close();
    }
    m_pFilter->RemovePin(this);
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) {
    CheckPointer(Id, E_POINTER);
    *Id = nullptr;
    int i = m_pFilter->FindPinNumber(static_cast<IPin*>(this));
    if (i < 0) return VFW_E_NOT_FOUND;
    auto* text = static_cast<WCHAR*>(CoTaskMemAlloc(12 * sizeof(WCHAR)));
    if (!text) return E_OUTOFMEMORY;
    char digits[12];
    int n = std::snprintf(digits, sizeof(digits), "%d", i + 1);
    for (int k = 0; k < n; ++k) text[k] = static_cast<WCHAR>(digits[k]);
    text[n] = 0;
    *Id = text;
    return S_OK;
}

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive()) return S_FALSE;
    if (!IsConnected()) return S_OK;

    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;

    // A worker whose initialisation failed keeps its handle until the stream is closed.
    if (ThreadExists()) return E_FAIL;
    if (!Create()) return E_FAIL;

    hr = static_cast<HRESULT>(CallWorker(CMD_INIT));
    if (FAILED(hr)) return hr;
    return static_cast<HRESULT>(CallWorker(CMD_PAUSE));
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected()) return S_OK;

    // Decommitting first releases a worker that waits for a free sample.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (FAILED(hr)) return hr;

    if (ThreadExists()) {
        hr = static_cast<HRESULT>(CallWorker(CMD_STOP));
        if (FAILED(hr)) return hr;
        hr = static_cast<HRESULT>(CallWorker(CMD_EXIT));
        if (FAILED(hr)) return hr;
        Close();
    }
    return S_OK;
}

DWORD CSourceStream::ThreadProc() {
    DWORD com;
    do {
        com = GetRequest();
        if (com != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
    } while (com != CMD_INIT);

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(S_OK);

    for (;;) {
        com = GetRequest();
        if (com == CMD_EXIT) {
            Reply(S_OK);
            break;
        }
        switch (com) {
            case CMD_PAUSE:
            case CMD_RUN:
                Reply(S_OK);
                DoBufferProcessingLoop();
                break;
            case CMD_STOP:
                Reply(S_OK);
                break;
            default:
                Reply(static_cast<DWORD>(E_NOTIMPL));
                break;
        }
    }

    hr = OnThreadDestroy();
    return FAILED(hr) ? 1 : 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    for (;;) {
        DWORD com;
        if (CheckRequest(&com)) {
            if (com == CMD_STOP) {
                // Left pending: ThreadProc takes it at once and answers it.
                return S_FALSE;
            }
            Reply(com == CMD_PAUSE || com == CMD_RUN ? S_OK : static_cast<DWORD>(E_UNEXPECTED));
            continue;
        }

        IMediaSample* pSample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
        if (FAILED(hr) || !pSample) {
            // No free sample (the allocator is decommitted or failing): try again shortly; this
            // is also how a stop is noticed while the allocator is decommitted.
            tessan::platform::sleep_ms(1);
            continue;
        }

        hr = FillBuffer(pSample);
        if (hr == S_FALSE) {
            pSample->Release();
            DeliverEndOfStream();
            return S_OK;
        }
        if (FAILED(hr)) {
            pSample->Release();
            DeliverEndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        hr = Deliver(pSample);
        pSample->Release();
        // Downstream wants no more, or failed: stop pushing and wait for commands.
        if (hr != S_OK) return S_OK;
    }
}

HRESULT CSourceStream::GetMediaType(CMediaType* /*pmt*/) {
    return E_UNEXPECTED;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pmt) {
    CheckPointer(pmt, E_POINTER);
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    if (FAILED(GetMediaType(&mt))) return E_FAIL;
    return mt == *pmt ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pmt) {
    CAutoLock lock(m_pFilter->pStateLock());
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pmt);
}
