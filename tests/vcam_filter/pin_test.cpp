// The output pin as a capture application meets it: formats offered, chosen and accepted, the
// capture property set, and the samples it streams into a graph.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "dshow/graph.h"
#include "module_support.h"
#include "test_support.h"

namespace tessan::vcam::test {
namespace {

using dshow::ComPtr;

// Loads the 64-bit build, makes a filter through its class factory, finds the pin named "1" and
// obtains its stream-config and property-set interfaces. A failed ASSERT in SetUp ends the test
// before its body runs.
class PinTest : public VCamTest {
  protected:
    void SetUp() override {
        VCamTest::SetUp();
        CoInitialize(nullptr);
        module_ = module64();
        ASSERT_TRUE(module_.load());
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(module_.DllGetClassObject(module_.clsid, IID_IClassFactory, factory.put_void()),
                  S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter_.put_void()), S_OK);
        ASSERT_EQ(filter_->FindPin(u"1", pin_.put()), S_OK);
        ASSERT_EQ(pin_.as(IID_IAMStreamConfig, &config_), S_OK);
        ASSERT_EQ(pin_.as(IID_IKsPropertySet, &properties_), S_OK);
    }
    // Every interface is released, in reverse order of acquisition, before CoUninitialize ends COM
    // on this thread.
    void TearDown() override {
        properties_.reset();
        config_.reset();
        pin_.reset();
        filter_.reset();
        CoUninitialize();
        VCamTest::TearDown();
    }

    // The current format's size and frame interval.
    VIDEOINFOHEADER current_format() {
        // GetFormat hands out a task-allocated type that the caller frees; if the call fails, mt
        // stays null and a zeroed header is returned.
        AM_MEDIA_TYPE* mt = nullptr;
        EXPECT_EQ(config_->GetFormat(&mt), S_OK);
        if (!mt) return {};
        VIDEOINFOHEADER vih = video_info(*mt);
        delete_media_type(mt);
        return vih;
    }
    // Entry `index` of the capability table, as GetStreamCaps hands it out.
    dshow::MediaType capability(int index) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        EXPECT_EQ(config_->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
        if (!mt) return {};
        // The copy lets callers edit the type while the original that was handed out is freed at
        // once.
        dshow::MediaType copy(*mt);
        delete_media_type(mt);
        return copy;
    }

