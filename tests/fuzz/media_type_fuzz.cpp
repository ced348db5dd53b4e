// Media types from clients, of any size and with any format block, handed to the virtual camera
// the ways a client can hand them: IAMStreamConfig::SetFormat, IPin::QueryAccept, a connection to
// a sink with the type, IPin::ReceiveConnection on the pin (a misbehaving caller) and on the sink
// filter's input pin; after each connection the pin streams samples into buffers of the size
// its allocator decided, so whatever the type says about the picture meets a real sample buffer.
// The filter is the real module, created through its class factory as a client creates it.
// Built twice: media_type fills samples from the placeholder picture, media_type_host
// (TESSAN_FUZZ_HOST_PICTURE) first shows the host's windows, publishes its picture and takes the
// module's connection, so that samples are filled from the host's picture.
//
// A type's fields come from the input: the GUIDs from a small table or raw, the format block
// either a VIDEOINFOHEADER of one of the pin's own sizes with fields overwritten and its length
// cut or extended, or raw bytes. Types are always well formed as a caller must make them: the
// block is cbFormat readable bytes (null only when cbFormat is 0), and pUnk, when set, is a live
// object whose references must balance once the filter is gone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "dshow/com_ptr.h"
#include "dshow/graph.h"
#include "dshow/media_type.h"
#include "dshow/strmif.h"
#include "platform/dynamic_library.h"
#include "platform/shared_memory.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

namespace dshow = tessan::dshow;
using dshow::ComPtr;
using tessan::fuzz::Input;

#ifdef TESSAN_FUZZ_HOST_PICTURE
constexpr const char* kName = "media_type_host";
#else
constexpr const char* kName = "media_type";
#endif
// Samples larger than the pin's own largest picture are not streamed: scaling a picture into
// them takes too long per input.
constexpr LONG kMaxStreamedBytes = 1280 * 720 * 3;
constexpr int kSampleWaitMs = 5000;

// An object handed out as a type's pUnk: counts its references.
class Tracker final : public IUnknown {
  public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid != IID_IUnknown) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0xFFFFFFFFu) tessan::fuzz::fail(kName, "pUnk released more than referenced");
        return left;
    }
    ULONG refs() const { return refs_.load(); }

  private:
    std::atomic<ULONG> refs_{1};
};

struct Module {
    ComPtr<IClassFactory> factory;
    dshow::MediaType capabilities[2];
};

#ifdef TESSAN_FUZZ_HOST_PICTURE
namespace platform = tessan::platform;

int drain(void* arg) {
    const platform::SocketHandle s =
        static_cast<platform::SocketHandle>(reinterpret_cast<intptr_t>(arg));
    char buffer[4096];
    int error = 0;
    while (platform::tcp_recv(s, buffer, sizeof buffer, &error) > 0) {
    }
    return 0;
}

// Plays the host for the life of the process: its picture in "tessan-invisible", its two
// windows, and the listener that takes the module's connection. The module shows the host's
// picture once its connection stands and the watcher has seen the windows again; that is after
// its second state message.
struct Host {
    platform::WindowMarker windows[2];
};
Host* host = nullptr;

void remove_picture() {
    platform::shm_remove(tessan::contract::kInvisibleSection);
}

void show_host() {
    int error = 0;
    platform::ShmHandle section = platform::shm_create(tessan::contract::kInvisibleSection,
                                                       tessan::contract::kInvisibleSize, &error);
    if (!section.valid()) tessan::fuzz::fail(kName, "cannot create the host's picture");
    auto* view = static_cast<uint8_t*>(platform::shm_map(section, platform::ShmAccess::Write, 0,
                                                         tessan::contract::kInvisibleSize, &error));
    if (!view) tessan::fuzz::fail(kName, "cannot map the host's picture");
    std::atexit(remove_picture);
    for (size_t i = 0; i < tessan::contract::kInvisibleSize; ++i)
        view[i] = static_cast<uint8_t>(i * 7 + i / 5120);
    host = new Host;
    if (!host->windows[0].show(tessan::contract::kContentWindowTitle) ||
        !host->windows[1].show(tessan::contract::kCaptureWindowTitle))
        tessan::fuzz::fail(kName, "cannot show the host's windows");
    const platform::SocketHandle link = platform::tcp_accept(tessan::fuzz::host_listener(), 5000);
    if (link == platform::kInvalidSocket) tessan::fuzz::fail(kName, "the module never connected");
    size_t got = 0;
    char message[2 * tessan::contract::kStateMessageSize];
    while (got < sizeof message) {
        if (!platform::tcp_wait_readable(link, 5000))
            tessan::fuzz::fail(kName, "no second state message");
        const long n = platform::tcp_recv(link, message + got, sizeof message - got, &error);
        if (n <= 0) tessan::fuzz::fail(kName, "the module closed its connection");
        got += static_cast<size_t>(n);
    }
    // Every filter made and released reports its state; keep reading so the link never fills.
    if (!platform::start_detached_thread(drain, reinterpret_cast<void*>(intptr_t{link})))
        tessan::fuzz::fail(kName, "no drain thread");
}
#endif

