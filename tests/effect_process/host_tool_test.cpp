// tessan-host as a user runs it: on a synthetic camera, with its PNG output and exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/process.h"
#include "tests/effect_process/process_fixture.h"

namespace tessan::test {
namespace {

using HostTool = ProcessTest;

// Fields of one decoded PNG; width 0 and format -1 remain when the file could not be read as a
// PNG.
struct PngInfo {
    int width = 0, height = 0, format = -1;
};

// Decodes a PNG file with FFmpeg; width 0 when it cannot.
PngInfo decode_png(const std::string& path) {
    PngInfo info;
    AVFormatContext* input = nullptr;
    // When the file cannot be opened, input stays unset and the default info is returned without
    // any close.
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) != 0) return info;
    // Only a file holding exactly one stream, and that stream PNG, fills info; anything else keeps
    // width 0.
    if (avformat_find_stream_info(input, nullptr) >= 0 && input->nb_streams == 1) {
        const AVCodecParameters* parameters = input->streams[0]->codecpar;
        if (parameters->codec_id == AV_CODEC_ID_PNG) {
            info.width = parameters->width;
            info.height = parameters->height;
            info.format = parameters->format;
        }
    }
    // Reached whenever the open succeeded, so the context is closed even when the stream checks
    // failed.
    avformat_close_input(&input);
    return info;
}

// Returns the whole file as one string; a file that cannot be opened gives an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(HostTool, RunsTheProcessAndReportsItsExitCode) {
    struct Case {
        const char* name;
        const char* camera;
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> output;
        bool pictures;
    } cases[] = {
        {"stop message",
         "Cam:640x480",
         {"--device", "video=Cam", "--seconds", "1"},
         0,
         {"status: picture 640x480, matte 0x0\n", "sending the stop message\n",
          "process exit code 0\n"},
         true},
        {"closing the pipe",
         "Cam:1280x720",
         {"--device", "video=Cam", "--height", "480", "--seconds", "1", "--stop-by-close"},
         0,
         {"status: picture 854x480, matte 0x0\n", "closing the status pipe\n"},
         true},
        {"camera failing its reads",
         "Cam:640x480/5",
         {"--device", "video=Cam", "--seconds", "30"},
         -1,
         {"process exit code -1\n"},
         true},
        {"no camera", "", {"--seconds", "30"}, -1, {"process exit code -1\n"}, false},
        {"help", "", {"--help"}, 0, {"usage: tessan-host"}, false},
        {"positional arguments need the device", "", {"--height", "720"}, 2, {}, false},
    };
    // Each case runs the fixture's TearDown and SetUp again, so it starts from a fresh setup and
    // not from what the previous case left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        set_cameras(c.camera);
        const std::filesystem::path out = dir() / "out";
        // Only the effect process's side of the host is under test here.
        std::vector<std::string> args = c.args;
        // Appended after the case's own arguments, so every run writes its pictures into the fresh
        // out directory.
        args.insert(args.end(), {"--out", out.string(), "--no-filter-side"});
        platform::ChildProcess host;
        const std::string output_file = (dir() / "host.txt").string();
        ASSERT_TRUE(host.start(TESSAN_HOST_PATH, args, child_environment(), output_file));
        int code = 0;
        // Waits at most 60 seconds; on a timeout the child is killed and waited for without a
        // limit so code is filled before the failure is recorded.
        if (!host.wait(60000, &code)) {
            host.kill_now();
            host.wait(-1, &code);
            ADD_FAILURE() << "tessan-host did not end";
        }
        // The child's output went to host.txt, so the exit-code and line checks read it back from
        // there.
        const std::string text = read_text(output_file);
        EXPECT_EQ(code, c.exit_code) << text;
        for (const std::string& line : c.output) {
            EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
        }
        // Cases with no camera, help or bad arguments write no pictures, so only the text checks
        // apply to them.
        if (!c.pictures) continue;
        int width = 0, height = 0;
        // Reads the size from the first "picture " in the output; for the closing-the-pipe case
        // the expected line gives 854 and 480, the size both PNGs must have.
        ASSERT_EQ(
            std::sscanf(text.c_str() + text.find("picture "), "picture %dx%d", &width, &height), 2)
            << text;
        // The camera picture must be RGBA and the alpha picture 8-bit grey, each at the size the
        // status line reported.
        const PngInfo camera = decode_png((out / "camera.png").string());
        EXPECT_EQ(camera.width, width);
        EXPECT_EQ(camera.height, height);
        EXPECT_EQ(camera.format, AV_PIX_FMT_RGBA);
        const PngInfo alpha = decode_png((out / "alpha.png").string());
        EXPECT_EQ(alpha.width, width);
        EXPECT_EQ(alpha.height, height);
        EXPECT_EQ(alpha.format, AV_PIX_FMT_GRAY8);
    }
}

}  // namespace
}  // namespace tessan::test
