// Where the frame loop hands a picture to the effect engine instead of copying it.
#pragma once
#include <cstdint>

struct FFmInfo;

// True when face effects are to be rendered on the next picture: an engine exists and reports
// an effect switched on.
bool effect_path_active(FFmInfo* info);

// Renders the W x H RGBA picture `rgba` through the engine straight into `camera_view`. 0 on
// success; on failure the view keeps the previous picture.
int render_with_effects(FFmInfo* info, const uint8_t* rgba, uint8_t* camera_view);
