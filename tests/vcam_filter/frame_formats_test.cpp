// The frame source on its own, without the filter or COM, as another publisher of the virtual
// camera uses it: the host picture and the placeholder in each output format, size and row
// order, against FFmpeg's own conversion of the same picture.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "common/png_writer.h"
#include "test_support.h"
#include "vcam_filter/frame_source.h"

namespace tessan::vcam::test {
namespace {

// Every test buffer starts filled with this byte, so a check can tell which bytes the frame source
// wrote.
constexpr uint8_t kUntouched = 0xAB;

// One output format to request, with the name that SCOPED_TRACE prints when a check fails for it.
struct Case {
    const char* name;
    PixelLayout pixels;
    int width, height;
    RowOrder rows;
};

// The formats a PipeWire camera node offers, and the filter's own.
const Case kCases[] = {
    {"RGB 1280x720", PixelLayout::Rgb24, 1280, 720, RowOrder::TopDown},
    {"RGB 720x405", PixelLayout::Rgb24, 720, 405, RowOrder::TopDown},
    {"YUY2 1280x720", PixelLayout::Yuy2, 1280, 720, RowOrder::TopDown},
    {"YUY2 720x405", PixelLayout::Yuy2, 720, 405, RowOrder::TopDown},
    {"DIB 720x405", PixelLayout::Bgr24, 720, 405, RowOrder::BottomUp},
    {"RGB 640x360 bottom-up", PixelLayout::Rgb24, 640, 360, RowOrder::BottomUp},
};

// Anything other than Rgb24 or Bgr24 maps to YUYV422, so a new PixelLayout would silently get that
// format here.
AVPixelFormat av_format(PixelLayout layout) {
    return layout == PixelLayout::Rgb24   ? AV_PIX_FMT_RGB24
           : layout == PixelLayout::Bgr24 ? AV_PIX_FMT_BGR24
                                          : AV_PIX_FMT_YUYV422;
}

// Fields of FrameFormat that a Case does not carry keep their defaults.
FrameFormat format_of(const Case& c) {
    FrameFormat format;
    format.pixels = c.pixels;
    format.width = c.width;
    format.height = c.height;
    format.rows = c.rows;
    return format;
}

// Bytes per output row, taken from the whole frame size: RGB 720x405 gives 720*405*3/405 = 2160.
// The reference conversion is given the same row length, so both layouts match byte for byte.
int row_of(const Case& c) {
    return static_cast<int>(frame_bytes(c.pixels, c.width, c.height) / c.height);
}

using FrameFormatsTest = VCamTest;

// The host picture is RGBA at the section's own size, and FFmpeg's conversion of it to each format
// is the expected frame.
TEST_F(FrameFormatsTest, HostPictureInEveryFormat) {
    const std::vector<uint8_t> picture = host_test_picture();
    // With the section published at its full size, fill with the host flag set must pick the host
    // picture.
    ASSERT_TRUE(publish_section(picture, contract::kInvisibleSize));
    // A bottom-up frame is the host picture turned over before it is scaled.
    const int stride = contract::kInvisibleWidth * 4;
    // Row y goes to row height-1-y, so converting this copy gives the bottom-up frames their
    // last-first rows.
    std::vector<uint8_t> turned(picture.size());
    for (int y = 0; y < contract::kInvisibleHeight; ++y)
        std::copy_n(&picture[static_cast<size_t>(y) * stride], stride,
                    &turned[static_cast<size_t>(contract::kInvisibleHeight - 1 - y) * stride]);
    // RGBA is a single packed plane, so only the first stride is set.
    const int strides[4] = {stride, 0, 0, 0};
    // One source serves every case in both rounds, so it must follow each change of format,
    // including returning to one it already served.
    FrameSource source;
    for (int round = 0; round < 2; ++round) {  // formats changing back and forth
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            const size_t n = frame_bytes(c.pixels, c.width, c.height);
            ASSERT_GT(n, 0u);
            // Any byte fill did not write keeps kUntouched and makes the comparison fail.
            std::vector<uint8_t> frame(n, kUntouched);
            const FillResult result = source.fill(format_of(c), true, frame.data(), frame.size());
            EXPECT_EQ(result.picture, FramePicture::Host);
            const uint8_t* const planes[4] = {
                c.rows == RowOrder::BottomUp ? turned.data() : picture.data(), nullptr, nullptr,
                nullptr};
            // The reference is not flipped here: bottom-up cases already read the turned picture.
            EXPECT_EQ(frame,
                      reference_conversion(planes, strides, contract::kInvisibleWidth,
                                           contract::kInvisibleHeight, AV_PIX_FMT_RGBA, c.width,
                                           c.height, av_format(c.pixels), row_of(c), false));
        }
    }
    // Upright and in order at the host's own size: pixel (0,0) is R,G,B = 10,20,30.
    std::vector<uint8_t> rgb(frame_bytes(PixelLayout::Rgb24, 1280, 720));
    // kCases[0] is RGB 1280x720 top-down, the host's own size, so the values come through without
    // scaling.
    source.fill(format_of(kCases[0]), true, rgb.data(), rgb.size());
    EXPECT_EQ(rgb[0], 10);
    EXPECT_EQ(rgb[1], 20);
    EXPECT_EQ(rgb[2], 30);
    // Byte 3 starts the second pixel, whose R is 255 and whose B at byte 5 is 0.
    EXPECT_EQ(rgb[3], 255);  // the rest of the top row is pure red
    EXPECT_EQ(rgb[5], 0);
}

// A 640x360 placeholder must reach every format as FFmpeg converts the decoded PNG, flipped for
// bottom-up cases.
TEST_F(FrameFormatsTest, PlaceholderInEveryFormatIsConvertedOncePerFormat) {
    std::vector<uint8_t> card(640 * 360 * 3);
    // The byte values vary along each row and from row to row, so a shifted or swapped byte
    // changes the result.
    for (size_t k = 0; k < card.size(); ++k) card[k] = static_cast<uint8_t>(k * 7 % 251);
    std::string error;
    ASSERT_TRUE(write_png(path("card.png"), card.data(), 640, 360, PngLayout::Rgb, &error))
        << error;
    // A bottom-up frame is the placeholder scaled upright, its rows then written last first.
    FrameSource source;
    EXPECT_EQ(source.loadPlaceholder(path("card.png")).failure, DecodeFailure::None);
    ASSERT_TRUE(source.hasPlaceholderPicture());
    // The same file, decoded on its own, is the reference input for every case.
    const DecodedPicture decoded = decode_first_picture(path("card.png"));
    ASSERT_TRUE(decoded.picture);
    const AVFrame* picture = decoded.picture.get();

    // The host section is there, but the host is not shown.
    ASSERT_TRUE(publish_section(host_test_picture(), contract::kInvisibleSize));
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            std::vector<uint8_t> frame(frame_bytes(c.pixels, c.width, c.height), kUntouched);
            // The host flag is false, so the placeholder is used even though the host section is
            // published.
            const FillResult result = source.fill(format_of(c), false, frame.data(), frame.size());
            EXPECT_EQ(result.picture, FramePicture::Placeholder);
            EXPECT_EQ(frame, reference_conversion(picture->data, picture->linesize, picture->width,
                                                  picture->height, picture->format, c.width,
                                                  c.height, av_format(c.pixels), row_of(c),
                                                  c.rows == RowOrder::BottomUp));
        }
    }
}

