// A sink filter with one input pin, for clients and tests that receive samples from a source.
#include <condition_variable>
#include <cstring>

#include "dshow/graph.h"
#include "dshow/internal.h"

namespace tessan::dshow {

namespace {

// {C3E1B5A2-4F0D-4E7A-9B1C-2D5E8F7A6B43}
constexpr GUID kSinkFilterClsid = {
    0xC3E1B5A2, 0x4F0D, 0x4E7A, {0x9B, 0x1C, 0x2D, 0x5E, 0x8F, 0x7A, 0x6B, 0x43}};

// Allocates the string with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree. The copy
// includes the terminator: a two-character name takes 3 units, 6 bytes. Returns nullptr when
// allocation fails.
LPWSTR task_string(const std::u16string& s) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
    if (!out) return nullptr;
    std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
    return out;
}

// The type list is immutable and held through a shared_ptr, so the pin and every clone read the
// same vector without copying it. Only position_ is per enumerator, and it is guarded by mutex_.
class EnumTypes final : public IEnumMediaTypes, private detail::RefCounted {
  public:
    EnumTypes(std::shared_ptr<const std::vector<MediaType>> types, size_t position)
        : types_(std::move(types)), position_(position) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
            *ppv = static_cast<IEnumMediaTypes*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }
    // Each type handed out is a fresh copy from create_copy, owned by the caller. If a copy fails,
    // the loop stops early and reports what it got. With 3 types, position 2 and n = 2, one copy
    // is returned, *fetched is 1, the result is S_FALSE and position_ becomes 3.
    STDMETHODIMP Next(ULONG n, AM_MEDIA_TYPE** out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        if (n > 1 && !fetched) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        ULONG got = 0;
        while (got < n && position_ < types_->size()) {
            AM_MEDIA_TYPE* copy = (*types_)[position_].create_copy();
            if (!copy) break;
            out[got++] = copy;
            ++position_;
        }
        if (fetched) *fetched = got;
        return got == n ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Comparing n with the remaining count, rather than adding first, keeps position_ + n from
        // overflowing and keeps position_ no greater than size. With size 3, position 1 and n 5, 5
        // > 2 clamps position_ to 3 and returns S_FALSE.
        if (n > types_->size() - position_) {
            position_ = types_->size();
            return S_FALSE;
        }
        position_ += n;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        position_ = 0;
        return S_OK;
    }
    // The clone starts at this enumerator's current position and shares types_. From then on, each
    // clone moves independently.
    STDMETHODIMP Clone(IEnumMediaTypes** out) override {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *out = new EnumTypes(types_, position_);
        return S_OK;
    }

  private:
    std::shared_ptr<const std::vector<MediaType>> types_;
    std::mutex mutex_;
    size_t position_;
};

// Enumerates exactly one pin. position_ is 0 before the pin is handed out and 1 after.
class EnumOnePin final : public IEnumPins, private detail::RefCounted {
  public:
    EnumOnePin(IPin* pin, size_t position) : pin_(pin), position_(position) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumPins) {
            *ppv = static_cast<IEnumPins*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }
    STDMETHODIMP Next(ULONG n, IPin** out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        if (n > 1 && !fetched) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        ULONG got = 0;
        // At most one pin is returned whatever n is. It is AddRef'd for the caller, so asking for
        // 2 from the start yields 1 pin and S_FALSE.
        if (n > 0 && position_ == 0) {
            out[got++] = pin_.get();
            pin_->AddRef();
            position_ = 1;
        }
        if (fetched) *fetched = got;
        return got == n ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // 1 - position_ is the count left (0 or 1). This holds because position_ never exceeds 1,
        // so the unsigned subtraction cannot wrap.
        if (n > 1 - position_) {
            position_ = 1;
            return S_FALSE;
        }
        position_ += n;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins** out) override {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *out = new EnumOnePin(pin_.get(), position_);
        return S_OK;
    }

  private:
    ComPtr<IPin> pin_;  // holds the filter alive, as a pin enumerator does
    std::mutex mutex_;
    size_t position_;
};

}  // namespace

// ---- The input pin ----------------------------------------------------------------------------