Module& module() {
    static Module* m = [] {
        tessan::fuzz::private_dir();
        CoInitialize(nullptr);
        auto* loaded = new Module;
        void* library = tessan::platform::library_load(TESSAN_VCAM_MODULE);
        if (!library) tessan::fuzz::fail(kName, "cannot load " TESSAN_VCAM_MODULE);
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(
            tessan::platform::library_symbol(library, "DllGetClassObject"));
        const CLSID clsid = {
            0x983AAB1B, 0xF40C, 0x4DB9, {0xB0, 0xD9, 0x9E, 0x7B, 0x59, 0x56, 0xBF, 0x12}};
        if (!get || FAILED(get(clsid, IID_IClassFactory, loaded->factory.put_void())))
            tessan::fuzz::fail(kName, "no class factory");
        // The pin's two sizes, as GetStreamCaps hands them out.
        ComPtr<IBaseFilter> filter;
        ComPtr<IPin> pin;
        ComPtr<IAMStreamConfig> config;
        if (FAILED(loaded->factory->CreateInstance(nullptr, IID_IBaseFilter, filter.put_void())) ||
            FAILED(filter->FindPin(u"1", pin.put())) ||
            FAILED(pin.as(IID_IAMStreamConfig, &config)))
            tessan::fuzz::fail(kName, "no filter");
        for (int i = 0; i < 2; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps;
            if (config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)) != S_OK || !mt)
                tessan::fuzz::fail(kName, "no capability");
            loaded->capabilities[i] = dshow::MediaType(*mt);
            if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
            CoTaskMemFree(mt);
        }
#ifdef TESSAN_FUZZ_HOST_PICTURE
        show_host();
#endif
        return loaded;
    }();
    return *m;
}

// A media type made from the input; owns its format block.
struct FuzzType {
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> block;
    const AM_MEDIA_TYPE* get() const { return &mt; }
    AM_MEDIA_TYPE* get() { return &mt; }
};

GUID raw_guid(Input& in) {
    GUID g;
    g.Data1 = in.u32();
    g.Data2 = in.u16();
    g.Data3 = in.u16();
    for (auto& b : g.Data4) b = in.byte();
    return g;
}

GUID pick_guid(Input& in, std::initializer_list<const GUID*> table) {
    const size_t choice = in.byte() % (table.size() + 1);
    if (choice == table.size()) return raw_guid(in);
    return **(table.begin() + choice);
}

template <typename T>
void put(std::vector<BYTE>& block, size_t at, T value) {
    if (at + sizeof value <= block.size()) std::memcpy(block.data() + at, &value, sizeof value);
}

