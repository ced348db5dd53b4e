// The Lookout library's texts, frame conversion and watches, without the addon.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "devices.h"
#include "format.h"

namespace lookout {
namespace {

TEST(LookoutFormat, JsonQuoteEscapesWhatJsonNeeds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"Desk Camera", R"("Desk Camera")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nbreak\ttab\rret", R"("line\nbreak\ttab\rret")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x1f", R"("\u001f")"},
        {"Kamera ü 相机 🎥", "\"Kamera ü 相机 🎥\""},
        // Bytes that are not UTF-8 (a lone continuation byte, a truncated sequence, an encoded
        // surrogate, an overlong slash) become U+FFFD each.
        {"a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"\xE6\x9C", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    // Streaming c.in after the check names the failing case in the message.
    for (const Case& c : cases) EXPECT_EQ(json_quote(c.in), c.out) << c.in;
}

// A device list is a JSON array of id and name objects in input order, with names quoted as
// json_quote does. An event object carries a type field only when that argument is not empty.
TEST(LookoutFormat, DeviceListsAndEvents) {
    EXPECT_EQ(device_list_json({}), "[]");
    EXPECT_EQ(device_list_json({{"/dev/video0", "HD \"Pro\""}, {"/dev/video2", "USB"}}),
              R"([{"id":"/dev/video0","name":"HD \"Pro\""},{"id":"/dev/video2","name":"USB"}])");
    EXPECT_EQ(device_event_json("added", "", {"/dev/video4", "Cam"}),
              R"({"event":"added","id":"/dev/video4","name":"Cam"})");
    EXPECT_EQ(device_event_json("removed", "microphone", {"hw:1,0", "USB Audio: Mic"}),
              R"({"event":"removed","type":"microphone","id":"hw:1,0","name":"USB Audio: Mic"})");
}

// Worked order: 1280x720 has an area of 921600. 1280x540 and 960x720 both have 691200, so the
// wider 1280x540 comes first. 640x480 appears once although it is given twice, and 0x480, with no
// area, is dropped.
TEST(LookoutFormat, ResolutionsLargestFirstOnceEach) {
    // With no sizes, the resolutions array is still written, empty.
    EXPECT_EQ(resolutions_json({"/dev/video0", "Cam"}, {}),
              R"({"id":"/dev/video0","name":"Cam","resolutions":[]})");
    // Largest area first; of two sizes with one area, the wider.
    EXPECT_EQ(
        resolutions_json(
            {"/dev/video0", "Cam"},
            {{640, 480}, {1280, 720}, {0, 480}, {640, 480}, {320, 240}, {960, 720}, {1280, 540}}),
        R"({"id":"/dev/video0","name":"Cam","resolutions":[)"
        R"({"width":1280,"height":720},{"width":1280,"height":540},)"
        R"({"width":960,"height":720},{"width":640,"height":480},)"
        R"({"width":320,"height":240}]})");
}

// Only digits, a lowercase x, then digits, with nothing around them, are accepted. Each side must
// lie between 1 and 16384, and a null text is rejected.
TEST(LookoutFormat, FrameSizes) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t width, height;
    } cases[] = {
        {"640x480", true, 640, 480},
        {"1x1", true, 1, 1},
        {"16384x16384", true, 16384, 16384},
        {"16385x1", false, 0, 0},
        {"0x480", false, 0, 0},
        {"640x0", false, 0, 0},
        {"640X480", false, 0, 0},
        {"640x480 ", false, 0, 0},
        {" 640x480", false, 0, 0},
        {"640x", false, 0, 0},
        {"x480", false, 0, 0},
        {"", false, 0, 0},
        {"99999999999x1", false, 0, 0},
        {"-640x480", false, 0, 0},
        {"640x480x3", false, 0, 0},
        {nullptr, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t w = 0, h = 0;
        // w and h are compared only for accepted texts, so a rejected text may leave them in any
        // state.
        EXPECT_EQ(parse_frame_size(c.text, &w, &h), c.ok) << (c.text ? c.text : "null");
        if (c.ok) {
            EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height));
        }
    }
}

// A video node is "video" followed by one or more digits and nothing else.
TEST(LookoutFormat, DeviceNodeNames) {
    EXPECT_TRUE(is_video_node("video0"));
    EXPECT_TRUE(is_video_node("video12"));
    for (const char* name : {"video", "videox", "video1a", "vbi0", "media0", "xvideo0"})
        EXPECT_FALSE(is_video_node(name)) << name;

    int card = -1, device = -1;
    bool capture = false;
    // The pattern is pcmC, card, D, device, then c for capture or p for playback: pcmC1D0c is card
    // 1, device 0, capture, and pcm_id writes it as hw:1,0.
    EXPECT_TRUE(parse_pcm_node("pcmC1D0c", &card, &device, &capture));
    EXPECT_EQ(pcm_id(card, device), "hw:1,0");
    EXPECT_TRUE(capture);
    EXPECT_TRUE(parse_pcm_node("pcmC10D3p", &card, &device, &capture));
    EXPECT_EQ(pcm_id(card, device), "hw:10,3");
    EXPECT_FALSE(capture);
    // Rejected here: a missing direction letter, an unknown or doubled one, a missing card number
    // or device part, and nodes of other kinds.
    for (const char* name :
         {"controlC0", "pcmC0D0", "pcmC0D0x", "pcmCD0c", "pcmC0c", "pcmC0D0cc", "timer"})
        EXPECT_FALSE(parse_pcm_node(name, &card, &device, &capture)) << name;
}

