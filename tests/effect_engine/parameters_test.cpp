// Decoding of parameter messages: what lands in runFlags and the engine's switches, and which
// library calls the face settings make when the rendering thread applies them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "effect_engine/effect_engine.h"
#include "effect_sdk/testing/call_record.h"
#include "engine_fixture.h"

using namespace enginetest;

namespace {

// Each test gets a real 320x240 engine with face and hand handles, stored in a RunState, with the
// call record started after creation; TearDown frees the engine.
class Parameters : public testing::Test {
  protected:
    void SetUp() override {
        engine_ = create_engine(320, 240);
        ASSERT_NE(engine_, nullptr);
        ASSERT_NE(engine_->face, nullptr);
        ASSERT_NE(engine_->hand, nullptr);
        // Decoding reaches the engine only through info_.effectEngine. Without this store a
        // message would set only runFlags, as the bare RunState case below shows.
        info_.effectEngine.store(engine_);
        // Started after creation, so the record holds no calls made while the engine was being
        // built.
        record_start();
    }
    void TearDown() override { effect_engine_free(engine_); }

    // Decodes on this thread, then applies as the rendering thread does; returns the face calls.
    std::vector<std::string> send(const std::vector<uint8_t>& m) {
        // Reset so that the lines returned come only from applying this message.
        tessan_effect_record_reset();
        setEffectParameters(&info_, m.data(), static_cast<int>(m.size()));
        EXPECT_TRUE(record_lines().empty()) << "decoding must not call the library";
        update_all_face_effect(engine_->face);
        return record_lines();
    }
    // An exact match of a whole record line.
    static bool has(const std::vector<std::string>& calls, const std::string& line) {
        return std::find(calls.begin(), calls.end(), line) != calls.end();
    }
    // rfind(prefix, 0) == 0 tests whether a line starts with the prefix.
    static int count_prefix(const std::vector<std::string>& calls, const std::string& prefix) {
        return static_cast<int>(
            std::count_if(calls.begin(), calls.end(),
                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    EffectEngine* engine_ = nullptr;
    RunState info_;
};

const std::string kFilter = "bef_effect_ai_set_color_filter_v2";

}  // namespace

TEST_F(Parameters, SignedBytesBecomeHundredths) {
    // Byte 9 = 200 (as the command line gives it) is -56: smoothing -0.56.
    const auto calls = send(message(0x09, 10, -20, static_cast<int8_t>(200), 30, 127));
    const FaceSettings& s = engine_->face->settings;
    EXPECT_FLOAT_EQ(s.smooth, -0.56f);
    EXPECT_FLOAT_EQ(s.whiten, 0.30f);
    EXPECT_FLOAT_EQ(s.sharp, 1.27f);
    EXPECT_FLOAT_EQ(s.eyeDeformation, 0.10f);
    EXPECT_FLOAT_EQ(s.overallDeformation, -0.20f);
    EXPECT_TRUE(s.beautyOn);
    EXPECT_TRUE(s.beautyChanged);
    EXPECT_FALSE(s.reshapeOn);
    // Smoothing, whitening and sharpness go out as intensity types 2, 1 and 9, with the value
    // printed in its shortest form, so 0.30 appears as 0.3.
    EXPECT_TRUE(has(calls, "bef_effect_ai_set_intensity 2 -0.56")) << testing::PrintToString(calls);
    EXPECT_TRUE(has(calls, "bef_effect_ai_set_intensity 1 0.3"));
    EXPECT_TRUE(has(calls, "bef_effect_ai_set_intensity 9 1.27"));
    // The beauty material is set exactly once, with its path under the resource root.
    EXPECT_EQ(count_prefix(calls, "bef_effect_ai_set_beauty \"" + resource_root() +
                                      "resource/material/BeautyResource.bundle/IESBeauty\""),
              1);
    // Reshape off: its values go out as 0.
    EXPECT_TRUE(has(calls, "bef_effect_ai_update_reshape_face_intensity 0 0"));
    EXPECT_EQ(count_prefix(calls, "bef_effect_ai_set_reshape_face"), 0);
    // runFlags takes the whole byte, sign-extended.
    send(message(0xFF));
    EXPECT_EQ(info_.runFlags.load(), -1);
}

TEST_F(Parameters, FilterChangedRule) {
    struct Step {
        uint8_t flags;
        int8_t index;
        int8_t intensity;
        int changed;
        const char* filter_call;  // expected set_color_filter_v2 argument, null for no call
        bool intensity_call;
    } steps[] = {
        {0x01, 0, 0, 0, nullptr, false},  // index 0 after 0, switch off: nothing
        {0x21, 5, 80, 1, "resource/material/FilterResource.bundle/1/Filter_05_10", true},
        {0x21, 5, 60, 0, nullptr, true},  // same filter: only the intensity
        {0x01, 0, 0, 1, "", false},       // index 0 after 5: switched off with the empty path
        {0x01, 0, 0, 0, nullptr, false},
        {0x21, 3, 50, 1, "", true},  // not in the table: empty path, intensity still set
        {0x21, 47, 100, 1, "resource/material/FilterResource.bundle/1/Filter_47_S5", true},
    };
    // The step number is put into each failure trace.
    int n = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("step " + std::to_string(n++));
        const auto calls = send(message(step.flags, 0, 0, 0, 0, 0, step.index, step.intensity));
        // filterChanged is 1 only when the index differs from the one before; the index is stored
        // whether or not bit 0x20 is set.
        EXPECT_EQ(engine_->face->settings.filterChanged, step.changed);
        EXPECT_EQ(engine_->face->settings.filterIndex, step.index);
        if (step.filter_call == nullptr) {
            EXPECT_EQ(count_prefix(calls, kFilter), 0) << testing::PrintToString(calls);
        } else {
            // An empty expected path means the call gets an empty string, not the resource root.
            const std::string path =
                step.filter_call[0] ? resource_root() + step.filter_call : std::string();
            EXPECT_TRUE(has(calls, kFilter + " \"" + path + "\"")) << testing::PrintToString(calls);
        }
        // Intensity type 12 is sent once exactly in the steps where bit 0x20 is set, including
        // index 3, which has no filter entry.
        EXPECT_EQ(count_prefix(calls, "bef_effect_ai_set_intensity 12 "),
                  step.intensity_call ? 1 : 0);
    }
}

// With the run bit clear, the face settings keep their earlier values and no library call is made.
// The hand byte and the category byte are still applied, and a later message with the run bit set
// clears detectOn and sets category1On.
TEST_F(Parameters, RunBitClearLeavesFaceSettingsWhileHandSwitchesChange) {
    send(message(0x0D, 20, 30, 40, 50, 60, 5, 70));
    const FaceSettings before = engine_->face->settings;
    const auto calls = send(message(0x00, 1, 2, 3, 4, 5, 2, 9, 0x03, 0x02));
    EXPECT_TRUE(calls.empty()) << testing::PrintToString(calls);
    const FaceSettings& after = engine_->face->settings;
    EXPECT_EQ(after.filterIndex, before.filterIndex);
    EXPECT_FLOAT_EQ(after.smooth, before.smooth);
    EXPECT_FLOAT_EQ(after.eyeDeformation, before.eyeDeformation);
    EXPECT_EQ(after.beautyOn, before.beautyOn);
    EXPECT_EQ(info_.runFlags.load(), 0);
    EXPECT_TRUE(engine_->hand->detectOn.load());
    EXPECT_TRUE(engine_->hand->secondSwitch.load());
    EXPECT_FALSE(engine_->hand->category1On.load());
    EXPECT_TRUE(engine_->hand->category2On.load());
    send(message(0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01));
    EXPECT_FALSE(engine_->hand->detectOn.load());
    EXPECT_TRUE(engine_->hand->category1On.load());
}

// Only the length of 32 and bytes 0 and 3 are checked. runFlags is preset to 0x55 each time, so it
// shows whether a message was applied (0x03) or dropped.
TEST_F(Parameters, OnlyLengthAndBytesZeroAndThreeOfTheMagicAreChecked) {
    struct Case {
        const char* name;
        size_t length;
        int at;
        uint8_t value;
        bool applied;
    } cases[] = {
        {"all magic", 32, -1, 0, true},        {"byte 1 differs", 32, 1, 'x', true},
        {"byte 2 differs", 32, 2, 0, true},    {"byte 4 differs", 32, 4, 'q', true},
        {"byte 5 differs", 32, 5, 0, true},    {"byte 0 differs", 32, 0, 't', false},
        {"byte 3 differs", 32, 3, 'Z', false}, {"31 bytes", 31, -1, 0, false},
        {"33 bytes", 33, -1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        info_.runFlags.store(0x55);
        auto m = message(0x03);
        // resize pads with zeros to 33 bytes or cuts the message to 31.
        m.resize(c.length, 0);
        if (c.at >= 0) m[static_cast<size_t>(c.at)] = c.value;
        setEffectParameters(&info_, m.data(), static_cast<int>(m.size()));
        EXPECT_EQ(info_.runFlags.load(), c.applied ? 0x03 : 0x55);
    }
    // No record, no engine: only runFlags; a null message is logged and dropped.
    setEffectParameters(nullptr, message(0x01).data(), 32);
    setEffectParameters(&info_, nullptr, 32);
    RunState bare;
    setEffectParameters(&bare, message(0x07).data(), 32);
    EXPECT_EQ(bare.runFlags.load(), 0x07);
}

TEST_F(Parameters, MattingSwitchMarksAChangeOnlyOnTransitions) {
    const struct {
        uint8_t flags;
        bool on;
        bool changed;
    } steps[] = {{0x01, false, false},
                 {0x03, true, true},
                 {0x03, true, false},
                 {0x02, true, false},
                 {0x01, false, true}};
    // effect_engine_matting_changed reports true only on the step where mattingOn flips: on at the
    // first 0x03, off at the final 0x01.
    for (const auto& step : steps) {
        setEffectParameters(&info_, message(step.flags).data(), 32);
        EXPECT_EQ(engine_->mattingOn.load(), step.on);
        EXPECT_EQ(effect_engine_matting_changed(engine_), step.changed);
    }
}

TEST_F(Parameters, SwitchesFromSeveralMessagesBeforeOneRenderAreAllApplied) {
    // Beauty switched on, then a second message with beauty still on, both decoded before the
    // rendering thread takes them: the switch call must not be lost.
    tessan_effect_record_reset();
    setEffectParameters(&info_, message(0x09, 0, 0, 50).data(), 32);
    setEffectParameters(&info_, message(0x09, 0, 0, 70).data(), 32);
    // beautyChanged reads false after the second message, yet the apply below still sets the
    // beauty material once. The second message therefore does not lose the pending switch, and its
    // smoothing of 0.7 replaces the earlier 0.5.
    EXPECT_FALSE(engine_->face->settings.beautyChanged);
    update_all_face_effect(engine_->face);
    const auto calls = record_lines();
    EXPECT_EQ(count_prefix(calls, "bef_effect_ai_set_beauty \"/"), 1)
        << testing::PrintToString(calls);
    EXPECT_TRUE(has(calls, "bef_effect_ai_set_intensity 2 0.7"));
    // Nothing pending: a further render applies nothing.
    tessan_effect_record_reset();
    update_all_face_effect(engine_->face);
    EXPECT_TRUE(record_lines().empty());
    // A null face handle returns 0.
    EXPECT_EQ(update_all_face_effect(nullptr), 0);
}

TEST_F(Parameters, ReshapeSwitchAndNodes) {
    // With flags 0x05, reshape is on. The eye value 40 and the overall value -30 become 0.4 and
    // -0.3, sent both as the reshape intensity pair (eye first) and as the two composer node
    // values.
    const auto calls = send(message(0x05, 40, -30));
    const std::string root = resource_root();
    EXPECT_TRUE(has(calls, "bef_effect_ai_set_reshape_face \"" + root +
                               "resource/material/ReshapeResource.bundle/FaceReshape_V2\""));
    EXPECT_TRUE(has(calls, "bef_effect_ai_update_reshape_face_intensity 0.4 -0.3"));
    const std::string node =
        "\"" + root + "resource/material/ComposeMakeup.bundle/ComposeMakeup/reshape_camera\"";
    EXPECT_TRUE(has(
        calls, "bef_effect_ai_composer_update_node " + node + " \"Internal_Deform_Overall\" -0.3"));
    EXPECT_TRUE(
        has(calls, "bef_effect_ai_composer_update_node " + node + " \"Internal_Deform_Eye\" 0.4"));
    const auto off = send(message(0x01));
    // Switching reshape off sets the reshape material to an empty path.
    EXPECT_TRUE(has(off, "bef_effect_ai_set_reshape_face \"\""));
}

TEST_F(Parameters, FailedSwitchesArePrintedWithTheFilterIndex) {
    // A reshape material that does not load fails the switch even though the reset after it
    // succeeds.
    struct Case {
        const char* fail;
        uint8_t flags;
        const char* phrase;
    } cases[] = {
        {"bef_effect_ai_set_color_filter_v2", 0x21, "\xE6\xBB\xA4\xE9\x95\x9C"},
        {"bef_effect_ai_set_reshape_face", 0x25, "\xE7\xBE\x8E\xE5\x9E\x8B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        // Each case first turns everything off, so the next message is a transition that makes the
        // switch call.
        send(message(0x01));
        // The failure lasts only for this loop body, so the next case starts with every call
        // succeeding.
        FailingCalls fail(c.fail);
        testing::internal::CaptureStdout();
        send(message(c.flags, 10, 10, 0, 0, 0, 17, 50));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("TESSAN ") + c.phrase), std::string::npos) << out;
        // The printed failure carries the filter index 17 from the message and the error -1 that
        // the failed call returned.
        EXPECT_NE(out.find("=>type: 17, error: -1 \n"), std::string::npos) << out;
    }
}

TEST_F(Parameters, MessagesWhileTheMainThreadRenders) {
    // The receive thread decodes while the main thread renders with the same face handle.
    std::vector<uint8_t> in(320 * 240 * 4, 128), out(320 * 240 * 4, 0);
    // Beauty is switched on before the receiver starts, so it is on from the first frame.
    setEffectParameters(&info_, message(0x09, 0, 0, 50).data(), 32);
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        int i = 0;
        while (!stop.load()) {
            // The receiver alternates between two flag sets while varying the smoothing and the
            // filter index, so switches keep turning on and off while frames render.
            const uint8_t flags = (i % 2) ? 0x2D : 0x09;
            setEffectParameters(
                &info_,
                message(flags, 10, 10, static_cast<int8_t>(i % 100), 20, 20, (i % 3) ? 5 : 0, 50)
                    .data(),
                32);
            ++i;
            std::this_thread::yield();
        }
    });
    int ok = 0;
    for (int frame = 0; frame < 20; ++frame) {
        if (effect_engine_render(engine_, in.data(), out.data()) == 0) ++ok;
    }
    stop.store(true);
    receiver.join();
    // Every one of the 20 renders must return 0 while messages keep arriving.
    EXPECT_EQ(ok, 20);
}
