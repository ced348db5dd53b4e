/*
 * Checks that a 300-character title is refused both when a marker shows it and when its existence
 * is looked up.
 */
#include "fixture.h"
#include "platform/window.h"

namespace tessan::platform::test {
namespace {

using WindowPosixTest = PlatformTest;

TEST_F(WindowPosixTest, TitleLongerThanASocketNameFails) {
    WindowMarker marker;
    EXPECT_FALSE(marker.show(std::string(300, 'x')));
    EXPECT_FALSE(window_exists(std::string(300, 'x')));
}

}  // namespace
}  // namespace tessan::platform::test
