/*
 * Implements the test filter and its output pins on the framework's source base. TestSource builds
 * its TestStream pins in its constructor; each stream counts calls to its format, buffer,
 * activation and worker-thread hooks, and answers with results the tests set in its fields. The
 * offered formats are two RGB24 video types, and FillBuffer stamps each sample with its fill
 * index, which SampleCounter reads back at the sink. WaitUntil polls a predicate for the threaded
 * tests.
 */
#include "tests/framework/test_source.h"

#include <cstring>

#include "dshow/media_type.h"

namespace tessan::framework_test {

CMediaType OfferedType(int index) {
    // Index 0 gives 64x48 and any other index 32x24, both at 24 bits and a frame time of 333333.
    dshow::MediaType mt = index == 0
                              ? dshow::make_video_type(MEDIASUBTYPE_RGB24, 64, 48, 24, 333333)
                              : dshow::make_video_type(MEDIASUBTYPE_RGB24, 32, 24, 24, 333333);
    return CMediaType(mt.get());
}

TestStream::TestStream(HRESULT* phr, TestSource* filter, LPCWSTR name)
    : CSourceStream("TestStream", phr, filter, name) {}

std::vector<DWORD> TestStream::CommandsSeenAtStart() {
    std::lock_guard<std::mutex> lock(seen_mutex_);
    return seen_at_start_;
}

HRESULT TestStream::CheckMediaType(const CMediaType* pmt) {
    ++check_calls;
    // A test-set check replaces the default rule, which accepts only the two offered types.
    if (check) return check(pmt);
    if (!pmt) return E_POINTER;
    for (int i = 0; i < 2; ++i)
        if (OfferedType(i) == *pmt) return S_OK;
    return E_FAIL;
}

HRESULT TestStream::GetMediaType(int iPosition, CMediaType* pmt) {
    ++get_type_calls;
    if (iPosition < 0) return E_INVALIDARG;
    // Positions 0 and 1 are offered; 2 and above answer VFW_S_NO_MORE_ITEMS.
    if (iPosition >= 2) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(OfferedType(iPosition));
}

HRESULT TestStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    CAutoLock lock(m_pFilter->pStateLock());
    // An injected failure is returned before the allocator is touched.
    if (FAILED(decide_result.load())) return decide_result.load();
    pRequest->cBuffers = buffers;
    pRequest->cbBuffer = static_cast<LONG>(m_mt.lSampleSize);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    // The buffer is sized to the connected type's sample size; an allocator granting less answers
    // E_FAIL.
    return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

HRESULT TestStream::Active() {
    ++active_calls;
    return CSourceStream::Active();
}

HRESULT TestStream::Inactive() {
    ++inactive_calls;
    return CSourceStream::Inactive();
}

HRESULT TestStream::FillBuffer(IMediaSample* pSample) {
    // Every call counts, the ending one included: with end_after 3, calls 0 to 2 fill and the
    // fourth returns end_result, leaving fills at 4.
    int n = fills++;
    int end = end_after.load();
    if (end >= 0 && n >= end) return end_result.load();
    BYTE* data = nullptr;
    HRESULT hr = pSample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    LONG size = pSample->GetSize();
    // The counter fills the first four bytes and the whole buffer is marked as data; a smaller
    // buffer is left unwritten but still answers S_OK.
    if (size >= 4) {
        int32_t counter = n;
        std::memcpy(data, &counter, sizeof(counter));
        pSample->SetActualDataLength(size);
    }
    return S_OK;
}

HRESULT TestStream::OnThreadCreate() {
    ++thread_creates;
    return thread_create_result.load();
}

HRESULT TestStream::OnThreadDestroy() {
    ++thread_destroys;
    return S_OK;
}

HRESULT TestStream::OnThreadStartPlay() {
    ++start_plays;
    // When held, it signals held_ and waits on the gate in 1 ms slices; a command seen by
    // CheckRequest meanwhile is recorded and ends the wait.
    if (hold_start.load()) {
        held_.set();
        while (!start_gate_.wait(1)) {
            DWORD command;
            if (CheckRequest(&command)) {
                std::lock_guard<std::mutex> lock(seen_mutex_);
                seen_at_start_.push_back(command);
                break;
            }
        }
    }
    return S_OK;
}

std::atomic<int> TestSource::destroyed{0};

TestSource::TestSource(int pins, LPCWSTR pin_name, LPUNKNOWN outer)
    : CSource("TestSource", outer, CLSID_FrameworkTestSource) {
    for (int i = 0; i < pins; ++i) {
        HRESULT hr = S_OK;
        new TestStream(&hr, this, pin_name);  // owned by the filter's pin array
    }
}

TestSource::~TestSource() {
    ++destroyed;
}

dshow::ComPtr<IBaseFilter> MakeSource(TestSource** raw, int pins, LPCWSTR pin_name) {
    auto* source = new TestSource(pins, pin_name);
    if (raw) *raw = source;
    // The one reference taken here is adopted by the returned ComPtr, so the caller holds the only
    // reference.
    source->NonDelegatingAddRef();
    return dshow::ComPtr<IBaseFilter>::adopt(static_cast<IBaseFilter*>(source));
}

int32_t SampleCounter(IMediaSample* sample) {
    BYTE* data = nullptr;
    // Answers -1 when no data pointer is available or the buffer is under 4 bytes.
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < 4) return -1;
    int32_t counter;
    std::memcpy(&counter, data, sizeof(counter));
    return counter;
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
    int64_t deadline = platform::now_ms() + timeout_ms;
    // The deadline is checked only after a false predicate, so a predicate that is already true
    // returns true even with a zero timeout.
    while (!done()) {
        if (platform::now_ms() > deadline) return false;
        platform::sleep_ms(1);
    }
    return true;
}

}  // namespace tessan::framework_test
