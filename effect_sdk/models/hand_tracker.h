// Hands from frame to frame: the palm detector finds hands, the landmark network follows each in
// the region its previous landmarks give (tracking.h says when the detector runs again). Each
// followed hand carries its gesture.
#pragma once
#include <string>
#include <vector>

#include "effect_sdk/models/gesture.h"
#include "effect_sdk/models/hand_landmarker.h"
#include "effect_sdk/models/palm_detector.h"
#include "effect_sdk/models/tracking.h"

namespace tessan::models {

struct TrackedHand {
    int id = 0;
    float score = 0;  // the landmark network's presence, 0..1
    BoxF box;  // the landmarks' extent grown by box_padding, within the picture, in its pixels
    float axis_degrees = 0;       // hand_axis_degrees
    float right_hand = 0;         // 0..1
    std::vector<Point3F> points;  // 21 landmarks, smoothed
    Gesture gesture;
};

struct HandTrackerOptions {
    // A palm overlaps its own hand's box only in part: a little overlap is the same hand.
    TrackingOptions tracking{1, 10, 0.5f, 0.8f, 0.1f, {0.5f, 10.0f, 1.0f}};
    const char* palm_entry = "lite";
    const char* landmark_entry = "full";
    float min_detection_score = 0.5f;
    float box_padding = 0.08f;  // share of the extent added on each side
};

class HandTracker {
  public:
    explicit HandTracker(HandTrackerOptions options = {})
        : options_(options), tracks_(options.tracking) {}

    // `palm_path`: the palm detector pack; `landmark_path`: the hand landmark pack.
    inference::Status load(const std::string& palm_path, const std::string& landmark_path,
                           std::string* why);

    const std::vector<TrackedHand>& track(const RgbaImage& image, double t);
    void reset();

    void set_max_hands(int count) { tracks_.set_max_count(count); }
    int detector_runs() const { return tracks_.detector_runs(); }

  private:
    HandTrackerOptions options_;
    PalmDetector palms_;
    HandLandmarker landmarker_;
    TrackList<TrackedHand> tracks_;
    std::vector<TrackedHand> hands_;
};

}  // namespace tessan::models
