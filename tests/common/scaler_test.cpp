// The shared scaler against FFmpeg's own conversions made with a fresh context each: the same
// bytes whatever geometry came before, and nothing written where it cannot convert.
#include "common/scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

using tessan::Scaler;

// A frame of the given size and format with a deterministic pattern in every plane.
AVFrame* patterned_frame(int width, int height, AVPixelFormat format, int seed) {
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame, 0) < 0) return frame;
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        const int rows = plane == 0 ? height : AV_CEIL_RSHIFT(height, 1);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < frame->linesize[plane]; ++x) {
                frame->data[plane][y * frame->linesize[plane] + x] =
                    static_cast<uint8_t>((x * 7 + y * 13 + plane * 31 + seed) & 0xFF);
            }
        }
    }
    return frame;
}

// FFmpeg's own conversion of the planes `src` to a packed picture, with a context of its own.
std::vector<uint8_t> reference(const uint8_t* const src[4], const int src_stride[4], int src_w,
                               int src_h, AVPixelFormat src_format, int width, int height,
                               AVPixelFormat format, int bytes_per_pixel, int flags) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * bytes_per_pixel);
    SwsContext* context = sws_getContext(src_w, src_h, src_format, width, height, format, flags,
                                         nullptr, nullptr, nullptr);
    uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * bytes_per_pixel, 0, 0, 0};
    sws_scale(context, src, src_stride, 0, src_h, planes, strides);
    sws_freeContext(context);
    return out;
}

TEST(Scaler, FastBilinearFollowsFramesThatChangeSizeOrFormat) {
    const int width = 640, height = 480;
    Scaler scaler(Scaler::Method::FastBilinear);
    ASSERT_TRUE(scaler.prepare(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_RGBA));
    struct Case {
        int width, height;
        AVPixelFormat format;
    } cases[] = {
        {640, 480, AV_PIX_FMT_YUYV422},
        {320, 240, AV_PIX_FMT_YUV420P},   // smaller and another format
        {1280, 720, AV_PIX_FMT_YUYV422},  // larger than the output
        {640, 480, AV_PIX_FMT_YUYV422},   // back to the first
    };
    int seed = 0;
    for (const Case& c : cases) {
        AVFrame* frame = patterned_frame(c.width, c.height, c.format, seed++);
        ASSERT_NE(frame->data[0], nullptr);
        std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4 + 64, 0xEE);
        uint8_t* const planes[4] = {out.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {width * 4, 0, 0, 0};
        ASSERT_TRUE(scaler.scale(frame, planes, strides, width, height, AV_PIX_FMT_RGBA));
        const std::vector<uint8_t> expected =
            reference(frame->data, frame->linesize, c.width, c.height, c.format, width, height,
                      AV_PIX_FMT_RGBA, 4, SWS_FAST_BILINEAR);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
            << c.width << "x" << c.height;
        // Nothing is written past width x height x 4.
        for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
        av_frame_free(&frame);
    }
}

TEST(Scaler, BicubicTurnsThePictureOverWithANegativeStride) {
    // An RGBA picture read from its last row upwards, scaled to sizes that change back and
    // forth: each time the bytes of a fresh conversion of the picture turned over by hand.
    const int w = 320, h = 180;
    AVFrame* frame = patterned_frame(w, h, AV_PIX_FMT_RGBA, 5);
    ASSERT_NE(frame->data[0], nullptr);
    const int stride = frame->linesize[0];
    std::vector<uint8_t> turned(static_cast<size_t>(stride) * h);
    for (int y = 0; y < h; ++y)
        std::memcpy(&turned[static_cast<size_t>(h - 1 - y) * stride],
                    frame->data[0] + static_cast<size_t>(y) * stride, stride);
    const uint8_t* const upwards[4] = {frame->data[0] + static_cast<size_t>(h - 1) * stride,
                                       nullptr, nullptr, nullptr};
    const int upwards_stride[4] = {-stride, 0, 0, 0};
    const uint8_t* const by_hand[4] = {turned.data(), nullptr, nullptr, nullptr};
    const int by_hand_stride[4] = {stride, 0, 0, 0};

    Scaler scaler(Scaler::Method::Bicubic);
    const int sizes[][2] = {{180, 101}, {320, 180}, {180, 101}, {64, 36}};
    for (const auto& size : sizes) {
        std::vector<uint8_t> out(static_cast<size_t>(size[0]) * size[1] * 3);
        uint8_t* const planes[4] = {out.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {size[0] * 3, 0, 0, 0};
        ASSERT_TRUE(scaler.scale(upwards, upwards_stride, w, h, AV_PIX_FMT_RGBA, planes, strides,
                                 size[0], size[1], AV_PIX_FMT_BGR24));
        EXPECT_EQ(out, reference(by_hand, by_hand_stride, w, h, AV_PIX_FMT_RGBA, size[0], size[1],
                                 AV_PIX_FMT_BGR24, 3, SWS_BICUBIC))
            << size[0] << "x" << size[1];
    }
    av_frame_free(&frame);
}

TEST(Scaler, RefusesWhatItCannotConvertAndLeavesTheOutputAlone) {
    AVFrame* empty = av_frame_alloc();
    empty->width = 0;
    empty->height = 0;
    empty->format = AV_PIX_FMT_NONE;
    AVFrame* frame = patterned_frame(64, 48, AV_PIX_FMT_YUYV422, 1);
    std::vector<uint8_t> out(64 * 48 * 4, 0x11);
    uint8_t* const planes[4] = {out.data(), nullptr, nullptr, nullptr};
    uint8_t* const no_planes[4] = {nullptr, nullptr, nullptr, nullptr};
    const int strides[4] = {64 * 4, 0, 0, 0};
    Scaler scaler(Scaler::Method::FastBilinear);
    EXPECT_FALSE(scaler.scale(empty, planes, strides, 64, 48, AV_PIX_FMT_RGBA));
    EXPECT_FALSE(scaler.scale(nullptr, planes, strides, 64, 48, AV_PIX_FMT_RGBA));
    EXPECT_FALSE(scaler.scale(frame, planes, strides, 0, 48, AV_PIX_FMT_RGBA));
    EXPECT_FALSE(scaler.scale(frame, planes, strides, 64, -48, AV_PIX_FMT_RGBA));
    EXPECT_FALSE(scaler.scale(frame, planes, strides, 64, 48, AV_PIX_FMT_NONE));
    EXPECT_FALSE(scaler.scale(frame, no_planes, strides, 64, 48, AV_PIX_FMT_RGBA));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0x11; }));
    // A good geometry after the refusals still converts.
    EXPECT_TRUE(scaler.scale(frame, planes, strides, 64, 48, AV_PIX_FMT_RGBA));
    av_frame_free(&frame);
    av_frame_free(&empty);
}

}  // namespace
