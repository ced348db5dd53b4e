// A source filter built on the framework for the tests: TestSource with one or more TestStream
// pins. Each pin offers two RGB24 video types, fills every sample with a running counter, and can
// be told to end or fail its stream, to fail its thread start, or to hold its worker at the start
// of streaming while recording any command that reaches it there.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/com_ptr.h"
#include "platform/thread.h"
#include "vcam_filter/framework/streams.h"

namespace tessan::framework_test {

// {5A1C6B0E-8D7F-4E0B-9C1A-3F2E4D5C6B7A}
DEFINE_GUID(CLSID_FrameworkTestSource, 0x5A1C6B0E, 0x8D7F, 0x4E0B, 0x9C, 0x1A, 0x3F, 0x2E, 0x4D,
            0x5C, 0x6B, 0x7A);

// The two types every test pin offers, in this order: 64x48 and 32x24 RGB24.
CMediaType OfferedType(int index);

class TestSource;

class TestStream : public CSourceStream {
  public:
    TestStream(HRESULT* phr, TestSource* filter, LPCWSTR name);

    // ---- Behaviour, set before streaming ----
    // CheckMediaType: when set, its answer; otherwise S_OK for an offered type and E_FAIL else.
    std::function<HRESULT(const CMediaType*)> check;
    // FillBuffer answers `end_result` once `end_after` samples were filled (-1: never).
    std::atomic<int> end_after{-1};
    std::atomic<HRESULT> end_result{S_FALSE};
    std::atomic<HRESULT> thread_create_result{S_OK};
    LONG buffers = 1;
    // When a failure, DecideBufferSize answers it without touching the allocator.
    std::atomic<HRESULT> decide_result{S_OK};
    // While set, the worker waits in OnThreadStartPlay until ReleaseStart() or until a command
    // arrives; a command seen there is recorded (and left pending for the framework to answer).
    std::atomic<bool> hold_start{false};
    void ReleaseStart() { start_gate_.set(); }
    // Blocks until the worker waits in OnThreadStartPlay (or `timeout_ms` passed).
    bool WaitHeld(int timeout_ms) { return held_.wait(timeout_ms); }

    // ---- Observations ----
    std::atomic<int> check_calls{0};
    std::atomic<int> get_type_calls{0};
    std::atomic<int> fills{0};
    std::atomic<int> thread_creates{0};
    std::atomic<int> thread_destroys{0};
    std::atomic<int> start_plays{0};
    std::atomic<int> active_calls{0};
    std::atomic<int> inactive_calls{0};
    std::vector<DWORD> CommandsSeenAtStart();

    using CSourceStream::CheckMediaType;
    using CSourceStream::GetMediaType;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    using CAMThread::ThreadExists;

  protected:
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT OnThreadStartPlay() override;

  private:
    tessan::platform::Event start_gate_{true};
    tessan::platform::Event held_{true};
    std::mutex seen_mutex_;
    std::vector<DWORD> seen_at_start_;
};

class TestSource : public CSource {
  public:
    // A filter with `pins` test pins named `pin_name`.
    explicit TestSource(int pins = 1, LPCWSTR pin_name = u"Out", LPUNKNOWN outer = nullptr);
    ~TestSource() override;

    TestStream* Stream(int n) { return static_cast<TestStream*>(GetPin(n)); }
    // Destructions observed across all test filters.
    static std::atomic<int> destroyed;
};

// A new TestSource held by one reference on its IBaseFilter face; `raw` receives the object.
dshow::ComPtr<IBaseFilter> MakeSource(TestSource** raw, int pins = 1, LPCWSTR pin_name = u"Out");

// The counter FillBuffer wrote into a sample's first four bytes.
int32_t SampleCounter(IMediaSample* sample);

// Polls `done` every millisecond for up to `timeout_ms`; true as soon as it holds.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000);

}  // namespace tessan::framework_test
