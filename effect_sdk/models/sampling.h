// Picture to network input: a region of the picture resampled bilinearly into a float tensor
// (NHWC, RGB), each channel mapped to value / 255 × (high − low) + low. Points outside the
// picture read as black (the letterbox bars of a detector's square input).
#pragma once
#include "effect_sdk/models/image.h"

namespace tessan::models {

void sample_region(const RgbaImage& image, const Roi& roi, int out_width, int out_height, float low,
                   float high, float* out);

// The square region around the whole picture that keeps its aspect: a detector sees the picture
// letterboxed into its square input.
Roi letterbox_roi(const RgbaImage& image);

// The whole picture stretched to the network's input.
Roi full_roi(const RgbaImage& image);

}  // namespace tessan::models
