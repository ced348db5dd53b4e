// The memory allocator and its media samples.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dshow/com_ptr.h"
#include "dshow/media_type.h"
#include "test_env.h"

namespace tessan::dshow::test {
namespace {

// Uses EXPECT, because ASSERT cannot be used in a function returning a value. On failure it
// returns an empty pointer.
ComPtr<IMemAllocator> make_allocator() {
    ComPtr<IMemAllocator> a;
    EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, a.put_void()),
              S_OK);
    return a;
}

// One-byte alignment and no prefix. The allocator is committed so GetBuffer can hand out samples
// at once.
ComPtr<IMemAllocator> committed_allocator(LONG buffers, LONG size) {
    ComPtr<IMemAllocator> a = make_allocator();
    ALLOCATOR_PROPERTIES req{buffers, size, 1, 0}, actual{};
    EXPECT_EQ(a->SetProperties(&req, &actual), S_OK);
    EXPECT_EQ(a->Commit(), S_OK);
    return a;
}

// Whether thread `tid` of this process is asleep in the kernel on a futex: blocked on a mutex or
// a condition variable.
bool asleep_on_futex(long tid) {
    // The name in the stat line sits in parentheses and may itself contain ')' or spaces. So the
    // last ')' marks its end, and the state letter is two characters later; 'S' is an
    // interruptible sleep.
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] != 'S')
        return false;
    // The first number in the syscall file is the call the thread is blocked in. If the file
    // cannot be read, call stays -1 and the answer is false.
    long call = -1;
    std::ifstream(task + "/syscall") >> call;
    return call == SYS_futex;
}

// Polls `done` until it holds or `timeout_ms` has passed.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    // Busy-polls with yield. Returning false on timeout lets the caller's EXPECT fail instead of
    // hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

ComPtr<IMediaSample> get(IMemAllocator* a, DWORD flags = 0, HRESULT* result = nullptr) {
    IMediaSample* s = nullptr;
    HRESULT hr = a->GetBuffer(&s, nullptr, nullptr, flags);
    if (result) *result = hr;
    // The reference GetBuffer returned is adopted without an extra AddRef. On failure s stays null
    // and the returned pointer is empty.
    return ComPtr<IMediaSample>::adopt(s);
}

