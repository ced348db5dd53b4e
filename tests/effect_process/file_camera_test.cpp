// File cameras: a declared camera that shows a picture or a video, through the camera interface
// in this process and through TessanProcess to the host's "tessan-camera".
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include "common/host_contract.h"
#include "effect_process/camera/backends.h"
#include "effect_process/camera/camera.h"
#include "tests/effect_process/media_files.h"
#include "tests/effect_process/process_fixture.h"

namespace tessan::test {
namespace {

const Rgb kRed{230, 30, 30}, kGreen{30, 200, 60}, kBlue{40, 60, 220}, kWhite{240, 240, 240};
const Rgb kBlack{0, 0, 0};
// The clip's frames come in this order, so frame k of a looping read shows kClipColours[k % 3].
const std::vector<Rgb> kClipColours = {kRed, kGreen, kBlue};

// A folder name that FFmpeg's option and graph parsers would take apart if it went unescaped.
const char* const kAwkwardFolder = "odd:dir, it's \\ [1] =x";

// Each test registers the libavdevice devices and creates the awkward folder inside dir().
class FileCamera : public ProcessTest {
  protected:
    void SetUp() override {
        ProcessTest::SetUp();
        avdevice_register_all();
        std::filesystem::create_directories(dir() / kAwkwardFolder);
    }

    // A 4:3 picture of four coloured quadrants at `path`.
    static void make_picture(const std::filesystem::path& path, int width = 160, int height = 120) {
        // Written under a plain name, then moved: the muxer would read ':' as a protocol.
        const std::filesystem::path plain = path.parent_path().parent_path() / "plain.png";
        // The picture's path is dir()/kAwkwardFolder/name, so two parent_path steps put plain.png
        // directly in dir().
        ASSERT_TRUE(write_media(plain.string(), "png",
                                {quadrants(width, height, kRed, kGreen, kBlue, kWhite)}));
        std::filesystem::rename(plain, path);
    }

    // A 16:9 clip of three frames, red, green and blue, at 30 frames a second.
    std::string make_clip() const {
        // The clip is 96x54, 16:9, stored losslessly as FFV1 so that the colours survive exactly.
        const std::string path = (dir() / "clip.mkv").string();
        std::vector<Picture> frames;
        for (const Rgb& colour : kClipColours) frames.push_back(solid(96, 54, colour));
        EXPECT_TRUE(write_media(path, "ffv1", frames, 30));
        return path;
    }

    std::filesystem::path awkward_picture_path() const {
        return dir() / kAwkwardFolder / "quad 'x'.png";
    }
};

// The box is in frame pixels, with its origin at the top-left corner.
struct Box {
    int x, y, width, height;  // where the picture lands inside the camera's frame
};

// Checks the letterbox: black outside `box`, the quadrant colours inside it.
void expect_letterboxed_quadrants(const Picture& frame, const Box& box) {
    // The sample points are the centres of the four quadrants, at a quarter and three quarters of
    // the box.
    const int qx[2] = {box.x + box.width / 4, box.x + box.width * 3 / 4};
    const int qy[2] = {box.y + box.height / 4, box.y + box.height * 3 / 4};
    const Rgb expected[2][2] = {{kRed, kGreen}, {kBlue, kWhite}};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            const Rgb got = frame.at(qx[column], qy[row]);
            EXPECT_TRUE(near(got, expected[row][column]))
                << "quadrant " << row << "," << column << ": " << describe(got);
        }
    }
    // Bars, a few pixels clear of the picture's edge (chroma is shared by pixel pairs).
    for (int y = 0; y < frame.height; y += 3) {
        // Every third pixel is checked, skipping a 4-pixel margin around the box. The check stops
        // at the first bad bar pixel instead of reporting them all.
        for (int x = 0; x < frame.width; x += 3) {
            const bool outside = x < box.x - 4 || x >= box.x + box.width + 4 || y < box.y - 4 ||
                                 y >= box.y + box.height + 4;
            if (outside && !near(frame.at(x, y), kBlack, 6)) {
                ADD_FAILURE() << "bar pixel " << x << "," << y << " is "
                              << describe(frame.at(x, y));
                return;
            }
        }
    }
}

