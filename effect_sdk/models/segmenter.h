// Person segmentation (MediaPipe's selfie segmentation): the matting pack holds the general
// network (256 × 256) and the landscape one (256 × 144); the picture goes to the one whose
// input is nearer its aspect, stretched to it. The result is the network's person probability
// at its own resolution; upsample() scales it to any alpha plane.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect_sdk/inference/network.h"
#include "effect_sdk/models/guided_upsample.h"
#include "effect_sdk/models/image.h"

namespace tessan::models {

class Segmenter {
  public:
    // Entries "general" and "landscape" of the matting pack.
    inference::Status load(const std::string& path, std::string* why);

    // Computes the person probability of `image`. False on a runtime failure or a bad picture.
    bool segment(const RgbaImage& image);

    // The last result: mask_width() × mask_height() values 0..1 (1 on the person).
    const float* mask() const { return mask_; }
    int mask_width() const { return mask_width_; }
    int mask_height() const { return mask_height_; }

    // The last result scaled bilinearly to width × height bytes 0..255, rows `stride` apart.
    void upsample(uint8_t* alpha, int width, int height, int stride);

    // The last result at the size of `picture` (the one segmented), its edges following the
    // picture's (see guided_upsample.h).
    void upsample_guided(const RgbaImage& picture, uint8_t* alpha, int stride,
                         const GuidedParams& params = {});

  private:
    struct Variant {
        std::unique_ptr<inference::Network> network;
        int width = 0;
        int height = 0;
    };
    Variant general_;
    Variant landscape_;
    const float* mask_ = nullptr;
    int mask_width_ = 0;
    int mask_height_ = 0;
    std::vector<int> column_, column_weight_, row_;  // upsample's tables
    GuidedUpsampler guided_;
};

}  // namespace tessan::models
