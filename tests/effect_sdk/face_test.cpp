// Face detection and landmarks on real photographs: the portrait's face is found where it is,
// its keypoints and landmarks sit on the eyes, nose and mouth, and pictures without people give
// nothing. Our conversion of the short-range detector is compared with an independent one.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "effect_sdk/inference/network.h"
#include "effect_sdk/models/face_detector.h"
#include "effect_sdk/models/sampling.h"
#include "tests/effect_sdk/pictures.h"

namespace tessan {
namespace {

using models::PointF;

const std::string kFaceModel = "face/tt_face_v2.0.model";

// Marked by hand on astronaut.png (512 × 512): the eyes' centres, nose tip, mouth centre, and a
// box from the brows to the chin and cheek to cheek.
constexpr PointF kRightEye{202, 100};
constexpr PointF kLeftEye{247, 104};
constexpr PointF kNose{222, 127};
constexpr PointF kMouth{224, 145};
constexpr models::BoxF kFaceBox{182, 80, 266, 182};

float distance(PointF a, PointF b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

class FaceDetectorTest : public ::testing::Test {
protected:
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
    std::vector<uint8_t> grey(640 * 480 * 4, 128);
    EXPECT_TRUE(detector_.detect({grey.data(), 640, 480, 640 * 4}).empty());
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
    ASSERT_EQ(inference::Network::load(test::model_path(kFaceModel), "detector",
                                       {{1, 128, 128, 3}}, {{1, 896, 16}, {1, 896, 1}}, &ours,
                                       &why),
              inference::Status::kOk)
        << why;
    ASSERT_EQ(inference::Network::load_bytes(reference_bytes, "reference", {{1, 128, 128, 3}},
                                             {{1, 512, 1}, {1, 384, 1}, {1, 512, 16}, {1, 384, 16}},
                                             &theirs, &why),
              inference::Status::kOk)
        << why;

    for (const char* name : {"astronaut", "person_clock", "coffee"}) {
        const test::Picture picture = test::load_picture(name);
        models::sample_region(picture.view(), models::letterbox_roi(picture.view()), 128, 128,
                              -1.0f, 1.0f, ours->input(0));
        std::copy_n(ours->input(0), ours->input_size(0), theirs->input(0));
        ASSERT_EQ(ours->run(), inference::Status::kOk);
        ASSERT_EQ(theirs->run(), inference::Status::kOk);

        float max_score_diff = 0, max_box_diff = 0, max_score = -100, their_max = -100;
        for (int a = 0; a < 896; ++a) {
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
                    max_box_diff =
                        std::max(max_box_diff, std::fabs(ours->output(0)[a * 16 + k] - their_box[k]));
            }
        }
        std::cout << name << ": best logit " << max_score << " (reference " << their_max
                  << "), largest logit difference "
                  << max_score_diff << ", largest box difference (input pixels) " << max_box_diff
                  << "\n";
        EXPECT_LT(max_score_diff, 0.1f) << name;
        EXPECT_LT(max_box_diff, 0.5f) << name;
    }
}

}  // namespace
}  // namespace tessan
