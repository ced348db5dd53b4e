// The effect engine record and its parts: one engine per process, created on the main thread
// before the frame loop and the worker threads start. Switches that the receive thread writes and
// other threads poll are atomics; the face settings go from the receive thread to the main thread
// through a small lock (see FaceState).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "effect_engine/engine_api.h"
#include "effect_engine/gl_context.h"
#include "effect_sdk/sdk_interface.h"

// Face settings as one parameter message decodes them. Each "changed" field is true when the
// value differs from the previous message's.
struct FaceSettings {
    int32_t filterIndex = 0;
    int32_t filterChanged = 0;
    float filterIntensity = 0.f;
    bool reshapeOn = false;
    bool reshapeChanged = false;
    float eyeDeformation = 0.f;
    float overallDeformation = 0.f;
    bool beautyOn = false;
    bool beautyChanged = false;
    float smooth = 0.f;
    float whiten = 0.f;
    float sharp = 0.f;
    bool makeupOn = false;
    bool makeupChanged = false;
    float makeup1 = 0.f;
    float makeup2 = 0.f;
};

// The face effect handle and its settings. `settings` is what the last message decoded; the
// receive thread writes it and folds it into `pending` under `lock`; the main thread takes
// `pending` (switches that changed in any message since the last take stay marked as changed)
// and pushes it into the effect library before it renders, so that library calls on the face
// handle never run on two threads at once. `applied` is what was last pushed.
struct FaceState {
    bef_effect_handle_t effectHandle = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    FaceSettings settings;

    std::mutex lock;
    FaceSettings pending;
    std::atomic<bool> hasPending{false};
    FaceSettings applied;
    // Whether the last decoded settings want any face effect (effect_engine_effects_active).
    std::atomic<bool> active{false};
};

struct HandState {
    bef_effect_handle_t handHandle = nullptr;
    std::atomic<bool> detectOn{false};
    std::atomic<bool> secondSwitch{false};
    std::atomic<bool> category1On{false};
    std::atomic<bool> category2On{false};
    int32_t gestureScore = 0;
};

struct EffectEngine {
    bef_effect_handle_t mattingHandle = nullptr;
    FaceState* face = nullptr;
    HandState* hand = nullptr;
    uint32_t width = 0;
    int32_t height = 0;
    uint8_t* image = nullptr;
    uint8_t* maskBuffer = nullptr;
    int32_t stride = 0;
    AlphaPlane* mattingResult = nullptr;
    AlphaPlane* alphaTarget = nullptr;
    std::atomic<bool> mattingOn{false};
    std::atomic<bool> mattingChanged{false};
    void* window = nullptr;
    void* deviceContext = nullptr;
    uint32_t inputTexture = 0;
    uint32_t outputTexture = 0;
    GLContext* glContext = nullptr;

    // Framebuffer over outputTexture that the result is read back from.
    uint32_t readFramebuffer = 0;
    // Guards `image` while the main thread writes a picture into it and while a detector copies
    // it out; the detectors then work on their private copies without holding it.
    std::mutex imageLock;
    uint8_t* mattingCopy = nullptr;
    uint8_t* gestureCopy = nullptr;
    size_t copySize = 0;
};

// Creation steps, in the order byted_create_handle runs them.
int byted_create_matting_handle(EffectEngine* engine, int width, int height);
int byted_create_face_handle(EffectEngine* engine, int width, int height);
int byted_create_hand_handle(EffectEngine* engine, int width, int height);
void create_effect_textures(EffectEngine* engine);

// Face settings into the effect library (main thread). Takes the pending settings when there are
// any; returns the status of the last switch or filter call made, else 0. 0 for a null state.
int update_all_face_effect(FaceState* face);

// Face operations on the effect library, each returning its status.
int set_reshape_on(FaceState* face, bool on);
int set_reshape_intensity(FaceState* face, float eye, float overall);
int set_beauty_on(FaceState* face, bool on);
int set_intensity(FaceState* face, int type, float value);
int set_makeup_on(FaceState* face, bool on);
int set_filter(FaceState* face, int index);

// The material of a filter index under resource_root(), or "" for an index without one.
std::string filter_material(int index);

// One round of effects on the picture in inputTexture into outputTexture; 0 when it is ready.
int process_frame(EffectEngine* engine);
// One matting round on the engine's picture into mattingResult and, when set, alphaTarget.
int matting_step(EffectEngine* engine);
// The same step on a given picture (the matting thread passes its private copy).
int matting_step_on(EffectEngine* engine, const uint8_t* picture);

// The category of a gesture message for `action` with the given reporting switches.
int gesture_category(int action, bool category1, bool category2);
