#include "vcam_filter/frame_source.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "common/host_contract.h"
#include "platform/shared_memory.h"

namespace tessan::vcam {

namespace {

constexpr int kHostWidth = contract::kInvisibleWidth;
constexpr int kHostHeight = contract::kInvisibleHeight;
constexpr int kHostStride = kHostWidth * 4;

AVPixelFormat av_format(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Rgb24:
            return AV_PIX_FMT_RGB24;
        case PixelLayout::Bgr24:
            return AV_PIX_FMT_BGR24;
        case PixelLayout::Yuy2:
            return AV_PIX_FMT_YUYV422;
    }
    return AV_PIX_FMT_NONE;
}

int row_bytes(PixelLayout layout, int width) {
    return layout == PixelLayout::Yuy2 ? width * 2 : width * 3;
}

// The planes of one packed frame: the buffer as it is for top-down rows; from its last row
// upwards for bottom-up ones, so that the scaler writes the picture turned over.
struct PackedFrame {
    uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    PackedFrame(uint8_t* buffer, int row, int height, RowOrder rows) {
        const bool up = rows == RowOrder::BottomUp;
        planes[0] = up ? buffer + static_cast<size_t>(row) * (height - 1) : buffer;
        strides[0] = up ? -row : row;
    }
};

// Interleaves the planes G, B, R of `count` pixels into packed pixels of `layout`.
void interleave(PixelLayout layout, const uint8_t* g, const uint8_t* b, const uint8_t* r,
                size_t count, uint8_t* out) {
    if (layout == PixelLayout::Bgr24) {
        for (size_t k = 0; k < count; ++k) {
            out[3 * k] = b[k];
            out[3 * k + 1] = g[k];
            out[3 * k + 2] = r[k];
        }
    } else {
        for (size_t k = 0; k < count; ++k) {
            out[3 * k] = r[k];
            out[3 * k + 1] = g[k];
            out[3 * k + 2] = b[k];
        }
    }
}

// The host's section, mapped for reading for one frame: opened anew every time, so that a host
// that comes, goes or comes back is always read as it is now.
class HostSection {
  public:
    HostSection() {
        int error = 0;
        section_ = platform::shm_open_existing(contract::kInvisibleSection,
                                               platform::ShmAccess::Read, &error);
        // A section smaller than a whole picture cannot be mapped.
        if (section_.valid())
            view_ = platform::shm_map(section_, platform::ShmAccess::Read, 0,
                                      contract::kInvisibleSize, &error);
    }
    ~HostSection() {
        if (view_) platform::shm_unmap(view_, contract::kInvisibleSize);
        if (section_.valid()) platform::shm_close(section_);
    }
    HostSection(const HostSection&) = delete;
    HostSection& operator=(const HostSection&) = delete;

    // The picture's first byte, or null when there is no whole picture to read.
    const uint8_t* picture() const { return static_cast<const uint8_t*>(view_); }

  private:
    platform::ShmHandle section_;
    void* view_ = nullptr;
};

// A placeholder frame with no picture: uniform grey.
void fill_no_picture(PixelLayout layout, std::vector<uint8_t>* frame) {
    std::fill(frame->begin(), frame->end(), FrameSource::kNoPictureGrey);
    if (layout == PixelLayout::Yuy2)
        for (size_t k = 1; k < frame->size(); k += 2) (*frame)[k] = 0x80;  // no colour
}

bool same_frame(const FrameFormat& a, const FrameFormat& b) {
    return a.placeholderLayout() == b.placeholderLayout() && a.width == b.width &&
           a.height == b.height && a.rows == b.rows;
}

}  // namespace

size_t frame_bytes(PixelLayout layout, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    if (layout == PixelLayout::Yuy2 && width % 2 != 0) return 0;
    if (width > INT_MAX / 3) return 0;
    return static_cast<size_t>(row_bytes(layout, width)) * static_cast<size_t>(height);
}

FrameSource::FrameSource() : hostWidth_(kHostWidth), hostHeight_(kHostHeight) {}

FrameSource::~FrameSource() = default;

DecodeReport FrameSource::loadPlaceholder(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    placeholderPicture_.reset();
    placeholderFrame_.clear();
    placeholderKey_ = FrameFormat{};
    DecodedPicture decoded = decode_first_picture(path);
    placeholderPicture_ = std::move(decoded.picture);
    return decoded.report;
}

