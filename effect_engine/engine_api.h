// What the effect process calls of the effect engine. The engine's records live in
// effect_engine.h; the process only holds pointers.
#pragma once
#include <cstddef>
#include <cstdint>

struct RunState;
struct EffectEngine;

// A zero-filled engine record ready for byted_create_handle, and its release.
EffectEngine* effect_engine_new();
void effect_engine_free(EffectEngine* engine);

// Creates the GL context and the effect handles for width x height. 0 on success (the status of
// matting creation); non-zero means the process streams without effects.
int byted_create_handle(EffectEngine* engine, int width, int height);

// Decodes one 32-byte parameter message into runFlags and the engine's switches. `info` is the
// process's capture record (its RunState part).
void setEffectParameters(RunState* info, const uint8_t* message, int length);

// Thread entries started by the frame loop with a WorkerThreadArgs block (run_state.h).
int MattingThreadFunction(void* block);
int GestureThreadFunction(void* block);

// True while a matting switch waits for the matting thread to report it on the status pipe.
bool effect_engine_matting_changed(const EffectEngine* engine);

// The effect path of the frame loop, on the main thread. effect_engine_effects_active tells
// whether face effects run for the next picture (an engine with a face state and reshape, beauty
// or makeup on, or a filter chosen). effect_engine_render applies pending face settings, makes
// the context current, uploads `rgba` (the engine's width x height) into the input texture,
// renders, and reads the result straight into `out`. 0 on success; on failure `out` is untouched.
bool effect_engine_effects_active(EffectEngine* engine);
int effect_engine_render(EffectEngine* engine, const uint8_t* rgba, uint8_t* out);

// Links the frame loop sets before starting the worker threads: the picture the detectors read
// (the camera view) and where matting borders go (the alpha view, output width x height).
void effect_engine_set_outputs(EffectEngine* engine, uint8_t* camera_view, uint8_t* alpha_view,
                               int width, int height);

// The pass-through path of the frame loop: copies `size` bytes of `rgba` into `out` (the camera
// view) while holding the engine's picture lock, so that the matting and gesture threads never
// copy a half-written picture. Plain copy when `engine` is null.
void effect_engine_publish_frame(EffectEngine* engine, const uint8_t* rgba, uint8_t* out,
                                 size_t size);
