// The frame loop: decode, convert to RGBA at the output size, publish in "tessan-camera".
#pragma once
#include <cstdint>

extern "C" {
struct AVFrame;
struct SwsContext;
}

struct FFmInfo;

// Runs on the main thread until streaming stops: 0 when the host stopped it (or a section could
// not be mapped), -1 when the decoder could not be prepared or the camera failed a read.
int ffm_send_camera_frame(FFmInfo* info);

// Fast-bilinear conversion of decoded frames to packed RGBA at a fixed output size. The source
// side follows the frames: a frame whose size or pixel format differs from the previous one gets
// a converter built for it, so the output is always width x height whatever the camera sends.
class FrameConverter {
  public:
    FrameConverter(int out_width, int out_height)
        : out_width_(out_width), out_height_(out_height) {}
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Builds the converter for a source of this size and pixel format. False when impossible.
    bool prepare(int width, int height, int pixel_format);

    // Converts all rows of `frame` into `rgba` (stride out_width * 4). False when no converter
    // can be built for the frame; `rgba` is then untouched.
    bool convert(const AVFrame* frame, uint8_t* rgba);

  private:
    int out_width_;
    int out_height_;
    SwsContext* context_ = nullptr;
    int source_width_ = 0;
    int source_height_ = 0;
    int source_format_ = -1;
};
