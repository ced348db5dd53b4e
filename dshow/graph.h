// A small filter graph, a reference clock and a sink filter, for clients (vcam-client) and tests
// that drive a DirectShow source filter the way a capture application does.
//
//   auto graph = FilterGraph::create();
//   SinkOptions opt;  opt.on_sample = [](IMediaSample* s) { ...; return S_OK; };
//   auto sink = SinkFilter::create(opt);
//   graph->AddFilter(source, u"Source");  graph->AddFilter(sink.get(), u"Sink");
//   graph->ConnectDirect(sourceOutputPin, sink->input_pin(), nullptr);
//   graph->Run();  ...  graph->Stop();
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/com_ptr.h"
#include "dshow/interfaces.h"
#include "dshow/media_type.h"

namespace tessan::dshow {

// ---- Reference clock --------------------------------------------------------------------------

// IReferenceClock over a monotonic clock in 100-ns units. AdviseTime, AdvisePeriodic and Unadvise
// answer E_NOTIMPL. Also created by CoCreateInstance(CLSID_SystemClock).
ComPtr<IReferenceClock> create_system_clock();

// ---- Filter graph -----------------------------------------------------------------------------

struct GraphEvent {
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
};

// IFilterGraph and IMediaEventSink. Also created by CoCreateInstance(CLSID_FilterGraph).
// - AddFilter holds a reference and calls JoinFilterGraph(this, name). A null name is replaced by
//   "Filter N"; a name already in use gets a number appended and VFW_S_DUPLICATE_NAME; adding the
//   same filter twice gives VFW_E_DUPLICATE_NAME. RemoveFilter stops the filter if the graph is
//   not stopped, disconnects its pins, calls JoinFilterGraph(null, null) and drops it.
// - Pause, Run and Stop find the order from the filters' pins (EnumPins): filters whose output
//   pins are connected count as upstream.
// - EnumFilters answers E_NOTIMPL.
// - ConnectDirect(out, in, mt) calls out->Connect(in, mt); needs a stopped graph.
// - Disconnect(pin) calls pin->Disconnect().
// - Reconnect(pin) records the request; when the graph is stopped it disconnects both ends at once
//   and connects the output end to the same input pin again with no media type (so the two pins
//   agree on a type anew); when the graph is paused or running the reconnection is done by the
//   next Stop. The answer is S_OK, or VFW_E_NOT_CONNECTED for an unconnected pin.
// - SetDefaultSyncSource gives every filter the graph's clock.
// - Notify records the event; tests read events().
// Releasing the last reference stops the graph and removes every filter.
class FilterGraph final : public IFilterGraph, public IMediaEventSink {
  public:
    static ComPtr<FilterGraph> create();

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    // IFilterGraph
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) override;
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) override;
    STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) override;
    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) override;
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    STDMETHOD(Reconnect)(IPin* ppin) override;
    STDMETHOD(Disconnect)(IPin* ppin) override;
    STDMETHOD(SetDefaultSyncSource)() override;
    // IMediaEventSink
    STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // State of all filters. Pause pauses every filter (sinks first, sources last, the order a graph
    // manager uses); Run pauses when stopped, then runs every filter with the start time
    // clock-now + 10 ms; Stop stops every filter and then carries out pending reconnections.
    // The first failure is returned (the other filters are still told).
    HRESULT Pause();
    HRESULT Run();
    HRESULT Stop();
    FILTER_STATE state() const;
    IReferenceClock* clock() const { return clock_.get(); }

    std::vector<GraphEvent> events() const;
    // Waits up to timeout_ms for an event with `code`; true when one was (or had been) recorded.
    bool wait_for_event(LONG code, int timeout_ms, GraphEvent* event = nullptr) const;
    // Every pin Reconnect was called with, in call order (references held).
    std::vector<ComPtr<IPin>> reconnect_requests() const;
    // Reconnections done so far and their results.
    std::vector<HRESULT> reconnect_results() const;
    size_t filter_count() const;

  private:
    FilterGraph();
    ~FilterGraph();
    struct Entry {
        ComPtr<IBaseFilter> filter;
        std::u16string name;
    };
    HRESULT reconnect_now(IPin* pin);
    HRESULT change_state(FILTER_STATE target);

    std::atomic<ULONG> refs_{1};
    std::recursive_mutex state_mutex_;  // serialises state changes and reconnections
    mutable std::mutex mutex_;          // guards the members below
    mutable std::condition_variable event_cond_;
    std::vector<Entry> filters_;
    FILTER_STATE state_ = State_Stopped;
    ComPtr<IReferenceClock> clock_;
    std::vector<GraphEvent> events_;
    std::vector<ComPtr<IPin>> reconnect_requests_;
    std::vector<ComPtr<IPin>> pending_reconnects_;
    std::vector<HRESULT> reconnect_results_;
    int name_counter_ = 0;
};

