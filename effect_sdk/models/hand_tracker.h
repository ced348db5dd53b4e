// Hands from frame to frame: the palm detector finds hands, the landmark network follows each in
// the region its previous landmarks give, and the detector runs again only while fewer hands are
// followed than wanted (every frame with none, every `redetect_interval` frames otherwise).
// Each followed hand carries its gesture.
#pragma once
#include <string>
#include <vector>

#include "effect_sdk/models/gesture.h"
#include "effect_sdk/models/hand_landmarker.h"
#include "effect_sdk/models/one_euro.h"
#include "effect_sdk/models/palm_detector.h"

namespace tessan::models {

struct TrackedHand {
    int id = 0;
    float score = 0;              // the landmark network's presence, 0..1
    BoxF box;                     // the landmarks' extent grown by box_padding, picture pixels
    float axis_degrees = 0;       // hand_axis_degrees
    float right_hand = 0;         // 0..1
    std::vector<Point3F> points;  // 21 landmarks, smoothed
    Gesture gesture;
};

struct HandTrackerOptions {
    int max_hands = 1;
    int redetect_interval = 10;  // frames, while at least one hand is followed
    const char* palm_entry = "lite";
    const char* landmark_entry = "full";
    float min_detection_score = 0.5f;
    float min_presence = 0.5f;      // to keep following
    float min_new_presence = 0.8f;  // to start following what the detector found
    float box_padding = 0.08f;      // share of the extent added on each side
    OneEuroParams smoothing{0.5f, 10.0f, 1.0f};
};

class HandTracker {
  public:
    explicit HandTracker(HandTrackerOptions options = {}) : options_(options) {}

    // `palm_path`: the palm detector pack; `landmark_path`: the hand landmark pack.
    inference::Status load(const std::string& palm_path, const std::string& landmark_path,
                           std::string* why);

    const std::vector<TrackedHand>& track(const RgbaImage& image, double t);
    void reset();

    void set_max_hands(int count) { options_.max_hands = count; }
    int detector_runs() const { return detector_runs_; }

  private:
    struct Track {
        TrackedHand hand;
        Roi roi;
        LandmarkSmoother smoother;
    };

    bool follow(const RgbaImage& image, Track* track, double t, float min_presence);

    HandTrackerOptions options_;
    PalmDetector palms_;
    HandLandmarker landmarker_;
    std::vector<Track> tracks_;
    std::vector<TrackedHand> hands_;
    int frames_since_detection_ = 0;
    int next_id_ = 1;
    int detector_runs_ = 0;
};

}  // namespace tessan::models
