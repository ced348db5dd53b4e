// Palms in a picture: MediaPipe's palm detector (192 × 192, letterboxed) with seven keypoints per
// palm. A palm is rigid and square, so it is found reliably even when the fingers are not.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "effect_sdk/inference/network.h"
#include "effect_sdk/models/ssd.h"

namespace tessan::models {

enum PalmKeypoint {
    kWrist = 0,
    kIndexBase,
    kMiddleBase,
    kRingBase,
    kPinkyBase,
    kThumbBase,
    kThumbMiddle
};

class PalmDetector {
  public:
    static constexpr int kInputSize = 192;

    // Entry "lite" or "full" of the palm pack.
    inference::Status load(const std::string& path, const std::string& entry, std::string* why);

    // Palms in picture pixels, best first. Empty when none or on a runtime failure.
    std::vector<SsdDetection> detect(const RgbaImage& image, float min_score = 0.5f);

  private:
    std::unique_ptr<inference::Network> network_;
    std::unique_ptr<SsdDecoder> decoder_;
};

}  // namespace tessan::models
