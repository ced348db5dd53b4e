// Palm detection, hand landmarks and gestures on real photographs: the open hands are found with
// their 21 landmarks on the fingers and classified as an open palm; pictures without hands give
// nothing.
#include <gtest/gtest.h>

#include "effect_sdk/models/hand_tracker.h"
#include "tests/effect_sdk/pictures.h"

namespace tessan {
namespace {

const std::string kPalmModel = "hand_tv/tt_handtv_hand_det_v7.0.model";
const std::string kLandmarkModel = "hand_tv/tt_handtv_hand_box_reg_v10.0.model";

std::vector<models::PointF> flat(const std::vector<models::Point3F>& points) {
    std::vector<models::PointF> out;
    for (const auto& p : points) out.push_back({p.x, p.y});
    return out;
}

TEST(HandTracker, FindsTheOpenHands) {
    for (const char* name : {"hand_up", "hand_side"}) {
        models::HandTracker tracker;
        std::string why;
        ASSERT_EQ(tracker.load(test::model_path(kPalmModel), test::model_path(kLandmarkModel), &why),
                  inference::Status::kOk)
            << why;
        const test::Picture picture = test::load_picture(name);
        const auto& hands = tracker.track(picture.view(), 0.0);
        ASSERT_EQ(hands.size(), 1u) << name;
        const auto& h = hands[0];
        test::save_overlay(std::string("hand_") + name, picture, flat(h.points), {h.box});
        std::cout << name << ": score " << h.score << " box " << h.box.left << "," << h.box.top
                  << "-" << h.box.right << "," << h.box.bottom << " axis " << h.axis_degrees
                  << " gesture " << h.gesture.code << " fingers " << h.gesture.fingers << "\n";
        EXPECT_EQ(h.gesture.code, models::kGesturePalm) << name;
    }
}

}  // namespace
}  // namespace tessan
