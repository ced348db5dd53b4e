// The filter's state machine and the stream's worker: which pins are activated, the commands the
// worker gets, how a stream ends or fails, and stopping a worker that waits for a free sample.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "tests/framework/rig.h"

namespace tessan::framework_test {
namespace {

using dshow::ComPtr;

constexpr int kPatienceMs = 20000;  // only a guard against hanging; nothing here is timed

// Runs `call` on another thread; false when it has not returned within the guard time (the
// thread is then left behind and the test fails).
template <class F>
bool ReturnsWithinGuard(F call, HRESULT* result) {
    auto task = std::make_shared<std::packaged_task<HRESULT()>>(call);
    std::future<HRESULT> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::milliseconds(kPatienceMs)) != std::future_status::ready)
        return false;
    *result = done.get();
    return true;
}

// Records the counters of the samples a sink receives.
struct Received {
    std::mutex mutex;
    std::vector<int32_t> counters;
    std::vector<ComPtr<IMediaSample>> held;
    bool hold = false;
    int refuse_from = -1;  // answer S_FALSE from this sample on

    dshow::SinkOptions Options() {
        dshow::SinkOptions options;
        options.on_sample = [this](IMediaSample* sample) {
            std::lock_guard<std::mutex> lock(mutex);
            counters.push_back(SampleCounter(sample));
            if (hold) held.push_back(ComPtr<IMediaSample>(sample));
            if (refuse_from >= 0 && static_cast<int>(counters.size()) > refuse_from) return S_FALSE;
            return S_OK;
        };
        return options;
    }
    std::vector<int32_t> Counters() {
        std::lock_guard<std::mutex> lock(mutex);
        return counters;
    }
    void ReleaseHeld() {
        std::lock_guard<std::mutex> lock(mutex);
        held.clear();
    }
};

bool HasEvent(dshow::FilterGraph* graph, LONG code) {
    for (const auto& e : graph->events())
        if (e.code == code) return true;
    return false;
}