    FilterModule module_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IPin> pin_;
    ComPtr<IAMStreamConfig> config_;
    ComPtr<IKsPropertySet> properties_;
};

TEST_F(PinTest, OffersTwoCapabilities) {
    int count = 0, size = 0;
    EXPECT_EQ(config_->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, 2);
    // 128 is the size of VIDEO_STREAM_CONFIG_CAPS, the structure GetStreamCaps fills; a null
    // pointer for either output is refused.
    EXPECT_EQ(size, 128);
    EXPECT_EQ(config_->GetNumberOfCapabilities(nullptr, &size), E_POINTER);
    EXPECT_EQ(config_->GetNumberOfCapabilities(&count, nullptr), E_POINTER);

    struct Entry {
        LONG width, height;
        DWORD image, bit_rate;
        LONG max_bits;
    };
    // The image is width × height × 3 bytes for 24-bit RGB, and each rate is that × 8 × a frame
    // count: 2764800 × 8 × 30 = 663552000 and × 50 = 1105920000; for 720 × 405, 874800 × 8 × 30 =
    // 209952000.
    const Entry entries[] = {{1280, 720, 2764800, 663552000, 1105920000},
                             {720, 405, 874800, 209952000, 349920000}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        // Filling with 0xCD means the zero fields checked below must have been written by the pin,
        // not left over.
        std::memset(&caps, 0xCD, sizeof caps);
        ASSERT_EQ(config_->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
        ASSERT_NE(mt, nullptr);
        EXPECT_EQ(mt->majortype, MEDIATYPE_Video);
        EXPECT_EQ(mt->subtype, MEDIASUBTYPE_RGB24);
        EXPECT_EQ(mt->formattype, FORMAT_VideoInfo);
        EXPECT_EQ(mt->bFixedSizeSamples, TRUE);
        EXPECT_EQ(mt->bTemporalCompression, FALSE);
        EXPECT_EQ(mt->lSampleSize, entries[i].image);
        // 88 bytes is sizeof(VIDEOINFOHEADER), so the block holds the header alone, with no
        // palette or masks.
        EXPECT_EQ(mt->cbFormat, 88u);
        const VIDEOINFOHEADER vih = video_info(*mt);
        EXPECT_EQ(vih.bmiHeader.biWidth, entries[i].width);
        EXPECT_EQ(vih.bmiHeader.biHeight, entries[i].height);
        EXPECT_EQ(vih.bmiHeader.biBitCount, 24);
        EXPECT_EQ(vih.bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(vih.bmiHeader.biSizeImage, entries[i].image);
        EXPECT_EQ(vih.dwBitRate, entries[i].bit_rate);
        EXPECT_EQ(vih.AvgTimePerFrame, 333667);
        delete_media_type(mt);

        EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
        EXPECT_EQ(caps.VideoStandard, 0u);
        EXPECT_EQ(caps.InputSize.cx, entries[i].width);
        EXPECT_EQ(caps.MaxOutputSize.cy, entries[i].height);
        EXPECT_EQ(caps.CropGranularityX, entries[i].width);
        EXPECT_EQ(caps.OutputGranularityX, 0);
        EXPECT_EQ(caps.MinFrameInterval, 333667);
        EXPECT_EQ(caps.MaxFrameInterval, 333667);
        EXPECT_EQ(caps.MinBitsPerSecond, 23040);
        EXPECT_EQ(caps.MaxBitsPerSecond, entries[i].max_bits);
    }

    // An index one past the table and a negative index are both refused.
    for (int index : {2, -1}) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        EXPECT_EQ(config_->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
    }
    // Each refused index leaves one record, so the two calls give two.
    EXPECT_EQ(count_records(300, "CVCamStream::GetStreamCaps"), 2);
    EXPECT_NE(error_log().find("CamStream::GetStreamCaps out of range."), std::string::npos);
    VIDEO_STREAM_CONFIG_CAPS caps;
    AM_MEDIA_TYPE* mt = nullptr;
    // A missing output pointer is refused even when the index is valid.
    EXPECT_EQ(config_->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)), E_POINTER);
    EXPECT_EQ(config_->GetStreamCaps(0, &mt, nullptr), E_POINTER);
}

TEST_F(PinTest, EnumeratesBothTypesInTableOrder) {
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin_->EnumMediaTypes(types.put()), S_OK);
    AM_MEDIA_TYPE* got[3] = {};
    ULONG fetched = 0;
    // Asking for three when only two exist returns the two with S_FALSE, which signals a short
    // fetch; the next call, at the end, fetches nothing.
    EXPECT_EQ(types->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(video_info(*got[0]).bmiHeader.biWidth, 1280);
    EXPECT_EQ(video_info(*got[1]).bmiHeader.biWidth, 720);
    EXPECT_EQ(video_info(*got[1]).bmiHeader.biHeight, 405);
    delete_media_type(got[0]);
    delete_media_type(got[1]);
    EXPECT_EQ(types->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    PIN_INFO info{};
    ASSERT_EQ(pin_->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Tessan VCamera");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    // QueryPinInfo returns an added reference to the owning filter, which the caller must release.
    info.pFilter->Release();
}

TEST_F(PinTest, FilterAnswersThePinsConfigurationInterfaces) {
    ComPtr<IAMStreamConfig> via_filter;
    ASSERT_EQ(filter_.as(IID_IAMStreamConfig, &via_filter), S_OK);
    // The filter answers these two interfaces with the pin's own pointers, but it does not expose
    // IPin itself.
    EXPECT_EQ(via_filter.get(), config_.get());
    ComPtr<IKsPropertySet> properties;
    ASSERT_EQ(filter_.as(IID_IKsPropertySet, &properties), S_OK);
    EXPECT_EQ(properties.get(), properties_.get());
    ComPtr<IPin> not_a_pin;
    EXPECT_EQ(filter_.as(IID_IPin, &not_a_pin), E_NOINTERFACE);
}

TEST_F(PinTest, ReportsItselfAsACapturePin) {
    GUID category = GUID_NULL;
    DWORD returned = 0;
    struct Case {
        const char* name;
        GUID set;
        DWORD id;
        bool data, size;
        DWORD data_size;
        HRESULT result;
        DWORD returned;
    };
    const GUID other_set = PIN_CATEGORY_PREVIEW;
    // Each row gives a property set and id, whether a data buffer and a returned-size pointer are
    // passed, the buffer size, and the expected result and size. 16 is sizeof(GUID), so 15 is one
    // byte short and still reports 16 needed.
    const Case cases[] = {
        {"other set", other_set, 0, true, true, 16, E_PROP_SET_UNSUPPORTED, 0},
        {"other id", AMPROPSETID_Pin, 1, true, true, 16, E_PROP_ID_UNSUPPORTED, 0},
        {"nothing to fill", AMPROPSETID_Pin, 0, false, false, 16, E_POINTER, 0},
        {"size query", AMPROPSETID_Pin, 0, false, true, 0, S_OK, 16},
        {"buffer too small", AMPROPSETID_Pin, 0, true, true, 15, E_UNEXPECTED, 16},
        {"category", AMPROPSETID_Pin, 0, true, true, 16, S_OK, 16},
        {"category without size", AMPROPSETID_Pin, 0, true, false, 16, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both outputs are reset for each case, so any value seen can only come from that case's
        // call.
        category = GUID_NULL;
        returned = 0;
        EXPECT_EQ(properties_->Get(c.set, c.id, nullptr, 0, c.data ? &category : nullptr,
                                   c.data_size, c.size ? &returned : nullptr),
                  c.result);
        EXPECT_EQ(returned, c.returned);
        // The category is written only when the call succeeds and a buffer is passed; every other
        // case must leave GUID_NULL.
        const bool filled = c.result == S_OK && c.data;
        EXPECT_EQ(category, filled ? PIN_CATEGORY_CAPTURE : GUID_NULL);
    }
    DWORD support = 0;
    EXPECT_EQ(properties_->QuerySupported(AMPROPSETID_Pin, 0, &support), S_OK);
    // The category can be read but not set: QuerySupported reports get-only, even a null support
    // pointer is accepted, and Set answers E_NOTIMPL.
    EXPECT_EQ(support, static_cast<DWORD>(KSPROPERTY_SUPPORT_GET));
    EXPECT_EQ(properties_->QuerySupported(AMPROPSETID_Pin, 0, nullptr), S_OK);
    EXPECT_EQ(properties_->QuerySupported(other_set, 0, &support), E_PROP_SET_UNSUPPORTED);
    EXPECT_EQ(properties_->QuerySupported(AMPROPSETID_Pin, 1, &support), E_PROP_ID_UNSUPPORTED);
    EXPECT_EQ(properties_->Set(AMPROPSETID_Pin, 0, nullptr, 0, &category, 16), E_NOTIMPL);
}

TEST_F(PinTest, FrameIntervalComesFromTheProposedType) {
    EXPECT_EQ(current_format().AvgTimePerFrame, 333667);
    // The current type with another interval: accepted, and the interval taken.
    dshow::MediaType slower = capability(0);
    // The size stays that of the current 1280 × 720 entry; only the interval changes.
    slower.video_info()->AvgTimePerFrame = 666666;
    EXPECT_EQ(pin_->QueryAccept(slower.ptr()), S_OK);
    EXPECT_EQ(current_format().AvgTimePerFrame, 666666);
    EXPECT_EQ(current_format().bmiHeader.biWidth, 1280);

    // Another size with another interval: refused, yet the interval is taken.
    dshow::MediaType other = capability(1);
    other.video_info()->AvgTimePerFrame = 400000;
    // QueryAccept keeps the proposed interval even when it refuses the type, so the current format
    // stays 1280 wide but takes the 400000 interval.
    EXPECT_EQ(pin_->QueryAccept(other.ptr()), S_FALSE);
    EXPECT_EQ(current_format().AvgTimePerFrame, 400000);
    EXPECT_EQ(current_format().bmiHeader.biWidth, 1280);
    // The refusal leaves exactly one CheckMediaType record in the log.
    EXPECT_EQ(count_records(149, "CVCamStream::CheckMediaType"), 1);
    EXPECT_NE(error_log().find("CheckMediaType Fail!"), std::string::npos);
}

TEST_F(PinTest, SetFormatTakesAnyTypeAndRecordsANullOne) {
    // A null type is refused and recorded once, and GetFormat refuses a null destination.
    EXPECT_EQ(config_->SetFormat(nullptr), E_POINTER);
    EXPECT_EQ(count_records(265, "CVCamStream::SetFormat"), 1);
    EXPECT_NE(error_log().find("SetFormat Fail!"), std::string::npos);
    EXPECT_EQ(config_->GetFormat(nullptr), E_POINTER);

    // A size and subtype in no table entry is taken as it is.
    dshow::MediaType odd = dshow::make_video_type(MEDIASUBTYPE_RGB32, 640, 480, 32, 500000);
    // The current format becomes the exact type passed, and GetFormat hands back a type equal to
    // it.
    ASSERT_EQ(config_->SetFormat(odd.ptr()), S_OK);
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(config_->GetFormat(&mt), S_OK);
    ASSERT_NE(mt, nullptr);
    EXPECT_TRUE(dshow::media_types_equal(*mt, odd.get()));
    delete_media_type(mt);

    // Only the chosen type is accepted from now on.
    EXPECT_EQ(pin_->QueryAccept(odd.ptr()), S_OK);
    dshow::MediaType first = capability(0);
    // The table's first entry, which was the default before, is now refused.
    EXPECT_EQ(pin_->QueryAccept(first.ptr()), S_FALSE);

    // A type claiming a format block it does not carry is refused rather than read.
    AM_MEDIA_TYPE broken = odd.get();
    // Only the pointer is cleared; cbFormat still claims the block of the 32-bit type.
    broken.pbFormat = nullptr;
    EXPECT_EQ(config_->SetFormat(&broken), E_INVALIDARG);
}

// ---- In a graph -------------------------------------------------------------------------------

struct SampleRecord {
    // The -1 defaults differ from every stamp a run produces, since stamps start at 0.
    REFERENCE_TIME start = -1, end = -1;
    bool sync = false;
    LONG size = 0;
};

// Adds a graph with a recording sink; make_graph must run before connect or run_for, because
// graph_ and sink_ start empty.
class GraphPinTest : public PinTest {
  protected:
    // A graph holding the filter and a sink that records every sample (and refuses more after
    // `limit`).
    void make_graph(dshow::SinkOptions options = {}, int limit = 1 << 30) {
        limit_ = limit;
        // Runs on the streaming thread, so records are appended under mutex_; once limit_ samples
        // are recorded, S_FALSE tells the source to stop delivering.
        options.on_sample = [this](IMediaSample* sample) -> HRESULT {
            SampleRecord r;
            sample->GetTime(&r.start, &r.end);
            r.sync = sample->IsSyncPoint() == S_OK;
            r.size = sample->GetSize();
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.push_back(r);
            return static_cast<int>(samples_.size()) >= limit_ ? S_FALSE : S_OK;
        };
        graph_ = dshow::FilterGraph::create();
        sink_ = dshow::SinkFilter::create(options);
        ASSERT_EQ(graph_->AddFilter(filter_.get(), u"Tessan VCamera"), S_OK);
        ASSERT_EQ(graph_->AddFilter(sink_.get(), u"Sink"), S_OK);
    }
    // Stops the graph and takes both filters out before sink and graph are released, so the filter
    // freed later in PinTest::TearDown is no longer held by a graph.
    void TearDown() override {
        if (graph_) {
            graph_->Stop();
            graph_->RemoveFilter(sink_.get());
            graph_->RemoveFilter(filter_.get());
        }
        sink_.reset();
        graph_.reset();
        PinTest::TearDown();
    }
    HRESULT connect(const AM_MEDIA_TYPE* type = nullptr) {
        // A null type leaves the choice of type to the pins; a non-null type asks for exactly that
        // type.
        return graph_->ConnectDirect(pin_.get(), sink_->input_pin(), type);
    }
    // Clears the records and sets the limit under the lock before Run. The sink's total count is
    // not reset between runs, so the wait is for before + samples, up to 20 s. The result can hold
    // extra entries that arrived before Stop.
    std::vector<SampleRecord> run_for(int samples) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.clear();
            limit_ = samples;
        }
        const int before = sink_->sample_count();
        EXPECT_EQ(graph_->Run(), S_OK);
        EXPECT_TRUE(sink_->wait_for_samples(before + samples, 20000));
        EXPECT_EQ(graph_->Stop(), S_OK);
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    VIDEOINFOHEADER connection_format() {
        AM_MEDIA_TYPE mt{};
        // ConnectionMediaType fills a structure the caller owns, so only its format block is
        // freed, not the structure.
        EXPECT_EQ(pin_->ConnectionMediaType(&mt), S_OK);
        VIDEOINFOHEADER vih = video_info(mt);
        if (mt.cbFormat && mt.pbFormat) CoTaskMemFree(mt.pbFormat);
        return vih;
    }

    ComPtr<dshow::FilterGraph> graph_;
    ComPtr<dshow::SinkFilter> sink_;
    std::mutex mutex_;
    std::vector<SampleRecord> samples_;
    int limit_ = 0;
};

TEST_F(GraphPinTest, ConnectsAtTheCurrentTypeWhateverTheSinkOffersFirst) {
    dshow::SinkOptions options;
    // The offers come in reverse table order, so the first type the pin sees is not its current
    // one.
    options.offered_types = {capability(1), capability(0)};
    make_graph(options);
    ASSERT_EQ(connect(), S_OK);
    EXPECT_EQ(sink_->connection_type().video_info()->bmiHeader.biWidth, 1280);
    EXPECT_EQ(connection_format().bmiHeader.biHeight, 720);
    // The sink's 720 x 405 was offered first and refused.
    EXPECT_GE(count_records(149, "CVCamStream::CheckMediaType"), 1);
}

TEST_F(GraphPinTest, SetFormatOnAConnectedPinHasTheGraphReconnectIt) {
    make_graph();
    ASSERT_EQ(connect(), S_OK);
    dshow::MediaType small = capability(1);
    // SetFormat on a connected pin goes through the graph's reconnect: there is exactly one
    // request, for this pin, and it succeeds at 720 × 405.
    ASSERT_EQ(config_->SetFormat(small.ptr()), S_OK);
    const auto requests = graph_->reconnect_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].get(), pin_.get());
    ASSERT_EQ(graph_->reconnect_results().size(), 1u);
    EXPECT_EQ(graph_->reconnect_results()[0], S_OK);
    EXPECT_EQ(connection_format().bmiHeader.biWidth, 720);
    EXPECT_EQ(connection_format().bmiHeader.biHeight, 405);
    dshow::MediaType large = capability(0);
    EXPECT_EQ(pin_->QueryAccept(large.ptr()), S_FALSE);
    EXPECT_EQ(pin_->QueryAccept(small.ptr()), S_OK);
    // Samples are sized for the new type.
    const auto samples = run_for(2);
    ASSERT_GE(samples.size(), 2u);
    // Each sample is 720 × 405 × 3 = 874800 bytes.
    EXPECT_EQ(samples[0].size, 874800);
}

TEST_F(GraphPinTest, SamplesAreStampedFromTheFrameInterval) {
    // Runs once with the default allocator and once with the sink's own. The second pass first
    // takes both filters out of the graph from the first pass, because make_graph builds a new
    // graph.
    for (bool sink_allocator : {false, true}) {
        SCOPED_TRACE(sink_allocator ? "sink's allocator" : "system allocator");
        if (graph_) {
            graph_->RemoveFilter(sink_.get());
            graph_->RemoveFilter(filter_.get());
        }
        dshow::SinkOptions options;
        options.own_allocator = sink_allocator;
        make_graph(options);
        ASSERT_EQ(connect(), S_OK);
        for (int run = 0; run < 2; ++run) {  // every run starts at 0 again
            const auto samples = run_for(3);
            ASSERT_GE(samples.size(), 3u);
            for (int i = 0; i < 3; ++i) {
                // Sample i spans 333667 × i to 333667 × (i + 1); for example, sample 2 runs from
                // 667334 to 1001001.
                EXPECT_EQ(samples[i].start, 333667 * i) << i;
                EXPECT_EQ(samples[i].end, 333667 * (i + 1)) << i;
                EXPECT_TRUE(samples[i].sync) << i;
                EXPECT_EQ(samples[i].size, 2764800) << i;
            }
        }
        // Both ends are disconnected so the next pass can connect the pin again.
        ASSERT_EQ(graph_->Disconnect(pin_.get()), S_OK);
        sink_->input_pin()->Disconnect();
    }
}

TEST_F(GraphPinTest, ProposedFrameIntervalSetsTheSampleLength) {
    make_graph();
    dshow::MediaType slower = capability(0);
    slower.video_info()->AvgTimePerFrame = 666666;
    ASSERT_EQ(connect(slower.ptr()), S_OK);
    const auto samples = run_for(2);
    ASSERT_GE(samples.size(), 2u);
    EXPECT_EQ(samples[0].start, 0);
    EXPECT_EQ(samples[0].end, 666666);
    // The second sample ends at 2 × 666666 = 1333332, so the proposed interval sets both the
    // length and the spacing of samples.
    EXPECT_EQ(samples[1].end, 1333332);
}

TEST_F(GraphPinTest, UnusableFormatsNeverWritePastTheSample) {
    // Formats SetFormat takes without question; each is streamed into buffers sized by the
    // format, and into the 1280 x 720 buffers of a running connection. AddressSanitizer
    // reports any write past a buffer.
    auto video = [](LONG w, LONG h, DWORD image) {
        // Each type keeps 24-bit RGB and the default interval, with the declared image size set
        // both in the header and as the sample size.
        dshow::MediaType t = dshow::make_video_type(MEDIASUBTYPE_RGB24, w, h, 24, 333667);
        t.video_info()->bmiHeader.biSizeImage = image;
        t.ptr()->lSampleSize = image;
        return t;
    };
    // A video type with FORMAT_None and no format block, so nothing about its frame size is known.
    dshow::MediaType no_format;
    no_format.ptr()->majortype = MEDIATYPE_Video;
    no_format.ptr()->subtype = MEDIASUBTYPE_RGB24;
    no_format.ptr()->formattype = FORMAT_None;
    no_format.ptr()->bFixedSizeSamples = TRUE;
    no_format.ptr()->lSampleSize = 4096;
    struct Case {
        const char* name;
        dshow::MediaType type;
    };
    // Worked cases: 1280 × 720 × 3 is far above the declared 1000; 65536 × 65536 alone is 2^32, so
    // width × height × 3 wraps in 32 bits while the declared size is 4096.
    const Case cases[] = {
        {"image larger than its size", video(1280, 720, 1000)},
        {"zero height", video(1280, 0, 1280 * 3)},
        {"top-down", video(640, -480, 640 * 480 * 3)},
        {"huge", video(100000, 100000, 0x7FFFFFF0)},
        {"size overflowing 32 bits", video(65536, 65536, 4096)},
        {"no video info", no_format},
    };
    make_graph();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dshow::MediaType type = c.type;
        // Chosen before connecting: a connection at exactly that type, when one can be made.
        ASSERT_EQ(config_->SetFormat(type.ptr()), S_OK);
        // The connection may be refused for some of these types, and streaming is tried only when
        // it succeeds.
        if (SUCCEEDED(connect(type.ptr()))) {
            run_for(3);
            graph_->Disconnect(pin_.get());
            sink_->input_pin()->Disconnect();
        }
        // Chosen while streaming at 1280 x 720: the reconnection waits for the stop.
        dshow::MediaType first = capability(0);
        ASSERT_EQ(config_->SetFormat(first.ptr()), S_OK);
        ASSERT_EQ(connect(), S_OK);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.clear();
            // A very large limit keeps the sink accepting every sample, so the stream runs on
            // across the format change.
            limit_ = 1 << 30;
        }
        ASSERT_EQ(graph_->Run(), S_OK);
        // Two samples first show streaming at 1280 × 720 before the format changes under it.
        ASSERT_TRUE(sink_->wait_for_samples(2, 20000));
        ASSERT_EQ(config_->SetFormat(type.ptr()), S_OK);
        const int seen = sink_->sample_count();
        // Three more samples after the change show that the stream keeps running, whatever the pin
        // does with the new type.
        EXPECT_TRUE(sink_->wait_for_samples(seen + 3, 20000));
        EXPECT_EQ(graph_->Stop(), S_OK);
        // Leaves both pins unconnected, so the next case begins with SetFormat on an unconnected
        // pin.
        graph_->Disconnect(pin_.get());
        sink_->input_pin()->Disconnect();
    }
}

}  // namespace
}  // namespace tessan::vcam::test