TEST_F(FrameFormatsTest, WithoutAPlaceholderPictureTheFrameIsUniformGrey) {
    FrameSource source;
    // A missing file fails at OpenInput and leaves the source with no placeholder picture.
    EXPECT_EQ(source.loadPlaceholder(path("missing.png")).failure, DecodeFailure::OpenInput);
    // kCases[2] is YUY2 1280x720.
    FrameFormat format = format_of(kCases[2]);  // YUY2: grey luma, no colour
    std::vector<uint8_t> frame(frame_bytes(format.pixels, format.width, format.height));
    EXPECT_EQ(source.fill(format, false, frame.data(), frame.size()).picture,
              FramePicture::Placeholder);
    // YUY2 bytes alternate luma and chroma. Each even byte must be the grey luma, and each odd
    // byte 0x80, which is neutral chroma. k+1 stays in range because the frame size, 1280*720*2,
    // is even.
    for (size_t k = 0; k < frame.size(); k += 2) {
        ASSERT_EQ(frame[k], FrameSource::kNoPictureGrey) << k;
        ASSERT_EQ(frame[k + 1], 0x80) << k;
    }
}

// Each of these formats must make fill return FramePicture::None and write nothing, on the host
// path and on the placeholder path.
TEST_F(FrameFormatsTest, FramesThatCannotBeDeliveredLeaveTheBufferAlone) {
    ASSERT_TRUE(publish_section(host_test_picture(), contract::kInvisibleSize));
    struct Bad {
        const char* name;
        PixelLayout pixels;
        int width, height;
        size_t capacity;
    } cases[] = {
        {"YUY2 of odd width", PixelLayout::Yuy2, 719, 405, 1280 * 720 * 3},
        {"YUY2 one byte short", PixelLayout::Yuy2, 1280, 720, 1280 * 720 * 2 - 1},
        {"RGB of no height", PixelLayout::Rgb24, 1280, 0, 1280 * 720 * 3},
        {"RGB rows beyond a 32-bit stride", PixelLayout::Rgb24, 1 << 30, 1, 1280 * 720 * 3},
    };
    FrameSource source;
    // No placeholder is loaded on this source, so the false round takes the grey placeholder path.
    for (bool host : {true, false}) {
        for (const Bad& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (host ? ", host" : ", placeholder"));
            // Row order is left at its default, since no case depends on it.
            FrameFormat format;
            format.pixels = c.pixels;
            format.width = c.width;
            format.height = c.height;
            std::vector<uint8_t> frame(c.capacity, kUntouched);
            EXPECT_EQ(source.fill(format, host, frame.data(), frame.size()).picture,
                      FramePicture::None);
            EXPECT_TRUE(
                std::all_of(frame.begin(), frame.end(), [](uint8_t b) { return b == kUntouched; }));
        }
    }
}

}  // namespace
}  // namespace tessan::vcam::test