TEST(Allocator, SetPropertiesRoundsByAlignment) {
    // The buffer is rounded so that prefix plus buffer is a multiple of the alignment. 100 at
    // alignment 16 gives 112, and 100 with prefix 8 gives 104 because 8 + 104 = 112. Alignment 0
    // or 3 gives VFW_E_BADALIGN, and any negative field gives E_INVALIDARG. A request too large to
    // allocate already fails here with E_OUTOFMEMORY.
    struct Case {
        ALLOCATOR_PROPERTIES request;
        HRESULT result;
        LONG actual_buffer;
    } cases[] = {
        {{2, 100, 16, 0}, S_OK, 112},
        {{1, 100, 16, 8}, S_OK, 104},
        {{1, 100, 1, 0}, S_OK, 100},
        {{3, 2764800, 4, 0}, S_OK, 2764800},
        {{1, 0, 1, 0}, S_OK, 0},
        {{1, 100, 0, 0}, VFW_E_BADALIGN, 0},
        {{1, 100, 3, 0}, VFW_E_BADALIGN, 0},
        {{-1, 100, 1, 0}, E_INVALIDARG, 0},
        {{1, -5, 1, 0}, E_INVALIDARG, 0},
        {{1, 100, 1, -1}, E_INVALIDARG, 0},
        {{0x7FFFFFFF, 0x7FFFFFFF, 1, 0}, E_OUTOFMEMORY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.request.cBuffers << "x" << c.request.cbBuffer << " align "
                     << c.request.cbAlign << " prefix " << c.request.cbPrefix);
        ComPtr<IMemAllocator> a = make_allocator();
        ALLOCATOR_PROPERTIES req = c.request, actual{};
        EXPECT_EQ(a->SetProperties(&req, &actual), c.result);
        // Refused requests are checked only for their result.
        if (c.result != S_OK) continue;
        EXPECT_EQ(actual.cbBuffer, c.actual_buffer);
        EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
        EXPECT_EQ(actual.cbAlign, c.request.cbAlign);
        EXPECT_EQ(actual.cbPrefix, c.request.cbPrefix);
        ALLOCATOR_PROPERTIES got{};
        EXPECT_EQ(a->GetProperties(&got), S_OK);
        EXPECT_EQ(std::memcmp(&got, &actual, sizeof(got)), 0);
        ASSERT_EQ(a->Commit(), S_OK);
        auto s = get(a.get());
        ASSERT_TRUE(s);
        BYTE* p = nullptr;
        ASSERT_EQ(s->GetPointer(&p), S_OK);
        // Alignment applies to the start of the prefix, which lies cbPrefix bytes before the
        // pointer GetPointer returns.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p - c.request.cbPrefix) % c.request.cbAlign, 0u);
        EXPECT_EQ(s->GetSize(), c.actual_buffer);
        // A fresh sample reports its whole size as its data length.
        EXPECT_EQ(s->GetActualDataLength(), c.actual_buffer);
        // Writes every byte the sample claims, prefix included, so memory tools would flag a block
        // smaller than prefix plus size.
        std::memset(p - c.request.cbPrefix, 0xAB, size_t(c.request.cbPrefix + s->GetSize()));
    }
    ComPtr<IMemAllocator> a = make_allocator();
    ALLOCATOR_PROPERTIES req{1, 1, 1, 0};
    // A valid request is still refused when there is no place to write the actual properties.
    EXPECT_EQ(a->SetProperties(&req, nullptr), E_POINTER);
    EXPECT_EQ(a->GetProperties(nullptr), E_POINTER);
}