FuzzType make_type(Input& in, Tracker* tracker) {
    FuzzType t;
    t.mt.majortype =
        pick_guid(in, {&MEDIATYPE_Video, &MEDIATYPE_Video, &MEDIATYPE_Audio, &GUID_NULL});
    t.mt.subtype = pick_guid(in, {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32,
                                  &MEDIASUBTYPE_YUY2, &GUID_NULL});
    t.mt.formattype = pick_guid(
        in, {&FORMAT_VideoInfo, &FORMAT_VideoInfo, &FORMAT_VideoInfo2, &FORMAT_None, &GUID_NULL});
    const uint8_t shape = in.byte();
    t.mt.bFixedSizeSamples = shape & 1;
    t.mt.bTemporalCompression = (shape >> 1) & 1;
    if (shape & 4) {
        t.mt.pUnk = tracker;  // the caller's reference stays with the caller
    }
    if (shape & 8) {
        // Raw bytes of any length.
        const std::vector<uint8_t> raw = in.sized_bytes(255);
        t.block.assign(raw.begin(), raw.end());
        t.mt.lSampleSize = in.u32();
    } else {
        // One of the pin's own sizes, with fields overwritten and the block cut or extended.
        const dshow::MediaType& base = module().capabilities[(shape >> 4) & 1];
        t.block.assign(base.get().pbFormat, base.get().pbFormat + base.get().cbFormat);
        const int patches = (shape >> 5) & 7;
        for (int p = 0; p < patches; ++p) {
            switch (in.byte() % 8) {
                case 0:
                    put(t.block, offsetof(VIDEOINFOHEADER, bmiHeader.biWidth), in.u32());
                    break;
                case 1:
                    put(t.block, offsetof(VIDEOINFOHEADER, bmiHeader.biHeight), in.u32());
                    break;
                case 2:
                    put(t.block, offsetof(VIDEOINFOHEADER, bmiHeader.biSizeImage), in.u32());
                    break;
                case 3:
                    put(t.block, offsetof(VIDEOINFOHEADER, AvgTimePerFrame), in.u64());
                    break;
                case 4:
                    put(t.block, offsetof(VIDEOINFOHEADER, bmiHeader.biBitCount), in.u16());
                    break;
                case 5:
                    put(t.block, offsetof(VIDEOINFOHEADER, bmiHeader.biCompression), in.u32());
                    break;
                case 6:
                    put(t.block, offsetof(VIDEOINFOHEADER, bmiHeader.biSize), in.u32());
                    break;
                case 7: {  // small sizes: a whole picture, cheap to stream
                    const int32_t w = in.byte() % 65;
                    const int32_t h = static_cast<int8_t>(in.byte());
                    put(t.block, offsetof(VIDEOINFOHEADER, bmiHeader.biWidth), w);
                    put(t.block, offsetof(VIDEOINFOHEADER, bmiHeader.biHeight), h);
                    put(t.block, offsetof(VIDEOINFOHEADER, bmiHeader.biSizeImage),
                        static_cast<uint32_t>(w * (h < 0 ? -h : h) * 3));
                    break;
                }
            }
        }
        const int resize = static_cast<int8_t>(in.byte());
        if (resize < -64 || resize > 64) t.block.resize(t.block.size() + resize / 4, 0xAB);
        uint32_t image = 0;
        if (t.block.size() >= sizeof(VIDEOINFOHEADER))
            std::memcpy(&image, t.block.data() + offsetof(VIDEOINFOHEADER, bmiHeader.biSizeImage),
                        sizeof image);
        t.mt.lSampleSize = image;
    }
    t.mt.cbFormat = static_cast<ULONG>(t.block.size());
    t.mt.pbFormat = t.block.empty() ? nullptr : t.block.data();
    return t;
}

bool same_type(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    return dshow::media_types_equal(a, b) && a.bFixedSizeSamples == b.bFixedSizeSamples &&
           a.bTemporalCompression == b.bTemporalCompression && a.lSampleSize == b.lSampleSize &&
           a.pUnk == b.pUnk;
}

