#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "effect_process/camera_discovery.h"
#include "effect_process/camera_open.h"
#include "effect_process/frame_loop.h"

namespace {

TEST(SizeCandidates, DependOnTheRequestedHeight) {
    using List = std::vector<std::string>;
    struct Case {
        int height;
        List sizes;
    } cases[] = {
        {INT_MAX, {"1920x1080", "1280x720", "640x480"}},
        {2160, {"1920x1080", "1280x720", "640x480"}},
        {1080, {"1920x1080", "1280x720", "640x480"}},
        {1079, {"1280x720", "640x480", "1920x1080"}},
        {720, {"1280x720", "640x480", "1920x1080"}},
        {719, {"640x480", "640x360", "352x288", "1280x720"}},
        {480, {"640x480", "640x360", "352x288", "1280x720"}},
        {479, {"640x360", "640x480", "352x288", "1280x720"}},
        {360, {"640x360", "640x480", "352x288", "1280x720"}},
        {359, {"352x288", "320x240", "640x360", "640x480", "1280x720"}},
        {288, {"352x288", "320x240", "640x360", "640x480", "1280x720"}},
        {287, {"320x240", "352x288", "640x360", "640x480", "1280x720"}},
        {102, {"320x240", "352x288", "640x360", "640x480", "1280x720"}},
        {0, {"320x240", "352x288", "640x360", "640x480", "1280x720"}},
        {INT_MIN, {"320x240", "352x288", "640x360", "640x480", "1280x720"}},
    };
    for (const Case& c : cases) {
        const std::vector<const char*> got = camera_size_candidates(c.height);
        EXPECT_EQ(List(got.begin(), got.end()), c.sizes) << c.height;
    }
}

TEST(OutputWidth, KeepsTheCameraAspectRoundedUpByItsRemainder) {
    struct Case {
        int camera_width, camera_height, out_height, out_width;
    } cases[] = {
        {640, 480, 1080, 1440},
        {1280, 720, 480, 854},
        {640, 360, 480, 854},
        {1920, 1080, 1080, 1920},
        {640, 480, 480, 640},
        {352, 288, 480, 588},
        {1280, 720, 720, 1280},
        {640, 480, 484, 646},
        // A stream without a size has no aspect ratio.
        {0, 480, 480, -1},
        {640, 0, 480, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(derive_out_width(c.camera_width, c.camera_height, c.out_height), c.out_width)
            << c.camera_width << "x" << c.camera_height << " at " << c.out_height;
    }
}

TEST(CameraName, KeepsTheLowByteOfEveryUnit) {
    CameraEntry entry;
    std::memset(entry.name, 0x55, sizeof entry.name);
    copy_camera_name(u"Cam\u00E9ra \u4E2D", &entry);
    const char expected[] = {'C', 'a', 'm', '\xE9', 'r', 'a', ' ', '\x2D', '\0'};
    EXPECT_EQ(std::memcmp(entry.name, expected, sizeof expected), 0);
    // The rest of the field is zero-filled.
    for (size_t i = sizeof expected; i < sizeof entry.name; ++i) ASSERT_EQ(entry.name[i], 0) << i;
    EXPECT_EQ(camera_entry_name(entry), std::string(expected));
}

TEST(CameraName, IsBoundedBy260Bytes) {
    struct Case {
        size_t units;
        size_t stored;
    } cases[] = {{259, 259}, {260, 260}, {261, 260}, {400, 260}};
    for (const Case& c : cases) {
        std::u16string name(c.units, u'A');
        name.back() = u'Z';
        CameraEntry entry;
        copy_camera_name(name.c_str(), &entry);
        const std::string text = camera_entry_name(entry);
        EXPECT_EQ(text.size(), c.stored) << c.units;
        std::string expected(c.stored, 'A');
        if (c.units == c.stored) expected.back() = 'Z';  // a longer name is cut before its end
        EXPECT_EQ(text, expected) << c.units;
    }
}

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

// FFmpeg's own fast-bilinear conversion of `frame` to width x height RGBA.
std::vector<uint8_t> reference_rgba(const AVFrame* frame, int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    SwsContext* context = sws_getContext(
        frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width, height,
        AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width * 4, 0, 0, 0};
    sws_scale(context, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(context);
    return rgba;
}

TEST(FrameConverter, FollowsFramesThatChangeSizeOrFormat) {
    const int width = 640, height = 480;
    FrameConverter converter(width, height);
    ASSERT_TRUE(converter.prepare(width, height, AV_PIX_FMT_YUYV422));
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
        ASSERT_TRUE(converter.convert(frame, out.data()));
        const std::vector<uint8_t> expected = reference_rgba(frame, width, height);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
            << c.width << "x" << c.height;
        // Nothing is written past width x height x 4.
        for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
        av_frame_free(&frame);
    }
}

TEST(FrameConverter, RefusesAFrameItCannotConvert) {
    FrameConverter converter(64, 48);
    AVFrame* frame = av_frame_alloc();
    frame->width = 0;
    frame->height = 0;
    frame->format = AV_PIX_FMT_NONE;
    std::vector<uint8_t> out(64 * 48 * 4, 0x11);
    EXPECT_FALSE(converter.convert(frame, out.data()));
    for (uint8_t b : out) ASSERT_EQ(b, 0x11);
    av_frame_free(&frame);
}

}  // namespace