TEST(Allocator, CommitRules) {
    ComPtr<IMemAllocator> a = make_allocator();
    HRESULT hr = S_OK;
    // Commit needs SetProperties first, and GetBuffer needs Commit.
    EXPECT_EQ(a->Commit(), VFW_E_SIZENOTSET);
    EXPECT_FALSE(get(a.get(), 0, &hr));
    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    ALLOCATOR_PROPERTIES req{1, 64, 1, 0}, actual{};
    ASSERT_EQ(a->SetProperties(&req, &actual), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    // Committing a second time is accepted.
    EXPECT_EQ(a->Commit(), S_OK);
    EXPECT_EQ(a->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);
    auto s = get(a.get());
    ASSERT_TRUE(s);
    ASSERT_EQ(a->Decommit(), S_OK);
    // After Decommit, while a sample is still out, new properties are refused and no new sample is
    // handed out.
    EXPECT_EQ(a->SetProperties(&req, &actual), VFW_E_BUFFERS_OUTSTANDING);
    EXPECT_FALSE(get(a.get(), 0, &hr));
    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    // The sample that was out is still usable until it comes back.
    BYTE* p = nullptr;
    ASSERT_EQ(s->GetPointer(&p), S_OK);
    std::memset(p, 1, 64);
    // Returning the last outstanding sample is what lets SetProperties succeed with the larger
    // size.
    s.reset();
    req.cbBuffer = 128;
    EXPECT_EQ(a->SetProperties(&req, &actual), S_OK);
    ASSERT_EQ(a->Commit(), S_OK);
    s = get(a.get());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetSize(), 128);
    EXPECT_EQ(a->ReleaseBuffer(nullptr), E_POINTER);
    EXPECT_EQ(a->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
}

TEST(Allocator, SampleReturnsToPoolOnLastRelease) {
    ComPtr<IMemAllocator> a = committed_allocator(1, 16);
    IMediaSample* first = nullptr;
    ASSERT_EQ(a->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    // The extra reference keeps the count above zero after one Release, so the sample stays out.
    first->AddRef();
    EXPECT_EQ(first->Release(), 1u);
    HRESULT hr = S_OK;
    // AM_GBF_NOWAIT turns the wait for a free sample into VFW_E_TIMEOUT.
    EXPECT_FALSE(get(a.get(), AM_GBF_NOWAIT, &hr));
    EXPECT_EQ(hr, VFW_E_TIMEOUT) << "the only sample is still out";
    // Reaching zero hands the sample back to the pool.
    EXPECT_EQ(first->Release(), 0u);
    auto again = get(a.get(), AM_GBF_NOWAIT);
    EXPECT_EQ(again.get(), first) << "the same sample came back to the pool";
    // ReleaseBuffer returns the sample directly. A second call finds it no longer out.
    EXPECT_EQ(a->ReleaseBuffer(again.get()), S_OK);
    EXPECT_EQ(a->ReleaseBuffer(again.get()), E_INVALIDARG) << "not out any more";
    // The sample is already back through ReleaseBuffer, so the ComPtr must not Release it as well.
    again.detach();
}

TEST(Allocator, GetBufferWaitsForAFreeSample) {
    ComPtr<IMemAllocator> a = committed_allocator(1, 16);
    auto held = get(a.get());
    ASSERT_TRUE(held);
    IMediaSample* held_ptr = held.get();
    std::atomic<long> tid{0};
    std::atomic<bool> done{false};
    IMediaSample* got = nullptr;
    HRESULT result = E_FAIL;
    std::thread waiter([&] {
        // The kernel thread id is needed because /proc lists threads by it, not by std::thread
        // ids.
        tid = syscall(SYS_gettid);
        result = a->GetBuffer(&got, nullptr, nullptr, 0);
        done = true;
    });
    // Either the waiter comes back (wrongly) or it goes to sleep inside GetBuffer.
    EXPECT_TRUE(wait_until([&] { return done || (tid != 0 && asleep_on_futex(tid)); }));
    // Reached only once the waiter sleeps on a futex or has returned. Having returned means
    // GetBuffer did not block.
    EXPECT_FALSE(done) << "all samples are out, so GetBuffer waits";
    // Freeing the only sample wakes the waiter, which must receive that same sample. join makes
    // got and result visible to this thread.
    held.reset();
    waiter.join();
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(got, held_ptr);
    if (got) got->Release();
}

TEST(Allocator, DecommitReleasesWaiters) {
    ComPtr<IMemAllocator> a = committed_allocator(1, 16);
    auto held = get(a.get());
    std::vector<std::thread> waiters;
    std::atomic<long> tids[3] = {{0}, {0}, {0}};
    std::atomic<int> returned{0}, not_committed{0};
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&, i] {
            tids[i] = syscall(SYS_gettid);
            IMediaSample* s = nullptr;
            if (a->GetBuffer(&s, nullptr, nullptr, 0) == VFW_E_NOT_COMMITTED && !s) ++not_committed;
            if (s) s->Release();
            ++returned;
        });
    // Decommit only once every waiter sleeps inside GetBuffer.
    EXPECT_TRUE(wait_until([&] {
        // Stops at once if any waiter came back, so the check below fails instead of waiting out
        // the timeout.
        if (returned != 0) return true;
        for (const auto& tid : tids)
            if (tid == 0 || !asleep_on_futex(tid)) return false;
        return true;
    }));
    EXPECT_EQ(returned, 0) << "all samples are out, so GetBuffer waits";
    // Decommit, with one sample still held, must wake all three waiters; if it did not, join would
    // block.
    ASSERT_EQ(a->Decommit(), S_OK);
    for (auto& t : waiters) t.join();
    // Each waiter got VFW_E_NOT_COMMITTED with no sample.
    EXPECT_EQ(not_committed, 3);
}

