// Faces in a picture: MediaPipe's short-range BlazeFace (128 × 128, faces within about two
// metres of the camera), letterboxed, with six keypoints per face.
#pragma once
#include "effect_sdk/models/ssd_detector.h"

namespace tessan::models {

// Keypoints of a face detection, as the person sees them (their right eye is on the picture's
// left for a camera facing them).
enum FaceKeypoint { kRightEye = 0, kLeftEye, kNoseTip, kMouth, kRightEar, kLeftEar };

class FaceDetector : public SsdDetector {
  public:
    static constexpr int kInputSize = 128;
    // Entry "detector" of the face model pack; inputs −1..1.
    FaceDetector() : SsdDetector({kInputSize, 896, 6, {8, 16, 16, 16}, -1.0f, 1.0f}) {}
};

}  // namespace tessan::models
