// Person segmentation on real photographs: high on the person, low on the background, against
// regions marked by hand, and low everywhere on pictures without people.
#include <gtest/gtest.h>

#include "effect_sdk/models/face_tracker.h"
#include "effect_sdk/models/person_gate.h"
#include "effect_sdk/models/segmenter.h"
#include "tests/effect_sdk/pictures.h"

namespace tessan {
namespace {

const std::string kMattingModel = "mattingmodel/tt_matting_v13.0.model";

// Mean alpha (0..255) over a box of the alpha plane.
float mean_alpha(const std::vector<uint8_t>& alpha, int width, const models::BoxF& box) {
    double sum = 0;
    int count = 0;
    for (int y = static_cast<int>(box.top); y < static_cast<int>(box.bottom); ++y) {
        for (int x = static_cast<int>(box.left); x < static_cast<int>(box.right); ++x) {
            sum += alpha[static_cast<size_t>(y) * width + x];
            ++count;
        }
    }
    return count ? static_cast<float>(sum / count) : 0.0f;
}

class SegmenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_EQ(segmenter_.load(test::model_path(kMattingModel), &why), inference::Status::kOk)
            << why;
    }

    std::vector<uint8_t> alpha_of(const test::Picture& picture) {
        EXPECT_TRUE(segmenter_.segment(picture.view()));
        std::vector<uint8_t> alpha(static_cast<size_t>(picture.width) * picture.height);
        segmenter_.upsample(alpha.data(), picture.width, picture.height, picture.width);
        return alpha;
    }

    models::Segmenter segmenter_;
};

// Regions of astronaut.png marked by hand: on her (face, suit) and on the background (the wall
// above her shoulders, the flag, the model shuttle).
const models::BoxF kOnPerson[] = {{190, 80, 260, 170}, {60, 330, 260, 480}, {170, 30, 280, 60}};
const models::BoxF kOnBackground[] = {{300, 10, 370, 120}, {0, 0, 60, 200}, {380, 100, 440, 220}};

TEST_F(SegmenterTest, CoversThePersonAndNotTheBackground) {
    for (int landscape = 0; landscape < 2; ++landscape) {
        // As it is (the general network), and in a 16:9 frame (the landscape one).
        const test::Picture astronaut = test::load_picture("astronaut");
        const test::Picture picture = landscape ? test::fit_into(astronaut, 910, 512) : astronaut;
        const int dx = (picture.width - 512) / 2;
        const std::vector<uint8_t> alpha = alpha_of(picture);
        EXPECT_EQ(segmenter_.mask_width(), 256);
        EXPECT_EQ(segmenter_.mask_height(), landscape ? 144 : 256);
        std::cout << (landscape ? "landscape" : "general") << " network, mean alpha on the person:";
        for (models::BoxF b : kOnPerson) {
            b.left += dx;
            b.right += dx;
            const float mean = mean_alpha(alpha, picture.width, b);
            std::cout << " " << mean;
            EXPECT_GT(mean, 200) << "person box at " << b.left;
        }
        std::cout << "; on the background:";
        for (models::BoxF b : kOnBackground) {
            b.left += dx;
            b.right += dx;
            const float mean = mean_alpha(alpha, picture.width, b);
            std::cout << " " << mean;
            EXPECT_LT(mean, landscape ? 80 : 30) << "background box at " << b.left;
        }
        std::cout << "\n";
        {
            test::Picture shown = picture;
            for (size_t i = 0; i < alpha.size(); ++i) {
                shown.rgba[i * 4 + 1] = static_cast<uint8_t>(shown.rgba[i * 4 + 1] / 2 + alpha[i] / 2);
            }
            test::save_overlay(landscape ? "matte_astronaut_wide" : "matte_astronaut", shown, {}, {});
        }
    }
}

// The network marks a salient object as it would a person (a cup fills half its matte, a cat's
// face most of it), which is why the matte goes through the person gate: without a face in view
// it stays closed and the matte empty.
TEST_F(SegmenterTest, WithoutPeopleTheGateKeepsTheMatteEmpty) {
    models::FaceTracker faces;
    std::string why;
    ASSERT_EQ(faces.load(test::model_path("face/tt_face_v2.0.model"), &why), inference::Status::kOk)
        << why;
    models::PersonGate gate;
    double t = 0;
    for (const char* name : {"coffee", "chelsea", "rocket"}) {
        const test::Picture picture = test::load_picture(name);
        const std::vector<uint8_t> alpha = alpha_of(picture);
        size_t high = 0;
        for (uint8_t a : alpha) high += a > 128;
        test::Picture shown = picture;
        for (size_t i = 0; i < alpha.size(); ++i) {
            shown.rgba[i * 4 + 1] = static_cast<uint8_t>(shown.rgba[i * 4 + 1] / 2 + alpha[i] / 2);
        }
        test::save_overlay(std::string("matte_") + name, shown, {}, {});
        std::cout << name << ": network alone " << 100.0 * high / alpha.size()
                  << " % of the pixels above 0.5\n";
        EXPECT_FALSE(gate.update(!faces.track(picture.view(), t).empty(), t)) << name;
        t += 1.0;
    }
}

TEST(PersonGate, OpensOnAPersonAndHoldsThroughShortGaps) {
    models::PersonGate gate(2.0);
    EXPECT_FALSE(gate.update(false, 0.0));
    EXPECT_TRUE(gate.update(true, 1.0));
    EXPECT_TRUE(gate.update(false, 2.5));   // turned away for a moment
    EXPECT_FALSE(gate.update(false, 3.5));  // gone
    EXPECT_TRUE(gate.update(true, 4.0));
    EXPECT_FALSE(gate.update(false, 2.0));  // time going backwards does not keep it open
}

}  // namespace
}  // namespace tessan
