// CLSID_MemoryAllocator: a pool of media samples in one block of memory.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "dshow/internal.h"
#include "dshow/media_type.h"

namespace tessan::dshow::detail {

namespace {

class MemAllocator;

// Bits of MediaSample::flags_: the Time, Stop and MediaTime bits record which timestamps were set,
// and TypeChanged records whether a media type is attached.
enum SampleFlag : DWORD {
    kSyncPoint = 0x1,
    kPreroll = 0x2,
    kDiscontinuity = 0x4,
    kTypeChanged = 0x8,
    kTimeValid = 0x10,
    kStopValid = 0x20,
    kMediaTimeValid = 0x40,
};

// One buffer of the pool, owned by the allocator's samples_ vector; its COM count runs from 1 when
// handed out down to 0, and at 0 the sample goes back through ReleaseBuffer instead of being
// deleted.
class MediaSample final : public IMediaSample {
  public:
    MediaSample(MemAllocator* owner, BYTE* buffer, LONG size)
        : owner_(owner), buffer_(buffer), size_(size) {}

    // Called by the allocator while it hands the sample out.
    void prepare() {
        // The count restarts at 1 for the receiver, and every per-use field is reset so nothing
        // from the previous user carries over.
        refs_.store(1, std::memory_order_relaxed);
        flags_ = 0;
        start_ = end_ = media_start_ = media_end_ = 0;
        // A fresh sample reports its whole buffer as filled until SetActualDataLength says
        // otherwise.
        actual_ = size_;
        type_ = MediaType();
    }
    // True while the sample is handed out; ReleaseBuffer uses it to refuse a second return of the
    // same sample.
    bool out = false;  // guarded by the allocator's lock

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE** pp) override {
        if (!pp) return E_POINTER;
        *pp = buffer_;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return size_; }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        if (!start || !end) return E_POINTER;
        if (!(flags_ & kTimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = start_;
        // With no stop time set, the end is reported as start + 1 together with
        // VFW_S_NO_STOP_TIME.
        if (flags_ & kStopValid) {
            *end = end_;
            return S_OK;
        }
        *end = start_ + 1;
        return VFW_S_NO_STOP_TIME;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override {
        // A null start clears both times, whatever end holds.
        if (!start) {
            flags_ &= ~DWORD(kTimeValid | kStopValid);
            return S_OK;
        }
        start_ = *start;
        flags_ |= kTimeValid;
        if (end) {
            end_ = *end;
            flags_ |= kStopValid;
        } else {
            flags_ &= ~DWORD(kStopValid);
        }
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return (flags_ & kSyncPoint) ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL on) override { return set_flag(kSyncPoint, on); }
    STDMETHODIMP IsPreroll() override { return (flags_ & kPreroll) ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL on) override { return set_flag(kPreroll, on); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return actual_; }
    STDMETHODIMP SetActualDataLength(LONG length) override {
        // Valid lengths run from 0 to GetSize(): a 1024-byte buffer accepts 1024 but refuses 1025.
        if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
        actual_ = length;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        // With no type attached, *pp stays null and the result is S_FALSE; with one, the caller
        // gets a CoTaskMemAlloc copy to delete.
        if (!(flags_ & kTypeChanged)) return S_FALSE;
        *pp = type_.create_copy();
        return *pp ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* mt) override {
        if (!mt) {
            type_ = MediaType();
            flags_ &= ~DWORD(kTypeChanged);
            return S_OK;
        }
        MediaType copy(*mt);
        // MediaType answers an allocation failure by zeroing itself, so a missing block where the
        // source had one signals out of memory, and the old type is kept.
        if (mt->cbFormat && mt->pbFormat && !copy.get().pbFormat) return E_OUTOFMEMORY;
        type_ = std::move(copy);
        flags_ |= kTypeChanged;
        return S_OK;
    }
    STDMETHODIMP IsDiscontinuity() override { return (flags_ & kDiscontinuity) ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL on) override { return set_flag(kDiscontinuity, on); }
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override {
        if (!start || !end) return E_POINTER;
        if (!(flags_ & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
        *start = media_start_;
        *end = media_end_;
        return S_OK;
    }
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override {
        // A null start clears the media times; a start without an end is refused.
        if (!start) {
            flags_ &= ~DWORD(kMediaTimeValid);
            return S_OK;
        }
        if (!end) return E_POINTER;
        media_start_ = *start;
        media_end_ = *end;
        flags_ |= kMediaTimeValid;
        return S_OK;
    }

  private:
    HRESULT set_flag(DWORD flag, BOOL on) {
        if (on)
            flags_ |= flag;
        else
            flags_ &= ~flag;
        return S_OK;
    }

    MemAllocator* owner_;
    BYTE* buffer_;
    LONG size_;
    // Zero while the sample rests in the free list.
    std::atomic<ULONG> refs_{0};
    DWORD flags_ = 0;
    REFERENCE_TIME start_ = 0, end_ = 0;
    LONGLONG media_start_ = 0, media_end_ = 0;
    LONG actual_ = 0;
    MediaType type_;
};

// Upper bound on cBuffers times the aligned unit size: 4 GiB.
constexpr int64_t kMaxPoolBytes = int64_t(1) << 32;

// Lifecycle: SetProperties fixes the geometry while decommitted with no samples out, Commit
// allocates the pool, GetBuffer and ReleaseBuffer cycle samples, and Decommit stops handouts, with
// the pool freed once the last sample is back; mutex_ guards every field below.
class MemAllocator final : public IMemAllocator, private RefCounted {
  public:
    ~MemAllocator() override { free_pool(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
            *ppv = static_cast<IMemAllocator*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return add_ref(); }
    STDMETHODIMP_(ULONG) Release() override { return release(); }

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* request,
                               ALLOCATOR_PROPERTIES* actual) override {
        if (!request || !actual) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (committed_) return VFW_E_ALREADY_COMMITTED;
        if (outstanding_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
        LONG align = request->cbAlign;
        // Alignment must be a positive power of two, which the mask rounding in allocate_pool
        // relies on; 0, 3 or -4 give VFW_E_BADALIGN.
        if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
        if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
            return E_INVALIDARG;
        // Each buffer with its prefix takes a whole number of alignment units; the buffer gains
        // what the rounding adds.
        int64_t unit = int64_t(request->cbBuffer) + request->cbPrefix;
        // Example: cbBuffer 1000, cbPrefix 10 and cbAlign 64 round the unit from 1010 up to 1024,
        // so the buffer reported back is 1014 bytes.
        unit = (unit + align - 1) / align * align;
        int64_t buffer = unit - request->cbPrefix;
        // Both the per-buffer size, which must fit a LONG, and the pool's total are capped, and
        // either overflow fails as E_OUTOFMEMORY before anything is stored.
        if (buffer > 0x7FFFFFFF || unit * request->cBuffers > kMaxPoolBytes) return E_OUTOFMEMORY;
        count_ = request->cBuffers;
        size_ = LONG(buffer);
        align_ = align;
        prefix_ = request->cbPrefix;
        properties_set_ = true;
        free_pool();  // a new geometry takes effect at the next Commit
        fill(actual);
        return S_OK;
    }

    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* props) override {
        if (!props) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        fill(props);
        return S_OK;
    }

    STDMETHODIMP Commit() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Committing twice is harmless; a pool kept because samples were still out at Decommit is
        // reused instead of being allocated again.
        if (committed_) return S_OK;
        if (!properties_set_) return VFW_E_SIZENOTSET;
        // With cBuffers 0 no pool is allocated, and the commit still succeeds.
        if (samples_.empty() && count_ > 0) {
            HRESULT hr = allocate_pool();
            if (FAILED(hr)) return hr;
        }
        committed_ = true;
        return S_OK;
    }

    STDMETHODIMP Decommit() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!committed_) return S_OK;
        committed_ = false;
        // Waiters in GetBuffer wake up and fail; the memory goes when the last sample comes back.
        available_.notify_all();
        if (outstanding_ == 0) free_pool();
        return S_OK;
    }

    STDMETHODIMP GetBuffer(IMediaSample** pp, REFERENCE_TIME*, REFERENCE_TIME*,
                           DWORD flags) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        MediaSample* sample = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                // Checked again after every wake-up, since Decommit may have run while this thread
                // waited.
                if (!committed_) return VFW_E_NOT_COMMITTED;
                if (!free_.empty()) break;
                if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
                available_.wait(lock);
            }
            // Samples are taken from the back of free_, so the one returned most recently is
            // reused first.
            sample = free_.back();
            free_.pop_back();
            sample->out = true;
            sample->prepare();
            ++outstanding_;
        }
        // Every sample that is out holds the allocator.
        AddRef();
        *pp = sample;
        return S_OK;
    }

    STDMETHODIMP ReleaseBuffer(IMediaSample* buffer) override {
        if (!buffer) return E_POINTER;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            MediaSample* sample = nullptr;
            // A linear search through samples_ checks that the pointer belongs to this pool before
            // anything is changed; foreign samples, and samples already returned, get
            // E_INVALIDARG.
            for (auto& s : samples_)
                if (static_cast<IMediaSample*>(s.get()) == buffer) sample = s.get();
            if (!sample || !sample->out) return E_INVALIDARG;
            sample->out = false;
            free_.push_back(sample);
            --outstanding_;
            // While committed, the returned buffer wakes one waiter; after a Decommit, the last
            // sample to come back frees the whole pool.
            if (committed_)
                available_.notify_one();
            else if (outstanding_ == 0)
                free_pool();
        }
        // Drops the reference that GetBuffer took; this runs after the lock is released because it
        // may delete this allocator, mutex included.
        Release();
        return S_OK;
    }

  private:
    void fill(ALLOCATOR_PROPERTIES* p) const {
        p->cBuffers = count_;
        p->cbBuffer = size_;
        p->cbAlign = align_;
        p->cbPrefix = prefix_;
    }

    HRESULT allocate_pool() {
        int64_t unit = int64_t(size_) + prefix_;
        // The align_ extra bytes leave room to move the start up to the next aligned address;
        // every unit is a multiple of align_, so each unit start stays aligned and each buffer
        // sits prefix_ bytes after it.
        size_t total = size_t(unit) * size_t(count_) + size_t(align_);
        // calloc zero-fills, so fresh buffers start out as zeros.
        block_ = static_cast<BYTE*>(std::calloc(1, total));
        if (!block_) return E_OUTOFMEMORY;
        uintptr_t base = (reinterpret_cast<uintptr_t>(block_) + uintptr_t(align_) - 1) &
                         ~(uintptr_t(align_) - 1);
        BYTE* next = reinterpret_cast<BYTE*>(base);
        for (LONG i = 0; i < count_; ++i) {
            samples_.push_back(std::make_unique<MediaSample>(this, next + prefix_, size_));
            free_.push_back(samples_.back().get());
            next += unit;
        }
        return S_OK;
    }

    void free_pool() {
        // free_ holds non-owning pointers into samples_, so both are emptied before the block they
        // point into is released.
        free_.clear();
        samples_.clear();
        std::free(block_);
        block_ = nullptr;
    }

    std::mutex mutex_;
    std::condition_variable available_;
    bool properties_set_ = false;
    bool committed_ = false;
    LONG count_ = 0, size_ = 0, align_ = 1, prefix_ = 0;
    BYTE* block_ = nullptr;
    std::vector<std::unique_ptr<MediaSample>> samples_;
    std::vector<MediaSample*> free_;
    LONG outstanding_ = 0;
};

// Defined after MemAllocator because it needs the complete type. At 0 the sample goes back to the
// pool, and the allocator may drop its last reference there and destroy this sample, so only the
// local left is used afterwards.
STDMETHODIMP_(ULONG) MediaSample::Release() {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) owner_->ReleaseBuffer(this);
    return left;
}

}  // namespace

// The new object starts with the creator's reference; QueryInterface adds the caller's on success
// and Release drops the creator's, so an unknown riid or a null ppv leaves nothing alive.
HRESULT create_memory_allocator(REFIID riid, void** ppv) {
    MemAllocator* a = new MemAllocator;
    HRESULT hr = a->QueryInterface(riid, ppv);
    a->Release();
    return hr;
}

}  // namespace tessan::dshow::detail
