// The 21 hand landmarks (MediaPipe's hand landmark network, 224 × 224) inside a region around a
// hand, the network's confidence that a hand is there, and which hand it is.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "effect_sdk/inference/network.h"
#include "effect_sdk/models/image.h"

namespace tessan::models {

namespace hand {
constexpr int kPoints = 21;
constexpr int kWrist = 0;
constexpr int kThumbCmc = 1, kThumbMcp = 2, kThumbIp = 3, kThumbTip = 4;
constexpr int kIndexMcp = 5, kIndexPip = 6, kIndexDip = 7, kIndexTip = 8;
constexpr int kMiddleMcp = 9, kMiddlePip = 10, kMiddleDip = 11, kMiddleTip = 12;
constexpr int kRingMcp = 13, kRingPip = 14, kRingDip = 15, kRingTip = 16;
constexpr int kPinkyMcp = 17, kPinkyPip = 18, kPinkyDip = 19, kPinkyTip = 20;
}  // namespace hand

struct HandLandmarks {
    float presence = 0;           // 0..1
    float right_hand = 0;         // 0..1, the network's belief that this is a right hand
    std::vector<Point3F> points;  // picture pixels; z in pixels relative to the wrist
};

class HandLandmarker {
  public:
    static constexpr int kInputSize = 224;

    // Entry "lite" or "full" of the hand landmark pack.
    inference::Status load(const std::string& path, const std::string& entry, std::string* why);

    bool run(const RgbaImage& image, const Roi& roi, HandLandmarks* out);

  private:
    std::unique_ptr<inference::Network> network_;
};

}  // namespace tessan::models
