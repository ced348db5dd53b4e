// TessanProcess with the real effect engine and libeffect, against a host built on tessan-host's
// code and a synthetic camera: the matting status message and the matte, and the effect path
// writing the rendered picture into the camera section.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/host_contract.h"
#include "tests/effect_process/process_fixture.h"

namespace tessan::test {
namespace {

using EngineRun = ProcessTest;

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

contract::StatusMessage status_at(host::HostSession& session, size_t index) {
    contract::StatusMessage status;
    const auto messages = session.status_messages();
    if (index < messages.size()) {
        contract::decode_status(messages[index].data(), messages[index].size(), &status);
    }
    return status;
}

// Largest |r - g| or |g - b| over the picture.
int colourfulness(const std::vector<uint8_t>& rgba) {
    int most = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        most =
            std::max({most, std::abs(rgba[i] - rgba[i + 1]), std::abs(rgba[i + 1] - rgba[i + 2])});
    }
    return most;
}

}  // namespace

TEST_F(EngineRun, MattingSwitchIsReportedThenTheMatteIsWritten) {
    set_cameras("Cam:640x480");
    start(options({"video=Cam", "", "480"}));
    if (HasFatalFailure()) return;
    contract::ParameterMessage matting;
    matting.flags = contract::kFlagRun | contract::kFlagMatting;
    ASSERT_TRUE(session().send_parameters(matting));
    ASSERT_TRUE(session().wait_status_messages(2, 20000)) << console();
    contract::StatusMessage status = status_at(session(), 1);
    EXPECT_EQ(status.width, 640);
    EXPECT_EQ(status.height, 480);
    EXPECT_EQ(status.alpha_width, 160);
    EXPECT_EQ(status.alpha_height, 120);
    // The matting thread writes the matte into the host's section.
    EXPECT_TRUE(wait_for(
        [&] {
            const auto alpha = session().alpha_picture();
            return std::any_of(alpha.begin(), alpha.end(), [](uint8_t v) { return v != 0; });
        },
        10000))
        << console();

    contract::ParameterMessage off;
    ASSERT_TRUE(session().send_parameters(off));
    ASSERT_TRUE(session().wait_status_messages(3, 20000)) << console();
    status = status_at(session(), 2);
    EXPECT_EQ(status.width, 640);
    EXPECT_EQ(status.alpha_width, 0);
    EXPECT_EQ(status.alpha_height, 0);
    ASSERT_TRUE(session().send_parameters(contract::ParameterMessage{0}));
    EXPECT_EQ(exit_code(), 0);
    EXPECT_TRUE(console().find("Create ES3 Context Success") != std::string::npos) << console();
}

TEST_F(EngineRun, ColourFilterRendersIntoTheCameraSection) {
    set_cameras("Cam:640x480");
    start(options({"video=Cam", "", "480"}));
    if (HasFatalFailure()) return;
    // The synthetic picture is colourful; the black-and-white filter at full strength greys it.
    ASSERT_TRUE(wait_for([&] { return colourfulness(session().camera_picture()) > 60; }, 10000));
    contract::ParameterMessage grey;
    grey.flags = contract::kFlagRun | contract::kFlagFilter;
    grey.filter_index = 35;
    grey.filter_intensity = 100;
    ASSERT_TRUE(session().send_parameters(grey));
    EXPECT_TRUE(wait_for([&] { return colourfulness(session().camera_picture()) <= 2; }, 10000))
        << colourfulness(session().camera_picture()) << "\n"
        << console();
    contract::ParameterMessage plain;
    ASSERT_TRUE(session().send_parameters(plain));
    EXPECT_TRUE(wait_for([&] { return colourfulness(session().camera_picture()) > 60; }, 10000));
    ASSERT_TRUE(session().send_parameters(contract::ParameterMessage{0}));
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(EngineRun, HandDetectionSendsGestureMessagesForTheHandInThePicture) {
    // The synthetic camera shows a hand with two spread fingers at the lower right, clear of the
    // drifting face: a "victory" sign, action 10, which is in the second category.
    set_cameras("Cam:640x480");
    start(options({"video=Cam", "", "480"}));
    if (HasFatalFailure()) return;
    contract::ParameterMessage hands;
    hands.hand = 1;
    hands.categories = 2;
    ASSERT_TRUE(session().send_parameters(hands));
    ASSERT_TRUE(wait_for([&] { return session().gesture_messages().size() >= 3; }, 20000))
        << console();

    for (const contract::PipeMessage& message : session().gesture_messages()) {
        EXPECT_EQ(message[6], 1);
        EXPECT_EQ(message[7], 1);
        for (size_t i = 19; i < message.size(); ++i) EXPECT_EQ(message[i], 0) << i;
        contract::GestureMessage gesture;
        ASSERT_TRUE(contract::decode_gesture(message.data(), message.size(), &gesture));
        EXPECT_EQ(gesture.category, 2);
        EXPECT_EQ(gesture.action, 10);  // no gesture.ini: every score passes
        // Left, top, right, bottom of a box on the right half, below the middle.
        EXPECT_GT(gesture.box[0], 320);
        EXPECT_GT(gesture.box[1], 240);
        EXPECT_GT(gesture.box[2], gesture.box[0]);
        EXPECT_GT(gesture.box[3], gesture.box[1]);
        EXPECT_LE(gesture.box[2], 640);
        EXPECT_LE(gesture.box[3], 480);
    }

    // With only the first category on, the same hand still sends messages, with category 0.
    const size_t before = session().gesture_messages().size();
    contract::ParameterMessage first_only = hands;
    first_only.categories = 1;
    ASSERT_TRUE(session().send_parameters(first_only));
    ASSERT_TRUE(wait_for([&] { return session().gesture_messages().size() >= before + 6; }, 20000));
    const contract::PipeMessage last = session().gesture_messages().back();
    EXPECT_EQ(last[8], 0);
    EXPECT_EQ(last[10], 10);

    ASSERT_TRUE(session().send_parameters(contract::ParameterMessage{0}));
    EXPECT_EQ(exit_code(), 0);
}

}  // namespace tessan::test