// ---- Sink filter ------------------------------------------------------------------------------

struct SinkOptions {
    // Offer an allocator of its own (a CLSID_MemoryAllocator instance) from GetAllocator; when
    // false GetAllocator answers VFW_E_NO_ALLOCATOR and the upstream pin brings one.
    bool own_allocator = false;
    // The one type ReceiveConnection / QueryAccept accept (compared as media_types_equal).
    // When unset, any type of MEDIATYPE_Video is accepted.
    bool has_accept_type = false;
    MediaType accept_type;
    // What the input pin's EnumMediaTypes lists (none by default).
    std::vector<MediaType> offered_types;
    // Called on the upstream streaming thread for every sample Receive gets; its answer is
    // Receive's answer (S_OK to go on, S_FALSE to ask for no more). No callback: S_OK.
    std::function<HRESULT(IMediaSample*)> on_sample;
    // The input pin's name (and its QueryId / FindPin id).
    std::u16string pin_name = u"In";
};

// IBaseFilter with one input pin (IPin + IMemInputPin). The pin: QueryAccept / ReceiveConnection
// check the type; GetAllocator per the options; NotifyAllocator keeps the allocator;
// GetAllocatorRequirements answers E_NOTIMPL; Receive calls on_sample (VFW_E_WRONG_STATE while the
// filter is stopped, VFW_E_NOT_CONNECTED when unconnected); EndOfStream is counted;
// ReceiveCanBlock answers S_FALSE. The filter's Pause/Run/Stop only keep the state (a sink that
// renders nothing); when it stops it does not touch the allocator (the upstream pin owns commit).
class SinkFilter final : public IBaseFilter {
  public:
    static ComPtr<SinkFilter> create(SinkOptions options = {});

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    // IPersist
    STDMETHOD(GetClassID)(CLSID* pClassID) override;
    // IMediaFilter
    STDMETHOD(Stop)() override;
    STDMETHOD(Pause)() override;
    STDMETHOD(Run)(REFERENCE_TIME tStart) override;
    STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHOD(SetSyncSource)(IReferenceClock* pClock) override;
    STDMETHOD(GetSyncSource)(IReferenceClock** pClock) override;
    // IBaseFilter
    STDMETHOD(EnumPins)(IEnumPins** ppEnum) override;
    STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) override;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) override;
    STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) override;

    // The input pin (no reference added; it lives as long as the filter).
    IPin* input_pin();
    IMemInputPin* input_mem_pin();

    int sample_count() const;
    int end_of_stream_count() const;
    int begin_flush_count() const;
    int end_flush_count() const;
    // Wait up to timeout_ms until at least `count` samples / end-of-stream calls were received.
    bool wait_for_samples(int count, int timeout_ms) const;
    bool wait_for_end_of_stream(int count, int timeout_ms) const;
    // The allocator NotifyAllocator last stored (null before), and whether it came read-only.
    ComPtr<IMemAllocator> notified_allocator() const;
    bool notified_read_only() const;
    // The allocator this sink offers (null unless own_allocator).
    ComPtr<IMemAllocator> own_allocator() const;
    bool connected() const;
    // The type of the current connection (all zero when unconnected).
    MediaType connection_type() const;

    class Pin;

  private:
    explicit SinkFilter(SinkOptions options);
    ~SinkFilter();
    void notify();
    friend class Pin;
    std::atomic<ULONG> refs_{1};
    std::unique_ptr<Pin> pin_;
    mutable std::mutex mutex_;
    mutable std::condition_variable received_;
    FILTER_STATE state_ = State_Stopped;
    ComPtr<IReferenceClock> clock_;
    IFilterGraph* graph_ = nullptr;
    std::u16string name_;
};

}  // namespace tessan::dshow
