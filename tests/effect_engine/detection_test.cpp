// Portrait matting and hand detection of libeffect on fixtures, through the library's calls as
// the engine makes them, and the result record's layout.
#include <gtest/gtest.h>

#include <cstring>

#include "effect_engine/effect_engine.h"
#include "engine_fixture.h"

using namespace enginetest;

namespace {

constexpr int kW = 1280, kH = 720;

// Uses EXPECT rather than ASSERT, since gtest's ASSERT needs a void function. On failure the test
// goes on with whatever handle was produced.
bef_effect_handle_t make_matting() {
    bef_effect_handle_t h = nullptr;
    EXPECT_EQ(bef_effect_ai_portrait_matting_create(&h), 0);
    EXPECT_EQ(bef_effect_ai_portrait_matting_init_model(
                  h, 0, resource("resource/model/mattingmodel/tt_matting_v13.0.model").c_str()),
              0);
    return h;
}

// Loads the model types 1, 2 and 4, the same ones creation loads. Detection answers
// BEF_RESULT_NOT_READY until the models are in, as NeedsAllThreeModelsAndSaneArguments checks.
bef_effect_handle_t make_hand() {
    bef_effect_handle_t h = nullptr;
    EXPECT_EQ(bef_effect_ai_hand_detect_create(&h, 0, 1), 0);
    const std::pair<int, const char*> models[] = {
        {1, "resource/model/hand_tv/tt_handtv_hand_det_v7.0.model"},
        {2, "resource/model/hand_tv/tt_handtv_hand_box_reg_v10.0.model"},
        {4, "resource/model/hand_tv/tt_handtv_hand_gesture_v11.6.model"}};
    for (const auto& m : models) {
        EXPECT_EQ(bef_effect_ai_hand_detect_setmodel(h, m.first, resource(m.second).c_str()), 0);
    }
    return h;
}

// Averages the plane over pixels whose coordinates, scaled by sx and sy, fall inside region. The
// row count comes from the plane size, so a must hold whole rows of width w. Returns -1 when no
// pixel falls inside.
double mean_alpha(const std::vector<uint8_t>& a, int w, const Ellipse& region, float sx, float sy) {
    double sum = 0;
    int n = 0;
    const int h = static_cast<int>(a.size()) / w;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!region.contains(x * sx, y * sy)) continue;
            sum += a[static_cast<size_t>(y) * w + x];
            ++n;
        }
    }
    return n ? sum / n : -1;
}

}  // namespace

TEST(Matting, PersonFixtureGivesAFaceAndBodyMatte) {
    Ellipse face;
    const Picture in = face_picture(kW, kH, true, &face);
    bef_effect_handle_t h = make_matting();
    int ow = 0, oh = 0;
    ASSERT_EQ(bef_effect_ai_portrait_get_output_shape(h, kW, kH, &ow, &oh), 0);
    // The matte is a quarter of the input each way: 1280 / 4 = 320 and 720 / 4 = 180.
    EXPECT_EQ(ow, kW / 4);
    EXPECT_EQ(oh, kH / 4);
    // Sized for the full frame, more than the 320 x 180 matte needs.
    std::vector<uint8_t> small(static_cast<size_t>(kW) * kH, 0);
    // Width and height start at 0 and are filled in by the detection.
    AlphaPlane result{small.data(), 0, 0};
    ASSERT_EQ(bef_effect_ai_portrait_matting_do_detect(h, in.rgba.data(), 0, kW, kH, kW * 4, 0,
                                                       false, &result),
              0);
    EXPECT_EQ(result.width, ow);
    EXPECT_EQ(result.height, oh);

    std::vector<uint8_t> full(static_cast<size_t>(kW) * kH, 0);
    // Unlike the detection output, this destination states its size up front, and process_border
    // scales the small matte up to kW x kH into it.
    AlphaPlane dest{full.data(), kW, kH};
    ASSERT_EQ(
        bef_effect_ai_portrait_process_border(h, result.alpha, result.width, result.height, &dest),
        0);
    // Shrinking the radii to 70% keeps the sample away from the soft face edge. The other ellipses
    // sample the chest, where the body is drawn, and two background patches clear of the person.
    const Ellipse inner_face{face.cx, face.cy, face.rx * 0.7f, face.ry * 0.7f};
    const Ellipse chest{face.cx, kH * 0.9f, face.rx * 0.8f, kH * 0.06f};
    const Ellipse left_corner{kW * 0.06f, kH * 0.1f, kW * 0.04f, kH * 0.06f};
    const Ellipse right_side{kW * 0.95f, kH * 0.4f, kW * 0.03f, kH * 0.1f};
    EXPECT_GT(mean_alpha(full, kW, inner_face, 1, 1), 200);
    EXPECT_GT(mean_alpha(full, kW, chest, 1, 1), 200);
    EXPECT_LT(mean_alpha(full, kW, left_corner, 1, 1), 30);
    EXPECT_LT(mean_alpha(full, kW, right_side, 1, 1), 30);
    // Not a constant plane: both ends are used.
    EXPECT_EQ(*std::max_element(full.begin(), full.end()), 255);
    EXPECT_EQ(*std::min_element(full.begin(), full.end()), 0);
    bef_effect_ai_portrait_matting_destroy(h);
}

