// Per-frame effects on the main thread, and the matting and gesture threads.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/host_contract.h"
#include "common/logger.h"
#include "effect_engine/effect_engine.h"
#include "effect_engine/gl/gles_entry_points.h"
#include "effect_engine/gl_modules.h"
#include "effect_engine/run_state.h"
#include "platform/pipe.h"
#include "platform/thread.h"

namespace gl = tessan::gl;
namespace platform = tessan::platform;
namespace contract = tessan::contract;

namespace {

// Target length of one matting round in milliseconds; the loop sleeps for whatever part of it the
// round did not use.
constexpr int kMattingPeriodMs = 25;
// Fixed pause after every gesture round, whether or not the detector ran or found a hand.
constexpr int kGesturePauseMs = 30;

// A failed write is only printed with the platform's error code, so the caller carries on and that
// message is lost.
void write_message(platform::PipeHandle pipe, const contract::PipeMessage& message) {
    int error = 0;
    if (!platform::pipe_write(pipe, message.data(), message.size(), &error)) {
        std::printf("WriteFile to pipe failed. GLE=%d\n", error);
        std::fflush(stdout);
    }
}

// The picture the detectors read, copied out under the image lock so that the frame loop never
// rewrites it under them. False while there is no picture yet.
bool copy_picture(EffectEngine* engine, uint8_t* copy, size_t size) {
    std::lock_guard<std::mutex> lock(engine->imageLock);
    // Refuses when the frame loop has not set a camera view yet, when there is no destination, or
    // when more bytes are asked for than the copy buffers were sized for (copySize, width*height*4
    // at creation).
    if (engine->image == nullptr || copy == nullptr || size > engine->copySize) return false;
    std::memcpy(copy, engine->image, size);
    return true;
}

// Float to int the way a truncating cast does, without the undefined cases (NaN, out of range).
int truncate_float(float value) {
    // NaN and both infinities map to 0.
    if (!std::isfinite(value)) return 0;
    // Values at or past the int limits saturate: 3e9 gives 2147483647 and -3e9 gives the int
    // minimum, written as -2147483647 - 1 because 2147483648 is not an int literal.
    if (value >= 2147483647.0f) return 2147483647;
    if (value <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(value);
}

// Linear search of the first count entries of table.
bool in_table(int action, const int* table, size_t count) {
    return std::find(table, table + count, action) != table + count;
}

}  // namespace

// Category sent with a gesture: 1 for an action in the first table while category 1 is on, 2 for
// one in the second table while category 2 is on, else 0. Action 12 with category1 false gives 0
// although it is listed; action 7 is in neither table and gives 0.
int gesture_category(int action, bool category1, bool category2) {
    static const int kCategory1[] = {5, 12, 22, 25};
    static const int kCategory2[] = {3, 17, 6, 16, 10, 26};
    // The two tables share no value, so the order of the checks decides nothing.
    if (in_table(action, kCategory1, 4)) return category1 ? 1 : 0;
    if (in_table(action, kCategory2, 6)) return category2 ? 2 : 0;
    return 0;
}

// True while a matting switch from the parameter messages has not yet been reported on the status
// pipe; a null engine gives false.
bool effect_engine_matting_changed(const EffectEngine* engine) {
    return engine != nullptr && engine->mattingChanged.load();
}

// Active only with a face state whose flag the last run message set, from reshape, beauty, makeup
// or a nonzero filter index.
bool effect_engine_effects_active(EffectEngine* engine) {
    return engine != nullptr && engine->face != nullptr && engine->face->active.load();
}

// The camera pointer is swapped under the image lock so copy_picture never reads a half-changed
// view. The alpha target is rebuilt as a new AlphaPlane over alpha_view at the given size, or
// cleared when alpha_view is null.
void effect_engine_set_outputs(EffectEngine* engine, uint8_t* camera_view, uint8_t* alpha_view,
                               int width, int height) {
    if (engine == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(engine->imageLock);
        engine->image = camera_view;
    }
    delete engine->alphaTarget;
    engine->alphaTarget =
        alpha_view != nullptr ? new AlphaPlane{alpha_view, width, height} : nullptr;
}

// With an engine the copy holds the image lock, so detector threads copying the view see whole
// frames; without one it is a plain copy. A null source or destination does nothing, and size must
// fit both buffers.
void effect_engine_publish_frame(EffectEngine* engine, const uint8_t* rgba, uint8_t* out,
                                 size_t size) {
    if (rgba == nullptr || out == nullptr) return;
    if (engine == nullptr) {
        std::memcpy(out, rgba, size);
        return;
    }
    std::lock_guard<std::mutex> lock(engine->imageLock);
    std::memcpy(out, rgba, size);
}

// Both library passes get the same time in seconds from the process clock, e.g. 12500 ms gives
// 12.5. The algorithm pass runs first and its status is not kept; only the processing pass's
// status is returned.
int process_frame(EffectEngine* engine) {
    const double seconds = static_cast<double>(platform::process_clock_ms()) / 1000.0;
    bef_effect_ai_algorithm_texture(engine->face->effectHandle, engine->inputTexture, seconds);
    return bef_effect_ai_process_texture(engine->face->effectHandle, engine->inputTexture,
                                         engine->outputTexture, seconds);
}

// One frame through the effects: pending face settings applied, the RGBA picture (engine width x
// height, four bytes a pixel) uploaded, processed and read back into out. Returns 0, the library's
// status when processing fails, or a GL error when the context or the read framebuffer is not
// usable.
int effect_engine_render(EffectEngine* engine, const uint8_t* rgba, uint8_t* out) {
    if (engine == nullptr || engine->face == nullptr || engine->glContext == nullptr ||
        rgba == nullptr || out == nullptr || !gl_modules_loaded()) {
        return BEF_RESULT_INVALID_PARAM;
    }
    // Without a current context every GL call below would go nowhere.
    if (!engine->glContext->makeCurrent()) return BEF_RESULT_GL_ERROR;
    // Settings decoded on the parameter thread reach the library here, on the thread that holds
    // the context, before the frame is processed.
    update_all_face_effect(engine->face);

    const GLsizei width = static_cast<GLsizei>(engine->width);
    const GLsizei height = engine->height;
    gl::glBindTexture(GL_TEXTURE_2D, engine->inputTexture);
    // Alignment 4 fits RGBA rows, whose byte length is always a multiple of four.
    gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl::glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const int status = process_frame(engine);
    if (status != 0) return status;

    // readFramebuffer has the output texture as its colour attachment, so the read below returns
    // the processed picture.
    gl::glBindFramebuffer(GL_FRAMEBUFFER, engine->readFramebuffer);
    if (gl::glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return BEF_RESULT_GL_ERROR;
    }
    // Rendering finishes outside the image lock; only the copy into the view holds it.
    gl::glFinish();
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 4);
    {
        std::lock_guard<std::mutex> lock(engine->imageLock);
        // out must hold width*height*4 bytes; the lock keeps detector threads from copying the
        // view while pixels land.
        gl::glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
    }
    // Rebinding the default framebuffer leaves no engine object bound for the next user of the
    // context.
    gl::glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 0;
}

