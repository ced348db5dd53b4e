// Texts and pixels of the Lookout library that need no device: JSON texts of device lists,
// resolutions and events, the names of device nodes, frame sizes and conversion to RGBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lookout {

// The text as a JSON string literal, quotes included. Bytes that are not valid UTF-8 become
// U+FFFD so that the result is always valid JSON in valid UTF-8.
std::string json_quote(std::string_view text);

struct Device {
    std::string id;
    std::string name;
};

// [{"id":"...","name":"..."},...]; "[]" for none.
std::string device_list_json(const std::vector<Device>& devices);

struct Resolution {
    uint32_t width;
    uint32_t height;
};

// {"id":"...","name":"...","resolutions":[{"width":W,"height":H},...]}, largest first, each size
// once; sizes with a zero side are left out.
std::string resolutions_json(const Device& camera, std::vector<Resolution> sizes);

// {"event":"added","id":"...","name":"..."}; `type` adds "type":"..." after the event when set.
std::string device_event_json(std::string_view event, std::string_view type, const Device& device);

// "WxH" with decimal sides of 1 to 16384.
bool parse_frame_size(const char* text, uint32_t* width, uint32_t* height);

// Device node names under /dev: "video3" (a V4L2 node) and, under /dev/snd, "pcmC1D0c" (capture)
// or "pcmC1D0p" (playback).
bool is_video_node(std::string_view name);
bool parse_pcm_node(std::string_view name, int* card, int* device, bool* capture);
// "hw:1,0"
std::string pcm_id(int card, int device);

// Pixel layouts a camera may deliver that can be turned into RGBA here.
enum class PixelFormat { kYUYV, kRGB24, kBGR24 };

// Converts one frame of `src_width` x `src_height` pixels (`src_stride` bytes per row) into an RGBA
// frame of `dst_width` x `dst_height`, scaling by nearest neighbour. False when the source is
// shorter than its size needs or a side is zero; nothing is written then.
bool convert_to_rgba(PixelFormat format, const uint8_t* src, size_t src_bytes, uint32_t src_width,
                     uint32_t src_height, size_t src_stride, uint8_t* dst, uint32_t dst_width,
                     uint32_t dst_height);

// Root-mean-square level of signed 16-bit samples, 0 (silence) to 1 (full scale).
double rms_level(const int16_t* samples, size_t count);

}  // namespace lookout