class SinkFilter::Pin final : public IPin, public IMemInputPin {
  public:
    // The offered types are copied once into a shared immutable vector that every EnumTypes hands
    // out. The CoCreateInstance result is not checked. On failure it leaves own_allocator_ empty,
    // so GetAllocator then reports VFW_E_NO_ALLOCATOR.
    Pin(SinkFilter* filter, const SinkOptions& options)
        : filter_(filter),
          options_(options),
          offered_(std::make_shared<const std::vector<MediaType>>(options.offered_types)) {
        if (options.own_allocator) {
            CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, own_allocator_.put_void());
        }
    }

    // IUnknown: the pin lives as long as its filter.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPin) {
            *ppv = static_cast<IPin*>(this);
        } else if (riid == IID_IMemInputPin) {
            *ppv = static_cast<IMemInputPin*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // References to the pin count on the filter. The pin itself is owned by the filter's
    // unique_ptr and dies with it.
    STDMETHODIMP_(ULONG) AddRef() override { return filter_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return filter_->Release(); }

    // With an accept type configured, only an exact match through media_types_equal passes.
    // Otherwise any type whose major type is video is accepted, whatever its subtype or format.
    bool accepts(const AM_MEDIA_TYPE* mt) const {
        if (!mt) return false;
        if (options_.has_accept_type) return media_types_equal(*mt, options_.accept_type.get());
        return mt->majortype == MEDIATYPE_Video;
    }

    // IPin
    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override {
        return E_UNEXPECTED;  // an input pin is connected by the output pin that feeds it
    }
    // All checks run under the filter mutex, so the state cannot change between the stopped check
    // and storing the connection. If the source type carried a format block but the copy has none,
    // allocation failed. That case is reported before anything is stored, so a failed call leaves
    // the pin unconnected.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override {
        if (!connector || !mt) return E_POINTER;
        std::lock_guard<std::mutex> lock(filter_->mutex_);
        if (connected_) return VFW_E_ALREADY_CONNECTED;
        if (filter_->state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        PIN_DIRECTION dir;
        if (FAILED(connector->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
            return VFW_E_INVALID_DIRECTION;
        if (!accepts(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        MediaType copy(*mt);
        if (mt->cbFormat && mt->pbFormat && !copy.get().pbFormat) return E_OUTOFMEMORY;
        connected_ = ComPtr<IPin>(connector);
        type_ = std::move(copy);
        return S_OK;
    }
    // The stopped check comes before the connected check. A running, unconnected filter therefore
    // returns VFW_E_NOT_STOPPED, not S_FALSE. The notified allocator is dropped as well, so the
    // next connection starts without one.
    STDMETHODIMP Disconnect() override {
        std::lock_guard<std::mutex> lock(filter_->mutex_);
        if (filter_->state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        if (!connected_) return S_FALSE;
        connected_.reset();
        notified_.reset();
        type_ = MediaType();
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override {
        if (!pin) return E_POINTER;
        std::lock_guard<std::mutex> lock(filter_->mutex_);
        *pin = connected_.get();
        if (!*pin) return VFW_E_NOT_CONNECTED;
        (*pin)->AddRef();
        return S_OK;
    }
    // When unconnected, the caller's structure is zeroed rather than left untouched. Otherwise
    // MoCopyMediaType gives the caller its own deep copy to free.
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override {
        if (!mt) return E_POINTER;
        std::lock_guard<std::mutex> lock(filter_->mutex_);
        if (!connected_) {
            std::memset(mt, 0, sizeof(*mt));
            return VFW_E_NOT_CONNECTED;
        }
        return MoCopyMediaType(mt, type_.ptr());
    }
    // The filter is AddRef'd for the caller. The name comes from the options, which never change
    // after construction, so no lock is taken.
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        if (!info) return E_POINTER;
        info->pFilter = filter_;
        filter_->AddRef();
        info->dir = PINDIR_INPUT;
        detail::copy_to_field(info->achName, MAX_PIN_NAME, options_.pin_name);
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
        if (!dir) return E_POINTER;
        *dir = PINDIR_INPUT;
        return S_OK;
    }
    // The pin's id is its name, the same string FindPin matches.
    STDMETHODIMP QueryId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = task_string(options_.pin_name);
        return *id ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override {
        if (!mt) return E_POINTER;
        return accepts(mt) ? S_OK : S_FALSE;
    }
    // Enumerates the offered types, which are independent of the accept rule. A type listed here
    // need not pass QueryAccept.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override {
        if (!out) return E_POINTER;
        *out = new EnumTypes(offered_, 0);
        return S_OK;
    }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    // Counts the call and wakes the wait_for_end_of_stream waiters. The filter state is not
    // checked.
    STDMETHODIMP EndOfStream() override {
        ++end_of_stream_;
        filter_->notify();
        return S_OK;
    }
    // Flush calls are only counted. Samples keep being received.
    STDMETHODIMP BeginFlush() override {
        ++begin_flush_;
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        ++end_flush_;
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** out) override {
        // Offers an allocator only when the options asked the pin to create its own.
        if (!out) return E_POINTER;
        *out = own_allocator_.get();
        if (!*out) return VFW_E_NO_ALLOCATOR;
        (*out)->AddRef();
        return S_OK;
    }
    // Accepts any allocator and records it, with the read-only flag, for notified_allocator() and
    // notified_read_only(). A second call replaces the first.
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override {
        if (!allocator) return E_POINTER;
        std::lock_guard<std::mutex> lock(filter_->mutex_);
        notified_ = ComPtr<IMemAllocator>(allocator);
        read_only_ = read_only != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // The connection and state checks run under the lock. The callback runs after the lock is
    // released, so it may call back into the filter without deadlocking. A paused filter receives
    // samples. The sample is counted even when the callback fails, and the callback's result is
    // returned.
    STDMETHODIMP Receive(IMediaSample* sample) override {
        if (!sample) return E_POINTER;
        {
            std::lock_guard<std::mutex> lock(filter_->mutex_);
            if (!connected_) return VFW_E_NOT_CONNECTED;
            if (filter_->state_ == State_Stopped) return VFW_E_WRONG_STATE;
        }
        HRESULT hr = options_.on_sample ? options_.on_sample(sample) : S_OK;
        ++samples_;
        filter_->notify();
        return hr;
    }
    // Stops at the first result other than S_OK, including S_FALSE. *processed counts only samples
    // that returned S_OK: with count 3 and the second returning S_FALSE, *processed is 1 and
    // S_FALSE is returned. A count of zero or less returns S_OK with nothing processed.
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override {
        if (!samples || !processed) return E_POINTER;
        *processed = 0;
        HRESULT hr = S_OK;
        while (*processed < count) {
            hr = Receive(samples[*processed]);
            if (hr != S_OK) break;
            ++*processed;
        }
        return hr;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    // A plain back pointer to the filter that owns this pin. It is not counted.
    SinkFilter* filter_;
    SinkOptions options_;
    std::shared_ptr<const std::vector<MediaType>> offered_;
    ComPtr<IMemAllocator> own_allocator_;
    // Guarded by the filter's mutex.
    ComPtr<IPin> connected_;
    MediaType type_;
    ComPtr<IMemAllocator> notified_;
    bool read_only_ = false;
    // Counters.
    std::atomic<int> samples_{0};
    std::atomic<int> end_of_stream_{0};
    std::atomic<int> begin_flush_{0};
    std::atomic<int> end_flush_{0};
};

// ---- The filter -------------------------------------------------------------------------------

SinkFilter::SinkFilter(SinkOptions options) : pin_(std::make_unique<Pin>(this, options)) {}

SinkFilter::~SinkFilter() = default;

// adopt takes the new object's reference as it stands, without another AddRef.
ComPtr<SinkFilter> SinkFilter::create(SinkOptions options) {
    return ComPtr<SinkFilter>::adopt(new SinkFilter(std::move(options)));
}

// The counters change outside the mutex. Taking the lock before notify_all means a waiter that has
// just tested its predicate is already waiting, so the wakeup is not lost.
void SinkFilter::notify() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.notify_all();
}

STDMETHODIMP SinkFilter::QueryInterface(REFIID riid, void** ppv) {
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

STDMETHODIMP_(ULONG) SinkFilter::AddRef() {
    return refs_.fetch_add(1) + 1;
}

STDMETHODIMP_(ULONG) SinkFilter::Release() {
    // fetch_sub returns the previous count, so one less is the count left.
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        refs_.store(1);  // releases made while tearing down must not delete twice
        delete this;
    }
    return left;
}

STDMETHODIMP SinkFilter::GetClassID(CLSID* id) {
    if (!id) return E_POINTER;
    *id = kSinkFilterClsid;
    return S_OK;
}

// The state changes only record the new state. Receive rejects samples only while it is
// State_Stopped.
STDMETHODIMP SinkFilter::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State_Stopped;
    return S_OK;
}

STDMETHODIMP SinkFilter::Pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State_Paused;
    return S_OK;
}

STDMETHODIMP SinkFilter::Run(REFERENCE_TIME) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State_Running;
    return S_OK;
}

STDMETHODIMP SinkFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *state = state_;
    return S_OK;
}

// Holds a reference to the clock. Passing null clears it.
STDMETHODIMP SinkFilter::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = ComPtr<IReferenceClock>(clock);
    return S_OK;
}

