// Skin-colour likelihood and skin blobs: the common ground of the face finder, portrait matting
// and hand detection. Everything here works on small RGBA (or RGB) pictures on the CPU and keeps
// no state between calls, so any thread may use it.
#pragma once
#include <cstdint>
#include <vector>

#include "effect_sdk/sdk_common.h"

namespace tessan::effect {

// A Gaussian in the chroma plane (Cb, Cr of full-range BT.601, scaled to 0..1) with a luma
// window. Read from a model file: keys skin_cb, skin_cr, skin_sigma_cb, skin_sigma_cr,
// skin_luma_min, skin_luma_max.
struct SkinModel {
    float cb = 0.40f;
    float cr = 0.60f;
    float sigmaCb = 0.05f;
    float sigmaCr = 0.045f;
    float lumaMin = 0.12f;
    float lumaMax = 0.98f;

    bool load(const ParamFile& file);
    // Likelihood 0..1 of one colour (0..255 components).
    float likelihood(int r, int g, int b) const;
};

// A 32 x 32 x 32 table of a model's likelihoods (0..255) over 5-bit colours.
class SkinTable {
  public:
    void build(const SkinModel& model);
    uint8_t at(int r, int g, int b) const {
        return table_[((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)];
    }

  private:
    std::vector<uint8_t> table_ = std::vector<uint8_t>(32 * 32 * 32, 0);
};

struct Blob {
    int label = 0;
    int area = 0;
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    double sumX = 0, sumY = 0, sumXX = 0, sumYY = 0, sumXY = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    double cx() const { return sumX / area; }
    double cy() const { return sumY / area; }
    double fill() const { return static_cast<double>(area) / (width() * height()); }
    // Orientation of the main axis in degrees, 0..180 (90 = upright), from second moments.
    double angle() const;
};

// 4-connected blobs of the non-zero cells of `mask` (w x h), each of at least `min_area` cells;
// `labels` (w x h) receives the blob label of each kept cell (0 elsewhere). Largest first.
std::vector<Blob> find_blobs(const uint8_t* mask, int w, int h, int min_area,
                             std::vector<int>* labels);

// The blob most like a face: compact (fill >= 0.45), taller than wide within reason, in the
// upper three quarters; larger and higher is better. -1 when none qualifies.
int pick_face(const std::vector<Blob>& blobs, int w, int h);

// Box-averages an RGBA picture (stride in bytes) down by `factor` into out_w x out_h RGB.
void downsample_rgb(const uint8_t* rgba, int width, int height, int stride, int factor,
                    std::vector<uint8_t>* out, int* out_w, int* out_h);

}  // namespace tessan::effect
