/*
 * Checks when window markers can be seen. A title shown by a marker, whether in this process or in
 * a helper child, is found by window_exists until the marker is hidden, destroyed or its process
 * is killed. While one marker holds a title, a second marker cannot take it. Lookups only see
 * markers of the current TESSAN_NAMESPACE.
 */
#include "platform/window.h"

#include "fixture.h"
#include "platform/names.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace tessan::platform::test {
namespace {

using WindowTest = PlatformTest;

TEST_F(WindowTest, MarkerOfAnotherProcessIsSeenUntilItEnds) {
    const std::string title = "Tessan视频-内容";
    EXPECT_FALSE(window_exists(title));
    ChildProcess child;
    const std::string out = temp_path("window.out");
    ASSERT_TRUE(child.start(PLATFORM_TEST_HELPER, {"window", title}, {}, out));
    // Polls up to 1000 times 10 ms, about ten seconds, for the helper to report that its marker is
    // up.
    for (int i = 0; i < 1000 && read_file(out).find("shown") == std::string::npos; ++i) {
        sleep_ms(10);
    }
    ASSERT_NE(read_file(out).find("shown"), std::string::npos);
    // Many lookups in a row (the watcher polls forever) keep seeing it.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(window_exists(title)) << i;
    EXPECT_FALSE(window_exists("invisible-for-captrue"));

    WindowMarker second;
    EXPECT_FALSE(second.show(title)) << "the title is held by the other process";

    child.kill_now();
    int code = 0;
    ASSERT_TRUE(child.wait(10000, &code));
    // The expected code stands for death by signal 9, written as 128 plus the signal number.
    EXPECT_EQ(code, 128 + 9);
    EXPECT_FALSE(window_exists(title));
    // Once the holder is gone the title is free, so the marker that was refused earlier can now
    // take it.
    EXPECT_TRUE(second.show(title));
}

TEST_F(WindowTest, ShowHideAndNamespaces) {
    WindowMarker marker;
    EXPECT_FALSE(marker.shown());
    ASSERT_TRUE(marker.show("invisible-for-captrue"));
    EXPECT_TRUE(marker.shown());
    EXPECT_TRUE(window_exists("invisible-for-captrue"));
    // The namespace is set back before hide so that the checks that follow look in this test's own
    // namespace.
    set_env("TESSAN_NAMESPACE", (namespace_ + "-other").c_str());
    EXPECT_FALSE(window_exists("invisible-for-captrue"));
    set_env("TESSAN_NAMESPACE", namespace_.c_str());
    marker.hide();
    EXPECT_FALSE(marker.shown());
    EXPECT_FALSE(window_exists("invisible-for-captrue"));
    {
        // Destroying a shown marker releases its title just as hide does, which the check after
        // the block confirms.
        WindowMarker scoped;
        ASSERT_TRUE(scoped.show("invisible-for-captrue"));
    }
    EXPECT_FALSE(window_exists("invisible-for-captrue"));
}

TEST_F(WindowTest, BothHostWindowsAtOnceAndAgainAfterHiding) {
    WindowMarker content;
    WindowMarker capture;
    // Repeating the rounds shows that a hidden title can be shown again by the same marker, and
    // that hiding one marker leaves the other in place.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(content.show("Tessan视频-内容")) << round;
        ASSERT_TRUE(capture.show("invisible-for-captrue")) << round;
        EXPECT_TRUE(window_exists("Tessan视频-内容"));
        EXPECT_TRUE(window_exists("invisible-for-captrue"));
        content.hide();
        EXPECT_FALSE(window_exists("Tessan视频-内容"));
        EXPECT_TRUE(window_exists("invisible-for-captrue"));
        capture.hide();
    }
    EXPECT_FALSE(window_exists("invisible-for-captrue"));
}

}  // namespace
}  // namespace tessan::platform::test
