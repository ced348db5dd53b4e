// The virtual camera end to end: the test is the host (its picture, windows and port, built on
// the host's filter-side library), the modules are registered through tessan-regsvr, and
// vcam-client opens "Tessan VCamera" through the device enumerator in a process of its own.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/host_contract.h"
#include "platform/process.h"
#include "test_support.h"
#include "tools/host/host_filter_side.h"

namespace tessan::vcam::test {
namespace {

class EndToEndTest : public VCamTest {
  protected:
    void SetUp() override {
        VCamTest::SetUp();
        std::string error;
        for (const char* module : {TESSAN_VCAM_MODULE_32, TESSAN_VCAM_MODULE_64}) {
            ASSERT_TRUE(host::register_module(TESSAN_REGSVR, module, false, &error)) << error;
        }
    }
    void TearDown() override {
        std::string error;
        for (const char* module : {TESSAN_VCAM_MODULE_32, TESSAN_VCAM_MODULE_64})
            EXPECT_TRUE(host::register_module(TESSAN_REGSVR, module, true, &error)) << error;
        VCamTest::TearDown();
    }

    // Runs vcam-client with `args`; returns its exit code (-1000 when it did not end). With
    // `host`, the client loads the module first and opens the camera only once the host has
    // heard the module's watcher twice, so that the pin meets a host the module already knows.
    int run_client(std::vector<std::string> args, const host::FilterSide* host = nullptr) {
        platform::ChildProcess client;
        log_ = path("client.log");
        const std::string go = path("open-camera-" + std::to_string(++clients_));
        const size_t heard = host ? host->states().size() : 0;
        if (host) args.insert(args.end(), {"--open-after", go});
        if (!client.start(TESSAN_VCAM_CLIENT, args, {}, log_)) return -2000;
        if (host) {
            EXPECT_TRUE(host->wait_states(heard + 2, 20000)) << "the watcher did not report";
            write_file(go, "");
        }
        int exit_code = 0;
        if (!client.wait(120000, &exit_code)) return -1000;
        return exit_code;
    }
    std::string client_log() const { return read_file(log_); }

    std::string log_;
    int clients_ = 0;
};

// The module's placeholder as it is decoded: RGB24 rows, top first.
std::vector<uint8_t> decode_placeholder(int* width, int* height) {
    const std::string file = std::string(TESSAN_BIN_DIR) + "/noconnection.png";
    AVFormatContext* input = nullptr;
    std::vector<uint8_t> rgb;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) return rgb;
    avformat_find_stream_info(input, nullptr);
    const AVCodec* codec = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, input->streams[0]->codecpar);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(decoder, codec, nullptr) >= 0 && av_read_frame(input, packet) >= 0 &&
        avcodec_send_packet(decoder, packet) >= 0 && avcodec_receive_frame(decoder, frame) >= 0) {
        *width = frame->width;
        *height = frame->height;
        rgb.resize(static_cast<size_t>(frame->width) * frame->height * 3);
        SwsContext* scaler = sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
            frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        const int dst_stride[4] = {frame->width * 3, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
        sws_freeContext(scaler);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return rgb;
}

std::vector<uint8_t> to_bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(EndToEndTest, HostPictureReachesTheClientAndTheHostHearsTheCameraState) {
    host::FilterSide side;
    std::string error;
    ASSERT_TRUE(side.start(host::FilterSideOptions{}, &error)) << error;
    const std::vector<uint8_t> picture = host_test_picture();
    ASSERT_TRUE(side.publish(picture));

    // The camera opens once the module's watcher has met the host: every frame is the host's.
    ASSERT_EQ(run_client({"--frames", "20", "--png-every", "19", "--raw", "--out", path("full"),
                          "--unpaced"},
                         &side),
              0)
        << client_log();
    EXPECT_NE(client_log().find("format 1280x720 RGB24"), std::string::npos) << client_log();
    const std::vector<uint8_t> full = to_bytes(read_file(path("full/frame-00019.dib")));
    ASSERT_EQ(full.size(), 2764800u);
    // Upright and unscaled: host pixel (0,0) = 10,20,30 is the first pixel of the DIB's last row,
    // as 30,20,10.
    const size_t last_row = static_cast<size_t>(719) * 1280 * 3;
    EXPECT_EQ(full[last_row], 30);
    EXPECT_EQ(full[last_row + 1], 20);
    EXPECT_EQ(full[last_row + 2], 10);
    EXPECT_TRUE(full == reference_host_sample(picture.data(), 1280, 720));

    // Two messages with 1 from the watcher before the pin existed, then the pin's 1 and its 0.
    ASSERT_TRUE(side.wait_states(4, 5000));
    const std::vector<host::StateRecord> states = side.states();
    ASSERT_EQ(states.size(), 4u);
    const bool expected[] = {true, true, true, false};
    for (size_t i = 0; i < states.size(); ++i) {
        EXPECT_TRUE(states[i].valid) << i;
        EXPECT_EQ(states[i].in_use, expected[i]) << i;
        EXPECT_EQ(states[i].connection, 1) << i;
    }
    EXPECT_EQ(side.connections(), 1);

    // The smaller size: the host picture scaled bicubically.
    ASSERT_EQ(run_client({"--size", "720x405", "--frames", "20", "--png-every", "19", "--raw",
                          "--out", path("small"), "--unpaced"},
                         &side),
              0)
        << client_log();
    EXPECT_NE(client_log().find("format 720x405 RGB24"), std::string::npos) << client_log();
    const std::vector<uint8_t> small = to_bytes(read_file(path("small/frame-00019.dib")));
    ASSERT_EQ(small.size(), 874800u);
    EXPECT_TRUE(small == reference_host_sample(picture.data(), 720, 405));
}

TEST_F(EndToEndTest, PlaceholderWhileTheHostIsAbsent) {
    // The host's picture is there but its windows are not: the placeholder is shown, nobody
    // connects.
    host::FilterSide side;
    host::FilterSideOptions options;
    options.windows = false;
    std::string error;
    ASSERT_TRUE(side.start(options, &error)) << error;
    ASSERT_TRUE(side.publish(host_test_picture()));

    ASSERT_EQ(run_client({"--frames", "3", "--png-every", "2", "--raw", "--out", path("out"),
                          "--unpaced"}),
              0)
        << client_log();
    const std::vector<uint8_t> sample = to_bytes(read_file(path("out/frame-00002.dib")));
    int width = 0, height = 0;
    const std::vector<uint8_t> rgb = decode_placeholder(&width, &height);
    ASSERT_EQ(width, 1280);
    ASSERT_EQ(height, 720);
    ASSERT_EQ(sample.size(), rgb.size());
    // Rows turned over, each pixel's bytes in the order R,G,B.
    const size_t row = 1280 * 3;
    bool same = true;
    for (int y = 0; y < 720 && same; ++y)
        same = std::memcmp(&sample[(719 - y) * row], &rgb[y * row], row) == 0;
    EXPECT_TRUE(same);
    EXPECT_EQ(side.connections(), 0);
    EXPECT_TRUE(side.states().empty());
}

}  // namespace
}  // namespace tessan::vcam::test
