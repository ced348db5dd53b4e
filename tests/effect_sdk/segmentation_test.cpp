// Person segmentation on real photographs: high on the person, low on the background, against
// regions marked by hand, and low everywhere on pictures without people.
#include <gtest/gtest.h>

#include "effect_sdk/models/face_tracker.h"
#include "effect_sdk/models/guided_upsample.h"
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
                shown.rgba[i * 4 + 1] =
                    static_cast<uint8_t>(shown.rgba[i * 4 + 1] / 2 + alpha[i] / 2);
            }
            test::save_overlay(landscape ? "matte_astronaut_wide" : "matte_astronaut", shown, {},
                               {});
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

TEST_F(SegmenterTest, GuidedMatteKeepsThePersonAndTheBackground) {
    const test::Picture frame = test::fit_into(test::load_picture("astronaut"), 1280, 720);
    ASSERT_TRUE(segmenter_.segment(frame.view()));
    std::vector<uint8_t> alpha(1280 * 720);
    segmenter_.upsample_guided(frame.view(), alpha.data(), 1280);
    const float s = 720.0f / 512.0f;
    const float dx = (1280 - 720) / 2.0f;
    auto scaled = [&](const models::BoxF& b) {
        return models::BoxF{dx + b.left * s, b.top * s, dx + b.right * s, b.bottom * s};
    };
    for (const models::BoxF& b : kOnPerson) EXPECT_GT(mean_alpha(alpha, 1280, scaled(b)), 200);
    for (const models::BoxF& b : kOnBackground) EXPECT_LT(mean_alpha(alpha, 1280, scaled(b)), 80);
}

// A dark figure against a bright wall, its edge at x = 171, and a low-resolution matte whose
// edge is a blur around x = 170: plain scaling keeps the blur, the guided one follows the wall.
TEST(GuidedUpsample, PutsTheMattesEdgeOnThePicturesEdge) {
    const int width = 320, height = 180, mw = 64, mh = 36;
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 255);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            px[0] = px[1] = px[2] = x < 171 ? 40 : 220;
        }
    }
    std::vector<float> mask(static_cast<size_t>(mw) * mh);
    for (int y = 0; y < mh; ++y) {
        for (int x = 0; x < mw; ++x) {
            // 1 on the figure, falling over three samples around sample 34 (x = 170).
            mask[static_cast<size_t>(y) * mw + x] = std::clamp((35.5f - x) / 3.0f, 0.0f, 1.0f);
        }
    }
    models::GuidedUpsampler guided;
    std::vector<uint8_t> sharp(static_cast<size_t>(width) * height);
    guided.run(mask.data(), mw, mh, {rgba.data(), width, height, width * 4}, {}, sharp.data(),
               width);
    // Plain bilinear scaling steps by about 255 / 15 per pixel across the blur; the guided matte
    // drops at once between the figure's last pixel and the wall's first, on every row.
    for (int y = 0; y < height; y += 20) {
        const uint8_t* row = &sharp[static_cast<size_t>(y) * width];
        EXPECT_GT(row[170], 240) << "row " << y;
        EXPECT_GT(row[170] - row[171], 150) << "row " << y;
        EXPECT_GT(row[120], 250) << "row " << y;
        EXPECT_LT(row[220], 5) << "row " << y;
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
