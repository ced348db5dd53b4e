// The face effect's material files: the beauty and reshape parameter files and the colour tables
// of the filters. A material is a folder (the path given to the switching call) holding its file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "effect_sdk/skin.h"

namespace tessan::effect {

struct BeautyMaterial {
    SkinModel skin;
    float edgeLow = 0.05f;
    float edgeHigh = 0.22f;
    float whitenCurve = 0.5f;  // brightness curve c + k c (1 - c)
    float sharpGain = 0.8f;
};

struct ReshapeMaterial {
    float eyeMax = 0.35f;     // bulge amount at eye intensity 1
    float eyeRadius = 0.17f;  // of the face width
    float eyeX = 0.21f;       // eye offset from the centre, of the face width
    float eyeY = 0.40f;       // eye line below the face top, of the face height
    float slimMax = 0.10f;    // horizontal pull at overall intensity 1
};

struct Lut {
    int size = 0;
    std::vector<uint8_t> rgb;
};

// Each reads the material in folder `path` (beauty.cfg, reshape.cfg, filter.lut): the library's
// status, BEF_RESULT_FILE_NOT_FIND when the folder or its file is missing, BEF_RESULT_INVALID_MODEL
// when the file is not of its kind or a value is out of range.
int load_beauty_material(const char* path, BeautyMaterial* out);
int load_reshape_material(const char* path, ReshapeMaterial* out);
int load_colour_table(const char* path, Lut* out);
// A composer node (node.cfg, kind COMPOSER-NODE): the effect it stands for ("beauty", "reshape").
int load_composer_node(const char* path, std::string* effect);

}  // namespace tessan::effect