// YUYV packs two pixels into four bytes, Y0 U Y1 V, and both pixels share the chroma pair. A 2x1
// frame therefore has a 4-byte stride, and its RGBA output is 8 bytes with alpha 255.
TEST(LookoutFormat, YuyvToRgba) {
    // Two pixels: limited-range white and black share one chroma pair; then pure red.
    const uint8_t white_black[] = {235, 128, 16, 128};
    uint8_t out[8] = {};
    ASSERT_TRUE(
        convert_to_rgba(PixelFormat::kYUYV, white_black, sizeof white_black, 2, 1, 4, out, 2, 1));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));

    const uint8_t red[] = {81, 90, 81, 240};
    ASSERT_TRUE(convert_to_rgba(PixelFormat::kYUYV, red, sizeof red, 2, 1, 4, out, 2, 1));
    // The red pixel is checked within a tolerance, which allows a few steps of rounding in the
    // conversion.
    EXPECT_GE(out[0], 250);
    EXPECT_LE(out[1], 5);
    EXPECT_LE(out[2], 5);
}

TEST(LookoutFormat, RgbLayoutsScaleAndStride) {
    // 2x2 RGB24 with a padded stride of 8 bytes, scaled up to 4x4.
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12};
    std::vector<uint8_t> out(4 * 4 * 4);
    // Source row 1 starts at byte 8, past the two 0xEE padding bytes. The last row needs only its
    // 6 pixel bytes, so 14 bytes are enough.
    ASSERT_TRUE(convert_to_rgba(PixelFormat::kRGB24, rgb, sizeof rgb, 2, 2, 8, out.data(), 4, 4));
    auto pixel = [&](int x, int y) {
        return std::vector<uint8_t>(&out[(y * 4 + x) * 4], &out[(y * 4 + x) * 4 + 4]);
    };
    // Each output pixel takes the source pixel at its scaled position: (0,0) and (1,1) show source
    // (0,0), (3,0) shows (1,0), (0,3) shows (0,1), and (3,3) shows (1,1).
    EXPECT_EQ(pixel(0, 0), (std::vector<uint8_t>{1, 2, 3, 255}));
    EXPECT_EQ(pixel(1, 1), (std::vector<uint8_t>{1, 2, 3, 255}));
    EXPECT_EQ(pixel(3, 0), (std::vector<uint8_t>{4, 5, 6, 255}));
    EXPECT_EQ(pixel(0, 3), (std::vector<uint8_t>{7, 8, 9, 255}));
    EXPECT_EQ(pixel(3, 3), (std::vector<uint8_t>{10, 11, 12, 255}));

    uint8_t bgr_out[4];
    const uint8_t bgr[] = {1, 2, 3};
    // BGR24 stores blue first, so the source bytes 1, 2, 3 come out as red 3, green 2, blue 1.
    ASSERT_TRUE(convert_to_rgba(PixelFormat::kBGR24, bgr, 3, 1, 1, 3, bgr_out, 1, 1));
    EXPECT_EQ(std::vector<uint8_t>(bgr_out, bgr_out + 4), (std::vector<uint8_t>{3, 2, 1, 255}));
}

TEST(LookoutFormat, ShortOrOddSourcesWriteNothing) {
    // A 2x2 YUYV frame at 2 bytes a pixel needs 8 bytes with a stride of 4; each case below breaks
    // one of these.
    std::vector<uint8_t> src(2 * 2 * 2, 100);
    std::vector<uint8_t> out(16, 7);
    const std::vector<uint8_t> untouched = out;
    // One byte short of two rows of YUYV.
    EXPECT_FALSE(
        convert_to_rgba(PixelFormat::kYUYV, src.data(), src.size() - 1, 2, 2, 4, out.data(), 2, 2));
    // A stride narrower than a row.
    EXPECT_FALSE(
        convert_to_rgba(PixelFormat::kYUYV, src.data(), src.size(), 2, 2, 3, out.data(), 2, 2));
    // YUYV needs an even width.
    EXPECT_FALSE(
        convert_to_rgba(PixelFormat::kYUYV, src.data(), src.size(), 3, 1, 6, out.data(), 2, 2));
    // A source width of zero is refused.
    EXPECT_FALSE(
        convert_to_rgba(PixelFormat::kRGB24, src.data(), src.size(), 0, 2, 6, out.data(), 2, 2));
    // So is an output width of zero.
    EXPECT_FALSE(
        convert_to_rgba(PixelFormat::kRGB24, src.data(), src.size(), 1, 1, 3, out.data(), 0, 2));
    // Every refused call must have left the output as it was, all 7s.
    EXPECT_EQ(out, untouched);
}

