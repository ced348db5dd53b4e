// What the effect process calls of the effect engine. The engine's records live in
// effect_engine.h; the process only holds pointers.
#pragma once
#include <cstdint>

struct FFmInfo;
struct EffectEngine;

// A zero-filled engine record ready for byted_create_handle, and its release.
EffectEngine* effect_engine_new();
void effect_engine_free(EffectEngine* engine);

// Creates the GL context and the effect handles for width x height. 0 on success (the status of
// matting creation); non-zero means the process streams without effects.
int byted_create_handle(EffectEngine* engine, int width, int height);

// Decodes one 32-byte parameter message into runFlags and the engine's switches.
void setEffectParameters(FFmInfo* info, const uint8_t* message, int length);

// Thread entries started by the frame loop with a WorkerThreadArgs block.
int MattingThreadFunction(void* block);
int GestureThreadFunction(void* block);
