/*
 * Finds a video input device by friendly name through the system device enumerator, binds its
 * moniker to a filter, optionally picks a capability, connects the filter's first pin directly to
 * a SinkFilter in a FilterGraph and runs the graph. The sink callback runs on the delivering
 * thread: it paces each sample against the graph clock, copies its bytes and hands them to the
 * caller's handler. The callback and run_client's waiting thread share a Progress record under its
 * mutex; the waiting side stops the graph when the frame limit, the handler or the time limit ends
 * the run. list_devices and run_client each initialize COM for their own call.
 */
#include "tools/vcam_client/vcam_client.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "dshow/graph.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/thread.h"

namespace tessan::vcam_client {

namespace {

using dshow::ComPtr;

// Formats an HRESULT as eight hex digits, so E_FAIL reads "0x80004005".
std::string hr_text(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// A string property of a device, or "".
std::string read_property(IMoniker* moniker, const char16_t* name) {
    // A moniker without a property bag gives "", the same as a missing property.
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void())))
        return {};
    VARIANT value;
    VariantInit(&value);
    std::string text;
    // Only a non-null BSTR value is converted; a property of any other type also gives "".
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
        text = platform::utf16_to_utf8(value.bstrVal);
    // Frees the BSTR that Read allocated, whether or not it was used.
    VariantClear(&value);
    return text;
}

// Walks the video input devices; `visit` returns true to stop at a device.
HRESULT for_each_device(const std::function<bool(IMoniker*, const std::string&)>& visit) {
    ComPtr<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICreateDevEnum, devices.put_void());
    if (FAILED(hr)) return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0);
    if (hr != S_OK) return hr;  // S_FALSE: the category is empty
    for (;;) {
        ComPtr<IMoniker> moniker;
        ULONG fetched = 0;
        // End of the list (S_FALSE) or any enumeration error ends the walk quietly.
        if (monikers->Next(1, moniker.put(), &fetched) != S_OK || fetched != 1) break;
        // S_OK tells the caller that the visitor stopped at a device; walking every device returns
        // S_FALSE, which FAILED does not treat as an error.
        if (visit(moniker.get(), read_property(moniker.get(), u"FriendlyName"))) return S_OK;
    }
    return S_FALSE;
}

// Releases what GetStreamCaps allocated: the format block, any pUnk and the AM_MEDIA_TYPE itself,
// which was also allocated with CoTaskMemAlloc.
void free_type(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    if (mt->cbFormat && mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
}

// Chooses the capability entry of width x height.
HRESULT choose_format(IBaseFilter* filter, int width, int height, std::string* error) {
    ComPtr<IAMStreamConfig> config;
    HRESULT hr = filter->QueryInterface(IID_IAMStreamConfig, config.put_void());
    if (FAILED(hr)) {
        *error = "the filter has no IAMStreamConfig (" + hr_text(hr) + ")";
        return hr;
    }
    int count = 0, size = 0;
    hr = config->GetNumberOfCapabilities(&count, &size);
    // The caps are read into one VIDEO_STREAM_CONFIG_CAPS, so any other entry size is refused;
    // E_FAIL stands in when the call succeeded but the size did not match, so callers still see a
    // failure.
    if (FAILED(hr) || size != sizeof(VIDEO_STREAM_CONFIG_CAPS)) {
        *error = "GetNumberOfCapabilities failed (" + hr_text(hr) + ")";
        return FAILED(hr) ? hr : E_FAIL;
    }
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        if (FAILED(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps))) || !mt) continue;
        // Only MaxOutputSize is compared, and the first matching entry is applied through
        // SetFormat with its own media type.
        const bool match = caps.MaxOutputSize.cx == width && caps.MaxOutputSize.cy == height;
        if (match) hr = config->SetFormat(mt);
        // Each entry's media type is freed, whether or not it matched, before returning.
        free_type(mt);
        if (match) {
            if (FAILED(hr)) *error = "SetFormat failed (" + hr_text(hr) + ")";
            return hr;
        }
    }
    *error = "the device offers no " + std::to_string(width) + "x" + std::to_string(height);
    return E_INVALIDARG;
}

// Returns the first pin the filter enumerates, or null when enumeration fails or yields none.
ComPtr<IPin> first_pin(IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    ComPtr<IPin> pin;
    if (SUCCEEDED(filter->EnumPins(pins.put()))) {
        ULONG fetched = 0;
        if (pins->Next(1, pin.put(), &fetched) != S_OK) pin.reset();
    }
    return pin;
}

// Polls for `path` until it exists or `timeout_ms` has passed.
bool wait_for_file(const std::string& path, int timeout_ms) {
    // Checks every 10 ms, so a file that appears is noticed within about 10 ms, and a timeout is
    // reported slightly after the deadline.
    const int64_t deadline = platform::now_ms() + timeout_ms;
    while (!platform::path_exists(path)) {
        if (platform::now_ms() > deadline) return false;
        platform::sleep_ms(10);
    }
    return true;
}

