// Palms in a picture: MediaPipe's palm detector (192 × 192, letterboxed) with seven keypoints per
// palm. A palm is rigid and square, so it is found reliably even when the fingers are not.
#pragma once
#include "effect_sdk/models/ssd_detector.h"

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

class PalmDetector : public SsdDetector {
  public:
    static constexpr int kInputSize = 192;
    // Entry "lite" or "full" of the palm pack; inputs 0..1.
    PalmDetector() : SsdDetector({kInputSize, 2016, 7, {8, 16, 16, 16}, 0.0f, 1.0f}) {}
};

}  // namespace tessan::models
