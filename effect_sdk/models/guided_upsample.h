// Edge-aware upsampling of a low-resolution matte, guided by the full-size picture (the fast
// guided filter of He and Sun, 2015): inside each small window of the low-resolution matte the
// matte is modelled as a·brightness + b, fitted at low resolution, and the fit is applied to the
// full-size picture's brightness. Where the picture has an edge the matte's edge follows it
// (hair, shoulders) instead of the blur of plain bilinear scaling.
#pragma once
#include <cstdint>
#include <vector>

#include "effect_sdk/models/image.h"

namespace tessan::models {

struct GuidedParams {
    int radius = 2;         // window radius at the matte's resolution
    float epsilon = 1e-3f;  // regularisation: larger follows the picture's edges less
};

class GuidedUpsampler {
  public:
    // `mask`: mask_width × mask_height values 0..1. `guide`: the picture, of the alpha plane's
    // size. Writes guide.width × guide.height alpha bytes, rows `stride` apart. Keeps its work
    // buffers for the next picture of the same sizes.
    void run(const float* mask, int mask_width, int mask_height, const RgbaImage& guide,
             const GuidedParams& params, uint8_t* alpha, int stride);

  private:
    std::vector<float> small_, prod_, p_, mean_i_, mean_p_, corr_ii_, corr_ip_, a_, b_, tmp_;
    std::vector<int> column_, column_weight_;
};

}  // namespace tessan::models
