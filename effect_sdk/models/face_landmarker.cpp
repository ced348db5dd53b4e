/*
 * Runs a 192×192 face landmark network on a region of the picture. The region is sampled into the
 * input with values 0..1. The second output's raw value becomes a presence in 0..1, and the first
 * output's 468 xyz triples are mapped from input pixels back to picture pixels through the same
 * region.
 */
#include "effect_sdk/models/face_landmarker.h"

#include <cmath>

#include "effect_sdk/models/roi.h"
#include "effect_sdk/models/sampling.h"

namespace tessan::models {

inference::Status FaceLandmarker::load(const std::string& path, const std::string& entry,
                                       std::string* why) {
    return inference::Network::load(path, entry, {{1, kInputSize, kInputSize, 3}},
                                    {{1, 1, 1, mesh::kPoints * 3}, {1, 1, 1, 1}}, &network_, why);
}

bool FaceLandmarker::run(const RgbaImage& image, const Roi& roi, FaceLandmarks* out) {
    // When this returns false, out is left unchanged.
    if (!network_ || !image.valid()) return false;
    sample_region(image, roi, kInputSize, kInputSize, 0.0f, 1.0f, network_->input(0));
    if (network_->run() != inference::Status::kOk) return false;
    // Logistic function: a raw value of 0 gives 0.5 and 2 gives about 0.88.
    out->presence = 1.0f / (1.0f + std::exp(-network_->output(1)[0]));
    points_from_region(network_->output(0), mesh::kPoints, kInputSize, roi, &out->points);
    return true;
}

}  // namespace tessan::models
