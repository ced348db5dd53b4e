// The filter graph for clients and tests, and the system reference clock.
#include "dshow/graph.h"

#include <algorithm>
#include <chrono>

#include "dshow/internal.h"

namespace tessan::dshow {

namespace {

// Time from which the clock counts; any fixed origin will do for a reference clock.
class SystemClock final : public IReferenceClock, private detail::RefCounted {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
            *ppv = static_cast<IReferenceClock*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }
    // Steady clock time in 100-ns units, the unit of REFERENCE_TIME: one second is 1,000,000,000
    // ns / 100 = 10,000,000.
    STDMETHODIMP GetTime(REFERENCE_TIME* time) override {
        if (!time) return E_POINTER;
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        *time = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
        return S_OK;
    }
    // Advise calls are unsupported; the cookie is zeroed so callers never keep an uninitialised
    // value.
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR* cookie) override {
        if (cookie) *cookie = 0;
        return E_NOTIMPL;
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE,
                                DWORD_PTR* cookie) override {
        if (cookie) *cookie = 0;
        return E_NOTIMPL;
    }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

// The filter that owns `pin`, with a reference.
ComPtr<IBaseFilter> owner_of(IPin* pin) {
    // QueryPinInfo hands back an added reference in pFilter, which adopt takes over. pFilter
    // starts null, so a failed call or a pin with no owner yields an empty pointer.
    PIN_INFO info;
    info.pFilter = nullptr;
    if (FAILED(pin->QueryPinInfo(&info))) return {};
    return ComPtr<IBaseFilter>::adopt(info.pFilter);
}

// Calls `fn` for every pin of `filter`.
template <class Fn>
void for_each_pin(IBaseFilter* filter, Fn fn) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.put())) || !pins) return;
    IPin* pin = nullptr;
    // Fetching one pin at a time lets fetched be null. Each returned pin carries a reference that
    // adopt releases after fn runs.
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        ComPtr<IPin> p = ComPtr<IPin>::adopt(pin);
        fn(p.get());
    }
}

// True when the filter has a connected output pin (it feeds another filter).
bool feeds_others(IBaseFilter* filter) {
    bool feeds = false;
    for_each_pin(filter, [&](IPin* pin) {
        PIN_DIRECTION dir;
        ComPtr<IPin> peer;
        // ConnectedTo succeeds only for a connected pin; peer releases the reference it returns.
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == PINDIR_OUTPUT &&
            SUCCEEDED(pin->ConnectedTo(peer.put())))
            feeds = true;
    });
    return feeds;
}

}  // namespace

ComPtr<IReferenceClock> create_system_clock() {
    // The new clock's starting reference is adopted, not added to.
    return ComPtr<IReferenceClock>::adopt(new SystemClock);
}

// ---- FilterGraph ------------------------------------------------------------------------------

FilterGraph::FilterGraph() : clock_(create_system_clock()) {}

FilterGraph::~FilterGraph() = default;

// The new graph's starting reference goes to the returned ComPtr.
ComPtr<FilterGraph> FilterGraph::create() {
    return ComPtr<FilterGraph>::adopt(new FilterGraph);
}

// IFilterGraph and IMediaEventSink are different bases and are cast separately; both success paths
// share the single AddRef below.
STDMETHODIMP FilterGraph::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
        *ppv = static_cast<IFilterGraph*>(this);
    } else if (riid == IID_IMediaEventSink) {
        *ppv = static_cast<IMediaEventSink*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) FilterGraph::AddRef() {
    return refs_.fetch_add(1) + 1;
}

STDMETHODIMP_(ULONG) FilterGraph::Release() {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        // Filters hold the graph uncounted, and connected pins hold each other: stop, take every
        // connection apart and let every filter go before the graph goes.
        refs_.store(1);
        Stop();
        // Filters are copied out because RemoveFilter takes mutex_ itself.
        std::vector<Entry> filters;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            filters = filters_;
        }
        for (auto& e : filters) RemoveFilter(e.filter.get());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Drops the pin references these lists hold before the graph is deleted.
            reconnect_requests_.clear();
            pending_reconnects_.clear();
        }
        delete this;
    }
    return left;
}