// Opens the camera called `name` at `size` through the camera interface.
AVFormatContext* open_camera(const char* name, CameraSize size, int* result) {
    // The options dictionary is freed after the open. The context is returned as camera_open
    // leaves it, which the failure tests expect to be null.
    const CameraDevice device = camera_find(name);
    AVFormatContext* context = avformat_alloc_context();
    AVDictionary* options = nullptr;
    *result = camera_open(device, size, camera_input_format(device), &options, &context);
    av_dict_free(&options);
    return context;
}

// 4:3 into 640x360 scales to 480x360, leaving 80-pixel bars on each side. 16:9 into 640x480
// becomes 640x360 with 60-pixel bars above and below. 2000x1500 into 352x288 becomes 352x264, 12
// pixels down.
TEST_F(FileCamera, ShowsAPictureScaledIntoTheOpenedSizeWithBlackBars) {
    struct Case {
        int picture_width, picture_height;
        CameraSize size;
        Box box;
    } cases[] = {
        {160, 120, {640, 360}, {80, 0, 480, 360}},    // bars left and right
        {192, 108, {640, 480}, {0, 60, 640, 360}},    // bars above and below
        {160, 120, {320, 240}, {0, 0, 320, 240}},     // the same aspect: no bars
        {2000, 1500, {352, 288}, {0, 12, 352, 264}},  // scaled down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture_width) + "x" + std::to_string(c.picture_height) +
                     " in " + std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        std::error_code ignored;
        // Removing the previous case's picture first lets the rename in make_picture land; a
        // missing file is ignored.
        std::filesystem::remove(awkward_picture_path(), ignored);
        make_picture(awkward_picture_path(), c.picture_width, c.picture_height);
        // A camera is declared as name:WIDTHxHEIGHT=path.
        set_cameras("Photo:" + std::to_string(c.size.width) + "x" + std::to_string(c.size.height) +
                    "=" + awkward_picture_path().string());

        int result = 0;
        // The "video=" prefixed name is used here, while the other tests pass the bare name.
        AVFormatContext* context = open_camera("video=Photo", c.size, &result);
        ASSERT_EQ(result, 0) << ffmpeg_error(result);
        CameraFormat format;
        ASSERT_TRUE(camera_format(context, &format));
        EXPECT_EQ(format.width, c.size.width);
        EXPECT_EQ(format.height, c.size.height);
        EXPECT_EQ(format.pixel_format, AV_PIX_FMT_YUYV422);

        AVPacket* packet = av_packet_alloc();
        ASSERT_EQ(camera_read(context, packet), 0);
        // YUYV422 packs two bytes per pixel, so one whole frame is a single packet.
        ASSERT_EQ(packet->size, c.size.width * c.size.height * 2);
        expect_letterboxed_quadrants(
            to_rgb(packet->data, c.size.width, c.size.height, AV_PIX_FMT_YUYV422), c.box);
        av_packet_free(&packet);
        camera_close(&context);
        EXPECT_EQ(context, nullptr);
    }
    // None of the cases may leave an error record.
    EXPECT_TRUE(error_records().empty());
}

TEST_F(FileCamera, LoopsAVideoAtThirtyFramesASecondUntilItsFrameLimit) {
    // The "/8" after the size limits the camera to eight frames.
    set_cameras("Clip:640x480/8=" + make_clip());
    int result = 0;
    AVFormatContext* context = open_camera("Clip", {640, 480}, &result);
    ASSERT_EQ(result, 0) << ffmpeg_error(result);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    ASSERT_GE(context->nb_streams, 1u);
    EXPECT_EQ(av_q2d(av_guess_frame_rate(context, context->streams[0], nullptr)), 30.0);

    // Eight frames of a three-frame clip: it starts again after its last frame.
    AVPacket* packet = av_packet_alloc();
    int frames = 0;
    int read = 0;
    // Reading goes on until camera_read returns non-zero, which must be AVERROR_EOF after exactly
    // eight frames.
    while ((read = camera_read(context, packet)) == 0) {
        const Picture frame = to_rgb(packet->data, 640, 480, AV_PIX_FMT_YUYV422);
        const Rgb expected = kClipColours[frames % kClipColours.size()];
        EXPECT_TRUE(near(frame.at(320, 240), expected))
            << "frame " << frames << ": " << describe(frame.at(320, 240));
        // The 16:9 clip fills 640x360 of the 640x480 frame, leaving rows 0 to 59 and 420 to 479 as
        // bars; rows 20 and 460 lie in them.
        EXPECT_TRUE(near(frame.at(320, 20), kBlack, 6)) << "frame " << frames;
        EXPECT_TRUE(near(frame.at(320, 460), kBlack, 6)) << "frame " << frames;
        av_packet_unref(packet);
        ++frames;
    }
    EXPECT_EQ(read, AVERROR_EOF);
    EXPECT_EQ(frames, 8);
    av_packet_free(&packet);
    camera_close(&context);
}

