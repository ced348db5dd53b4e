// Faces from frame to frame: the detector finds faces, the landmark network follows each one in
// the region its previous landmarks give, and the detector runs again only while fewer faces are
// followed than wanted (every frame with none, every `redetect_interval` frames otherwise).
// Landmarks are smoothed over time (One-Euro), so a still face keeps still landmarks.
#pragma once
#include <string>
#include <vector>

#include "effect_sdk/models/face_detector.h"
#include "effect_sdk/models/face_landmarker.h"
#include "effect_sdk/models/one_euro.h"

namespace tessan::models {

struct TrackedFace {
    int id = 0;                   // stays with the face while it is followed
    float score = 0;              // the landmark network's presence, 0..1
    BoxF box;                     // the landmarks' extent, picture pixels
    std::vector<Point3F> points;  // 468 landmarks, smoothed
};

struct FaceTrackerOptions {
    int max_faces = 2;
    int redetect_interval = 10;  // frames, while at least one face is followed
    float min_detection_score = 0.5f;
    float min_presence = 0.5f;      // to keep following
    float min_new_presence = 0.8f;  // to start following what the detector found
    OneEuroParams smoothing{0.5f, 10.0f, 1.0f};
};

class FaceTracker {
  public:
    explicit FaceTracker(FaceTrackerOptions options = {}) : options_(options) {}

    // The face model pack: entries "detector" and "landmarks".
    inference::Status load(const std::string& path, std::string* why);

    // The faces of this picture; `t` is its time in seconds (for the smoothing).
    const std::vector<TrackedFace>& track(const RgbaImage& image, double t);

    // Forget every face (the next picture starts from the detector).
    void reset();

    // How many times the detector ran since load (for tests and benchmarks).
    int detector_runs() const { return detector_runs_; }

  private:
    struct Track {
        TrackedFace face;
        Roi roi;
        LandmarkSmoother smoother;
    };

    bool follow(const RgbaImage& image, Track* track, double t, float min_presence);

    FaceTrackerOptions options_;
    FaceDetector detector_;
    FaceLandmarker landmarker_;
    std::vector<Track> tracks_;
    std::vector<TrackedFace> faces_;
    int frames_since_detection_ = 0;
    int next_id_ = 1;
    int detector_runs_ = 0;
};

}  // namespace tessan::models
