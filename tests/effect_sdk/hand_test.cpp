// Palm detection, hand landmarks and gestures on real photographs: the open hands are found with
// their 21 landmarks on the fingers and classified as an open palm; pictures without hands give
// nothing.
#include <gtest/gtest.h>

#include <cmath>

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

class HandTrackerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_EQ(
            tracker_.load(test::model_path(kPalmModel), test::model_path(kLandmarkModel), &why),
            inference::Status::kOk)
            << why;
    }
    models::HandTracker tracker_;
};

// Marked by hand on hand_up (200 × 207): the tips of the five fingers and the wrist's middle.
constexpr models::PointF kTips[] = {{12, 135}, {81, 52}, {107, 38}, {150, 53}, {188, 92}};

TEST_F(HandTrackerTest, FindsTheOpenHands) {
    for (const char* name : {"hand_up", "hand_side"}) {
        tracker_.reset();
        const test::Picture picture = test::load_picture(name);
        const auto& hands = tracker_.track(picture.view(), 0.0);
        ASSERT_EQ(hands.size(), 1u) << name;
        const auto& h = hands[0];
        test::save_overlay(std::string("hand_") + name, picture, flat(h.points), {h.box});
        std::cout << name << ": score " << h.score << " box " << h.box.left << "," << h.box.top
                  << "-" << h.box.right << "," << h.box.bottom << " axis " << h.axis_degrees
                  << " gesture " << h.gesture.code << " fingers " << h.gesture.fingers << "\n";
        EXPECT_EQ(h.gesture.code, models::kGesturePalm) << name;
        EXPECT_GT(h.score, 0.9f) << name;
        // The hand runs off the picture's edge; its box stops there.
        EXPECT_GE(h.box.left, 0.0f) << name;
        EXPECT_LE(h.box.right, static_cast<float>(picture.width)) << name;
        EXPECT_GT(h.gesture.confidence, 0.5f) << name;
    }
}

TEST_F(HandTrackerTest, PutsTheFingertipsOnTheFingertips) {
    const test::Picture picture = test::load_picture("hand_up");
    const auto& hands = tracker_.track(picture.view(), 0.0);
    ASSERT_EQ(hands.size(), 1u);
    const int tips[] = {models::hand::kThumbTip, models::hand::kIndexTip, models::hand::kMiddleTip,
                        models::hand::kRingTip, models::hand::kPinkyTip};
    for (int i = 0; i < 5; ++i) {
        const auto& p = hands[0].points[tips[i]];
        const float off = std::hypot(p.x - kTips[i].x, p.y - kTips[i].y);
        std::cout << "fingertip " << i << ": " << off << " px from the marked point\n";
        EXPECT_LT(off, 10.0f) << "fingertip " << i;
    }
    // Fingers up: the main axis stands near 90 degrees.
    EXPECT_NEAR(hands[0].axis_degrees, 90.0f, 20.0f);
}

TEST_F(HandTrackerTest, FindsAHandHoldingSomething) {
    // A person at a webcam holding a clock up with the right hand (fingers curled around it).
    const test::Picture picture = test::load_picture("person_clock");
    const auto& hands = tracker_.track(picture.view(), 0.0);
    ASSERT_EQ(hands.size(), 1u);
    const auto& h = hands[0];
    test::save_overlay("hand_person_clock", picture, flat(h.points), {h.box});
    // Marked by hand: the hand lies within x 360..700, y 120..420 of the 733 × 517 picture.
    const models::BoxF hand{360, 120, 700, 420};
    EXPECT_GT(models::box_iou(h.box, hand), 0.4f)
        << h.box.left << "," << h.box.top << " - " << h.box.right << "," << h.box.bottom;
}

TEST_F(HandTrackerTest, FollowsATurnedHand) {
    // The upright hand turned a quarter clockwise: fingers point right, the axis lies flat.
    const test::Picture picture = test::rotate_clockwise(test::load_picture("hand_up"));
    const auto& hands = tracker_.track(picture.view(), 0.0);
    ASSERT_EQ(hands.size(), 1u);
    EXPECT_EQ(hands[0].gesture.code, models::kGesturePalm);
    EXPECT_TRUE(hands[0].axis_degrees < 25.0f || hands[0].axis_degrees > 155.0f)
        << hands[0].axis_degrees;
}

TEST_F(HandTrackerTest, KeepsTrackingWithoutThePalmDetector) {
    const test::Picture picture = test::load_picture("hand_side");
    for (int frame = 0; frame < 20; ++frame) {
        ASSERT_EQ(tracker_.track(picture.view(), frame / 30.0).size(), 1u) << "frame " << frame;
    }
    EXPECT_EQ(tracker_.detector_runs(), 1);
}

TEST_F(HandTrackerTest, FindsNoHandWithoutOne) {
    for (const char* name : {"coffee", "chelsea", "rocket", "astronaut"}) {
        tracker_.reset();
        const test::Picture picture = test::load_picture(name);
        const auto& hands = tracker_.track(picture.view(), 0.0);
        EXPECT_TRUE(hands.empty()) << name;
        for (const auto& h : hands) {
            std::cout << name << ": hand of score " << h.score << "\n";
            test::save_overlay(std::string("false_hand_") + name, picture, flat(h.points), {h.box});
        }
    }
    std::vector<uint8_t> grey(640 * 480 * 4, 128);
    EXPECT_TRUE(tracker_.track({grey.data(), 640, 480, 640 * 4}, 0.0).empty());
}