TEST(Matting, BadArgumentsAreRefused) {
    const Picture in = face_picture(320, 240, false);
    bef_effect_handle_t h = make_matting();
    std::vector<uint8_t> buf(320 * 240);
    AlphaPlane ok{buf.data(), 0, 0}, no_buffer{nullptr, 0, 0};
    const uint8_t* img = in.rgba.data();
    // The refused calls in order: no picture, a stride of 1000 (below 320 * 4 = 1280), a width of
    // 0, pixel format 3, an output without a buffer, and no handle.
    EXPECT_NE(
        bef_effect_ai_portrait_matting_do_detect(h, nullptr, 0, 320, 240, 1280, 0, false, &ok), 0);
    EXPECT_NE(bef_effect_ai_portrait_matting_do_detect(h, img, 0, 320, 240, 1000, 0, false, &ok),
              0);
    EXPECT_NE(bef_effect_ai_portrait_matting_do_detect(h, img, 0, 0, 240, 1280, 0, false, &ok), 0);
    EXPECT_NE(bef_effect_ai_portrait_matting_do_detect(h, img, 3, 320, 240, 1280, 0, false, &ok),
              0);
    EXPECT_NE(
        bef_effect_ai_portrait_matting_do_detect(h, img, 0, 320, 240, 1280, 0, false, &no_buffer),
        0);
    EXPECT_NE(
        bef_effect_ai_portrait_matting_do_detect(nullptr, img, 0, 320, 240, 1280, 0, false, &ok),
        0);
    // process_border refuses a destination without a buffer and one whose width is 0.
    EXPECT_NE(bef_effect_ai_portrait_process_border(h, buf.data(), 80, 60, &no_buffer), 0);
    AlphaPlane empty{buf.data(), 0, 10};
    EXPECT_NE(bef_effect_ai_portrait_process_border(h, buf.data(), 80, 60, &empty), 0);
    // Both value 2 for parameter 0 and parameter 7 are refused.
    EXPECT_NE(bef_effect_ai_portrait_matting_set_param(h, 0, 2), 0);
    EXPECT_NE(bef_effect_ai_portrait_matting_set_param(h, 7, 1), 0);
    // Without a model nothing is detected.
    bef_effect_handle_t bare = nullptr;
    ASSERT_EQ(bef_effect_ai_portrait_matting_create(&bare), 0);
    EXPECT_EQ(bef_effect_ai_portrait_matting_do_detect(bare, img, 0, 320, 240, 1280, 0, false, &ok),
              BEF_RESULT_NOT_READY);
    bef_effect_ai_portrait_matting_destroy(bare);
    bef_effect_ai_portrait_matting_destroy(h);
}

TEST(HandDetection, GesturesFromFingerCounts) {
    bef_effect_handle_t h = make_hand();
    struct Case {
        int fingers;
        int action;
    } cases[] = {{5, BEF_HAND_ACTION_PALM},
                 {4, BEF_HAND_ACTION_FOUR},
                 {3, BEF_HAND_ACTION_THREE},
                 {2, BEF_HAND_ACTION_VICTORY},
                 {1, BEF_HAND_ACTION_ONE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fingers) + " fingers");
        const float cx = 880, cy = 400, size = 300;
        const Picture in = hand_picture(kW, kH, c.fingers, cx, cy, size);
        bef_ai_hand_info result;
        // Filling with 0xAB makes any field the detector leaves unwritten show up as nonzero, such
        // as the second record's action checked below.
        std::memset(&result, 0xAB, sizeof(result));
        ASSERT_EQ(
            bef_effect_ai_hand_detect(h, in.rgba.data(), 0, kW, kH, kW * 4, 0, 15, &result, 0), 0);
        // Read the record as the gesture thread does: raw offsets.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&result);
        auto i32 = [&](size_t at) {
            int32_t v;
            std::memcpy(&v, bytes + at, 4);
            return v;
        };
        auto f32 = [&](size_t at) {
            float v;
            std::memcpy(&v, bytes + at, 4);
            return v;
        };
        // Offset 688 holds the hand count (hand_count in the next test) and 20 the first record's
        // action. Offsets 4 to 16 hold its left, top, right and bottom, 24 a float an upright hand
        // keeps between 45 and 135, and 28 a score in (0.5, 1].
        ASSERT_EQ(i32(688), 1);
        EXPECT_EQ(i32(20), c.action);
        const int left = i32(4), top = i32(8), right = i32(12), bottom = i32(16);
        // With cx 880, cy 400 and size 300, draw_hand spans the palm from 790 to 970, and the
        // fingertips reach 400 - 0.52 * 300 = 244. The box must therefore cover left <= 790, right
        // >= 970, top <= 250 and bottom >= 514, yet keep 730 < left and right < 1030.
        EXPECT_LE(left, cx - 0.3f * size);
        EXPECT_GE(right, cx + 0.3f * size);
        EXPECT_LE(top, cy - 0.5f * size);
        EXPECT_GE(bottom, cy + 0.38f * size);
        EXPECT_GT(left, cx - 0.5f * size);
        EXPECT_LT(right, cx + 0.5f * size);
        EXPECT_GT(f32(28), 0.5f);
        EXPECT_LE(f32(28), 1.0f);
        EXPECT_GT(f32(24), 45.f);  // upright hand
        EXPECT_LT(f32(24), 135.f);
        // The second record is unused and cleared.
        EXPECT_EQ(i32(344 + 20), 0);
    }
    bef_effect_ai_hand_detect_destroy(h);
}