// Succeeds with a null clock when none is set.
STDMETHODIMP SinkFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *clock = clock_.get();
    if (*clock) (*clock)->AddRef();
    return S_OK;
}

// The enumerator holds a pin reference, and so keeps the filter alive while it exists.
STDMETHODIMP SinkFilter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new EnumOnePin(pin_.get(), 0);
    return S_OK;
}

STDMETHODIMP SinkFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    // The id must equal the pin name exactly, including case.
    if (!id || pin_->options_.pin_name != id) return VFW_E_NOT_FOUND;
    *pin = pin_.get();
    (*pin)->AddRef();
    return S_OK;
}

// The graph gets an AddRef for the caller, even though the filter itself does not count its graph
// pointer.
STDMETHODIMP SinkFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    detail::copy_to_field(info->achName, MAX_FILTER_NAME, name_);
    info->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
}

STDMETHODIMP SinkFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    std::lock_guard<std::mutex> lock(mutex_);
    graph_ = graph;  // the graph owns the filter: not counted
    // A null name stores an empty name.
    name_ = name ? std::u16string(name) : std::u16string();
    return S_OK;
}

// No vendor string. The out pointer is cleared when given.
STDMETHODIMP SinkFilter::QueryVendorInfo(LPWSTR* info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}

// Both accessors return the pin without an AddRef. The pointer is valid only while the filter
// lives.
IPin* SinkFilter::input_pin() {
    return pin_.get();
}
IMemInputPin* SinkFilter::input_mem_pin() {
    return pin_.get();
}

