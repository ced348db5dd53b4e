#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "effect_process/camera_discovery.h"
#include "tests/effect_process/process_fixture.h"

namespace tessan::test {
namespace {

using CameraDiscovery = ProcessTest;

std::vector<std::string> names(const std::vector<CameraEntry>& list) {
    std::vector<std::string> result;
    for (const CameraEntry& entry : list) result.push_back(camera_entry_name(entry));
    return result;
}

TEST_F(CameraDiscovery, ListsNothingWithoutCameras) {
    std::vector<CameraEntry> list(3);
    EXPECT_EQ(enumerate_cameras(list), 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(CameraDiscovery, ListsLowBytesOfEveryNameInOrder) {
    const std::string long_name(300, 'L');
    set_cameras("Cam\xC3\xA9ra \xE4\xB8\xAD:640x480;" + long_name +
                ":640x480;Same:320x240;Same:320x240;Plain:1280x720");
    std::vector<CameraEntry> list;
    const int count = enumerate_cameras(list);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(count, 5);
    const std::vector<std::string> expected = {
        std::string("Cam\xE9ra \x2D"),  // U+00E9 -> 0xE9, U+4E2D -> 0x2D
        std::string(260, 'L'),          // cut to the field, no terminator
        "Same", "Same", "Plain"};
    EXPECT_EQ(names(list), expected);
    // Enumerating again starts from an empty list.
    enumerate_cameras(list);
    EXPECT_EQ(list.size(), 5u);
}

TEST_F(CameraDiscovery, FindsSyntheticCamerasByEitherFormOfTheirName) {
    set_cameras("Cam\xC3\xA9ra:640x480,1280x720/12;Other:320x240=/data/a:b.png;Other:640x480");
    dshow::SyntheticCamera camera;
    ASSERT_TRUE(find_synthetic_camera("Cam\xC3\xA9ra", &camera));
    EXPECT_EQ(camera.fail_after_frames, 12);
    EXPECT_EQ(camera.sizes, (std::vector<dshow::FrameSize>{{640, 480}, {1280, 720}}));
    EXPECT_EQ(camera.file, std::nullopt);
    // The camera list holds the 8-bit form; the default device is built from it.
    ASSERT_TRUE(find_synthetic_camera("Cam\xE9ra", &camera));
    // Of two cameras with one name, the first answers.
    ASSERT_TRUE(find_synthetic_camera("Other", &camera));
    EXPECT_EQ(camera.fail_after_frames, -1);
    EXPECT_EQ(camera.sizes, (std::vector<dshow::FrameSize>{{320, 240}}));
    EXPECT_EQ(camera.file, "/data/a:b.png");
    EXPECT_FALSE(find_synthetic_camera("Nobody", &camera));
}

}  // namespace
}  // namespace tessan::test
