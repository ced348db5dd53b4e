// A capture client of the virtual camera, as a video meeting application is one: it finds the
// device by name through the system device enumerator, creates its filter from the moniker,
// optionally chooses a format, connects it to a sink in a graph, runs the graph with samples
// paced by their times, and hands every sample to the caller.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dshow/strmif.h"

namespace tessan::vcam_client {

// How long run_client waits for ClientOptions::open_after.
constexpr int kOpenAfterTimeoutMs = 60000;

struct ClientOptions {
    std::string device = "Tessan VCamera";  // friendly name
    int width = 0, height = 0;              // format to choose with SetFormat; 0: keep the pin's
    int frames = 0;                         // stop after this many samples (0: no limit)
    double seconds = 0;                     // stop after this long (0: no limit)
    bool paced = true;  // wait until stream time reaches each sample's start, as a renderer does
    bool sink_allocator = false;  // the sink offers its own allocator
    // When set: load the device's module first and open the camera only once this file exists
    // (at most kOpenAfterTimeoutMs later). The caller creates the file when the module's watcher
    // has met the host (the host heard its state messages), so that it does before a pin exists.
    std::string open_after;
};

struct Sample {
    int index = 0;
    REFERENCE_TIME start = 0, end = 0;
    bool times_valid = false;
    bool sync_point = false;
    std::vector<uint8_t> data;  // the sample's bytes (actual data length)
};

struct ClientResult {
    int frames = 0;
    double seconds = 0;  // from the first sample to the last
    double frames_per_second = 0;
    int width = 0, height = 0;  // of the connection's type
    REFERENCE_TIME frame_interval = 0;
};

// Called on the streaming thread for each sample, in order. Return false to stop early.
using SampleHandler = std::function<bool(const Sample&)>;

// Opens the device, streams until a limit is reached, and releases the camera. False with
// *error at the first step that fails.
bool run_client(const ClientOptions& options, const SampleHandler& handler, ClientResult* result,
                std::string* error);

// The friendly names of the video input devices.
std::vector<std::string> list_devices(std::string* error);

// A bottom-up 24-bit DIB (bytes B,G,R) as top-down RGBA rows, for viewing.
std::vector<uint8_t> dib_to_rgba(const uint8_t* dib, int width, int height);

}  // namespace tessan::vcam_client