TEST(HandDetection, FaceIsNotAHandButAFistBesideItIs) {
    bef_effect_handle_t h = make_hand();
    // With no body, the picture holds only a face on the background.
    Picture in = face_picture(kW, kH, false);
    bef_ai_hand_info result;
    ASSERT_EQ(bef_effect_ai_hand_detect(h, in.rgba.data(), 0, kW, kH, kW * 4, 0, 15, &result, 0),
              0);
    EXPECT_EQ(result.hand_count, 0);
    // With zero fingers only the palm is drawn, a fist. At cx 1050 and size 220 its left edge is
    // 1050 - 0.3 * 220 = 984, hence left > 900.
    draw_hand(&in, 0, 1050, 520, 220);
    ASSERT_EQ(bef_effect_ai_hand_detect(h, in.rgba.data(), 0, kW, kH, kW * 4, 0, 15, &result, 0),
              0);
    ASSERT_EQ(result.hand_count, 1);
    EXPECT_EQ(result.p_hands[0].action, BEF_HAND_ACTION_FIST);
    EXPECT_GT(result.p_hands[0].left, 900);
    // An empty picture has no hand.
    const Picture dark = hand_picture(kW, kH, 0, -1000, -1000, 10);
    ASSERT_EQ(bef_effect_ai_hand_detect(h, dark.rgba.data(), 0, kW, kH, kW * 4, 0, 15, &result, 0),
              0);
    EXPECT_EQ(result.hand_count, 0);
    bef_effect_ai_hand_detect_destroy(h);
}

TEST(HandDetection, NeedsAllThreeModelsAndSaneArguments) {
    bef_effect_handle_t h = nullptr;
    ASSERT_EQ(bef_effect_ai_hand_detect_create(&h, 0, 1), 0);
    const Picture in = hand_picture(320, 240, 5, 160, 120, 100);
    bef_ai_hand_info result;
    // Before any model is loaded, detection reports BEF_RESULT_NOT_READY rather than finding no
    // hand.
    EXPECT_EQ(bef_effect_ai_hand_detect(h, in.rgba.data(), 0, 320, 240, 1280, 0, 15, &result, 0),
              BEF_RESULT_NOT_READY);
    // Model type 3 is refused outright.
    EXPECT_NE(bef_effect_ai_hand_detect_setmodel(
                  h, 3, resource("resource/model/hand_tv/tt_handtv_hand_det_v7.0.model").c_str()),
              0);
    // A model of the wrong kind.
    EXPECT_NE(bef_effect_ai_hand_detect_setmodel(
                  h, 2, resource("resource/model/hand_tv/tt_handtv_hand_det_v7.0.model").c_str()),
              0);
    bef_effect_ai_hand_detect_destroy(h);
    h = make_hand();
    // A stride of 100 is below 320 * 4 = 1280.
    EXPECT_NE(bef_effect_ai_hand_detect(h, in.rgba.data(), 0, 320, 240, 100, 0, 15, &result, 0), 0);
    EXPECT_NE(bef_effect_ai_hand_detect(h, nullptr, 0, 320, 240, 1280, 0, 15, &result, 0), 0);
    EXPECT_NE(bef_effect_ai_hand_detect(h, in.rgba.data(), 0, 320, 240, 1280, 0, 15, nullptr, 0),
              0);
    // Creation with a last argument of 3 fails where 1 succeeds.
    EXPECT_NE(bef_effect_ai_hand_detect_create(&h, 0, 3), 0);
    bef_effect_ai_hand_detect_destroy(h);
}

// Category 0 also marks no match: actions 0 and 99 get it with both flags on, and so do 22 with
// only the second flag and 6 with only the first.
TEST(HandDetection, GestureCategories) {
    struct Case {
        int action;
        bool c1, c2;
        int category;
    } cases[] = {{5, true, true, 1},   {12, true, false, 1}, {22, false, true, 0},
                 {25, true, false, 1}, {3, true, true, 2},   {17, false, true, 2},
                 {6, true, false, 0},  {10, false, true, 2}, {16, false, true, 2},
                 {26, false, true, 2}, {0, true, true, 0},   {99, true, true, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(gesture_category(c.action, c.c1, c.c2), c.category) << c.action;
    }
}
