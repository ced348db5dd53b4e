// FFmpeg's scaler (libswscale) behind one small class: the frame loop converts camera frames to
// RGBA with it, the virtual camera's frame source scales the host's picture and the placeholder.
// Only those link it (target tessan_scaler), so nothing else pulls in FFmpeg.
#pragma once
#include <cstdint>

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace tessan {

// A conversion context kept between pictures and rebuilt only when a size or pixel format
// changes, so a stream of pictures of one geometry pays for its set-up once. Pixel formats are
// FFmpeg's AVPixelFormat values. Used by one thread at a time.
class Scaler {
  public:
    enum class Method {
        FastBilinear,  // cheapest; what the camera frames get
        Bicubic,       // sharper when scaling down; what the virtual camera's pictures get
    };

    explicit Scaler(Method method) : method_(method) {}
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // Builds the context for this geometry ahead of the first picture. False when there is no
    // conversion for it (a non-positive size, an unknown format).
    bool prepare(int src_w, int src_h, int src_format, int dst_w, int dst_h, int dst_format);

    // Converts all src_h rows of the planes `src` (rows src_stride apart; a negative stride walks
    // the rows upwards, which turns the picture over) into the planes `dst` at dst_w x dst_h.
    // False when no context can be made for this geometry (`dst` is then untouched) or the
    // conversion fails.
    bool scale(const uint8_t* const src[4], const int src_stride[4], int src_w, int src_h,
               int src_format, uint8_t* const dst[4], const int dst_stride[4], int dst_w, int dst_h,
               int dst_format);

    // The same from a decoded frame, in its own size and pixel format.
    bool scale(const AVFrame* src, uint8_t* const dst[4], const int dst_stride[4], int dst_w,
               int dst_h, int dst_format);

  private:
    Method method_;
    SwsContext* context_ = nullptr;
    // Geometry of context_: source width, height, format, destination width, height, format.
    int key_[6] = {0, 0, -1, 0, 0, -1};
};

}  // namespace tessan