// The level is a root mean square with full scale about 32768. A constant 16384 gives 0.5, and
// alternating 32767 and -32768 gives almost exactly 1. No samples, or silence, gives exactly 0.
TEST(LookoutFormat, RmsLevel) {
    EXPECT_EQ(rms_level(nullptr, 0), 0.0);
    std::vector<int16_t> silence(160, 0);
    EXPECT_EQ(rms_level(silence.data(), silence.size()), 0.0);
    std::vector<int16_t> square(160);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i & 1) ? 32767 : -32768;
    EXPECT_NEAR(rms_level(square.data(), square.size()), 1.0, 1e-4);
    std::vector<int16_t> half(160, 16384);
    EXPECT_NEAR(rms_level(half.data(), half.size()), 0.5, 1e-4);
}

// Looks for entries in /dev named like video nodes, using the same test as the library.
bool machine_has_cameras() {
    for (const auto& e : std::filesystem::directory_iterator("/dev"))
        if (is_video_node(e.path().filename().string())) return true;
    return false;
}

// The test means something only on a machine with no video nodes and no /dev/snd; anywhere else
// the library would find real devices, so it skips.
TEST(LookoutDevices, NothingToFindWithoutDevices) {
    if (machine_has_cameras() || std::filesystem::exists("/dev/snd"))
        GTEST_SKIP() << "this machine has cameras or sound cards";
    EXPECT_TRUE(list_cameras().empty());
    EXPECT_TRUE(list_pcm_devices(true).empty());
    EXPECT_TRUE(list_pcm_devices(false).empty());
    EXPECT_FALSE(find_camera("/dev/video0"));
}

// A path with no device behind it gives kNotFound and leaves stream empty. A level watch on a card
// that does not exist does not start.
TEST(LookoutDevices, MissingDevicesAnswerNotFound) {
    EXPECT_FALSE(find_camera(""));
    EXPECT_EQ(test_camera("/dev/video-none"), kNotFound);
    std::shared_ptr<CameraStream> stream;
    uint8_t frame[16];
    EXPECT_EQ(CameraStream::open("/dev/video-none", 2, 2, frame, &stream), kNotFound);
    EXPECT_FALSE(stream);
    EXPECT_FALSE(start_level_watch("hw:99,0", [](double) {}));
}

// /dev/null exists but is not a camera, so probing gives kNotCamera and testing gives kNoStream. A
// missing path probes as kUnavailable.
TEST(LookoutDevices, NodesThatAreNotCamerasAreNotCameras) {
    std::string name;
    EXPECT_EQ(probe_camera("/dev/null", &name), Probe::kNotCamera);
    EXPECT_EQ(probe_camera("/dev/video-none", &name), Probe::kUnavailable);
    EXPECT_EQ(test_camera("/dev/null"), kNoStream);
}

// Runs twenty rounds of starting both watches and stopping them, explicitly and twice for one,
// through the destructor for the other. A camera watch without a callback does not start.
TEST(LookoutDevices, WatchesStartAndStopRepeatedly) {
    std::atomic<int> events{0};
    for (int i = 0; i < 20; ++i) {
        auto camera = start_camera_watch([&](std::string) { ++events; });
        auto audio = start_audio_watch([&](std::string) { ++events; });
        ASSERT_TRUE(camera);
        ASSERT_TRUE(audio);
        camera->stop();
        camera->stop();  // a stopped watch stays stopped
        // `audio` is stopped by its destructor.
    }
    EXPECT_FALSE(start_camera_watch(nullptr));
}

TEST(LookoutDevices, AThreadWatchStopsFromItsOwnThreadAndFromOthers) {
    std::atomic<bool> ran{false};
    // The body keeps waiting while wait returns 0, so it ends only when stop() wakes it.
    auto waiting = ThreadWatch::start([&](StopSignal& signal) {
        ran = true;
        while (signal.wait(-1, 0, -1) == 0) {
        }
    });
    ASSERT_TRUE(waiting);
    waiting->stop();  // wakes a wait without a time limit
    // Checked after stop(), so stop() must not return before the body has run.
    EXPECT_TRUE(ran);

    std::shared_ptr<ThreadWatch> self;
    std::atomic<bool> stopped_itself{false};
    std::mutex lock;
    // Holding lock keeps the body from touching self until start has returned and self has been
    // assigned.
    std::unique_lock<std::mutex> hold(lock);
    self = ThreadWatch::start([&](StopSignal& signal) {
        std::lock_guard<std::mutex> wait_for_start(lock);
        // stop() called from the watch's own thread must return, so that the body can go on to
        // record raised().
        self->stop();
        stopped_itself = signal.raised();
    });
    ASSERT_TRUE(self);
    hold.unlock();
    while (!stopped_itself) std::this_thread::yield();
    // Once the body has stopped its own watch, stopping it again from this thread must also
    // return.
    self->stop();
}

}  // namespace
}  // namespace lookout
