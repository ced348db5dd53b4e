/*
 * Checks parse_synthetic_cameras, which turns ';'-separated declarations into cameras, each with a
 * name, frame sizes, a frame count after which it fails (-1 when there is none) and an optional
 * file. The cases fix the rules: names and sizes are trimmed, the last ':' before the sizes ends
 * the name, bad or repeated sizes are dropped, and an entry left without a name or a size
 * disappears. Everything after the first '=' is the file, up to ';'. A fuzz pass feeds random
 * prefixes and checks that nothing empty comes back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dshow/synthetic_cameras.h"

using tessan::dshow::FrameSize;
using tessan::dshow::parse_synthetic_cameras;

namespace {

// Parallel vectors indexed by camera; every camera in these cases is expected to have no file.
struct Case {
    const char* text;
    std::vector<std::string> names;
    std::vector<std::vector<FrameSize>> sizes;
    std::vector<int64_t> fail_after;
};

TEST(SyntheticCameras, ParsesDeclarations) {
    // In "Bad" every size is rejected, so the entry goes; in "Mixed" "abc" is skipped, the
    // repeated 640x480 is kept once, 'X' works as separator and "/0" gives 0; "Junk" shows a
    // non-numeric count leaving -1; duplicate names stay separate cameras.
    const Case cases[] = {
        {"Desk Camera:640x480,1280x720;Wide Camera:1280x720/90",
         {"Desk Camera", "Wide Camera"},
         {{{640, 480}, {1280, 720}}, {{1280, 720}}},
         {-1, 90}},
        {"", {}, {}, {}},
        {";;;", {}, {}, {}},
        {" Cam : 320x240 ; ", {"Cam"}, {{{320, 240}}}, {-1}},
        {"A:B:640x480", {"A:B"}, {{{640, 480}}}, {-1}},
        {"NoSizes", {}, {}, {}},
        {":640x480", {}, {}, {}},
        {"Bad:0x480,640x0,axb,640x,x480,99999x2,-1x5", {}, {}, {}},
        {"Mixed:abc,640x480,640x480,800X600/0", {"Mixed"}, {{{640, 480}, {800, 600}}}, {0}},
        {"Junk:640x480/abc", {"Junk"}, {{{640, 480}}}, {-1}},
        {"Caméra:640x480;中文摄像头:1280x720",
         {"Caméra", "中文摄像头"},
         {{{640, 480}}, {{1280, 720}}},
         {-1, -1}},
        {"Twin:640x480;Twin:640x480", {"Twin", "Twin"}, {{{640, 480}}, {{640, 480}}}, {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto cams = parse_synthetic_cameras(c.text);
        // ASSERT stops the case before the loop can index past the expected vectors.
        ASSERT_EQ(cams.size(), c.names.size());
        for (size_t i = 0; i < cams.size(); ++i) {
            EXPECT_EQ(cams[i].name, c.names[i]);
            EXPECT_EQ(cams[i].sizes, c.sizes[i]);
            EXPECT_EQ(cams[i].fail_after_frames, c.fail_after[i]);
            EXPECT_EQ(cams[i].file, std::nullopt);
        }
    }
}

TEST(SyntheticCameras, TakesEverythingAfterTheFirstEqualsSignAsTheFile) {
    // Adds the expected file per camera, std::nullopt where the entry has no '='.
    struct FileCase {
        const char* text;
        std::vector<std::string> names;
        std::vector<std::optional<std::string>> files;
        std::vector<std::vector<FrameSize>> sizes;
        std::vector<int64_t> fail_after;
    } cases[] = {
        {"Desk Camera:1280x720=/data/clip.mp4;Photo:640x480,1280x720=/data/portrait.png",
         {"Desk Camera", "Photo"},
         {"/data/clip.mp4", "/data/portrait.png"},
         {{{1280, 720}}, {{640, 480}, {1280, 720}}},
         {-1, -1}},
        // ':', ',', '/' and '=' belong to the path; only ';' ends it.
        {"Cam:640x480=/a:b,c/d=e.png;Next:320x240",
         {"Cam", "Next"},
         {"/a:b,c/d=e.png", std::nullopt},
         {{{640, 480}}, {{320, 240}}},
         {-1, -1}},
        // "/N" before the path; a '/' in the path is no frame count.
        {"Clip:640x480/90=/data/x/12.mp4", {"Clip"}, {"/data/x/12.mp4"}, {{{640, 480}}}, {90}},
        {"Clip:640x480=/data/x/12.mp4", {"Clip"}, {"/data/x/12.mp4"}, {{{640, 480}}}, {-1}},
        // An empty path is a file that does not open, not the drawn picture.
        {"Empty:640x480=", {"Empty"}, {""}, {{{640, 480}}}, {-1}},
        // Blanks around the path are part of it; blanks around sizes and names are not.
        {" Cam : 640x480 = /my clip.png ", {"Cam"}, {" /my clip.png "}, {{{640, 480}}}, {-1}},
        // The name keeps its ':'s; a ':' after the '=' is the path's.
        {"A:B:640x480=C:/x.png", {"A:B"}, {"C:/x.png"}, {{{640, 480}}}, {-1}},
        // A path does not rescue an entry without a name or a size.
        {"Cam=/x.png;:640x480=/x.png;Cam:axb=/x.png;Cam=640x480:/x.png", {}, {}, {}, {}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto cams = parse_synthetic_cameras(c.text);
        ASSERT_EQ(cams.size(), c.names.size());
        for (size_t i = 0; i < cams.size(); ++i) {
            EXPECT_EQ(cams[i].name, c.names[i]);
            EXPECT_EQ(cams[i].file, c.files[i]);
            EXPECT_EQ(cams[i].sizes, c.sizes[i]);
            EXPECT_EQ(cams[i].fail_after_frames, c.fail_after[i]);
        }
    }
}

// Builds a string one character at a time from a small alphabet with a fixed pseudo-random
// sequence, so any failure repeats; all 2000 prefixes must parse without crashing and yield only
// cameras with a name and a size.
TEST(SyntheticCameras, SurvivesArbitraryBytes) {
    std::string text;
    uint32_t x = 12345;
    for (int round = 0; round < 2000; ++round) {
        x = x * 1103515245u + 12345u;
        static const char kAlphabet[] =
            ":;,/=x0123456789 \xff"
            "\0"
            "abc";
        // sizeof - 1 drops only the literal's final terminator, so the embedded NUL stays in the
        // alphabet.
        text.push_back(kAlphabet[(x >> 16) % (sizeof(kAlphabet) - 1)]);
        auto cams = parse_synthetic_cameras(text);
        for (auto& c : cams) {
            EXPECT_FALSE(c.name.empty());
            EXPECT_FALSE(c.sizes.empty());
        }
    }
}

}  // namespace