TEST(Allocator, SampleProperties) {
    ComPtr<IMemAllocator> a = committed_allocator(1, 100);
    auto s = get(a.get());
    ASSERT_TRUE(s);
    REFERENCE_TIME start = 0, end = 0;
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME t0 = 333667, t1 = 667334;
    EXPECT_EQ(s->SetTime(&t0, &t1), S_OK);
    EXPECT_EQ(s->GetTime(&start, &end), S_OK);
    EXPECT_EQ(start, t0);
    EXPECT_EQ(end, t1);
    EXPECT_EQ(s->SetTime(&t0, nullptr), S_OK);
    // With only a start time set, GetTime reports VFW_S_NO_STOP_TIME and gives start + 1 as the
    // end.
    EXPECT_EQ(s->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(end, t0 + 1);
    // Two null pointers clear the time again.
    EXPECT_EQ(s->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);

    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->SetSyncPoint(TRUE), S_OK);
    EXPECT_EQ(s->IsSyncPoint(), S_OK);
    EXPECT_EQ(s->IsPreroll(), S_FALSE);
    EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(s->SetDiscontinuity(TRUE), S_OK);
    EXPECT_EQ(s->IsDiscontinuity(), S_OK);

    EXPECT_EQ(s->GetActualDataLength(), 100);
    // The data length must stay between 0 and the sample size of 100.
    EXPECT_EQ(s->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(40), S_OK);
    EXPECT_EQ(s->GetActualDataLength(), 40);

    LONGLONG m0 = 0, m1 = 0;
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG a0 = 5, a1 = 6;
    // Unlike SetTime, SetMediaTime needs both ends.
    EXPECT_EQ(s->SetMediaTime(&a0, nullptr), E_POINTER);
    EXPECT_EQ(s->SetMediaTime(&a0, &a1), S_OK);
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), S_OK);
    EXPECT_EQ(m0, 5);
    EXPECT_EQ(m1, 6);

    // A non-null starting value proves that GetMediaType writes null when no type is set.
    AM_MEDIA_TYPE* mt = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(s->GetMediaType(&mt), S_FALSE);
    EXPECT_EQ(mt, nullptr);
    MediaType type = make_video_type(MEDIASUBTYPE_RGB24, 720, 405, 24, 333667);
    EXPECT_EQ(s->SetMediaType(type.ptr()), S_OK);
    ASSERT_EQ(s->GetMediaType(&mt), S_OK);
    EXPECT_TRUE(media_types_equal(*mt, type.get()));
    // The caller owns the copy that GetMediaType returns and frees it here.
    MoDeleteMediaType(mt);

    // Handed out again, the sample starts clean.
    IMediaSample* raw = s.get();
    s.reset();
    s = get(a.get());
    ASSERT_EQ(s.get(), raw);
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    // The data length is back to the full 100, not the 40 set before.
    EXPECT_EQ(s->GetActualDataLength(), 100);
    EXPECT_EQ(s->GetMediaType(&mt), S_FALSE);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(s->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
    ComPtr<IPin> pin;
    // The sample answers IUnknown but not IPin.
    EXPECT_EQ(s->QueryInterface(IID_IPin, pin.put_void()), E_NOINTERFACE);
}

TEST(Allocator, OutstandingSampleKeepsAllocatorAlive) {
    ComPtr<IMemAllocator> a = committed_allocator(2, 32);
    auto s = get(a.get());
    // Dropping the allocator while a sample is out must leave that sample's memory writable until
    // its last Release.
    a.reset();
    BYTE* p = nullptr;
    ASSERT_EQ(s->GetPointer(&p), S_OK);
    std::memset(p, 7, 32);
    s.reset();
}

TEST(Allocator, ManyThreadsShareAPool) {
    // Four threads make 2000 requests in all on two samples. A GetBuffer without flags waits for a
    // free sample, so none fails. Decommit then succeeds once every sample is back.
    ComPtr<IMemAllocator> a = committed_allocator(2, 64);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                IMediaSample* s = nullptr;
                if (a->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) {
                    ++failures;
                    continue;
                }
                BYTE* p = nullptr;
                s->GetPointer(&p);
                std::memset(p, t, 64);
                REFERENCE_TIME start = i, end = i + 1;
                s->SetTime(&start, &end);
                s->Release();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(a->Decommit(), S_OK);
}

}  // namespace
}  // namespace tessan::dshow::test