// Counts samples and tells the main thread when to stop.
struct Progress {
    // Guards every field below; the sink callback writes them on the streaming thread while
    // run_client waits on cond.
    std::mutex mutex;
    std::condition_variable cond;
    int frames = 0;
    // Set by the callback when a limit is reached, or by run_client when its wait ends; once set,
    // the callback returns S_FALSE and leaves its pacing wait.
    bool done = false;
    // Wall-clock milliseconds at which the first and the latest sample finished handling.
    int64_t first_ms = 0, last_ms = 0;
};

}  // namespace

// Names come in enumeration order; a device without a readable FriendlyName appears as "". Names
// found before a failure are still returned.
std::vector<std::string> list_devices(std::string* error) {
    CoInitialize(nullptr);
    std::vector<std::string> names;
    const HRESULT hr = for_each_device([&](IMoniker*, const std::string& name) {
        names.push_back(name);
        return false;
    });
    if (FAILED(hr)) *error = "cannot enumerate video input devices (" + hr_text(hr) + ")";
    CoUninitialize();
    return names;
}

bool run_client(const ClientOptions& options, const SampleHandler& handler, ClientResult* result,
                std::string* error) {
    CoInitialize(nullptr);
    // Declared before every ComPtr, so CoUninitialize runs on each return path only after those
    // pointers have been destroyed.
    struct Uninit {
        ~Uninit() { CoUninitialize(); }
    } uninit;

    // Find the device.
    ComPtr<IMoniker> device;
    HRESULT hr = for_each_device([&](IMoniker* moniker, const std::string& name) {
        // Exact, case-sensitive comparison; the first device with that name is used.
        if (name != options.device) return false;
        device = ComPtr<IMoniker>(moniker);
        return true;
    });
    // An enumeration error and an empty category or missing name are reported differently; S_FALSE
    // from an empty category reads as "no device named".
    if (!device) {
        *error = FAILED(hr) ? "cannot enumerate video input devices (" + hr_text(hr) + ")"
                            : "no video input device named \"" + options.device + "\"";
        return false;
    }

    // Loading the class object loads the module (and starts its watcher) without creating the
    // filter; the factory is kept until the filter exists so the module stays busy.
    ComPtr<IClassFactory> factory;
    if (!options.open_after.empty()) {
        CLSID clsid;
        // If the CLSID property is missing or does not parse, no class object is loaded, but the
        // wait for the file still happens.
        const std::u16string text = platform::utf8_to_utf16(read_property(device.get(), u"CLSID"));
        if (SUCCEEDED(CLSIDFromString(text.c_str(), &clsid)))
            CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.put_void());
        // On timeout the factory is released on return without any filter having been created.
        if (!wait_for_file(options.open_after, kOpenAfterTimeoutMs)) {
            *error = options.open_after + " did not appear within " +
                     std::to_string(kOpenAfterTimeoutMs / 1000) + " s";
            return false;
        }
    }

    // Open the camera.
    ComPtr<IBaseFilter> source;
    hr = device->BindToObject(nullptr, nullptr, IID_IBaseFilter, source.put_void());
    if (FAILED(hr) || !source) {
        *error = "cannot create the device's filter (" + hr_text(hr) + ")";
        return false;
    }
    // The format is set before the pin connects; without --size the pin keeps its current format.
    if (options.width > 0 && options.height > 0 &&
        FAILED(choose_format(source.get(), options.width, options.height, error))) {
        return false;
    }

    // Connect it to a sink.
    Progress progress;
    ComPtr<dshow::FilterGraph> graph = dshow::FilterGraph::create();
    // Atomic because the main thread stores it just before Run while the delivering thread reads
    // it.
    std::atomic<REFERENCE_TIME> run_start{0};
    dshow::SinkOptions sink_options;
    sink_options.own_allocator = options.sink_allocator;
    // The index is taken under the lock before pacing, so indices count up from 0 in delivery
    // order.
    sink_options.on_sample = [&](IMediaSample* media) -> HRESULT {
        Sample sample;
        {
            std::lock_guard<std::mutex> lock(progress.mutex);
            if (progress.done) return S_FALSE;
            sample.index = progress.frames;
        }
        sample.times_valid = SUCCEEDED(media->GetTime(&sample.start, &sample.end));
        sample.sync_point = media->IsSyncPoint() == S_OK;
        if (options.paced && sample.times_valid) {
            // Hold the sample until its time has come, as a renderer does.
            IReferenceClock* clock = graph->clock();
            REFERENCE_TIME now = 0;
            // Stream time is clock time minus run_start. Example: a sample starting at 333333
            // (33.3 ms) seen at stream time 100000 waits 233333 units, which is 23 + 1 = 24 ms.
            // Each sleep is capped at 50 ms so that a stop ends the wait promptly. Without a
            // clock, pacing is skipped.
            while (clock && SUCCEEDED(clock->GetTime(&now)) &&
                   now - run_start.load() < sample.start) {
                const REFERENCE_TIME wait = sample.start - (now - run_start.load());
                platform::sleep_ms(
                    static_cast<int>(std::min<REFERENCE_TIME>(wait / 10000 + 1, 50)));
                std::lock_guard<std::mutex> lock(progress.mutex);
                if (progress.done) return S_FALSE;
            }
        }
        BYTE* data = nullptr;
        // Only the valid length is copied; a failed GetPointer or an empty sample leaves data
        // empty.
        const LONG length = media->GetActualDataLength();
        if (SUCCEEDED(media->GetPointer(&data)) && data && length > 0)
            sample.data.assign(data, data + length);
        // Without a handler, samples are only counted.
        const bool more = !handler || handler(sample);
        std::lock_guard<std::mutex> lock(progress.mutex);
        const int64_t now_ms = platform::now_ms();
        if (progress.frames == 0) progress.first_ms = now_ms;
        progress.last_ms = now_ms;
        ++progress.frames;
        // Stops when the handler returns false or, with --frames N, on the Nth sample.
        if (!more || (options.frames > 0 && progress.frames >= options.frames))
            progress.done = true;
        // Wakes run_client's wait_for, which checks done.
        progress.cond.notify_all();
        return progress.done ? S_FALSE : S_OK;
    };
    ComPtr<dshow::SinkFilter> sink = dshow::SinkFilter::create(sink_options);
    graph->AddFilter(source.get(), u"Tessan VCamera");
    graph->AddFilter(sink.get(), u"Sink");
    ComPtr<IPin> output = first_pin(source.get());
    if (!output) {
        *error = "the filter has no pin";
        return false;
    }
    // A null media type lets the two pins negotiate, and no intermediate filter is inserted.
    hr = graph->ConnectDirect(output.get(), sink->input_pin(), nullptr);
    if (FAILED(hr)) {
        *error = "cannot connect the camera to the sink (" + hr_text(hr) + ")";
        return false;
    }
    // Zero-initialized and freed field by field below, since this struct lives on the stack and
    // free_type would also free the struct itself.
    AM_MEDIA_TYPE connected{};
    if (SUCCEEDED(output->ConnectionMediaType(&connected))) {
        // Only a VIDEOINFOHEADER format fills the size and interval; otherwise result keeps its
        // earlier values. A positive biHeight means a bottom-up DIB.
        if (connected.formattype == FORMAT_VideoInfo && connected.pbFormat &&
            connected.cbFormat >= sizeof(VIDEOINFOHEADER)) {
            VIDEOINFOHEADER vih;
            std::memcpy(&vih, connected.pbFormat, sizeof vih);
            result->width = vih.bmiHeader.biWidth;
            result->height = vih.bmiHeader.biHeight;
            result->frame_interval = vih.AvgTimePerFrame;
        }
        if (connected.cbFormat && connected.pbFormat) CoTaskMemFree(connected.pbFormat);
        if (connected.pUnk) connected.pUnk->Release();
    }

    // Run until a limit is reached.
    REFERENCE_TIME now = 0;
    if (graph->clock()) graph->clock()->GetTime(&now);
    // Without a clock, now stays 0; pacing then never runs, so the estimate does not matter.
    run_start.store(now + 100000);  // the graph starts its filters 10 ms from now
    hr = graph->Run();
    if (FAILED(hr)) {
        *error = "cannot run the graph (" + hr_text(hr) + ")";
        graph->Stop();
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(progress.mutex);
        // Seconds become whole milliseconds (3 gives 3000 ms); 0 means wait a year, so only the
        // frame limit or the handler ends the run.
        const auto limit =
            options.seconds > 0
                ? std::chrono::milliseconds(static_cast<int64_t>(options.seconds * 1000))
                : std::chrono::hours(24 * 365);
        progress.cond.wait_for(lock, limit, [&] { return progress.done; });
        // Set even after a timeout so the callback returns S_FALSE and leaves any pacing wait
        // before Stop.
        progress.done = true;
    }
    graph->Stop();

    {
        std::lock_guard<std::mutex> lock(progress.mutex);
        result->frames = progress.frames;
        // The rate counts intervals between samples: 91 frames from 0 to 3000 ms give 90 / 3.0 =
        // 30 frames per second; with one frame or zero time the rate is 0.
        result->seconds = (progress.last_ms - progress.first_ms) / 1000.0;
        result->frames_per_second = progress.frames > 1 && result->seconds > 0
                                        ? (progress.frames - 1) / result->seconds
                                        : 0;
    }
    // Releasing the graph and the filter releases the camera.
    graph->RemoveFilter(sink.get());
    // The pin is released before the filter it belongs to; the graph and sink are released on
    // return, before Uninit runs.
    graph->RemoveFilter(source.get());
    output.reset();
    source.reset();
    return true;
}

// Reads a bottom-up 24-bit DIB with packed width*3-byte rows, of which the caller must supply at
// least width*height*3 bytes. With height 720, output row 0 comes from input row 719, each BGR
// triple becomes RGB, and alpha is 255.
std::vector<uint8_t> dib_to_rgba(const uint8_t* dib, int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = dib + static_cast<size_t>(height - 1 - y) * width * 3;
        uint8_t* out = &rgba[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            out[4 * x] = row[3 * x + 2];
            out[4 * x + 1] = row[3 * x + 1];
            out[4 * x + 2] = row[3 * x];
            out[4 * x + 3] = 255;
        }
    }
    return rgba;
}

}  // namespace tessan::vcam_client
