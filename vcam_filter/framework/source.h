// The push source: CSource, a filter owning an array of output streams, and CSourceStream, an
// output pin whose worker thread gets a sample, has the derived class fill it and delivers it.
#pragma once

#include "vcam_filter/framework/am_thread.h"
#include "vcam_filter/framework/base_filter.h"
#include "vcam_filter/framework/base_pin.h"

class CSourceStream;

class CSource : public CBaseFilter {
  public:
    CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
    CSource(const char* pName, LPUNKNOWN lpunk, CLSID clsid);
    // Stops a filter that is still active, then destroys every stream, last first.
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // The state lock: the filter lock, shared by the filter and its pins.
    CCritSec* pStateLock() { return &m_cStateLock; }

    // Appends a stream (its constructor does this). E_OUTOFMEMORY when the array cannot grow.
    HRESULT AddPin(CSourceStream* pStream);
    // Takes a stream out (its destructor does this). S_FALSE when it is not there.
    HRESULT RemovePin(CSourceStream* pStream);
    // The index of the stream whose pin face is `iPin`, or -1.
    int FindPinNumber(IPin* iPin);

  protected:
    int m_iPins = 0;
    CSourceStream** m_paStreams = nullptr;  // owned, and so is every stream in it
    CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
  public:
    // The worker's commands.
    enum Command : DWORD { CMD_INIT = 0, CMD_PAUSE = 1, CMD_RUN = 2, CMD_STOP = 3, CMD_EXIT = 4 };

    // Adds itself to `pms`; the result of that lands in *phr.
    CSourceStream(const char* pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
    ~CSourceStream() override;

    // The pin's 1-based index in its filter as decimal text (what FindPin takes).
    STDMETHODIMP QueryId(LPWSTR* Id) override;

    // Called by the filter for a connected pin on leaving stopped: commits the allocator, starts
    // the worker and has it initialise and start streaming.
    HRESULT Active() override;
    // Called by the filter for a connected pin on stopping: decommits the allocator (which frees
    // a worker waiting for a sample), then stops the worker and waits for it to end.
    HRESULT Inactive() override;

  protected:
    // ---- Thread side ---------------------------------------------------------------------------
    DWORD ThreadProc() override;
    // Fills a sample: S_OK delivers it, S_FALSE ends the stream, a failure ends it with an error.
    // Runs on the worker while a client thread may hold the state lock waiting for the worker, so
    // it must not take the state lock.
    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    virtual HRESULT DoBufferProcessingLoop();
    // The single type this pin offers (for pins that offer one).
    virtual HRESULT GetMediaType(CMediaType* pmt);

    // ---- Pin side ------------------------------------------------------------------------------
    // Accepts only the type the single-type GetMediaType answers.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Position 0 is the single-type answer.
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;

    CSource* m_pFilter;  // the owning filter
};
