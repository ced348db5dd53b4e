// The filter graph, the reference clock and the sink filter, driven with a small push source.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "test_env.h"
#include "test_source.h"

namespace tessan::dshow::test {
namespace {

MediaType hd() {
    // The last argument is the frame duration; the expected sample start times below step by
    // exactly this value.
    return make_video_type(MEDIASUBTYPE_RGB24, 1280, 720, 24, 333667);
}
MediaType small() {
    return make_video_type(MEDIASUBTYPE_RGB24, 720, 405, 24, 333667);
}

// Shared between the sink's callback and the test thread, so every access takes the mutex.
struct Received {
    std::mutex mutex;
    std::vector<REFERENCE_TIME> starts;
    std::vector<LONG> lengths;
    std::vector<bool> sync;
};

SinkOptions recording_sink(Received* r, bool own_allocator) {
    SinkOptions o;
    o.own_allocator = own_allocator;
    // Captures a raw pointer, so the Received must outlive streaming; in the first test it is
    // declared before the graph and so destroyed after it.
    o.on_sample = [r](IMediaSample* s) {
        REFERENCE_TIME start = 0, end = 0;
        s->GetTime(&start, &end);
        std::lock_guard<std::mutex> lock(r->mutex);
        r->starts.push_back(start);
        r->lengths.push_back(s->GetActualDataLength());
        r->sync.push_back(s->IsSyncPoint() == S_OK);
        return S_OK;
    };
    return o;
}

class Graph : public DshowTest {};

TEST_F(Graph, StreamsIntoSinkWithEitherAllocator) {
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "sink's own allocator" : "source brings the allocator");
        Received received;
        auto graph = FilterGraph::create();
        // The second field is the sample count, which the five samples received below match.
        auto source = TestSource::create({hd(), 5, S_OK});
        auto sink = SinkFilter::create(recording_sink(&received, own));
        ASSERT_EQ(graph->AddFilter(source.get(), u"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.get(), u"Sink"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(source->output(), sink->input_pin(), nullptr), S_OK);
        EXPECT_TRUE(sink->connected());
        EXPECT_EQ(sink->connection_type(), hd());

        ComPtr<IMemAllocator> offered;
        // With its own allocator the sink offers it; otherwise GetAllocator reports none and the
        // source must supply one, which NotifyAllocator then records.
        EXPECT_EQ(sink->input_mem_pin()->GetAllocator(offered.put()),
                  own ? S_OK : VFW_E_NO_ALLOCATOR);
        if (own)
            EXPECT_EQ(sink->notified_allocator().get(), sink->own_allocator().get());
        else
            EXPECT_TRUE(sink->notified_allocator());
        EXPECT_FALSE(sink->notified_read_only());

        ASSERT_EQ(graph->Run(), S_OK);
        EXPECT_EQ(graph->state(), State_Running);
        // Waits for one end-of-stream with a bound of 10000, so a stalled stream fails instead of
        // hanging.
        ASSERT_TRUE(sink->wait_for_end_of_stream(1, 10000));
        EXPECT_EQ(sink->sample_count(), 5);
        EXPECT_EQ(sink->end_of_stream_count(), 1);
        {
            std::lock_guard<std::mutex> lock(received.mutex);
            EXPECT_EQ(received.starts,
                      (std::vector<REFERENCE_TIME>{0, 333667, 667334, 1001001, 1334668}));
            // Each sample holds one full RGB24 frame: 1280 × 720 × 3 = 2764800 bytes.
            for (LONG l : received.lengths) EXPECT_EQ(l, 1280 * 720 * 3);
            for (bool s : received.sync) EXPECT_TRUE(s);
        }
        ASSERT_EQ(graph->Stop(), S_OK);
        FILTER_STATE st;
        EXPECT_EQ(sink->GetState(0, &st), S_OK);
        EXPECT_EQ(st, State_Stopped);
    }
}

TEST_F(Graph, SinkChecksTheType) {
    SinkOptions o;
    o.has_accept_type = true;
    o.accept_type = small();
    auto graph = FilterGraph::create();
    auto source = TestSource::create({hd(), 1, S_OK});
    auto sink = SinkFilter::create(o);
    graph->AddFilter(source.get(), u"Source");
    graph->AddFilter(sink.get(), u"Sink");
    // The sink accepts only its configured type, so the 1280×720 offer is refused and the pin
    // stays unconnected.
    EXPECT_EQ(graph->ConnectDirect(source->output(), sink->input_pin(), nullptr),
              VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(sink->connected());
    EXPECT_EQ(sink->input_pin()->QueryAccept(hd().ptr()), S_FALSE);
    EXPECT_EQ(sink->input_pin()->QueryAccept(small().ptr()), S_OK);
    source->set_type(small());
    EXPECT_EQ(graph->ConnectDirect(source->output(), sink->input_pin(), nullptr), S_OK);
    EXPECT_EQ(sink->connection_type(), small());
    // A pin that is already connected refuses a second connection even when the type would match.
    EXPECT_EQ(sink->input_pin()->ReceiveConnection(source->output(), small().ptr()),
              VFW_E_ALREADY_CONNECTED);

    // Without an accept type, anything of MEDIATYPE_Video goes.
    auto any = SinkFilter::create();
    MediaType audio = hd();
    audio.ptr()->majortype = MEDIATYPE_Audio;
    EXPECT_EQ(any->input_pin()->QueryAccept(hd().ptr()), S_OK);
    // The audio copy differs from hd() only in its major type, so the refusal rests on that field
    // alone.
    EXPECT_EQ(any->input_pin()->QueryAccept(audio.ptr()), S_FALSE);
    EXPECT_EQ(any->input_pin()->ReceiveConnection(source->output(), audio.ptr()),
              VFW_E_TYPE_NOT_ACCEPTED);
}

TEST_F(Graph, ReconnectIsRecordedAndDoneWhenStopped) {
    auto graph = FilterGraph::create();
    auto source = TestSource::create({hd(), 0, S_OK});
    auto sink = SinkFilter::create();
    graph->AddFilter(source.get(), u"Source");
    graph->AddFilter(sink.get(), u"Sink");
    // Fails because nothing is connected yet, but the request is still recorded: it is the first
    // of the three requests checked at the end.
    EXPECT_EQ(graph->Reconnect(source->output()), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(graph->ConnectDirect(source->output(), sink->input_pin(), nullptr), S_OK);

    // Stopped: at once, through the filter's own graph pointer as a pin's SetFormat does.
    source->set_type(small());
    ASSERT_EQ(source->graph(), static_cast<IFilterGraph*>(graph.get()));
    EXPECT_EQ(source->graph()->Reconnect(source->output()), S_OK);
    EXPECT_EQ(sink->connection_type(), small());
    // The failed first request added no result, so only this immediate reconnect appears in the
    // results.
    EXPECT_EQ(graph->reconnect_results(), (std::vector<HRESULT>{S_OK}));

    // Running: recorded now, done by the next Stop.
    ASSERT_EQ(graph->Run(), S_OK);
    source->set_type(hd());
    EXPECT_EQ(graph->Reconnect(sink->input_pin()), S_OK);
    // While running, the request is accepted but the connection keeps the old type until Stop.
    EXPECT_EQ(sink->connection_type(), small());
    EXPECT_EQ(graph->reconnect_results().size(), 1u);
    ASSERT_EQ(graph->Stop(), S_OK);
    EXPECT_EQ(sink->connection_type(), hd());
    EXPECT_EQ(graph->reconnect_results(), (std::vector<HRESULT>{S_OK, S_OK}));
    auto requests = graph->reconnect_requests();
    // Three requests: the unconnected one, the stopped one and the running one, in call order.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].get(), sink->input_pin());
}

TEST_F(Graph, EventsFromFiltersAreRecorded) {
    auto graph = FilterGraph::create();
    // Sends no samples and reports E_OUTOFMEMORY, so pausing yields only an error event.
    auto source = TestSource::create({hd(), 0, E_OUTOFMEMORY});
    auto sink = SinkFilter::create();
    graph->AddFilter(source.get(), u"Source");
    graph->AddFilter(sink.get(), u"Sink");
    ASSERT_EQ(graph->ConnectDirect(source->output(), sink->input_pin(), nullptr), S_OK);
    ASSERT_EQ(graph->Pause(), S_OK);
    GraphEvent e;
    ASSERT_TRUE(graph->wait_for_event(EC_ERRORABORT, 10000, &e));
    // The error abort event carries the failing HRESULT in its first parameter and zero in the
    // second.
    EXPECT_EQ(e.param1, LONG_PTR(E_OUTOFMEMORY));
    EXPECT_EQ(e.param2, 0);
    EXPECT_EQ(graph->Stop(), S_OK);
    // After the abort no completion is posted, and the event list holds just the one error.
    EXPECT_FALSE(graph->wait_for_event(EC_COMPLETE, 0));
    EXPECT_EQ(graph->events().size(), 1u);
}

TEST_F(Graph, FilterBookkeeping) {
    ComPtr<IFilterGraph> fg;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                               fg.put_void()),
              S_OK);
    ComPtr<IMediaEventSink> sink_iface;
    // The graph made through COM must also expose IMediaEventSink; it is separate from the graph
    // built below.
    EXPECT_EQ(fg.as(IID_IMediaEventSink, &sink_iface), S_OK);

    auto graph = FilterGraph::create();
    auto a = SinkFilter::create();
    auto b = SinkFilter::create();
    EXPECT_EQ(graph->AddFilter(a.get(), u"Sink"), S_OK);
    // Adding a filter already in the graph fails even under a new name, while another filter
    // reusing a name succeeds with a warning code and is renamed.
    EXPECT_EQ(graph->AddFilter(a.get(), u"Again"), VFW_E_DUPLICATE_NAME);
    EXPECT_EQ(graph->AddFilter(b.get(), u"Sink"), VFW_S_DUPLICATE_NAME);
    FILTER_INFO info;
    ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
    EXPECT_NE(std::u16string(info.achName), u"Sink");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.get()));
    // QueryFilterInfo adds a reference to the graph, which the caller must release.
    info.pGraph->Release();
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(u"Sink", found.put()), S_OK);
    EXPECT_EQ(found.get(), static_cast<IBaseFilter*>(a.get()));
    EXPECT_EQ(graph->FindFilterByName(u"None", found.put()), VFW_E_NOT_FOUND);
    // A failed lookup clears the out pointer.
    EXPECT_EQ(found.get(), nullptr);
    EXPECT_EQ(graph->RemoveFilter(a.get()), S_OK);
    EXPECT_EQ(graph->RemoveFilter(a.get()), VFW_E_NOT_FOUND);
    ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
    // Removal detaches the filter, so its reported graph becomes null.
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(graph->filter_count(), 1u);
    IEnumFilters* e = nullptr;
    EXPECT_EQ(graph->EnumFilters(&e), E_NOTIMPL);

    // The graph's clock goes to every filter and runs forward.
    ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
    ComPtr<IReferenceClock> clock;
    // b is the filter still in the graph, so it must have received the graph's own clock.
    ASSERT_EQ(b->GetSyncSource(clock.put()), S_OK);
    ASSERT_EQ(clock.get(), graph->clock());
    REFERENCE_TIME t1 = 0, t2 = 0;
    EXPECT_EQ(clock->GetTime(&t1), S_OK);
    EXPECT_EQ(clock->GetTime(&t2), S_OK);
    EXPECT_GE(t2, t1);
}

