// Faces in a picture: MediaPipe's short-range BlazeFace (128 × 128, faces within about two
// metres of the camera), letterboxed, with six keypoints per face.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "effect_sdk/inference/network.h"
#include "effect_sdk/models/ssd.h"

namespace tessan::models {

// Keypoints of a face detection, as the person sees them (their right eye is on the picture's
// left for a camera facing them).
enum FaceKeypoint { kRightEye = 0, kLeftEye, kNoseTip, kMouth, kRightEar, kLeftEar };

class FaceDetector {
  public:
    static constexpr int kInputSize = 128;

    // Entry `entry` ("detector") of the face model pack.
    inference::Status load(const std::string& path, const std::string& entry, std::string* why);

    // Faces in picture pixels, best first. Empty when none or on a runtime failure.
    std::vector<SsdDetection> detect(const RgbaImage& image, float min_score = 0.5f);

  private:
    std::unique_ptr<inference::Network> network_;
    std::unique_ptr<SsdDecoder> decoder_;
};

}  // namespace tessan::models