STDMETHODIMP FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR pName) {
    if (!filter) return E_POINTER;
    std::u16string name = pName && *pName ? std::u16string(pName) : std::u16string();
    HRESULT result = S_OK;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Adding the same filter object twice is refused with VFW_E_DUPLICATE_NAME, even under a
        // new name.
        for (const Entry& e : filters_)
            if (e.filter.get() == filter) return VFW_E_DUPLICATE_NAME;
        auto taken = [&](const std::u16string& n) {
            for (const Entry& e : filters_)
                if (e.name == n) return true;
            return false;
        };
        // Unnamed filters get "Filter N", while a taken name gets " N" appended and
        // VFW_S_DUPLICATE_NAME. name_counter_ is shared by both, so with the counter at 2 a second
        // "Cam" becomes "Cam 3".
        if (name.empty()) {
            do {
                std::string n = "Filter " + std::to_string(++name_counter_);
                name.assign(n.begin(), n.end());
            } while (taken(name));
        } else if (taken(name)) {
            std::u16string base = name;
            do {
                std::string n = " " + std::to_string(++name_counter_);
                name = base + std::u16string(n.begin(), n.end());
            } while (taken(name));
            result = VFW_S_DUPLICATE_NAME;
        }
        filters_.push_back(Entry{ComPtr<IBaseFilter>(filter), name});
    }
    // Called outside mutex_, since the filter may call back into the graph; on failure the entry
    // just added is taken out again.
    HRESULT hr = filter->JoinFilterGraph(this, name.c_str());
    if (FAILED(hr)) {
        std::lock_guard<std::mutex> lock(mutex_);
        filters_.erase(std::remove_if(filters_.begin(), filters_.end(),
                                      [&](const Entry& e) { return e.filter.get() == filter; }),
                       filters_.end());
        return hr;
    }
    return result;
}

STDMETHODIMP FilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (!filter) return E_POINTER;
    // held keeps the filter alive through disconnection, since erasing the entry drops the graph's
    // reference.
    ComPtr<IBaseFilter> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : filters_)
            if (e.filter.get() == filter) held = e.filter;
    }
    if (!held) return VFW_E_NOT_FOUND;
    // A running or paused filter is stopped before its pins are disconnected.
    if (state() != State_Stopped) filter->Stop();
    for_each_pin(filter, [](IPin* pin) {
        ComPtr<IPin> peer;
        // Both ends are disconnected, since each pin keeps its own link to the peer.
        if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) {
            peer->Disconnect();
            pin->Disconnect();
        }
    });
    // Clears the filter's uncounted pointer back to the graph.
    filter->JoinFilterGraph(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    filters_.erase(std::remove_if(filters_.begin(), filters_.end(),
                                  [&](const Entry& e) { return e.filter.get() == filter; }),
                   filters_.end());
    return S_OK;
}

STDMETHODIMP FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (ppEnum) *ppEnum = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (!ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    if (!pName) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : filters_)
        if (e.name == pName) {
            *ppFilter = e.filter.get();
            (*ppFilter)->AddRef();
            return S_OK;
        }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP FilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* pmt) {
    if (!out || !in) return E_POINTER;
    // Connections are made only while stopped, and both pins must belong to filters in this graph.
    if (state() != State_Stopped) return VFW_E_NOT_STOPPED;
    for (IPin* pin : {out, in}) {
        ComPtr<IBaseFilter> owner = owner_of(pin);
        bool member = false;
        // The lock is taken per pin and released before Connect, so the pins being connected can
        // call into the graph.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : filters_)
            if (e.filter.get() == owner.get()) member = true;
        if (!member) return VFW_E_NOT_IN_GRAPH;
    }
    return out->Connect(in, pmt);
}

// Takes the link apart from the output side first, then reconnects with no media type so the pins
// choose one. If the output won't disconnect, nothing changes; the input's Disconnect result is
// not checked.
HRESULT FilterGraph::reconnect_now(IPin* pin) {
    ComPtr<IPin> peer;
    HRESULT hr = pin->ConnectedTo(peer.put());
    if (FAILED(hr) || !peer) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION dir;
    hr = pin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    IPin* out = dir == PINDIR_OUTPUT ? pin : peer.get();
    IPin* in = dir == PINDIR_OUTPUT ? peer.get() : pin;
    hr = out->Disconnect();
    if (FAILED(hr)) return hr;
    in->Disconnect();
    return out->Connect(in, nullptr);
}

STDMETHODIMP FilterGraph::Reconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every call is recorded for reconnect_requests, even one for an unconnected pin.
        reconnect_requests_.push_back(ComPtr<IPin>(pin));
    }
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.put())) || !peer) return VFW_E_NOT_CONNECTED;
    // state_mutex_ keeps the state fixed between this check and the queueing or reconnection,
    // since Run, Pause and Stop hold it for the whole change.
    std::lock_guard<std::recursive_mutex> state_lock(state_mutex_);
    if (state() != State_Stopped) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_reconnects_.push_back(ComPtr<IPin>(pin));
        // Outside Stopped the reconnect waits for Stop. Either way its outcome goes to
        // reconnect_results, and the caller gets S_OK.
        return S_OK;
    }
    HRESULT hr = reconnect_now(pin);
    std::lock_guard<std::mutex> lock(mutex_);
    reconnect_results_.push_back(hr);
    return S_OK;
}

