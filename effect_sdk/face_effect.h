// The face effect handle: beauty (skin smoothing, whitening, sharpening), reshape (eye and face
// warp around the face a FaceFinder locates) and the colour filter, rendered in OpenGL ES 3 on the
// context current on the calling thread. The record is the handle's state; the calls of
// face_effect.cpp change it under `mutex` and the rendering below runs under it too.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effect_sdk/face_finder.h"
#include "effect_sdk/face_materials.h"
#include "effect_sdk/gl_helpers.h"

namespace tessan::effect {

struct FaceEffect {
    std::mutex mutex;
    bool initialized = false;
    int width = 0, height = 0;
    int mode = 0, order = 0;
    std::unique_ptr<FaceFinder> finder;
    std::string beautyNode, reshapeNode;
    bool nodesSet = false;

    bool beautyOn = false;
    BeautyMaterial beauty;
    bool reshapeOn = false;
    ReshapeMaterial reshape;
    bool filterOn = false;
    Lut lut;
    bool lutDirty = false;

    float smooth = 0, whiten = 0, sharp = 0, filterIntensity = 1.f, eye = 0, cheek = 0;
    FaceBox face;

    // GL objects (made on the rendering thread).
    Program down, box;
    Program finals[8];  // by stage bits: 1 beauty, 2 reshape, 4 filter
    GLuint vao = 0;
    RenderTarget blur;   // an eighth of the frame size
    RenderTarget probe;  // what the face finder reads back
    GLuint outFbo = 0;
    GLuint lutTex = 0;
    std::vector<uint8_t> probePixels;
};

// The shader programs of every stage combination; false when one does not build.
bool build_programs(FaceEffect* fx);
// Deletes the GL objects (with the GL table loaded; the context current).
void release_gl(FaceEffect* fx);
// Reduces `texture` (the frame) to the probe picture, reads it back and updates fx->face from
// the finder, smoothed over frames.
bef_effect_result_t locate_face(FaceEffect* fx, GLuint texture);
// Renders `input` into `output` (both the handle's size) with the stages that are on.
bef_effect_result_t render(FaceEffect* fx, GLuint input, GLuint output);

}  // namespace tessan::effect