TEST(FilterState, PauseOfAnUnconnectedFilterStartsNoThread) {
    Rig rig;
    EXPECT_EQ(rig.source->Pause(), S_OK);
    FILTER_STATE state;
    ASSERT_EQ(rig.source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(rig.stream()->active_calls, 0);
    EXPECT_FALSE(rig.stream()->ThreadExists());
    EXPECT_EQ(rig.stream()->thread_creates, 0);

    EXPECT_EQ(rig.source->Stop(), S_OK);
    EXPECT_EQ(rig.stream()->inactive_calls, 0);
    ASSERT_EQ(rig.source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST(FilterState, SecondPauseActivatesNothing) {
    Rig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    EXPECT_EQ(rig.source->Pause(), S_OK);
    EXPECT_EQ(rig.source->Pause(), S_OK);
    EXPECT_EQ(rig.stream()->active_calls, 1);
    EXPECT_EQ(rig.stream()->thread_creates, 1);
    EXPECT_TRUE(rig.stream()->ThreadExists());
    // Running from paused touches no pin either.
    EXPECT_EQ(rig.source->Run(0), S_OK);
    EXPECT_EQ(rig.source->Pause(), S_OK);
    EXPECT_EQ(rig.stream()->active_calls, 1);

    EXPECT_EQ(rig.source->Stop(), S_OK);
    EXPECT_EQ(rig.stream()->inactive_calls, 1);
    EXPECT_FALSE(rig.stream()->ThreadExists());
    EXPECT_EQ(rig.stream()->thread_destroys, 1);
    // Stopping again calls no Inactive.
    EXPECT_EQ(rig.source->Stop(), S_OK);
    EXPECT_EQ(rig.stream()->inactive_calls, 1);

    // A later Pause starts a new worker.
    EXPECT_EQ(rig.source->Pause(), S_OK);
    EXPECT_EQ(rig.stream()->thread_creates, 2);
    EXPECT_EQ(rig.source->Stop(), S_OK);
}

TEST(FilterState, RunFromStoppedPausesFirstAndSendsNoRunCommand) {
    Received received;
    Rig rig(received.Options());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.sink->Run(0), S_OK);
    rig.stream()->hold_start = true;

    // A command sent after the worker started streaming would reach it while it is held.
    ASSERT_EQ(rig.source->Run(0), S_OK);
    ASSERT_TRUE(rig.stream()->WaitHeld(kPatienceMs));
    EXPECT_TRUE(rig.stream()->CommandsSeenAtStart().empty());
    EXPECT_EQ(rig.stream()->active_calls, 1);
    EXPECT_EQ(rig.stream()->thread_creates, 1);
    EXPECT_EQ(rig.stream()->start_plays, 1);
    FILTER_STATE state;
    ASSERT_EQ(rig.source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);

    // Released, it pushes samples numbered in order.
    rig.stream()->ReleaseStart();
    ASSERT_TRUE(rig.sink->wait_for_samples(5, kPatienceMs));
    EXPECT_EQ(rig.source->Stop(), S_OK);
    EXPECT_EQ(rig.sink->Stop(), S_OK);
    std::vector<int32_t> counters = received.Counters();
    ASSERT_GE(counters.size(), 5u);
    for (size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i], static_cast<int32_t>(i));
    EXPECT_EQ(rig.stream()->start_plays, 1);
    EXPECT_FALSE(rig.stream()->ThreadExists());
}

TEST(Streaming, FillBufferFalseEndsTheStreamWithOneEndOfStreamAndNoEvent) {
    Rig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    rig.stream()->end_after = 3;
    rig.stream()->end_result = S_FALSE;
    ASSERT_EQ(rig.graph->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return rig.sink->end_of_stream_count() >= 1; }, kPatienceMs));

    EXPECT_EQ(rig.sink->sample_count(), 3);
    EXPECT_EQ(rig.stream()->fills, 4);
    EXPECT_FALSE(HasEvent(rig.graph.get(), EC_ERRORABORT));
    EXPECT_TRUE(rig.stream()->ThreadExists());  // waiting for commands until Stop

    ASSERT_EQ(rig.graph->Stop(), S_OK);
    EXPECT_FALSE(rig.stream()->ThreadExists());
    EXPECT_EQ(rig.sink->end_of_stream_count(), 1);
    EXPECT_EQ(rig.stream()->fills, 4);
    EXPECT_FALSE(HasEvent(rig.graph.get(), EC_ERRORABORT));
}

TEST(Streaming, FillBufferFailureEndsTheStreamAndAbortsTheGraph) {
    Rig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    rig.stream()->end_after = 2;
    rig.stream()->end_result = E_ABORT;
    ASSERT_EQ(rig.graph->Run(), S_OK);

    dshow::GraphEvent event;
    ASSERT_TRUE(rig.graph->wait_for_event(EC_ERRORABORT, kPatienceMs, &event));
    EXPECT_EQ(static_cast<HRESULT>(event.param1), E_ABORT);
    EXPECT_EQ(event.param2, 0);
    ASSERT_TRUE(WaitUntil([&] { return rig.sink->end_of_stream_count() >= 1; }, kPatienceMs));
    EXPECT_EQ(rig.sink->sample_count(), 2);
    EXPECT_TRUE(rig.stream()->ThreadExists());

    ASSERT_EQ(rig.graph->Stop(), S_OK);
    EXPECT_FALSE(rig.stream()->ThreadExists());
    EXPECT_EQ(rig.sink->end_of_stream_count(), 1);
}

TEST(Streaming, DownstreamRefusalEndsTheLoopQuietly) {
    Received received;
    received.refuse_from = 2;
    Rig rig(received.Options());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.graph->Run(), S_OK);
    ASSERT_TRUE(rig.sink->wait_for_samples(3, kPatienceMs));
    ASSERT_TRUE(WaitUntil([&] { return rig.stream()->fills >= 3; }, kPatienceMs));

    ASSERT_EQ(rig.graph->Stop(), S_OK);
    EXPECT_EQ(rig.stream()->fills, 3);  // nothing was pushed after the refusal
    EXPECT_EQ(rig.sink->end_of_stream_count(), 0);
    EXPECT_FALSE(HasEvent(rig.graph.get(), EC_ERRORABORT));
}