TEST_F(FileCamera, OpensOnlyAtItsDeclaredSizes) {
    make_picture(awkward_picture_path());
    set_cameras("Photo:640x360,320x240=" + awkward_picture_path().string());
    // Sizes that were not declared are refused, including 360x640, which is a declared size with
    // its sides swapped.
    const CameraSize sizes[] = {{640, 480}, {1280, 720}, {360, 640}};
    for (const CameraSize& size : sizes) {
        int result = 0;
        AVFormatContext* context = open_camera("Photo", size, &result);
        EXPECT_EQ(result, AVERROR(EIO)) << size.width << "x" << size.height;
        EXPECT_EQ(context, nullptr);
    }
    int result = 0;
    AVFormatContext* context = open_camera("Photo", {320, 240}, &result);
    EXPECT_EQ(result, 0);
    camera_close(&context);
}

// Each case rebuilds the fixture with TearDown and SetUp, so only its own error records and files
// are present.
TEST_F(FileCamera, AFileThatCannotBeShownFailsEveryOpenAfterOneRecord) {
    enum Kind { Missing, EmptyPath, Folder, Text, FakePicture, Audio };
    struct Case {
        Kind kind;
        const char* why;
    } cases[] = {
        {Missing, "cannot open \"%s\": No such file or directory"},
        {EmptyPath, "cannot open \"%s\": No such file or directory"},
        {Folder, "cannot open \"%s\": Is a directory"},
        {Text, "cannot open \"%s\": Invalid data found when processing input"},
        {FakePicture, "no picture in \"%s\": Invalid data found when processing input"},
        {Audio, "no video in \"%s\": Stream not found"},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        std::string path;
        switch (c.kind) {
            case Missing:
                path = (dir() / "missing.png").string();
                break;
            case EmptyPath:
                break;
            case Folder:
                path = dir().string();
                break;
            case Text:
            case FakePicture:
                // Text and FakePicture hold the same bytes; only the extension differs, and the
                // expected messages differ with it.
                path = (dir() / (c.kind == Text ? "notes.txt" : "notes.png")).string();
                std::ofstream(path) << "not a picture\n";
                break;
            case Audio:
                path = (dir() / "tone.wav").string();
                ASSERT_TRUE(write_silence(path));
                break;
        }
        SCOPED_TRACE("\"" + path + "\"");
        set_cameras("Bad:640x480,320x240=" + path);
        const CameraDevice device = camera_find("video=Bad");
        EXPECT_EQ(device.backend, &kFileCamera);
        // The error is already known when the camera is found. Every open then returns that same
        // error, and both opens together leave a single record.
        EXPECT_NE(device.error, 0);
        for (const CameraSize size : {CameraSize{640, 480}, CameraSize{320, 240}}) {
            AVFormatContext* context = avformat_alloc_context();
            AVDictionary* options = nullptr;
            EXPECT_EQ(camera_open(device, size, camera_input_format(device), &options, &context),
                      device.error);
            EXPECT_EQ(context, nullptr);
            av_dict_free(&options);
        }
        char why[512];
        std::snprintf(why, sizeof why, c.why, path.c_str());
        EXPECT_EQ(error_records(),
                  (std::vector<LogRecord>{
                      {"ffm_find_camera", std::string("file camera \"Bad\": ") + why}}));
    }
}

// TessanProcess on file cameras, with the host's picture read back from "tessan-camera".
using FileCameraProcess = FileCamera;

// Parameters with every flag off; the process test expects exit code 0 after sending it.
contract::ParameterMessage stop_message() {
    contract::ParameterMessage stop;
    stop.flags = 0;
    return stop;
}

