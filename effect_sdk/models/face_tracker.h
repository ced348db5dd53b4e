// Faces from frame to frame: the detector finds faces, the landmark network follows each one in
// the region its previous landmarks give (tracking.h says when the detector runs again).
// Landmarks are smoothed over time (One-Euro), so a still face keeps still landmarks.
#pragma once
#include <string>
#include <vector>

#include "effect_sdk/models/face_detector.h"
#include "effect_sdk/models/face_landmarker.h"
#include "effect_sdk/models/tracking.h"

namespace tessan::models {

struct TrackedFace {
    int id = 0;                   // stays with the face while it is followed
    float score = 0;              // the landmark network's presence, 0..1
    BoxF box;                     // the landmarks' extent within the picture, in its pixels
    std::vector<Point3F> points;  // 468 landmarks, smoothed
};

struct FaceTrackerOptions {
    TrackingOptions tracking{2, 10, 0.5f, 0.8f, 0.3f, {0.5f, 10.0f, 1.0f}};
    float min_detection_score = 0.5f;
};

class FaceTracker {
  public:
    explicit FaceTracker(FaceTrackerOptions options = {})
        : options_(options), tracks_(options.tracking) {}

    // The face model pack: entries "detector" and "landmarks".
    inference::Status load(const std::string& path, std::string* why);

    // The faces of this picture; `t` is its time in seconds (for the smoothing).
    const std::vector<TrackedFace>& track(const RgbaImage& image, double t);

    // Forget every face (the next picture starts from the detector).
    void reset();

    // How many times the detector ran since construction (for tests and benchmarks).
    int detector_runs() const { return tracks_.detector_runs(); }

  private:
    FaceTrackerOptions options_;
    FaceDetector detector_;
    FaceLandmarker landmarker_;
    TrackList<TrackedFace> tracks_;
    std::vector<TrackedFace> faces_;
};

}  // namespace tessan::models