// Gestures on real landmarks: the network's 21 points of the open hand of hand_up, with chosen
// fingers folded the way a hand folds them (each joint turned toward the palm), and the whole
// hand turned for the thumb's direction.
class GestureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        models::HandTracker tracker;
        std::string why;
        ASSERT_EQ(
            tracker.load(test::model_path(kPalmModel), test::model_path(kLandmarkModel), &why),
            inference::Status::kOk);
        const test::Picture picture = test::load_picture("hand_up");
        const auto& hands = tracker.track(picture.view(), 0.0);
        ASSERT_EQ(hands.size(), 1u);
        open_hand_ = hands[0].points;
    }

    // Folds the finger whose base is landmark `mcp`, as a hand facing the camera does: its
    // bones turn toward the camera and back down by 70, 160 and 230 degrees from the finger's
    // direction. A folded thumb lies across the palm toward the ring finger's base.
    static void fold(std::vector<models::Point3F>* p, int mcp, bool thumb = false) {
        using models::Point3F;
        auto unit = [](Point3F v) {
            const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            return Point3F{v.x / l, v.y / l, v.z / l};
        };
        auto bone = [&](int j) {
            const Point3F a = (*p)[j - 1], b = (*p)[j];
            return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) +
                             (b.z - a.z) * (b.z - a.z));
        };
        const float lengths[3] = {bone(mcp + 1), bone(mcp + 2), bone(mcp + 3)};
        if (thumb) {
            const Point3F target = (*p)[models::hand::kRingMcp];
            for (int joint = 2; joint <= 3; ++joint) {
                const Point3F from = (*p)[mcp + joint - 1];
                const Point3F d = unit({target.x - from.x, target.y - from.y, target.z - from.z});
                (*p)[mcp + joint] = {from.x + d.x * lengths[joint - 1],
                                     from.y + d.y * lengths[joint - 1],
                                     from.z + d.z * lengths[joint - 1]};
            }
            return;
        }
        const Point3F d = unit({(*p)[mcp + 1].x - (*p)[mcp].x, (*p)[mcp + 1].y - (*p)[mcp].y, 0});
        const float angles[3] = {70, 160, 230};
        for (int joint = 1; joint <= 3; ++joint) {
            const float a = angles[joint - 1] / 57.2957795f;
            const Point3F from = (*p)[mcp + joint - 1];
            const float l = lengths[joint - 1];
            (*p)[mcp + joint] = {from.x + l * std::cos(a) * d.x, from.y + l * std::cos(a) * d.y,
                                 from.z - l * std::sin(a)};
        }
    }

    static std::vector<models::Point3F> turned(std::vector<models::Point3F> p, float degrees) {
        const float a = degrees / 57.2957795f;
        const models::Point3F c = p[0];
        for (auto& q : p) {
            const float x = q.x - c.x, y = q.y - c.y;
            q.x = c.x + x * std::cos(a) - y * std::sin(a);
            q.y = c.y + x * std::sin(a) + y * std::cos(a);
        }
        return p;
    }

    static std::vector<models::Point3F> open_hand_;
};

std::vector<models::Point3F> GestureTest::open_hand_;

TEST_F(GestureTest, CountsTheStretchedFingers) {
    using namespace models::hand;
    struct Case {
        const char* name;
        std::vector<int> folded;  // bases of the folded fingers
        bool fold_thumb;
        models::GestureCode want;
    };
    const Case cases[] = {
        {"open palm", {}, false, models::kGesturePalm},
        {"four", {}, true, models::kGestureFour},
        {"three", {kPinkyMcp}, true, models::kGestureThree},
        {"victory", {kRingMcp, kPinkyMcp}, true, models::kGestureVictory},
        {"one", {kMiddleMcp, kRingMcp, kPinkyMcp}, true, models::kGestureOne},
        {"fist", {kIndexMcp, kMiddleMcp, kRingMcp, kPinkyMcp}, true, models::kGestureFist},
    };
    for (const Case& c : cases) {
        std::vector<models::Point3F> p = open_hand_;
        for (int mcp : c.folded) fold(&p, mcp);
        if (c.fold_thumb) fold(&p, kThumbCmc, true);
        const models::Gesture g = models::classify_gesture(p);
        EXPECT_EQ(g.code, c.want) << c.name << ": " << g.fingers << " fingers, thumb " << g.thumb;
    }
}

TEST_F(GestureTest, TellsAThumbUpFromAFist) {
    using namespace models::hand;
    std::vector<models::Point3F> p = open_hand_;
    for (int mcp : {kIndexMcp, kMiddleMcp, kRingMcp, kPinkyMcp}) fold(&p, mcp);
    // Turn the hand until the stretched thumb points straight up.
    const float thumb =
        std::atan2(p[kThumbTip].y - p[kThumbMcp].y, p[kThumbTip].x - p[kThumbMcp].x);
    const float up = -90.0f - thumb * 57.2957795f;
    EXPECT_EQ(models::classify_gesture(turned(p, up)).code, models::kGestureThumbUp);
    // The same hand with the thumb pointing sideways or down is no thumb up.
    EXPECT_EQ(models::classify_gesture(turned(p, up + 90)).code, models::kGestureFist);
    EXPECT_EQ(models::classify_gesture(turned(p, up + 180)).code, models::kGestureFist);
}

TEST(Gesture, RefusesAWrongNumberOfPoints) {
    EXPECT_EQ(models::classify_gesture({}).code, models::kGestureNone);
    EXPECT_EQ(models::classify_gesture(std::vector<models::Point3F>(20)).code,
              models::kGestureNone);
}

}  // namespace
}  // namespace tessan