STDMETHODIMP FilterGraph::Disconnect(IPin* pin) {
    if (!pin) return E_POINTER;
    return pin->Disconnect();
}

STDMETHODIMP FilterGraph::SetDefaultSyncSource() {
    std::vector<Entry> filters;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        filters = filters_;
    }
    // Every filter is given the clock even after one fails; the first failure is returned.
    HRESULT result = S_OK;
    for (auto& e : filters) {
        HRESULT hr = e.filter->SetSyncSource(clock_.get());
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

STDMETHODIMP FilterGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(GraphEvent{code, p1, p2});
    // Wakes wait_for_event callers so they rescan the event list.
    event_cond_.notify_all();
    return S_OK;
}

HRESULT FilterGraph::change_state(FILTER_STATE target) {
    std::vector<ComPtr<IBaseFilter>> filters;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : filters_) filters.push_back(e.filter);
    }
    // Downstream filters change state before the filters that feed them, so that a sink is ready
    // before samples arrive; sources stop first.
    std::vector<ComPtr<IBaseFilter>> ordered;
    // Pass 0 takes filters with no connected output, pass 1 the rest. For source -> sink, Pause
    // goes sink then source, and Stop the reverse. Filters fall into these two groups only, not
    // into full chain depth.
    for (int pass = 0; pass < 2; ++pass)
        for (auto& f : filters)
            if (feeds_others(f.get()) == (pass == 1)) ordered.push_back(f);
    if (target == State_Stopped) std::reverse(ordered.begin(), ordered.end());
    REFERENCE_TIME start = 0;
    if (target == State_Running) {
        // Every filter is run with one shared start time taken from the graph's clock.
        clock_->GetTime(&start);
        start += 100000;  // 10 ms from now
    }
    HRESULT result = S_OK;
    for (auto& f : ordered) {
        HRESULT hr = target == State_Stopped  ? f->Stop()
                     : target == State_Paused ? f->Pause()
                                              : f->Run(start);
        // Every filter is asked even after a failure; the first failure is returned.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // state_ becomes the target even when some filter failed.
    state_ = target;
    return result;
}

HRESULT FilterGraph::Pause() {
    std::lock_guard<std::recursive_mutex> state_lock(state_mutex_);
    return change_state(State_Paused);
}

HRESULT FilterGraph::Run() {
    std::lock_guard<std::recursive_mutex> state_lock(state_mutex_);
    // From Stopped, filters go through Paused first; a failed pause returns without running.
    if (state() == State_Stopped) {
        HRESULT hr = change_state(State_Paused);
        if (FAILED(hr)) return hr;
    }
    return change_state(State_Running);
}

HRESULT FilterGraph::Stop() {
    std::lock_guard<std::recursive_mutex> state_lock(state_mutex_);
    // Reconnects queued while not stopped are applied once every filter has stopped, in request
    // order.
    HRESULT result = change_state(State_Stopped);
    std::vector<ComPtr<IPin>> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending.swap(pending_reconnects_);
    }
    for (auto& pin : pending) {
        HRESULT hr = reconnect_now(pin.get());
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect_results_.push_back(hr);
    }
    return result;
}

FILTER_STATE FilterGraph::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::vector<GraphEvent> FilterGraph::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

bool FilterGraph::wait_for_event(LONG code, int timeout_ms, GraphEvent* event) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The first stored event with the code counts, including one that arrived before this call, so
    // an earlier event returns at once and a timeout of 0 only checks.
    auto find = [&]() -> const GraphEvent* {
        for (const GraphEvent& e : events_)
            if (e.code == code) return &e;
        return nullptr;
    };
    event_cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [&] { return find() != nullptr; });
    const GraphEvent* found = find();
    if (found && event) *event = *found;
    return found != nullptr;
}

std::vector<ComPtr<IPin>> FilterGraph::reconnect_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reconnect_requests_;
}

std::vector<HRESULT> FilterGraph::reconnect_results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reconnect_results_;
}

size_t FilterGraph::filter_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filters_.size();
}

namespace detail {

HRESULT create_filter_graph(REFIID riid, void** ppv) {
    // The graph's own reference is dropped when graph leaves scope, and the caller keeps only the
    // one from QueryInterface, so a failed query frees the graph.
    ComPtr<FilterGraph> graph = FilterGraph::create();
    return graph->QueryInterface(riid, ppv);
}

HRESULT create_system_clock(REFIID riid, void** ppv) {
    ComPtr<IReferenceClock> clock = tessan::dshow::create_system_clock();
    return clock->QueryInterface(riid, ppv);
}

}  // namespace detail

}  // namespace tessan::dshow
