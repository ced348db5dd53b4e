/*
 * Table tests of three plain rules: the ordered camera sizes tried for a requested height, the
 * output width kept at the camera's aspect ratio, and how a UTF-16 camera name is stored in a
 * 260-byte field. Each table puts cases on both sides of every threshold.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "effect_process/camera_discovery.h"
#include "effect_process/camera_open.h"

namespace {

// The first candidate has the largest listed height not above the request: 1079 starts at 1280x720
// and 719 at 640x480. Requests of 287 or less, including 0 and INT_MIN, start at 320x240.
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

// Exact ratios stay exact: 640x480 at 1080 gives 1440. Others go up: 1280x720 at 480 is 853.3 and
// becomes 854. Every expected width is even. A zero camera width or height gives -1.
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
    // Filling the field with 0x55 first makes the zero-fill check below meaningful.
    std::memset(entry.name, 0x55, sizeof entry.name);
    // Each UTF-16 unit keeps only its low byte, so U+00E9 becomes 0xE9 and U+4E2D becomes 0x2D.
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
        // A 260-byte name fills the field with no terminator, yet camera_entry_name still returns
        // exactly 260 characters.
        const std::string text = camera_entry_name(entry);
        EXPECT_EQ(text.size(), c.stored) << c.units;
        std::string expected(c.stored, 'A');
        if (c.units == c.stored) expected.back() = 'Z';  // a longer name is cut before its end
        EXPECT_EQ(text, expected) << c.units;
    }
}

}  // namespace
