// The landmark smoothing: steady on a still but noisy signal, close behind a moving one.
#include <gtest/gtest.h>

#include <cmath>

#include "effect_sdk/models/one_euro.h"
#include "effect_sdk/models/ssd.h"

namespace tessan {
namespace {

TEST(OneEuro, SteadiesNoiseAndFollowsMotion) {
    // The face tracker's parameters on a landmark of a face 200 pixels wide, at 30 frames/s.
    const models::OneEuroParams params{0.5f, 10.0f, 1.0f};
    const float scale = 200;
    uint32_t seed = 7;
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 4.0f;  // ±2 pixels
    };

    models::LandmarkSmoother still(params);
    float raw_spread = 0, smooth_spread = 0;
    for (int frame = 0; frame < 120; ++frame) {
        const float n = noise();
        std::vector<models::Point3F> p{{100 + n, 50, 0}};
        still.smooth(&p, scale, frame / 30.0);
        if (frame >= 30) {
            raw_spread = std::max(raw_spread, std::fabs(n));
            smooth_spread = std::max(smooth_spread, std::fabs(p[0].x - 100));
        }
    }
    std::cout << "still: noise ±" << raw_spread << " px, smoothed ±" << smooth_spread << " px\n";
    EXPECT_LT(smooth_spread, raw_spread * 0.4f);

    // A head turning across the picture at 300 pixels per second (10 per frame).
    models::LandmarkSmoother moving(params);
    float lag = 0;
    for (int frame = 0; frame < 60; ++frame) {
        const float truth = 100 + 10.0f * frame;
        std::vector<models::Point3F> p{{truth + noise(), 50, 0}};
        moving.smooth(&p, scale, frame / 30.0);
        if (frame >= 10) lag = std::max(lag, truth - p[0].x);
    }
    std::cout << "moving at 10 px/frame: largest lag " << lag << " px\n";
    EXPECT_LT(lag, 6.0f);
}

TEST(OneEuro, StartsAgainAfterAGap) {
    models::OneEuroFilter f;
    EXPECT_EQ(f.filter(10, 0.0), 10);
    EXPECT_NE(f.filter(20, 0.033), 20);
    EXPECT_EQ(f.filter(50, 5.0), 50);  // a long pause: no memory of the old value
    EXPECT_EQ(f.filter(60, 5.0), 60);  // time not advancing: taken as it is
}

TEST(SsdDecoder, LaysOutTheDetectorsAnchors) {
    models::SsdConfig face;
    face.input_size = 128;
    face.strides = {8, 16, 16, 16};
    EXPECT_EQ(models::SsdDecoder(face).anchor_count(), 896u);
    models::SsdConfig palm = face;
    palm.input_size = 192;
    EXPECT_EQ(models::SsdDecoder(palm).anchor_count(), 2016u);
}

TEST(SsdDecoder, MergesOverlappingCandidatesAndIgnoresWeakOnes) {
    models::SsdConfig config;
    config.input_size = 16;
    config.strides = {8};  // 2 × 2 cells, two anchors each
    models::SsdDecoder decoder(config);
    ASSERT_EQ(decoder.anchor_count(), 8u);
    std::vector<float> boxes(8 * 4, 0.0f), scores(8, -10.0f);
    // Anchors 0 and 1 share the cell at (0.25, 0.25): two views of one object, 8 × 8 pixels.
    for (int a : {0, 1}) {
        boxes[a * 4 + 2] = 8;
        boxes[a * 4 + 3] = 8;
    }
    boxes[1 * 4 + 0] = 1;  // the second view one pixel to the right
    scores[0] = 3;
    scores[1] = 3;
    scores[6] = std::nanf("");  // a broken score is no detection
    const auto found = decoder.decode(boxes.data(), scores.data());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR((found[0].box.left + found[0].box.right) / 2, 0.25f + 0.5f / 16, 1e-4);
    EXPECT_NEAR(found[0].box.width(), 0.5f, 1e-4);
}

}  // namespace
}  // namespace tessan