bool FrameSource::hasPlaceholderPicture() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return placeholderPicture_ != nullptr;
}

FillResult FrameSource::fill(const FrameFormat& format, bool hostShown, uint8_t* buffer,
                             size_t capacity) {
    if (!buffer) return {};
    const PixelLayout layout = hostShown ? format.pixels : format.placeholderLayout();
    const size_t n = frame_bytes(layout, format.width, format.height);
    // A format whose frame does not fit leaves the buffer as it was.
    if (n == 0 || n > capacity) return {};

    std::lock_guard<std::mutex> lock(mutex_);
    return hostShown ? fillFromHost(format, buffer) : fillFromPlaceholder(format, buffer, n);
}

FillResult FrameSource::fillFromHost(const FrameFormat& format, uint8_t* buffer) {
    // Without a whole picture the frame keeps what it had.
    const HostSection section;
    const uint8_t* top = section.picture();
    if (!top) return {};

    const int width = format.width, height = format.height;
    FillResult result{FramePicture::Host, width != hostWidth_ || height != hostHeight_};
    hostWidth_ = width;
    hostHeight_ = height;

    // The host writes its rows top first. A bottom-up frame reads the section from its last row
    // upwards, which turns the picture over without a copy.
    const bool up = format.rows == RowOrder::BottomUp;
    const uint8_t* const src[4] = {
        up ? top + static_cast<size_t>(kHostHeight - 1) * kHostStride : top, nullptr, nullptr,
        nullptr};
    const int src_stride[4] = {up ? -kHostStride : kHostStride, 0, 0, 0};
    const bool rgb = format.pixels != PixelLayout::Yuy2;
    if (!rgb || (width == kHostWidth && height == kHostHeight)) {
        // Same size, or YUY2: straight into the frame.
        uint8_t* const dst[4] = {buffer, nullptr, nullptr, nullptr};
        const int dst_stride[4] = {row_bytes(format.pixels, width), 0, 0, 0};
        hostScaler_.scale(src, src_stride, kHostWidth, kHostHeight, AV_PIX_FMT_RGBA, dst,
                          dst_stride, width, height, av_format(format.pixels));
        return result;
    }
    // The scaler writes planar G,B,R more than twice as fast as packed 24-bit pixels, with the
    // same values; interleaving the planes afterwards is cheap.
    const size_t plane = static_cast<size_t>(width) * height;
    try {
        if (hostPlanes_.size() != plane * 3) hostPlanes_.assign(plane * 3, 0);
    } catch (const std::bad_alloc&) {
        hostPlanes_.clear();
        return {};
    }
    uint8_t* const g = hostPlanes_.data();
    uint8_t* const b = g + plane;
    uint8_t* const r = b + plane;
    uint8_t* const dst[4] = {g, b, r, nullptr};
    const int dst_stride[4] = {width, width, width, 0};
    if (hostScaler_.scale(src, src_stride, kHostWidth, kHostHeight, AV_PIX_FMT_RGBA, dst,
                          dst_stride, width, height, AV_PIX_FMT_GBRP))
        interleave(format.pixels, g, b, r, plane, buffer);
    return result;
}

FillResult FrameSource::fillFromPlaceholder(const FrameFormat& format, uint8_t* buffer, size_t n) {
    const PixelLayout layout = format.placeholderLayout();
    if (!same_frame(format, placeholderKey_) || placeholderFrame_.size() != n) {
        // Converted once per format, in the frame's row order; reused while the format stays.
        try {
            placeholderFrame_.assign(n, 0);
        } catch (const std::bad_alloc&) {
            placeholderFrame_.clear();
            placeholderKey_ = FrameFormat{};
            return {};
        }
        placeholderKey_ = format;
        const PackedFrame frame(placeholderFrame_.data(), row_bytes(layout, format.width),
                                format.height, format.rows);
        if (!placeholderPicture_ ||
            !placeholderScaler_.scale(placeholderPicture_.get(), frame.planes, frame.strides,
                                      format.width, format.height, av_format(layout)))
            fill_no_picture(layout, &placeholderFrame_);
    }
    std::memcpy(buffer, placeholderFrame_.data(), n);
    return {FramePicture::Placeholder, false};
}

}  // namespace tessan::vcam
