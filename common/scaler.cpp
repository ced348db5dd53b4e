/*
 * Wraps one libswscale context that prepare keeps keyed on six geometry values. Repeated calls
 * with an unchanged source and destination reuse the context, and any change frees and rebuilds
 * it. Both scale overloads go through prepare; the AVFrame one takes planes, size and format from
 * the frame.
 */
#include "common/scaler.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tessan {

Scaler::~Scaler() {
    sws_freeContext(context_);
}

bool Scaler::prepare(int src_w, int src_h, int src_format, int dst_w, int dst_h, int dst_format) {
    const int key[6] = {src_w, src_h, src_format, dst_w, dst_h, dst_format};
    // All six values must match. For example, a source going from 1280x720 to 1920x1080 misses and
    // rebuilds.
    if (context_ && std::equal(key, key + 6, key_)) return true;
    sws_freeContext(context_);
    context_ = nullptr;
    // Invalid input still leaves context_ null, so the next call rebuilds rather than reusing the
    // old context.
    if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0 || src_format < 0 || dst_format < 0)
        return false;
    const int flags = method_ == Method::Bicubic ? SWS_BICUBIC : SWS_FAST_BILINEAR;
    context_ =
        sws_getContext(src_w, src_h, static_cast<AVPixelFormat>(src_format), dst_w, dst_h,
                       static_cast<AVPixelFormat>(dst_format), flags, nullptr, nullptr, nullptr);
    if (!context_) return false;
    std::copy(key, key + 6, key_);
    return true;
}

bool Scaler::scale(const uint8_t* const src[4], const int src_stride[4], int src_w, int src_h,
                   int src_format, uint8_t* const dst[4], const int dst_stride[4], int dst_w,
                   int dst_h, int dst_format) {
    if (!src || !src[0] || !dst || !dst[0]) return false;
    if (!prepare(src_w, src_h, src_format, dst_w, dst_h, dst_format)) return false;
    // sws_scale returns the number of output rows written, so zero or a negative code counts as
    // failure.
    return sws_scale(context_, src, src_stride, 0, src_h, dst, dst_stride) > 0;
}

bool Scaler::scale(const AVFrame* src, uint8_t* const dst[4], const int dst_stride[4], int dst_w,
                   int dst_h, int dst_format) {
    if (!src) return false;
    return scale(src->data, src->linesize, src->width, src->height, src->format, dst, dst_stride,
                 dst_w, dst_h, dst_format);
}

}  // namespace tessan
