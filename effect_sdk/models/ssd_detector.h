// A BlazeFace-family detector (face, palm): the picture letterboxed into the square input, the
// network's box and keypoint regressions decoded against its anchors.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "effect_sdk/inference/network.h"
#include "effect_sdk/models/ssd.h"

namespace tessan::models {

struct SsdDetectorSpec {
    int input_size = 128;  // square input, pixels
    int anchors = 896;     // rows of the network's outputs
    int keypoints = 6;
    std::vector<int> strides;  // anchor grid per layer
    float low = 0, high = 1;   // input value range
};

class SsdDetector {
  public:
    explicit SsdDetector(SsdDetectorSpec spec) : spec_(std::move(spec)) {}

    inference::Status load(const std::string& path, const std::string& entry, std::string* why);

    // Detections in picture pixels, best first. Empty when none or on a runtime failure.
    std::vector<SsdDetection> detect(const RgbaImage& image, float min_score = 0.5f);

  private:
    SsdDetectorSpec spec_;
    std::unique_ptr<inference::Network> network_;
    std::unique_ptr<SsdDecoder> decoder_;
};

}  // namespace tessan::models