// The counter accessors read the atomics without the mutex.
int SinkFilter::sample_count() const {
    return pin_->samples_;
}
int SinkFilter::end_of_stream_count() const {
    return pin_->end_of_stream_;
}
int SinkFilter::begin_flush_count() const {
    return pin_->begin_flush_;
}
int SinkFilter::end_flush_count() const {
    return pin_->end_flush_;
}

// Returns true once the count is reached and false on timeout. The predicate is tested before
// waiting, so a count of 0 returns true at once. Receive's notify wakes the waiter.
bool SinkFilter::wait_for_samples(int count, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return received_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return pin_->samples_ >= count; });
}

// Same wait as for samples, counting EndOfStream calls instead.
bool SinkFilter::wait_for_end_of_stream(int count, int timeout_ms) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return received_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return pin_->end_of_stream_ >= count; });
}

// Returns a new reference. It is null before NotifyAllocator and after Disconnect.
ComPtr<IMemAllocator> SinkFilter::notified_allocator() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pin_->notified_;
}

bool SinkFilter::notified_read_only() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pin_->read_only_;
}

// Needs no lock, because own_allocator_ is set only in the constructor.
ComPtr<IMemAllocator> SinkFilter::own_allocator() const {
    return pin_->own_allocator_;
}

// True from a successful ReceiveConnection until Disconnect.
bool SinkFilter::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bool(pin_->connected_);
}

// Returns a copy made under the lock. While unconnected it is an empty MediaType.
MediaType SinkFilter::connection_type() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pin_->type_;
}

}  // namespace tessan::dshow
