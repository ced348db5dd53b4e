// A minimal push source for driving the graph and the sink filter: one output pin that agrees a
// type, takes the sink's allocator or the memory allocator, and on Pause pushes a number of timed
// samples from a thread of its own, then end-of-stream (or reports a failure to the graph).
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "dshow/com_ptr.h"
#include "dshow/graph.h"
#include "dshow/strmif.h"

namespace tessan::dshow::test {

class TestSource final : public IBaseFilter {
  public:
    struct Options {
        MediaType type;            // the one type the pin offers and accepts
        int frames = 5;            // samples pushed per run, then end-of-stream
        HRESULT fail_with = S_OK;  // when set: no samples, EC_ERRORABORT with this code instead
    };

    // adopt takes the constructor's initial reference without adding one.
    static ComPtr<TestSource> create(Options o) {
        return ComPtr<TestSource>::adopt(new TestSource(std::move(o)));
    }

    // The pin is a member; its reference counting goes to the filter.
    IPin* output() { return &pin_; }
    // Only later connections see the new type; a connected pin keeps the type it agreed.
    void set_type(const MediaType& t) {
        std::lock_guard<std::mutex> lock(mutex_);
        options_.type = t;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter ||
            riid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs_;
        if (!left) delete this;
        return left;
    }
    STDMETHODIMP GetClassID(CLSID* id) override {
        *id = CLSID_NULL;
        return S_OK;
    }
    // Decommit makes a pending or later GetBuffer fail, so the worker stops; push never takes
    // mutex_, so joining while holding it does not deadlock.
    STDMETHODIMP Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pin_.allocator) pin_.allocator->Decommit();
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        state_ = State_Stopped;
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return pause_locked();
    }
    // The caller holds mutex_. Only a stopped, connected filter starts a run: commit the
    // allocator, then start the worker; otherwise only the state changes.
    HRESULT pause_locked() {
        if (state_ == State_Stopped && pin_.peer) {
            HRESULT hr = pin_.allocator->Commit();
            if (FAILED(hr)) return hr;
            stop_ = false;
            worker_ = std::thread([this] { push(); });
        }
        state_ = State_Paused;
        return S_OK;
    }
    // Run from Stopped passes through Pause, so samples start the same way.
    STDMETHODIMP Run(REFERENCE_TIME) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State_Stopped) {
            HRESULT hr = pause_locked();
            if (FAILED(hr)) return hr;
        }
        state_ = State_Running;
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* s) override {
        std::lock_guard<std::mutex> lock(mutex_);
        *s = state_;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** c) override {
        *c = nullptr;
        return S_OK;
    }
    // A new enumerator each call; the caller owns its one reference.
    STDMETHODIMP EnumPins(IEnumPins** out) override {
        *out = new PinList(&pin_);
        return S_OK;
    }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        info->achName[0] = 0;
        info->pGraph = nullptr;
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_ = nullptr;
        if (graph) {
            // Kept uncounted: the graph owns the filter.
            if (SUCCEEDED(
                    graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&events_))))
                events_->Release();
        }
        graph_ = graph;
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // The pointer is uncounted and is null before the filter joins a graph.
    IFilterGraph* graph() {
        std::lock_guard<std::mutex> lock(mutex_);
        return graph_;
    }

  private:
    // peer, input, allocator and type are set together by a successful Connect and cleared by
    // Disconnect.
    struct OutPin final : public IPin {
        TestSource* f;
        ComPtr<IPin> peer;
        ComPtr<IMemInputPin> input;
        ComPtr<IMemAllocator> allocator;
        MediaType type;

        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IUnknown || riid == IID_IPin) {
                *ppv = static_cast<IPin*>(this);
                AddRef();
                return S_OK;
            }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return f->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return f->Release(); }
        // A null type, or one with GUID_NULL as major type, means the pin's own type; any other
        // must equal it. Then the peer accepts, the sink's allocator is used or a memory allocator
        // is created, and properties are set; on any failure the peer is disconnected.
        STDMETHODIMP Connect(IPin* in, const AM_MEDIA_TYPE* pmt) override {
            std::lock_guard<std::mutex> lock(f->mutex_);
            if (peer) return VFW_E_ALREADY_CONNECTED;
            MediaType candidate =
                pmt && pmt->majortype != GUID_NULL ? MediaType(*pmt) : f->options_.type;
            if (!media_types_equal(candidate.get(), f->options_.type.get()))
                return VFW_E_TYPE_NOT_ACCEPTED;
            HRESULT hr = in->ReceiveConnection(this, candidate.ptr());
            if (FAILED(hr)) return hr;
            hr = in->QueryInterface(IID_IMemInputPin, input.put_void());
            if (SUCCEEDED(hr) && FAILED(input->GetAllocator(allocator.put())))
                hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IMemAllocator, allocator.put_void());
            // Two buffers of the agreed sample size, alignment 1, no prefix.
            ALLOCATOR_PROPERTIES req{2, LONG(candidate.get().lSampleSize), 1, 0}, actual{};
            if (SUCCEEDED(hr)) hr = allocator->SetProperties(&req, &actual);
            if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator.get(), FALSE);
            if (FAILED(hr)) {
                in->Disconnect();
                input.reset();
                allocator.reset();
                return hr;
            }
            // The peer is set last, so ConnectedTo reports a connection only after every step
            // succeeded.
            peer = ComPtr<IPin>(in);
            type = candidate;
            return S_OK;
        }
        STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override {
            return E_UNEXPECTED;
        }
        // Decommit before releasing so the allocator hands out no more buffers.
        STDMETHODIMP Disconnect() override {
            std::lock_guard<std::mutex> lock(f->mutex_);
            if (!peer) return S_FALSE;
            if (allocator) allocator->Decommit();
            allocator.reset();
            input.reset();
            peer.reset();
            return S_OK;
        }
        STDMETHODIMP ConnectedTo(IPin** p) override {
            std::lock_guard<std::mutex> lock(f->mutex_);
            *p = peer.get();
            if (!*p) return VFW_E_NOT_CONNECTED;
            (*p)->AddRef();
            return S_OK;
        }
        STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        // pFilter is returned with a reference the caller must release.
        STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
            info->pFilter = f;
            f->AddRef();
            info->dir = PINDIR_OUTPUT;
            info->achName[0] = 0;
            return S_OK;
        }
        STDMETHODIMP QueryDirection(PIN_DIRECTION* d) override {
            *d = PINDIR_OUTPUT;
            return S_OK;
        }
        STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
        STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
        STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
        STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
        STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
        STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
        STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
    };

    // Lists the one output pin.
    struct PinList final : public IEnumPins {
        // The counted pin keeps the filter alive for as long as the enumerator lives.
        explicit PinList(IPin* p) : pin(p) {}
        ComPtr<IPin> pin;
        bool done = false;
        std::atomic<ULONG> refs{1};
        STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
        STDMETHODIMP_(ULONG) Release() override {
            ULONG left = --refs;
            if (!left) delete this;
            return left;
        }
        // Hands out the pin at most once until Reset; asking for 2 fetches 1 and returns S_FALSE.
        STDMETHODIMP Next(ULONG n, IPin** out, ULONG* fetched) override {
            ULONG got = 0;
            if (n && !done) {
                out[got++] = pin.get();
                pin->AddRef();
                done = true;
            }
            if (fetched) *fetched = got;
            return got == n ? S_OK : S_FALSE;
        }
        STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
        STDMETHODIMP Reset() override {
            done = false;
            return S_OK;
        }
        STDMETHODIMP Clone(IEnumPins**) override { return E_NOTIMPL; }
    };

    explicit TestSource(Options o) : options_(std::move(o)) { pin_.f = this; }

    // Runs on the worker thread. With fail_with set it only notifies the graph; otherwise each
    // sample is filled with the byte i & 0xFF and stamped with consecutive spans of 333667 units
    // of 100 ns; any failed GetBuffer or Receive ends the run without end-of-stream.
    void push() {
        if (FAILED(options_.fail_with)) {
            if (events_) events_->Notify(EC_ERRORABORT, options_.fail_with, 0);
            return;
        }
        REFERENCE_TIME t = 0;
        for (int i = 0; i < options_.frames && !stop_; ++i) {
            IMediaSample* s = nullptr;
            if (pin_.allocator->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) return;
            BYTE* p = nullptr;
            s->GetPointer(&p);
            std::memset(p, i & 0xFF, size_t(s->GetSize()));
            REFERENCE_TIME end = t + 333667;
            s->SetTime(&t, &end);
            s->SetSyncPoint(TRUE);
            t = end;
            HRESULT hr = pin_.input->Receive(s);
            s->Release();
            if (hr != S_OK) return;
        }
        // End-of-stream is sent only after a run that was not stopped.
        if (!stop_) pin_.peer->EndOfStream();
    }

    // stop_ is atomic because the worker reads it without the lock.
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    Options options_;
    OutPin pin_;
    FILTER_STATE state_ = State_Stopped;
    // Uncounted, like graph_, since the graph owns the filter.
    IMediaEventSink* events_ = nullptr;
    IFilterGraph* graph_ = nullptr;
    std::thread worker_;
    std::atomic<bool> stop_{false};
};

}  // namespace tessan::dshow::test
