// TessanProcess end to end: a host built on tessan-host's code, synthetic cameras, real pipes,
// sections and FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "common/host_contract.h"
#include "effect_process/camera/backends.h"
#include "platform/thread.h"
#include "tests/effect_process/process_fixture.h"

namespace tessan::test {
namespace {

using Process = ProcessTest;
using Records = std::vector<LogRecord>;

// Expected records are compared on function and message only, since records() drops the time and
// the first field.
const LogRecord kIntoProcess{
    "main", "========================Into TessanProcess.exe========================"};
const LogRecord kLeaveProcess{
    "main", "========================Leave TessanProcess.exe========================"};
const LogRecord kMissingParameter{"main", "Missing Parameter  Developer Use !"};
const LogRecord kFindCameraError{"main", "ffm_find_camera error"};
// The doubled backslash in the literal is a single backslash in the logged message.
const LogRecord kStatusPipeFail{"ffm_find_camera", "connect_pipe : pipe\\tessan-status fail!"};
const LogRecord kGesturePipeFail{"ffm_find_camera", "connect_pipe : pipe\\tessan-gesture fail!"};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool has_record(const Records& records, const LogRecord& record) {
    return std::find(records.begin(), records.end(), record) != records.end();
}

// Keeps one function's records in their logged order, so a test can compare that function's
// sequence without the other functions' records.
Records only(const Records& records, const std::string& function) {
    Records result;
    for (const LogRecord& r : records) {
        if (r.function == function) result.push_back(r);
    }
    return result;
}

// Flags 0 leaves the run bit clear. The tests send this to make the process end with code 0.
contract::ParameterMessage stop_message() {
    contract::ParameterMessage stop;
    stop.flags = 0;
    return stop;
}

// With no arguments, no pipes and no sections, the process logs the missing parameter and fails to
// reach the status pipe. It then ends with -1 before any camera is tried, and the info log holds
// exactly the two entry records.
TEST_F(Process, WithoutCameraOrHostEndsWithMinusOne) {
    host::SessionOptions o = options({});
    o.status_pipe = o.gesture_pipe = false;
    o.camera_section = o.alpha_section = std::nullopt;
    start(o, false);
    EXPECT_EQ(exit_code(), -1);
    EXPECT_EQ(error_records(), (Records{kMissingParameter, kStatusPipeFail, kFindCameraError}));
    EXPECT_EQ(info_records(), (Records{kIntoProcess, {"ffm_find_camera", "Into"}}));
    const std::string out = console();
    EXPECT_TRUE(contains(out, "util_app_path => (null) \n")) << out;
    EXPECT_TRUE(contains(out, "Could not open pipe. GLE=2\n")) << out;
    EXPECT_TRUE(contains(out, "ffm_find_camera error \n")) << out;
}

TEST_F(Process, WithoutDeviceOpensTheFirstCamera) {
    // The escaped bytes put a non-ASCII character into the first camera's name. With no device
    // argument, the first declared camera is opened at its size.
    set_cameras("First Cam\xC3\xA9ra:640x360;Second:640x480");
    start(options({}));
    EXPECT_EQ(session().status_messages().front(), contract::encode_camera_open(640, 360));
    ASSERT_TRUE(session().send_parameters(stop_message()));
    EXPECT_EQ(exit_code(), 0);
    EXPECT_TRUE(has_record(error_records(), kMissingParameter));
    EXPECT_TRUE(contains(console(), "open video_size: 640x360 \n")) << console();
}

TEST_F(Process, TriesSizeCandidatesInOrderAndAnnouncesTheOutputSize) {
    struct Case {
        const char* camera;
        const char* height;
        std::vector<std::string> refused;
        std::string opened;
        int width, out_height;
    } cases[] = {
        {"Cam:640x480", "1080", {"1920x1080", "1280x720"}, "640x480", 640, 480},
        {"Cam:1280x720", "480", {"640x480", "640x360", "352x288"}, "1280x720", 854, 480},
        {"Cam:640x360", "480", {"640x480"}, "640x360", 640, 360},
        {"Cam:1920x1080,640x480", "1080", {}, "1920x1080", 1920, 1080},
    };
    // Each case starts from a fresh world: TearDown then SetUp, the same order the framework uses.
    // The third argument is the requested height. The refused candidate sizes are tried in order
    // and logged before the camera's own size opens.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " at " + c.height);
        TearDown();
        SetUp();
        set_cameras(c.camera);
        start(options({"video=Cam", "C:\\app", c.height}));
        // start() fails through ASSERT inside its own frame, so the loop has to stop here by
        // checking for a fatal failure.
        if (HasFatalFailure()) return;

        const std::vector<contract::PipeMessage> status = session().status_messages();
        ASSERT_FALSE(status.empty());
        // The announced size keeps the camera's aspect at the requested height: 1280x720 at 480
        // gives 480*1280/720 ≈ 853.3, announced as 854. Pictures no taller than the request keep
        // their own size.
        EXPECT_EQ(std::vector<uint8_t>(status[0].begin(), status[0].end()),
                  camera_open_bytes(c.width, c.out_height));
        ASSERT_TRUE(session().send_parameters(stop_message()));
        EXPECT_EQ(exit_code(), 0);

        // Builds the expected error records and console text from the refused sizes. The console
        // lines must appear consecutively, ending with the opened size.
        Records refused;
        std::string lines;
        for (const std::string& size : c.refused) {
            refused.push_back({"ffm_find_camera", "video_size: " + size});
            lines += "Couldn't open video_size: " + size + " \n";
        }
        lines += "open video_size: " + c.opened + " \n";
        EXPECT_EQ(only(error_records(), "ffm_find_camera"), refused);
        EXPECT_TRUE(
            has_record(info_records(), {"ffm_find_camera", "open video_size: " + c.opened}));
        EXPECT_TRUE(contains(console(), lines)) << console();
        EXPECT_TRUE(contains(console(), "util_app_path => C:\\app \n")) << console();
    }
}

TEST_F(Process, CameraOpenStatusMessageByteForByte) {
    set_cameras("Cam:1280x720");
    start(options({"video=Cam", "", "480"}));
    const std::vector<contract::PipeMessage> status = session().status_messages();
    ASSERT_EQ(status.size(), 1u);
    // Follows camera_open_bytes' layout for 854x480: 854 is 0x0356 and 480 is 0x01E0. The array's
    // unlisted bytes are zero.
    const uint8_t expected[32] = {'T', 'E', 'S', 'S', 'A', 'N', 1, 0x03, 0x56, 0x01, 0xE0};
    EXPECT_TRUE(std::equal(status[0].begin(), status[0].end(), expected));
}

// The last frame a synthetic camera that stops after `frames` frames delivers, converted by
// FFmpeg itself with the fast bilinear scaler to width x height RGBA.
std::vector<uint8_t> reference_last_frame(int camera_width, int camera_height, int frames,
                                          int width, int height) {
    avdevice_register_all();
    AVFormatContext* input = nullptr;
    // Opens the synthetic camera graph through the lavfi input format.
    const std::string graph = synthetic_camera_graph(camera_width, camera_height, frames);
    if (avformat_open_input(&input, graph.c_str(), av_find_input_format("lavfi"), nullptr) != 0) {
        // An empty result makes the caller's size assertion fail.
        return {};
    }
    avformat_find_stream_info(input, nullptr);
    AVCodecContext* decoder = avcodec_alloc_context3(nullptr);
    avcodec_parameters_to_context(decoder, input->streams[0]->codecpar);
    avcodec_open2(decoder, avcodec_find_decoder(decoder->codec_id), nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* last = av_frame_alloc();
    int decoded = 0;
    // Decodes every packet and keeps only the newest frame in `last`, moving each received frame
    // into it.
    while (av_read_frame(input, packet) == 0) {
        avcodec_send_packet(decoder, packet);
        while (avcodec_receive_frame(decoder, frame) == 0) {
            av_frame_unref(last);
            av_frame_move_ref(last, frame);
            ++decoded;
        }
        av_packet_unref(packet);
    }
    std::vector<uint8_t> rgba;
    // The picture is converted only when exactly `frames` frames were decoded. Otherwise the empty
    // vector makes the caller's size check fail.
    if (decoded == frames) {
        rgba.resize(static_cast<size_t>(width) * height * 4);
        SwsContext* scaler = sws_getContext(
            last->width, last->height, static_cast<AVPixelFormat>(last->format), width, height,
            AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
        // Packed RGBA uses one plane with a stride of width*4, for example 854*4 = 3416 bytes per
        // row.
        int strides[4] = {width * 4, 0, 0, 0};
        sws_scale(scaler, last->data, last->linesize, 0, last->height, planes, strides);
        sws_freeContext(scaler);
    }
    av_frame_free(&last);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return rgba;
}

TEST_F(Process, PassThroughPictureIsFFmpegsFastBilinearConversion) {
    // The camera stops after a few frames, so the section keeps its last picture for comparison.
    struct Case {
        const char* camera;
        int camera_width, camera_height;
        const char* height;
        int width, out_height;
    } cases[] = {
        {"Cam:640x480/6", 640, 480, "480", 640, 480},    // colour conversion only
        {"Cam:1280x720/6", 1280, 720, "480", 854, 480},  // scaled down as well
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camera);
        TearDown();
        SetUp();
        set_cameras(c.camera);
        start(options({"video=Cam", "", c.height}));
        if (HasFatalFailure()) return;
        // The camera stops after 6 frames, so the read fails and the process ends with -1. The
        // sections keep the last picture.
        EXPECT_EQ(exit_code(), -1);

        const std::vector<uint8_t> picture = session().camera_picture();
        const std::vector<uint8_t> expected =
            reference_last_frame(c.camera_width, c.camera_height, 6, c.width, c.out_height);
        // For example, 854 x 480 x 4 = 1639680 bytes.
        ASSERT_EQ(picture.size(), static_cast<size_t>(c.width) * c.out_height * 4);
        ASSERT_EQ(expected.size(), picture.size());
        EXPECT_TRUE(picture == expected);
        // Every fourth byte from index 3 on is one pixel's alpha, and each must be opaque.
        for (size_t i = 3; i < picture.size(); i += 4) ASSERT_EQ(picture[i], 255) << i;
        // With matting off nothing writes the matte after it was cleared.
        const std::vector<uint8_t> alpha = session().alpha_picture();
        // One byte per pixel, so 854 x 480 = 409920 bytes in the second case.
        ASSERT_EQ(alpha.size(), static_cast<size_t>(c.width) * c.out_height);
        EXPECT_TRUE(std::all_of(alpha.begin(), alpha.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(Process, CameraReadFailureEndsWithMinusOne) {
    set_cameras("Cam:640x480/3");
    start(options({"video=Cam", "", "480"}));
    // The end after 3 frames must come within 15 s, well under exit_code's 20 s wait.
    const int64_t started = platform::now_ms();
    EXPECT_EQ(exit_code(), -1);
    EXPECT_LT(platform::now_ms() - started, 15000);
    const Records errors = only(error_records(), "ffm_send_camera_frame");
    // Exactly two errors: the failed read, then the text of its error code.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].message, "av_read_frame error.");
    EXPECT_EQ(errors[1].message, "End of file");
    // The console prints the error code and its text on consecutive lines.
    EXPECT_TRUE(contains(console(), "av_read_frame errorcode -541478725 \nEnd of file\n"))
        << console();
    EXPECT_TRUE(has_record(info_records(), kLeaveProcess));
}

TEST_F(Process, StopMessageEndsWithZero) {
    set_cameras("Cam:640x480");
    start(options({"video=Cam", "", "480"}));
    ASSERT_TRUE(session().send_parameters(stop_message()));
    EXPECT_EQ(exit_code(), 0);
    const Records info = info_records();
    EXPECT_TRUE(has_record(info, kLeaveProcess));
    EXPECT_TRUE(has_record(info, {"ffm_send_camera_frame", "Start send camera frame!"}));
    EXPECT_TRUE(contains(console(), "pCodec->name rawvideo \n")) << console();
    EXPECT_TRUE(contains(console(), "pCodecCtx->framerate.num 30 \n")) << console();
}

TEST_F(Process, ClosingTheStatusPipeEndsWithZero) {
    set_cameras("Cam:640x480");
    start(options({"video=Cam", "", "480"}));
    // Closing the host's end makes the process's pipe read fail, and the process then ends with 0.
    session().close_status_pipe();
    EXPECT_EQ(exit_code(), 0);
    EXPECT_TRUE(has_record(error_records(), {"ReceiveThreadFunction", "ReadFile pipe failed."}));
    EXPECT_TRUE(contains(console(), "ReadFile pipe failed. GLE=32\n")) << console();
}

TEST_F(Process, EveryWholeMessageOfOneWriteIsApplied) {
    // A run message and a stop message back to back: the stop only takes effect when the
    // second message of the read is applied too.
    set_cameras("Cam:640x480");
    start(options({"video=Cam", "", "480"}));
    contract::ParameterMessage run;
    // A default ParameterMessage serves as the run message. Both encoded messages go out in one
    // write, so the process receives them in one read.
    const contract::PipeMessage first = contract::encode_parameters(run);
    const contract::PipeMessage second = contract::encode_parameters(stop_message());
    std::vector<uint8_t> both(first.begin(), first.end());
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_TRUE(session().send(both.data(), both.size()));
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(Process, ReadsThatAreNotWholeMessagesAreIgnored) {
    set_cameras("Cam:640x480");
    start(options({"video=Cam", "", "480"}));
    const contract::PipeMessage stop = contract::encode_parameters(stop_message());
    // A stop message with stray bytes after it, and one cut short to 10 bytes.
    std::vector<uint8_t> long_write(stop.begin(), stop.end());
    // Pads the stop message with zeros to 40 bytes, which is not a whole message.
    long_write.resize(40, 0);
    ASSERT_TRUE(session().send(long_write.data(), long_write.size()));
    int code = 0;
    // The expected result is no exit within 600 ms, which shows the read was ignored.
    EXPECT_FALSE(session().wait_exit(600, &code)) << "a 40-byte read was applied";
    // Sends only the first 10 bytes of the stop message.
    ASSERT_TRUE(session().send(stop.data(), 10));
    EXPECT_FALSE(session().wait_exit(600, &code)) << "a 10-byte read was applied";
    // A whole message still stops it. Should it meet a leftover in one read, that read is
    // ignored too, so it is repeated.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_TRUE(session().send(stop.data(), stop.size()));
        // Up to five whole stop messages, 3 s each. If none of them works, exit_code fails after
        // its own wait and kills the process.
        if (session().wait_exit(3000, &code)) break;
    }
    EXPECT_EQ(exit_code(), 0);
}

// The parameter argument: "84,69,83,83,65,78" and then `flags` and `rest` zero values.
std::string parameter_argument(const std::string& first, const std::string& flags, int rest) {
    // For example, first "84", flags "0" and rest 25 give 6 + 1 + 25 = 32 values.
    std::string text = first + ",69,83,83,65,78," + flags;
    for (int i = 0; i < rest; ++i) text += ",0";
    return text;
}

// By the case names, 256 keeps its low byte 0 and so stops the process, while -1 becomes 255 with
// the run bit set and keeps it running. The process also keeps running with 31 or 33 values or a
// different first value.
TEST_F(Process, CommandLineParametersApplyOnlyAsOneWholeMessage) {
    struct Case {
        const char* name;
        std::string argument;
        bool stops;
    } cases[] = {
        {"32 values, run bit clear", parameter_argument("84", "0", 25), true},
        {"256 keeps its low byte", parameter_argument("84", "256", 25), true},
        {"31 values", parameter_argument("84", "0", 24), false},
        {"33 values", parameter_argument("84", "0", 26), false},
        {"-1 becomes 255, run bit set", parameter_argument("84", "-1", 25), false},
        {"wrong first letter", parameter_argument("85", "0", 25), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        set_cameras("Cam:640x480");
        start(options({"video=Cam", "", "480", c.argument}));
        if (HasFatalFailure()) return;
        int code = 0;
        // A stopping case gets 20 s. A non-stopping case gets 800 ms to show that it keeps
        // running.
        const bool ended = session().wait_exit(c.stops ? 20000 : 800, &code);
        // Parameters from the command line reach only a process that has its effect engine, and
        // this machine has everything the engine needs.
        if (contains(console(), "byted_create_handle = ")) {
            session().kill();
            FAIL() << "the effect engine did not start:\n" << console();
        }
        if (c.stops) {
            EXPECT_TRUE(ended);
            EXPECT_EQ(code, 0);
            continue;
        }
        EXPECT_FALSE(ended) << "the argument was applied";
        // An unexpected end leaves nothing to stop, so the loop moves to the next case.
        if (ended) continue;
        // A process that is still running must still take a stop message and end with 0.
        ASSERT_TRUE(session().send_parameters(stop_message()));
        EXPECT_EQ(exit_code(), 0);
    }
}

TEST_F(Process, MissingPipeEndsWithMinusOneBeforeTheCameraOpens) {
    struct Case {
        bool status, gesture;
        LogRecord failure;
    } cases[] = {
        {false, true, kStatusPipeFail},
        {true, false, kGesturePipeFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure.message);
        TearDown();
        SetUp();
        set_cameras("Cam:640x480");
        host::SessionOptions o = options({"video=Cam", "", "480"});
        o.status_pipe = c.status;
        o.gesture_pipe = c.gesture;
        // The camera is never expected to open, so start() only checks the launch.
        start(o, false);
        EXPECT_EQ(exit_code(), -1);
        EXPECT_EQ(only(error_records(), "ffm_find_camera"), Records{c.failure});
        EXPECT_TRUE(has_record(error_records(), kFindCameraError));
        const std::string out = console();
        EXPECT_TRUE(contains(out, "Could not open pipe. GLE=2\n")) << out;
        // No video_size in the console means no camera size was tried.
        EXPECT_FALSE(contains(out, "video_size")) << out;
    }
}

TEST_F(Process, MissingOrSmallSectionEndsWithZero) {
    // Exact sizes for 640x480 are 1228800 bytes of RGBA and 307200 bytes of matte. The small cases
    // go one byte under, or down to 16.
    const size_t camera = 640 * 480 * 4, alpha = 640 * 480;
    struct Case {
        const char* name;
        std::optional<size_t> camera_size, alpha_size;
        Records records;
    } cases[] = {
        {"camera missing",
         std::nullopt,
         alpha,
         {{"ffm_find_camera", "ffm_find_camera => tessan-camera : OpenFileMappingA fail!"},
          {"ffm_send_camera_frame", "tessan-camera : OpenFileMappingA fail!"},
          {"ffm_send_camera_frame", "tessan-camera : Failed to apply for shared memory"}}},
        {"camera too small",
         camera - 1,
         alpha,
         {{"ffm_send_camera_frame", "tessan-camera : Failed to apply for shared memory"}}},
        {"alpha missing",
         camera,
         std::nullopt,
         {{"ffm_send_camera_frame", "tessan-alpha : OpenFileMappingA fail!"},
          {"ffm_send_camera_frame", "tessan-alpha : Failed to apply for shared memory"}}},
        {"alpha too small",
         camera,
         16,
         {{"ffm_send_camera_frame", "tessan-alpha : Failed to apply for shared memory"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        set_cameras("Cam:640x480");
        host::SessionOptions o = options({"video=Cam", "", "480"});
        o.camera_section = c.camera_size;
        o.alpha_section = c.alpha_size;
        start(o);
        if (HasFatalFailure()) return;
        // No stop message is sent; the process ends on its own with 0 after the section failure.
        EXPECT_EQ(exit_code(), 0);
        // Only the camera's records: what the effect engine reports depends on this machine.
        Records errors;
        for (const LogRecord& r : error_records()) {
            // compare(0, 4, "ffm_") keeps the records whose function name starts with ffm_.
            if (r.function.compare(0, 4, "ffm_") == 0) errors.push_back(r);
        }
        EXPECT_EQ(errors, c.records);
        // Every case lists at least one record, so back() is valid. Its message must also appear
        // in the console.
        const std::string last_line = c.records.back().message;
        EXPECT_TRUE(contains(console(), last_line)) << console();
        EXPECT_TRUE(has_record(info_records(), kLeaveProcess));
    }
}

}  // namespace
}  // namespace tessan::test