// One matting pass over an RGBA picture at the engine's size and stride. Detection fills
// mattingResult (the mask buffer and its width and height); when an alpha target is set, the
// border step then writes into it, and its status replaces the detection's.
int matting_step_on(EffectEngine* engine, const uint8_t* picture) {
    const int width = static_cast<int>(engine->width);
    const int height = engine->height;
    int out_width = 0, out_height = 0;
    bef_effect_ai_portrait_get_output_shape(engine->mattingHandle, width, height, &out_width,
                                            &out_height);
    int status =
        bef_effect_ai_portrait_matting_do_detect(engine->mattingHandle, picture, 0, width, height,
                                                 engine->stride, 0, false, engine->mattingResult);
    if (engine->alphaTarget != nullptr) {
        status = bef_effect_ai_portrait_process_border(
            engine->mattingHandle, engine->mattingResult->alpha, engine->mattingResult->width,
            engine->mattingResult->height, engine->alphaTarget);
    }
    return status;
}

// Runs a pass directly on the engine's camera view, without copying it out under the lock.
// mattingResult exists only after byted_create_matting_handle.
int matting_step(EffectEngine* engine) {
    if (engine == nullptr || engine->mattingResult == nullptr) return BEF_RESULT_INVALID_PARAM;
    return matting_step_on(engine, engine->image);
}

