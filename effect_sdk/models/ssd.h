// Single-shot detector decoding as the BlazeFace family (face and palm detectors) needs it:
// anchors on a grid per stride, boxes and keypoints regressed relative to them, sigmoid scores,
// and weighted non-maximum suppression.
#pragma once
#include <cstddef>
#include <vector>

#include "effect_sdk/models/image.h"

namespace tessan::models {

struct SsdConfig {
    int input_size = 128;      // square input, pixels
    std::vector<int> strides;  // one per layer; layers of equal stride share a grid
    int keypoints = 0;         // keypoints regressed after the box
    float min_score = 0.5f;    // after the sigmoid
    float min_suppression_iou = 0.3f;
    float score_clip = 100.0f;  // raw scores are clipped to ±score_clip before the sigmoid
};

// A detection in the input's normalised coordinates (0..1 of the square input).
struct SsdDetection {
    float score = 0;
    BoxF box;
    std::vector<PointF> keypoints;
};

class SsdDecoder {
  public:
    explicit SsdDecoder(const SsdConfig& config);

    size_t anchor_count() const { return anchors_.size(); }

    // `boxes`: anchor_count × (4 + 2 × keypoints) values, `scores`: anchor_count raw scores.
    // Returns the detections above min_score after weighted suppression, best first.
    std::vector<SsdDetection> decode(const float* boxes, const float* scores) const;

  private:
    SsdConfig config_;
    std::vector<PointF> anchors_;  // centres; every anchor is 1 × 1 (fixed size)
};

// Maps a detection from the letterboxed input back to the picture through `roi`.
SsdDetection detection_to_image(const SsdDetection& detection, const Roi& roi);

}  // namespace tessan::models