TEST_F(Graph, SinkPinAnswersLikeAnInputPin) {
    SinkOptions o;
    o.offered_types = {hd(), small()};
    o.pin_name = u"Capture In";
    auto sink = SinkFilter::create(o);
    IPin* pin = sink->input_pin();
    PIN_DIRECTION dir;
    EXPECT_EQ(pin->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_INPUT);
    PIN_INFO info;
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Capture In");
    info.pFilter->Release();
    ComPtr<IPin> by_name;
    EXPECT_EQ(sink->FindPin(u"Capture In", by_name.put()), S_OK);
    EXPECT_EQ(by_name.get(), pin);

    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin->EnumMediaTypes(types.put()), S_OK);
    // Asks for three but only two types are offered, so Next returns S_FALSE with a count of 2.
    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(types->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_TRUE(media_types_equal(*got[0], hd().get()));
    EXPECT_TRUE(media_types_equal(*got[1], small().get()));
    // Each fetched type is allocated for the caller, who frees it with MoDeleteMediaType.
    for (ULONG i = 0; i < fetched; ++i) MoDeleteMediaType(got[i]);
    EXPECT_EQ(types->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    auto empty = SinkFilter::create();
    ComPtr<IEnumMediaTypes> none;
    ASSERT_EQ(empty->input_pin()->EnumMediaTypes(none.put()), S_OK);
    // A sink with no offered types ends the enumeration at once; the count pointer may be null
    // when asking for one item.
    EXPECT_EQ(none->Next(1, got, nullptr), S_FALSE);

    // Samples are refused while unconnected or stopped.
    ComPtr<IMemAllocator> a;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMemAllocator, a.put_void()),
              S_OK);
    // One 16-byte buffer, alignment 1, no prefix; the SetProperties and Commit results are not
    // checked.
    ALLOCATOR_PROPERTIES req{1, 16, 1, 0}, actual{};
    a->SetProperties(&req, &actual);
    a->Commit();
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sink->input_mem_pin()->Receive(s), VFW_E_NOT_CONNECTED);
    auto source = TestSource::create({hd(), 0, S_OK});
    ASSERT_EQ(pin->ReceiveConnection(source->output(), hd().ptr()), S_OK);
    // Connected but stopped, the pin reports a wrong state rather than taking the sample.
    EXPECT_EQ(sink->input_mem_pin()->Receive(s), VFW_E_WRONG_STATE);
    sink->Run(0);
    // Disconnecting is refused while the filter runs, and allowed once it is stopped.
    EXPECT_EQ(pin->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(sink->input_mem_pin()->Receive(s), S_OK);
    EXPECT_EQ(sink->sample_count(), 1);
    sink->Stop();
    EXPECT_EQ(pin->Disconnect(), S_OK);
    // A second disconnect finds nothing to undo and returns S_FALSE.
    EXPECT_EQ(pin->Disconnect(), S_FALSE);
    AM_MEDIA_TYPE mt;
    EXPECT_EQ(pin->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    // The test owns the sample from GetBuffer and releases it only after the last Receive.
    s->Release();
    EXPECT_EQ(sink->input_mem_pin()->GetAllocatorRequirements(&actual), E_NOTIMPL);
    EXPECT_EQ(sink->input_mem_pin()->NotifyAllocator(nullptr, FALSE), E_POINTER);
}

}  // namespace
}  // namespace tessan::dshow::test