Picture host_picture(const host::HostSession& session, int width, int height) {
    const std::vector<uint8_t> rgba = session.camera_picture();
    // A picture of the wrong size comes back empty, so callers test pixels.empty() before
    // sampling.
    if (rgba.size() != static_cast<size_t>(width) * height * 4) return {};
    return to_rgb(rgba.data(), width, height, AV_PIX_FMT_RGBA);
}

TEST_F(FileCameraProcess, APictureReachesTheHostScaledAndLetterboxed) {
    make_picture(awkward_picture_path());
    set_cameras("Photo:640x360=" + awkward_picture_path().string());
    start(options({"video=Photo", "", "360"}));
    ASSERT_FALSE(HasFatalFailure());
    // The first status message must announce the opened size.
    EXPECT_EQ(session().status_messages().front(), contract::encode_camera_open(640, 360));
    // The section is cleared at start; the picture shows with the first frame.
    ASSERT_TRUE(eventually(
        [&] {
            const Picture picture = host_picture(session(), 640, 360);
            // Point (440,270) is the centre of the white quadrant inside box {80,0,480,360}, so it
            // stays black until a frame arrives.
            return !picture.pixels.empty() && !near(picture.at(440, 270), kBlack, 6);
        },
        20000))
        << console();
    expect_letterboxed_quadrants(host_picture(session(), 640, 360), {80, 0, 480, 360});
    ASSERT_TRUE(session().send_parameters(stop_message()));
    EXPECT_EQ(exit_code(), 0);
    EXPECT_TRUE(console().find("open video_size: 640x360 \n") != std::string::npos) << console();
    EXPECT_TRUE(console().find("pCodecCtx->framerate.num 30 \n") != std::string::npos) << console();
}

// Frame 7 of the looped clip is 7 % 3 = 1, which is green. The camera ending makes the process
// exit with -1.
TEST_F(FileCameraProcess, AVideoLoopsUntilTheCameraEnds) {
    // Eight frames of the three-frame clip: the last is its second frame, green.
    set_cameras("Clip:640x480/8=" + make_clip());
    start(options({"video=Clip", "", "480"}));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(exit_code(), -1);
    const Picture picture = host_picture(session(), 640, 480);
    ASSERT_FALSE(picture.pixels.empty());
    EXPECT_TRUE(near(picture.at(320, 240), kGreen)) << describe(picture.at(320, 240));
    EXPECT_TRUE(near(picture.at(320, 20), kBlack, 6)) << describe(picture.at(320, 20));
    EXPECT_TRUE(near(picture.at(320, 460), kBlack, 6)) << describe(picture.at(320, 460));
    // The process prints the read error code followed by its text.
    EXPECT_TRUE(console().find("av_read_frame errorcode -541478725 \nEnd of file\n") !=
                std::string::npos)
        << console();
}

TEST_F(FileCameraProcess, AFileThatCannotBeShownFailsTheCameraCleanly) {
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "audio only" : "missing");
        TearDown();
        SetUp();
        const std::string path = (dir() / (audio ? "tone.wav" : "gone/x.png")).string();
        if (audio) {
            ASSERT_TRUE(write_silence(path));
        }
        const std::string record =
            "file camera \"Cam\": " +
            (audio ? "no video in \"" + path + "\": Stream not found"
                   : "cannot open \"" + path + "\": No such file or directory");
        set_cameras("Cam:640x480=" + path);
        // The error records list the candidate sizes for 480, in the order the size-candidate rule
        // gives them, and end with the record from main.
        start(options({"video=Cam", "", "480"}), false);
        EXPECT_EQ(exit_code(), -1);
        std::vector<LogRecord> expected = {{"ffm_find_camera", record}};
        for (const char* size : {"640x480", "640x360", "352x288", "1280x720"}) {
            expected.push_back({"ffm_find_camera", std::string("video_size: ") + size});
        }
        expected.push_back({"main", "ffm_find_camera error"});
        EXPECT_EQ(error_records(), expected);
        EXPECT_TRUE(console().find(record + "\n") != std::string::npos) << console();
    }
}

}  // namespace
}  // namespace tessan::test
