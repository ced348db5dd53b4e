// The virtual camera's frame source: the picture of every frame a client receives. While the host
// is shown, the host's 1280 x 720 RGBA picture from "tessan-invisible", read anew for every frame;
// otherwise the placeholder picture, converted once per output format. Either is converted and
// scaled (bicubic) to the caller's output format. Nothing of COM or of the filter in here: the
// DirectShow filter and other publishers of the virtual camera build on it alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/scaler.h"
#include "vcam_filter/placeholder_picture.h"

namespace tessan::vcam {

// Packed pixel layouts a frame can be delivered in.
enum class PixelLayout {
    Rgb24,  // R, G, B
    Bgr24,  // B, G, R: a 24-bit DIB's order
    Yuy2,   // Y0, U, Y1, V for every two pixels (YUYV 4:2:2); the width must be even
};

enum class RowOrder {
    TopDown,  // the picture's top row first
    // The picture's bottom row first, as a DIB with a positive height. The host's picture is read
    // from its last row upwards and then scaled; the placeholder is scaled upright and its rows
    // are then written last first. (The two differ in the last bit of a scaled picture; each is
    // what the filter's clients have always received.)
    BottomUp,
};

// What a caller wants its frames as.
struct FrameFormat {
    PixelLayout pixels = PixelLayout::Rgb24;
    int width = 0;
    int height = 0;
    RowOrder rows = RowOrder::TopDown;
    // The placeholder's layout when it is not `pixels`. The DirectShow filter delivers its
    // placeholder with its bytes in the order R, G, B inside a B, G, R picture.
    std::optional<PixelLayout> placeholderPixels;

    PixelLayout placeholderLayout() const { return placeholderPixels.value_or(pixels); }
};

// Bytes of one frame of width x height in `layout`, rows packed; 0 when the size is not positive,
// cannot be delivered in that layout, or a row would not fit a 32-bit stride.
size_t frame_bytes(PixelLayout layout, int width, int height);

// What fill() put into the buffer.
enum class FramePicture {
    None,         // nothing: the buffer is as it was
    Host,         // the host's picture
    Placeholder,  // the placeholder picture (or a uniform grey when there is none)
};

struct FillResult {
    FramePicture picture = FramePicture::None;
    // A host picture at another size than the host picture before it (the first one: at another
    // size than the host's own 1280 x 720).
    bool newHostSize = false;
};

class FrameSource {
  public:
    FrameSource();
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // Decodes the placeholder picture from an image file, replacing the one before; on failure
    // there is none. What happened is returned for the caller to report. Any thread.
    DecodeReport loadPlaceholder(const std::string& path);
    bool hasPlaceholderPicture() const;

    // Writes one frame of `format` into `buffer` (`capacity` bytes): the host's picture when
    // `hostShown`, else the placeholder. The buffer is left as it was when the frame does not fit
    // `capacity` or cannot be delivered in that format, and when the host's section is missing or
    // smaller than a whole picture. Any thread; frames are made one at a time.
    FillResult fill(const FrameFormat& format, bool hostShown, uint8_t* buffer, size_t capacity);

    // Value of every byte of an RGB placeholder (and of the luma of a YUY2 one) when no picture
    // could be decoded.
    static constexpr uint8_t kNoPictureGrey = 0x40;

  private:
    FillResult fillFromHost(const FrameFormat& format, uint8_t* buffer);
    FillResult fillFromPlaceholder(const FrameFormat& format, uint8_t* buffer, size_t n);

    mutable std::mutex mutex_;
    FramePtr placeholderPicture_;

    // The placeholder converted for placeholderKey_, reused while the format stays.
    std::vector<uint8_t> placeholderFrame_;
    FrameFormat placeholderKey_;
    Scaler placeholderScaler_{Scaler::Method::Bicubic};

    // Size of the last host picture delivered.
    int hostWidth_;
    int hostHeight_;
    Scaler hostScaler_{Scaler::Method::Bicubic};
    // A scaled host picture as three planes (G, B, R) before it is interleaved into a frame.
    std::vector<uint8_t> hostPlanes_;
};

}  // namespace tessan::vcam