void free_type(AM_MEDIA_TYPE* mt) {
    if (mt->cbFormat && mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
}

class Run {
  public:
    Run(Input& in, Tracker* tracker) : in_(in), tracker_(tracker) {
        if (FAILED(
                module().factory->CreateInstance(nullptr, IID_IBaseFilter, filter_.put_void())) ||
            FAILED(filter_->FindPin(u"1", pin_.put())) ||
            FAILED(pin_.as(IID_IAMStreamConfig, &config_)))
            tessan::fuzz::fail(kName, "no filter");
        dshow::SinkOptions options;
        const uint8_t sink = in.byte();
        options.own_allocator = sink & 1;
        if (sink & 2) {
            options.has_accept_type = true;
            options.accept_type = dshow::MediaType(*make_type(in, tracker).get());
        }
        for (int i = 0; i < ((sink >> 2) & 3); ++i)
            options.offered_types.push_back(dshow::MediaType(*make_type(in, tracker).get()));
        options.on_sample = [](IMediaSample* sample) {
            const LONG size = sample->GetSize();
            const LONG actual = sample->GetActualDataLength();
            if (actual < 0 || actual > size)
                tessan::fuzz::fail(kName, "data length past the buffer");
            return S_OK;
        };
        graph_ = dshow::FilterGraph::create();
        sink_ = dshow::SinkFilter::create(options);
        if (FAILED(graph_->AddFilter(filter_.get(), u"Tessan VCamera")) ||
            FAILED(graph_->AddFilter(sink_.get(), u"Sink")))
            tessan::fuzz::fail(kName, "AddFilter");
    }

    ~Run() {
        graph_->Stop();
        graph_->RemoveFilter(sink_.get());
        graph_->RemoveFilter(filter_.get());
    }

    void step() {
        const uint8_t op = in_.byte();
        FuzzType t = make_type(in_, tracker_);
        // The low three bits choose the call, the top two bits its variant.
        switch (op & 7) {
            case 0:
            case 1:
            case 6:
            case 7:
                set_format(t);
                break;
            case 2:
                query_accept(t);
                break;
            case 3:
                connect(op & 0x80 ? nullptr : t.get(), op & 0x40, op & 0x20);
                break;
            case 4:
                receive_on_sink(t);
                break;
            case 5:
                receive_on_pin(t);
                break;
        }
    }

  private:
    void set_format(FuzzType& t) {
        const HRESULT hr = config_->SetFormat(t.get());
        FUZZ_CHECK(kName, hr == S_OK, "SetFormat refused a well-formed type");
        AM_MEDIA_TYPE* current = nullptr;
        FUZZ_CHECK(kName, config_->GetFormat(&current) == S_OK && current, "GetFormat");
        // What was set is what the pin has, and the pin accepts its own type.
        FUZZ_CHECK(kName, same_type(*current, *t.get()), "GetFormat differs from SetFormat");
        FUZZ_CHECK(kName, pin_->QueryAccept(current) == S_OK, "the current type is refused");
        free_type(current);
        CoTaskMemFree(current);
    }

    void query_accept(const FuzzType& t) {
        const HRESULT hr = pin_->QueryAccept(t.get());
        FUZZ_CHECK(kName, hr == S_OK || hr == S_FALSE,
                   "QueryAccept answered " + std::to_string(hr));
    }

    // A connection with the type (or with none, so the pins agree on one), possibly changed by
    // SetFormat while it stands (the graph then reconnects the pins) or while it streams (the
    // graph reconnects them when it stops).
    void connect(const AM_MEDIA_TYPE* type, bool change, bool change_running) {
        if (FAILED(graph_->ConnectDirect(pin_.get(), sink_->input_pin(), type))) return;
        AM_MEDIA_TYPE connection{};
        FUZZ_CHECK(kName, pin_->ConnectionMediaType(&connection) == S_OK, "ConnectionMediaType");
        const bool exact = type && type->majortype != GUID_NULL && type->formattype != GUID_NULL;
        FUZZ_CHECK(kName, !exact || dshow::media_types_equal(connection, *type),
                   "connected at another type");
        free_type(&connection);
        if (change) {
            FuzzType next = make_type(in_, tracker_);
            FUZZ_CHECK(kName, config_->SetFormat(next.get()) == S_OK, "SetFormat while connected");
        }
        stream(change_running);
        graph_->Disconnect(pin_.get());
        sink_->input_pin()->Disconnect();
    }

    // A sample through the connection, when the allocator's buffers are small enough; and, when
    // the format changes while running, two more samples before the stop.
    void stream(bool change_running) {
        ComPtr<IPin> peer;
        if (pin_->ConnectedTo(peer.put()) != S_OK) return;
        ComPtr<IMemAllocator> allocator = sink_->notified_allocator();
        if (!allocator) return;
        ALLOCATOR_PROPERTIES props{};
        if (FAILED(allocator->GetProperties(&props))) return;
        if (props.cbBuffer <= 0 || props.cbBuffer > kMaxStreamedBytes) return;
        const int before = sink_->sample_count();
        if (graph_->Run() != S_OK) {
            graph_->Stop();
            return;
        }
        FUZZ_CHECK(kName, sink_->wait_for_samples(before + 1, kSampleWaitMs),
                   "no sample while running");
        if (change_running) {
            FuzzType next = make_type(in_, tracker_);
            FUZZ_CHECK(kName, config_->SetFormat(next.get()) == S_OK, "SetFormat while running");
            const int seen = sink_->sample_count();
            FUZZ_CHECK(kName, sink_->wait_for_samples(seen + 2, kSampleWaitMs),
                       "no sample after a change of format");
        }
        FUZZ_CHECK(kName, graph_->Stop() == S_OK, "Stop");
    }

    void receive_on_sink(const FuzzType& t) {
        IPin* in = sink_->input_pin();
        const HRESULT accept = in->QueryAccept(t.get());
        const HRESULT hr = in->ReceiveConnection(pin_.get(), t.get());
        FUZZ_CHECK(kName, SUCCEEDED(hr) == (accept == S_OK),
                   "QueryAccept and ReceiveConnection disagree");
        if (SUCCEEDED(hr)) {
            AM_MEDIA_TYPE connection{};
            in->ConnectionMediaType(&connection);
            FUZZ_CHECK(kName, dshow::media_types_equal(connection, *t.get()),
                       "sink connected at another type");
            free_type(&connection);
        }
        in->Disconnect();
    }

    void receive_on_pin(const FuzzType& t) {
        const HRESULT hr = pin_->ReceiveConnection(sink_->input_pin(), t.get());
        if (SUCCEEDED(hr)) pin_->Disconnect();
    }

    Input& in_;
    Tracker* tracker_;
    ComPtr<IBaseFilter> filter_;
    ComPtr<IPin> pin_;
    ComPtr<IAMStreamConfig> config_;
    ComPtr<dshow::FilterGraph> graph_;
    ComPtr<dshow::SinkFilter> sink_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    module();
    Tracker tracker;
    {
        Input in(data, size);
        Run run(in, &tracker);
        for (int steps = 0; steps < 8 && !in.empty(); ++steps) run.step();
    }
    FUZZ_CHECK(kName, tracker.refs() == 1,
               "pUnk holds " + std::to_string(tracker.refs() - 1) + " references too many");
    return 0;
}