TEST(Streaming, StopReturnsWhileTheWorkerWaitsForAFreeSample) {
    Received received;
    received.hold = true;  // the sink keeps every sample, so the one buffer never comes back
    Rig rig(received.Options());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.graph->Run(), S_OK);
    ASSERT_TRUE(rig.sink->wait_for_samples(1, kPatienceMs));

    HRESULT stopped = E_UNEXPECTED;
    ASSERT_TRUE(ReturnsWithinGuard([&] { return rig.graph->Stop(); }, &stopped));
    EXPECT_EQ(stopped, S_OK);
    EXPECT_FALSE(rig.stream()->ThreadExists());
    EXPECT_EQ(rig.stream()->fills, 1);
    received.ReleaseHeld();
}

TEST(Streaming, FailedThreadStartKeepsTheFilterStopped) {
    Rig rig;
    ASSERT_EQ(rig.Connect(), S_OK);
    rig.stream()->thread_create_result = VFW_E_RUNTIME_ERROR;
    EXPECT_EQ(rig.source->Pause(), VFW_E_RUNTIME_ERROR);
    FILTER_STATE state;
    ASSERT_EQ(rig.source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(rig.stream()->thread_creates, 1);
    EXPECT_EQ(rig.stream()->thread_destroys, 1);

    // The ended worker's handle stays, so later activations are refused.
    rig.stream()->thread_create_result = S_OK;
    EXPECT_EQ(rig.source->Pause(), E_FAIL);
    EXPECT_EQ(rig.source->Run(0), E_FAIL);
    EXPECT_EQ(rig.stream()->thread_creates, 1);
    EXPECT_EQ(rig.source->Stop(), S_OK);
    EXPECT_EQ(rig.stream()->inactive_calls, 0);
}

TEST(Streaming, FailedActivationStopsThePinsActivatedBeforeIt) {
    Rig rig({}, 2);
    auto second_sink = dshow::SinkFilter::create();
    ASSERT_EQ(rig.graph->AddFilter(second_sink.get(), u"Sink 2"), S_OK);
    ASSERT_EQ(rig.out(0)->Connect(rig.in(), nullptr), S_OK);
    ASSERT_EQ(rig.out(1)->Connect(second_sink->input_pin(), nullptr), S_OK);
    rig.stream(1)->thread_create_result = VFW_E_RUNTIME_ERROR;

    EXPECT_EQ(rig.source->Pause(), VFW_E_RUNTIME_ERROR);
    EXPECT_EQ(rig.stream(0)->thread_creates, 1);
    EXPECT_FALSE(rig.stream(0)->ThreadExists());
    EXPECT_EQ(rig.stream(0)->thread_destroys, 1);
    FILTER_STATE state;
    ASSERT_EQ(rig.source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST(Streaming, ReleasingAnActiveFilterEndsItsWorker) {
    Received received;
    TestSource* raw = nullptr;
    ComPtr<IBaseFilter> source = MakeSource(&raw);
    auto sink = dshow::SinkFilter::create(received.Options());
    ASSERT_EQ(raw->Stream(0)->Connect(sink->input_pin(), nullptr), S_OK);
    ASSERT_EQ(sink->Run(0), S_OK);
    ASSERT_EQ(source->Run(0), S_OK);
    ASSERT_TRUE(sink->wait_for_samples(2, kPatienceMs));

    // The sink lets go of the pin (and with it of the filter); the client drops the filter
    // without stopping it.
    ASSERT_EQ(sink->Stop(), S_OK);
    ASSERT_EQ(sink->input_pin()->Disconnect(), S_OK);
    const int destroyed = TestSource::destroyed;
    HRESULT ignored;
    ASSERT_TRUE(ReturnsWithinGuard(
        [&] {
            source.reset();
            return S_OK;
        },
        &ignored));
    EXPECT_EQ(TestSource::destroyed, destroyed + 1);
}

}  // namespace
}  // namespace tessan::framework_test