// Matting worker: until the run flag clears or the engine is gone, it runs a matting round about
// every 25 ms while matting is on, and after each matting switch writes the frame size and current
// matte size to the status pipe.
int MattingThreadFunction(void* block) {
    auto* args = static_cast<WorkerThreadArgs*>(block);
    if (args == nullptr || args->info == nullptr) return 0;
    RunState* info = args->info;
    tessan::log_write(0, "Into", __LINE__, "MattingThreadFunction");

    int alpha_width = 0, alpha_height = 0;
    for (;;) {
        EffectEngine* engine = info->effectEngine.load();
        // Stopping is checked once per round, so one more round can run after the run flag clears.
        if ((info->runFlags.load() & contract::kFlagRun) == 0 || engine == nullptr) break;
        // The engine was made at the process's output size W x H (min of camera and requested
        // size), which the status messages report.
        const int frame_width = static_cast<int>(engine->width);
        const int frame_height = engine->height;
        const int64_t start = platform::process_clock_ms();
        bool ran = false;
        if ((info->runFlags.load() & contract::kFlagMatting) != 0 &&
            engine->mattingResult != nullptr) {
            int status = BEF_RESULT_NOT_READY;
            // Detection works on a copy so the frame loop can keep writing the view; with no view
            // yet the round counts as not ready.
            if (copy_picture(engine, engine->mattingCopy, engine->copySize)) {
                status = matting_step_on(engine, engine->mattingCopy);
            }
            // The reported matte size moves only on success, so after a failed round the last good
            // size stays.
            if (status == 0) {
                alpha_width = engine->mattingResult->width;
                alpha_height = engine->mattingResult->height;
            }
            ran = true;
        } else {
            // With matting off the result is emptied so no stale matte is read, and ready is set
            // to 1 if it was still 0.
            if (engine->mattingResult != nullptr) {
                engine->mattingResult->width = 0;
                engine->mattingResult->height = 0;
            }
            alpha_width = alpha_height = 0;
            if (info->ready.load() == 0) info->ready.store(1);
        }
        if (engine->mattingChanged.load()) {
            const bool on = (info->runFlags.load() & contract::kFlagMatting) != 0;
            // Matting switched on between the step above and here: report after the next round,
            // which runs the step, rather than announce it with an empty matte.
            if (!(on && !ran)) {
                // Switched off: the report carries a zero matte size.
                if (!on) {
                    if (engine->mattingResult != nullptr) {
                        engine->mattingResult->width = 0;
                        engine->mattingResult->height = 0;
                    }
                    alpha_width = alpha_height = 0;
                }
                write_message(info->pipeStatus,
                              contract::encode_matting_status(frame_width, frame_height,
                                                              alpha_width, alpha_height));
                // Cleared only after a report was written, so a switch deferred by the check above
                // is reported on a later round.
                engine->mattingChanged.store(false);
                if (info->ready.load() == 0) info->ready.store(1);
            }
        }
        // Sleeps the rest of the period: a round of 10 ms sleeps 15 ms. A round longer than the
        // period gives a negative wait and no sleep; a wait above the period, which only a clock
        // going backwards can give, is skipped too.
        const int64_t wait = kMattingPeriodMs - (platform::process_clock_ms() - start);
        if (wait >= 0 && wait <= kMattingPeriodMs) platform::sleep_ms(static_cast<int>(wait));
    }
    tessan::log_write(0, "LEAVE", __LINE__, "MattingThreadFunction");
    return 0;
}

// Gesture worker: every 30 ms or so, while running with hand detection and at least one category
// on, it copies the picture, detects hands and sends the first hand's category, angle, action and
// box. It returns only when the engine is gone and keeps idling while the run flag is off.
int GestureThreadFunction(void* block) {
    auto* args = static_cast<WorkerThreadArgs*>(block);
    if (args == nullptr || args->info == nullptr) return 0;
    RunState* info = args->info;
    for (;;) {
        EffectEngine* engine = info->effectEngine.load();
        if (engine == nullptr) return 0;
        HandState* hand = engine->hand;
        const bool category1 = hand != nullptr && hand->category1On.load();
        const bool category2 = hand != nullptr && hand->category2On.load();
        if ((info->runFlags.load() & contract::kFlagRun) != 0 && hand != nullptr &&
            hand->detectOn.load() && (category1 || category2)) {
            // The converted picture's size: the engine's, W x H.
            const int width = static_cast<int>(engine->width);
            const int height = engine->height;
            // Four bytes a pixel: 1280 x 720 gives 3686400, the size the copy buffers were given
            // at creation.
            const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
            bef_ai_hand_info result;
            std::memset(&result, 0, sizeof(result));
            // Nothing is sent when there is no picture yet, the detection fails or no hand is
            // found.
            if (copy_picture(engine, engine->gestureCopy, size) &&
                bef_effect_ai_hand_detect(hand->handHandle, engine->gestureCopy, 0, width, height,
                                          width * 4, 0, 15, &result, 0) == 0 &&
                result.hand_count >= 1) {
                const bef_ai_hand& first = result.p_hands[0];
                contract::GestureMessage gesture;
                gesture.category =
                    static_cast<uint8_t>(gesture_category(first.action, category1, category2));
                // The angle is truncated and only its low byte kept: 30.7 gives 30, and -10.2
                // gives -10, sent as 246.
                gesture.value = static_cast<uint8_t>(truncate_float(first.rot_angle) & 0xFF);
                // The score is compared as a truncated percentage: 0.875 gives 87, which passes a
                // gestureScore of 85.
                const bool passes =
                    truncate_float(static_cast<float>(static_cast<double>(first.score) * 100.0)) >=
                    hand->gestureScore;
                // A score below the threshold sends action 255, while category, angle and box are
                // still sent.
                gesture.action = passes ? static_cast<uint8_t>(first.action & 0xFF) : 255;
                gesture.box[0] = first.left;
                gesture.box[1] = first.top;
                gesture.box[2] = first.right;
                gesture.box[3] = first.bottom;
                write_message(info->pipeGesture, contract::encode_gesture(gesture));
            }
        }
        platform::sleep_ms(kGesturePauseMs);
    }
}
