// Face detection and landmarks on real photographs: the portrait's face is found where it is,
// its keypoints and landmarks sit on the eyes, nose and mouth, and pictures without people give
// nothing. Our conversion of the short-range detector is compared with an independent one.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "effect_sdk/inference/network.h"
#include "effect_sdk/models/face_detector.h"
#include "effect_sdk/models/face_tracker.h"
#include "effect_sdk/models/sampling.h"
#include "tests/effect_sdk/pictures.h"

namespace tessan {
namespace {

using models::PointF;

// Path relative to test::model_path. The detector and the tracker load this same file.
const std::string kFaceModel = "face/tt_face_v2.0.model";

// Marked by hand on astronaut.png (512 × 512): the eyes' centres, nose tip, mouth centre, and a
// box from the brows to the chin and cheek to cheek.
constexpr PointF kRightEye{202, 100};
constexpr PointF kLeftEye{247, 104};
constexpr PointF kNose{222, 127};
constexpr PointF kMouth{224, 145};
// Given as left, top, right, bottom, the order the failure message below prints.
constexpr models::BoxF kFaceBox{182, 80, 266, 182};

float distance(PointF a, PointF b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

class FaceDetectorTest : public ::testing::Test {
  protected:
    // ASSERT in SetUp stops the test before its body when the model fails to load, and shows the
    // loader's reason.
    void SetUp() override {
        std::string why;
        ASSERT_EQ(detector_.load(test::model_path(kFaceModel), "detector", &why),
                  inference::Status::kOk)
            << why;
    }
    models::FaceDetector detector_;
};

TEST_F(FaceDetectorTest, FindsThePortraitsFaceAndItsKeypoints) {
    const test::Picture astronaut = test::load_picture("astronaut");
    const auto faces = detector_.detect(astronaut.view());
    ASSERT_EQ(faces.size(), 1u);
    const auto& face = faces[0];
    EXPECT_GT(face.score, 0.8f);
    // An IoU above 0.6 lets the detector's box differ somewhat from the hand-marked one. On
    // failure the corners are printed.
    EXPECT_GT(models::box_iou(face.box, kFaceBox), 0.6f)
        << face.box.left << "," << face.box.top << " - " << face.box.right << ","
        << face.box.bottom;
    EXPECT_LT(distance(face.keypoints[models::kRightEye], kRightEye), 8.0f);
    EXPECT_LT(distance(face.keypoints[models::kLeftEye], kLeftEye), 8.0f);
    EXPECT_LT(distance(face.keypoints[models::kNoseTip], kNose), 10.0f);
    EXPECT_LT(distance(face.keypoints[models::kMouth], kMouth), 10.0f);
}

TEST_F(FaceDetectorTest, FindsTheFaceInACameraFrameWithTheSameBox) {
    // The portrait's upper 16:9 band scaled to a 1280 × 720 frame, the face about as large as a
    // person's at a webcam: letterboxing must map the box back to the frame.
    const test::Picture band = test::crop(test::load_picture("astronaut"), 0, 0, 512, 288);
    const test::Picture frame = test::fit_into(band, 1280, 720);
    const auto faces = detector_.detect(frame.view());
    ASSERT_EQ(faces.size(), 1u);
    // The 512-wide band fills 1280 pixels, so coordinates scale by 2.5: 182,80-266,182 becomes
    // 455,200-665,455.
    const float s = 1280.0f / 512.0f;
    const models::BoxF want{kFaceBox.left * s, kFaceBox.top * s, kFaceBox.right * s,
                            kFaceBox.bottom * s};
    EXPECT_GT(models::box_iou(faces[0].box, want), 0.6f);
}

TEST_F(FaceDetectorTest, FindsNoFaceWithoutPeople) {
    for (const char* name : {"coffee", "chelsea", "rocket", "hand_side", "hand_up"}) {
        const test::Picture picture = test::load_picture(name);
        EXPECT_TRUE(detector_.detect(picture.view()).empty()) << name;
    }
    // A uniform grey 640x480 RGBA buffer with a row stride of 640*4 = 2560 bytes.
    std::vector<uint8_t> grey(640 * 480 * 4, 128);
    EXPECT_TRUE(detector_.detect({grey.data(), 640, 480, 640 * 4}).empty());
}

// Drops z so that save_overlay can draw the mesh.
std::vector<PointF> flat(const std::vector<models::Point3F>& points) {
    std::vector<PointF> out;
    for (const auto& p : points) out.push_back({p.x, p.y});
    return out;
}

// Each point adds 1/n of its coordinates. For example, two lip points each add half, which gives
// their midpoint.
PointF mean(const std::vector<models::Point3F>& points, std::initializer_list<int> indices) {
    PointF m;
    for (int i : indices) {
        m.x += points[i].x / indices.size();
        m.y += points[i].y / indices.size();
    }
    return m;
}

// With one face wanted, the tests expect the detector to run once while the face is followed.
models::FaceTrackerOptions one_face() {
    models::FaceTrackerOptions options;
    options.tracking.max_count = 1;
    return options;
}

class FaceTrackerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_EQ(tracker_.load(test::model_path(kFaceModel), &why), inference::Status::kOk) << why;
    }
    models::FaceTracker tracker_{one_face()};
};

TEST_F(FaceTrackerTest, PutsTheMeshOnThePortraitsFace) {
    const test::Picture astronaut = test::load_picture("astronaut");
    const auto& faces = tracker_.track(astronaut.view(), 0.0);
    ASSERT_EQ(faces.size(), 1u);
    const auto& p = faces[0].points;
    // 468 landmarks per face, indexed by the mesh:: constants.
    ASSERT_EQ(p.size(), 468u);
    // Writes an image with the points and box drawn on it for inspection. The checks below do not
    // use it.
    test::save_overlay("face_mesh_astronaut", astronaut, flat(p), {faces[0].box});
    EXPECT_GT(faces[0].score, 0.9f);
    namespace mesh = models::mesh;
    const PointF right_eye = mean(
        p, {mesh::kRightEyeOuter, mesh::kRightEyeInner, mesh::kRightEyeTop, mesh::kRightEyeBottom});
    const PointF left_eye = mean(
        p, {mesh::kLeftEyeOuter, mesh::kLeftEyeInner, mesh::kLeftEyeTop, mesh::kLeftEyeBottom});
    const PointF mouth = mean(p, {mesh::kUpperLip, mesh::kLowerLip});
    std::cout << "mesh: right eye " << distance(right_eye, kRightEye) << " px, left eye "
              << distance(left_eye, kLeftEye) << " px, nose "
              << distance({p[mesh::kNoseTip].x, p[mesh::kNoseTip].y}, kNose) << " px, mouth "
              << distance(mouth, kMouth) << " px from the marked points\n";
    EXPECT_LT(distance(right_eye, kRightEye), 5.0f);
    EXPECT_LT(distance(left_eye, kLeftEye), 5.0f);
    EXPECT_LT(distance({p[mesh::kNoseTip].x, p[mesh::kNoseTip].y}, kNose), 6.0f);
    EXPECT_LT(distance(mouth, kMouth), 6.0f);
    // The chin is the lowest point of the face outline, the brows' middle above the eyes.
    EXPECT_NEAR(p[mesh::kChin].y, kFaceBox.bottom, 8.0f);
    // The forehead point must lie more than 20 px above the right eye's centre, since smaller y is
    // higher.
    EXPECT_LT(p[mesh::kForehead].y, right_eye.y - 20);
}

TEST_F(FaceTrackerTest, FollowsWithoutTheDetectorAndHoldsStill) {
    const test::Picture astronaut = test::load_picture("astronaut");
    // Sensor noise of a webcam: every frame differs by a few levels in every pixel.
    std::vector<test::Picture> noisy(2, astronaut);
    // A fixed seed and a linear congruential step make the noise the same on every run. seed >> 29
    // is 0..7, so each colour byte moves by -4..+3, clamped to 0..255, while alpha (every fourth
    // byte) is left alone.
    uint32_t seed = 12345;
    for (test::Picture& p : noisy) {
        for (size_t i = 0; i < p.rgba.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            if (i % 4 != 3)
                p.rgba[i] = static_cast<uint8_t>(
                    std::clamp(p.rgba[i] + static_cast<int>(seed >> 29) - 4, 0, 255));
        }
    }
    std::vector<models::Point3F> previous;
    float largest_step = 0;
    for (int frame = 0; frame < 30; ++frame) {
        // The two noisy copies alternate, so consecutive frames differ. Timestamps advance 1/30 s
        // per frame.
        const auto& faces = tracker_.track(noisy[frame % 2].view(), frame / 30.0);
        ASSERT_EQ(faces.size(), 1u) << "frame " << frame;
        // From the tenth frame on the region has settled on the landmarks' own extent.
        for (size_t i = 0; frame >= 10 && i < previous.size(); ++i) {
            largest_step =
                std::max(largest_step, distance({faces[0].points[i].x, faces[0].points[i].y},
                                                {previous[i].x, previous[i].y}));
        }
        previous = faces[0].points;
    }
    // One face wanted: the detector ran once, the landmark network followed the rest.
    EXPECT_EQ(tracker_.detector_runs(), 1);
    std::cout << "still noisy picture, frames 10..29: largest landmark step " << largest_step
              << " px\n";
    EXPECT_LT(largest_step, 0.6f);
}

TEST_F(FaceTrackerTest, FollowsAMovingFaceWithoutLag) {
    // The portrait slides 6 pixels per frame across a wider canvas: the smoothed landmarks
    // must stay on the face, not trail behind it.
    const test::Picture astronaut = test::load_picture("astronaut");
    const int width = 800;
    for (int frame = 0; frame < 40; ++frame) {
        // The shift grows to 39 * 6 = 234 px, so the picture ends at 234 + 512 = 746 and stays
        // inside the 800 px canvas.
        const int shift = frame * 6;
        test::Picture canvas;
        canvas.width = width;
        canvas.height = 512;
        // Every byte of the canvas, alpha included, is set to 200 before the picture is copied in.
        canvas.rgba.assign(static_cast<size_t>(width) * 512 * 4, 200);
        for (int y = 0; y < 512; ++y) {
            std::copy_n(&astronaut.rgba[static_cast<size_t>(y) * 512 * 4], 512 * 4,
                        &canvas.rgba[(static_cast<size_t>(y) * width + shift) * 4]);
        }
        const auto& faces = tracker_.track(canvas.view(), frame / 30.0);
        ASSERT_EQ(faces.size(), 1u) << "frame " << frame;
        const PointF nose{faces[0].points[models::mesh::kNoseTip].x,
                          faces[0].points[models::mesh::kNoseTip].y};
        // The first five frames go unchecked. After that, the nose must stay within 6 px of the
        // marked nose moved by the shift.
        if (frame >= 5) {
            EXPECT_LT(distance(nose, {kNose.x + shift, kNose.y}), 6.0f) << "frame " << frame;
        }
    }
    EXPECT_EQ(tracker_.detector_runs(), 1);
}

TEST_F(FaceTrackerTest, ReportsNothingWithoutPeople) {
    for (const char* name : {"coffee", "chelsea", "rocket", "hand_side"}) {
        const test::Picture picture = test::load_picture(name);
        EXPECT_TRUE(tracker_.track(picture.view(), 0.0).empty()) << name;
    }
}

TEST_F(FaceTrackerTest, LosesTheFaceWhenItLeaves) {
    const test::Picture astronaut = test::load_picture("astronaut");
    const test::Picture coffee = test::load_picture("coffee");
    // A frame without a face drops the tracked face, and the next frame with a face finds it
    // again.
    ASSERT_EQ(tracker_.track(astronaut.view(), 0.0).size(), 1u);
    EXPECT_TRUE(tracker_.track(coffee.view(), 0.033).empty());
    EXPECT_EQ(tracker_.track(astronaut.view(), 0.066).size(), 1u);
}

// Our converter and an independent conversion of the same detector (jp.keijiro.mediapipe.
// blazeface) must agree on the same input tensor, anchor by anchor.
TEST(FaceDetectorConversion, AgreesWithAnIndependentConversion) {
    std::vector<uint8_t> reference_bytes;
    {
        std::ifstream in(test::reference_path("blazeface_128.onnx"), std::ios::binary);
        ASSERT_TRUE(in);
        reference_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::unique_ptr<inference::Network> ours, theirs;
    std::string why;
    // Ours outputs 896 boxes of 16 values, then 896 scores. The reference splits the same anchors
    // into 512 and 384, with scores first and boxes after.
    ASSERT_EQ(inference::Network::load(test::model_path(kFaceModel), "detector", {{1, 128, 128, 3}},
                                       {{1, 896, 16}, {1, 896, 1}}, &ours, &why),
              inference::Status::kOk)
        << why;
    ASSERT_EQ(inference::Network::load_bytes(reference_bytes, "reference", {{1, 128, 128, 3}},
                                             {{1, 512, 1}, {1, 384, 1}, {1, 512, 16}, {1, 384, 16}},
                                             &theirs, &why),
              inference::Status::kOk)
        << why;

    for (const char* name : {"astronaut", "person_clock", "coffee"}) {
        const test::Picture picture = test::load_picture(name);
        // Samples the letterboxed picture into our input with values in -1..1. The copy below
        // gives the reference the identical tensor.
        models::sample_region(picture.view(), models::letterbox_roi(picture.view()), 128, 128,
                              -1.0f, 1.0f, ours->input(0));
        std::copy_n(ours->input(0), ours->input_size(0), theirs->input(0));
        ASSERT_EQ(ours->run(), inference::Status::kOk);
        ASSERT_EQ(theirs->run(), inference::Status::kOk);

        float max_score_diff = 0, max_box_diff = 0, max_score = -100, their_max = -100;
        for (int a = 0; a < 896; ++a) {
            // Anchors 0..511 come from the reference's first score and box outputs and 512..895
            // from the second. For example, anchor 600 is entry 88 of the second.
            const bool first = a < 512;
            const float their_score = first ? theirs->output(0)[a] : theirs->output(1)[a - 512];
            const float* their_box =
                first ? theirs->output(2) + a * 16 : theirs->output(3) + (a - 512) * 16;
            const float our_score = ours->output(1)[a];
            max_score = std::max(max_score, our_score);
            their_max = std::max(their_max, their_score);
            max_score_diff = std::max(max_score_diff, std::fabs(our_score - their_score));
            if (our_score > 0) {  // boxes of anchors that see something
                for (int k = 0; k < 16; ++k)
                    max_box_diff = std::max(max_box_diff,
                                            std::fabs(ours->output(0)[a * 16 + k] - their_box[k]));
            }
        }
        std::cout << name << ": best logit " << max_score << " (reference " << their_max
                  << "), largest logit difference " << max_score_diff
                  << ", largest box difference (input pixels) " << max_box_diff << "\n";
        // Logits may differ by less than 0.1, and box values by less than half an input pixel.
        EXPECT_LT(max_score_diff, 0.1f) << name;
        EXPECT_LT(max_box_diff, 0.5f) << name;
    }
}

}  // namespace
}  // namespace tessan
