#include "effect_sdk/models/hand_landmarker.h"

#include "effect_sdk/models/roi.h"
#include "effect_sdk/models/sampling.h"

namespace tessan::models {

inference::Status HandLandmarker::load(const std::string& path, const std::string& entry,
                                       std::string* why) {
    // Outputs: landmarks, presence, handedness (both already through a sigmoid), and the
    // landmarks in metres, which the effects do not use.
    return inference::Network::load(
        path, entry, {{1, kInputSize, kInputSize, 3}},
        {{1, hand::kPoints * 3}, {1, 1}, {1, 1}, {1, hand::kPoints * 3}}, &network_, why);
}

bool HandLandmarker::run(const RgbaImage& image, const Roi& roi, HandLandmarks* out) {
    if (!network_ || !image.valid()) return false;
    sample_region(image, roi, kInputSize, kInputSize, 0.0f, 1.0f, network_->input(0));
    if (network_->run() != inference::Status::kOk) return false;
    out->presence = network_->output(1)[0];
    out->right_hand = network_->output(2)[0];
    points_from_region(network_->output(0), hand::kPoints, kInputSize, roi, &out->points);
    return true;
}

}  // namespace tessan::models
