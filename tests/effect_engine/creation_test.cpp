// Handle creation on the real libeffect: the sequence of library calls, what each failure does
// to the result and to the face and hand slots, and the gesture threshold file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "effect_engine/effect_engine.h"
#include "engine_fixture.h"

using namespace enginetest;

namespace {

// Index of the first record line starting with `prefix` at or after `from`; -1 when none.
int find_from(const std::vector<std::string>& lines, const std::string& prefix, int from) {
    for (int i = std::max(0, from); i < static_cast<int>(lines.size()); ++i) {
        if (lines[static_cast<size_t>(i)].rfind(prefix, 0) == 0) return i;
    }
    return -1;
}

class Cwd {
  public:
    explicit Cwd(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~Cwd() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

}  // namespace

TEST(Creation, CallsTheLibraryInOrderWithTheResourcePaths) {
    TempDir cwd;
    // Declared after the TempDir, so it is destroyed first and the old directory is back before
    // the temporary one is removed. The empty directory also means no gesture.ini is found.
    Cwd in(cwd.path());
    // Recording is enabled and cleared before creation, so the record holds only this engine's
    // calls.
    record_start();
    testing::internal::CaptureStdout();
    int status = -1;
    EffectEngine* engine = create_engine(640, 480, &status);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Effect SDK Version : tessan-effect"), std::string::npos) << out;
    EXPECT_NE(out.find("vendor : "), std::string::npos);
    EXPECT_NE(out.find(", version : OpenGL ES 3"), std::string::npos) << out;

    const std::string root = resource_root();
    const std::vector<std::string> expected = {
        "bef_effect_ai_load_egl_library_with_func",
        "bef_effect_ai_load_glesv2_library_with_func",
        "bef_effect_ai_get_version",
        "bef_effect_ai_portrait_matting_create",
        "bef_effect_ai_portrait_matting_init_model 0 \"" + root +
            "resource/model/mattingmodel/tt_matting_v13.0.model\"",
        "bef_effect_ai_portrait_matting_set_param 0 1",
        "bef_effect_ai_portrait_matting_set_param 1 30",
        "bef_effect_ai_portrait_get_output_shape 640 480",
        "bef_effect_ai_create",
        "bef_effect_ai_init 640 480 \"" + root + "resource/model/\" \"\"",
        "bef_effect_ai_composer_set_mode 1 0",
        "bef_effect_ai_set_width_height 640 480",
        "bef_effect_ai_composer_set_nodes 2 \"" + root +
            "resource/material/ComposeMakeup.bundle/ComposeMakeup/beauty_Android_camera\" \"" +
            root + "resource/material/ComposeMakeup.bundle/ComposeMakeup/reshape_camera\"",
        "bef_effect_ai_hand_detect_create 0 1",
        "bef_effect_ai_hand_detect_setparam 27 567",
        "bef_effect_ai_hand_detect_setmodel 1 \"" + root +
            "resource/model/hand_tv/tt_handtv_hand_det_v7.0.model\"",
        "bef_effect_ai_hand_detect_setmodel 2 \"" + root +
            "resource/model/hand_tv/tt_handtv_hand_box_reg_v10.0.model\"",
        "bef_effect_ai_hand_detect_setmodel 4 \"" + root +
            "resource/model/hand_tv/tt_handtv_hand_gesture_v11.6.model\"",
        "bef_effect_ai_hand_detect_setparam 2 1",
        "bef_effect_ai_hand_detect_setparam 41 -1",
    };
    const auto lines = record_lines();
    int at = -1;
    // Each step is searched for after the previous match. The list therefore checks order while
    // allowing unlisted calls in between, and a step that appears only before its predecessor
    // counts as missing.
    for (const auto& step : expected) {
        const int found = find_from(lines, step, at + 1);
        ASSERT_GE(found, 0) << "missing or out of order: " << step << "\n"
                            << testing::PrintToString(lines);
        at = found;
    }
    // The ordered list names only three of the hand parameter calls; the total count pins the
    // remaining ones without fixing their order.
    EXPECT_EQ(calls_named("bef_effect_ai_hand_detect_setparam").size(), 17u);

    ASSERT_NE(engine->face, nullptr);
    ASSERT_NE(engine->hand, nullptr);
    EXPECT_EQ(engine->hand->gestureScore, 0);  // no ./gesture.ini here
    EXPECT_EQ(engine->width, 640u);
    EXPECT_EQ(engine->height, 480);
    // Four bytes per pixel: 640 * 4 = 2560 bytes per row.
    EXPECT_EQ(engine->stride, 640 * 4);
    ASSERT_NE(engine->mattingResult, nullptr);
    EXPECT_EQ(engine->mattingResult->alpha, engine->maskBuffer);
    // No detection has run yet, so the result record already points at the engine's mask buffer
    // but still reports width 0.
    EXPECT_EQ(engine->mattingResult->width, 0);
    EXPECT_NE(engine->inputTexture, 0u);
    EXPECT_NE(engine->outputTexture, 0u);
    EXPECT_TRUE(engine->glContext->initialized);
    EXPECT_FALSE(effect_engine_effects_active(engine));
    effect_engine_free(engine);
}

TEST(Creation, EachFailurePathSetsResultAndSlots) {
    // Each case arms one failing call. status_fails, face and hand give the expected outcome, and
    // console is a text the standard output must contain. A "#2" suffix fails the second call of
    // that name, as the next test shows with exactly two setmodel calls recorded.
    struct Case {
        const char* fail;
        bool status_fails;
        bool face;
        bool hand;
        const char* console;
    } cases[] = {
        {"bef_effect_ai_portrait_matting_create", true, true, true,
         "bef_effect_ai_portrait_matting_create error code :  -1"},
        // A matting handle without its model is a failure, not a working handle.
        {"bef_effect_ai_portrait_matting_init_model", true, true, true,
         "bef_effect_ai_portrait_matting_init_model error code : "},
        {"bef_effect_ai_portrait_matting_set_param#2", true, true, true,
         "bef_effect_ai_portrait_matting_set_param error code : "},
        {"bef_effect_ai_create", false, false, true, "bef_effect_ai_create error code : -1 \n"},
        {"bef_effect_ai_init", false, false, true, "bef_effect_ai_init error code : -1 \n"},
        // The face state was attached before the composer step failed: the slot ends null.
        {"bef_effect_ai_composer_set_nodes", false, false, true,
         "bef_effect_ai_composer_set_nodes error code : -1 \n"},
        {"bef_effect_ai_hand_detect_create", false, true, false,
         "bef_effect_ai_hand_detect_create error code : -1 \n"},
        {"bef_effect_ai_hand_detect_setmodel#2", false, true, false,
         "bef_effect_ai_hand_detect_setmodel error code : -1 \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        FailingCalls fail(c.fail);
        record_start();
        testing::internal::CaptureStdout();
        int status = 0;
        EffectEngine* engine = create_engine(320, 240, &status);
        const std::string out = testing::internal::GetCapturedStdout();
        // Only matting failures set the status. The face and hand cases keep it at 0 and show up
        // only through their null slot and their console lines.
        EXPECT_EQ(status != 0, c.status_fails) << out;
        EXPECT_EQ(engine->face != nullptr, c.face);
        EXPECT_EQ(engine->hand != nullptr, c.hand);
        EXPECT_NE(out.find(c.console), std::string::npos) << out;
        // A failing slot also prints the summary line of its own create step, besides the library
        // call's message.
        if (!c.face) {
            EXPECT_NE(out.find("byted_create_face_handle error code : "), std::string::npos);
        }
        if (!c.hand) {
            EXPECT_NE(out.find("byted_create_hand_handle error code : "), std::string::npos);
        }
        if (c.status_fails) {
            EXPECT_NE(out.find("byted_create_matting_handle error code : "), std::string::npos);
        }
        // The partly built engine is freed the same way as a complete one.
        effect_engine_free(engine);
    }
}

// Failing the second model load stops the hand setup there: no third setmodel is made and the
// half-configured handle is destroyed once. The status tracks matting only, so it stays 0.
TEST(Creation, HandFailingAtTheSecondModelLoadsNoThirdAndKeepsMattingStatus) {
    FailingCalls fail("bef_effect_ai_hand_detect_setmodel#2");
    record_start();
    int status = -1;
    EffectEngine* engine = create_engine(320, 240, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(engine->hand, nullptr);
    EXPECT_EQ(calls_named("bef_effect_ai_hand_detect_setmodel").size(), 2u);
    EXPECT_EQ(calls_named("bef_effect_ai_hand_detect_destroy").size(), 1u);
    effect_engine_free(engine);
}

// No file leaves the score at 0. Section and key match regardless of case, and spaces around '='
// are allowed. The key under another section is ignored.
TEST(Creation, GestureScoreComesFromGestureIniInTheWorkingDirectory) {
    struct Case {
        const char* contents;
        int score;
    } cases[] = {
        {nullptr, 0},
        {"[Gesture]\ngestureScore=70\n", 70},
        {"[gesture]\nGESTURESCORE = 45\n", 45},
        {"[Other]\ngestureScore=70\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents ? c.contents : "(no file)");
        TempDir dir;
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before creation reads it.
        if (c.contents != nullptr) std::ofstream(dir.path() + "/gesture.ini") << c.contents;
        Cwd in(dir.path());
        EffectEngine* engine = create_engine(160, 120);
        ASSERT_NE(engine->hand, nullptr);
        EXPECT_EQ(engine->hand->gestureScore, c.score);
        effect_engine_free(engine);
    }
}

// Every bad model path also makes get_output_shape fail, so a handle whose model did not load
// reports no shape. The cases cover a missing file, another model's header line, a missing key, a
// divisor of 0, an empty file and a directory.
TEST(Creation, ResourceFilesMissingOrMalformedFailTheirCalls) {
    TempDir dir;
    const std::string good = resource("resource/model/mattingmodel/tt_matting_v13.0.model");
    std::ofstream(dir.path() + "/wrong_magic.model") << "TESSAN-HAND-DET 1\ndivisor 4\n";
    std::ofstream(dir.path() + "/missing_key.model") << "TESSAN-MATTING 1\ndivisor 4\n";
    std::ofstream(dir.path() + "/bad_value.model")
        << "TESSAN-MATTING 1\ndivisor 0\nskin_cb 0.4\nskin_cr 0.6\nskin_sigma_cb 0.05\n"
           "skin_sigma_cr 0.05\nbackground_low 10\nbackground_high 50\nborder_samples 24\n";
    std::ofstream(dir.path() + "/empty.model");
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {good, true},
        {dir.path() + "/absent.model", false},
        {dir.path() + "/wrong_magic.model", false},
        {dir.path() + "/missing_key.model", false},
        {dir.path() + "/bad_value.model", false},
        {dir.path() + "/empty.model", false},
        {dir.path(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        bef_effect_handle_t handle = nullptr;
        // A fresh handle per case keeps one case's loaded model from carrying over to the next.
        ASSERT_EQ(bef_effect_ai_portrait_matting_create(&handle), 0);
        EXPECT_EQ(bef_effect_ai_portrait_matting_init_model(handle, 0, c.path.c_str()) == 0, c.ok);
        int w = 0, h = 0;
        EXPECT_EQ(bef_effect_ai_portrait_get_output_shape(handle, 640, 480, &w, &h) == 0, c.ok);
        bef_effect_ai_portrait_matting_destroy(handle);
    }
    // Materials: a folder without its file, or a file where a folder belongs.
    bef_effect_handle_t face = nullptr;
    ASSERT_EQ(bef_effect_ai_create(&face), 0);
    // The temporary folder lacks the material's file, so it is refused; the next call gives a
    // model file where a folder belongs.
    EXPECT_NE(bef_effect_ai_set_beauty(face, dir.path().c_str()), 0);
    EXPECT_NE(bef_effect_ai_set_reshape_face(face, good.c_str()), 0);
    EXPECT_NE(bef_effect_ai_set_color_filter_v2(face, (dir.path() + "/none").c_str()), 0);
    // The shipped filter folder loads, which shows the refusals above come from the paths and not
    // from the handle.
    EXPECT_EQ(bef_effect_ai_set_color_filter_v2(
                  face, resource("resource/material/FilterResource.bundle/1/Filter_05_10").c_str()),
              0);
    // A filter.lut whose contents the library rejects still fails the folder.
    std::ofstream(dir.path() + "/filter.lut") << "TSNLUT01\x02";
    EXPECT_NE(bef_effect_ai_set_color_filter_v2(face, dir.path().c_str()), 0);
    EXPECT_EQ(bef_effect_ai_set_beauty(face, ""), 0);
    bef_effect_ai_destroy(face);
}
