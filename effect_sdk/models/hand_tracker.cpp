/*
 * Runs hand tracking for each picture. A palm detector seeds regions, and the hand landmark
 * network follows each hand inside its region. The TrackList owned by the tracker decides whether
 * to follow or to detect, and is given two callbacks for this. follow refines a track's region
 * from its own new landmarks, smooths them, and fills in the box, axis and gesture. detect turns
 * each palm into a candidate box and turned region. The output vector is rebuilt on every call
 * from the surviving tracks.
 */
#include "effect_sdk/models/hand_tracker.h"

#include "effect_sdk/models/roi.h"

namespace tessan::models {

namespace {

// π/2: regions are turned so that the hand's wrist-to-middle-finger direction points up in the
// network's input.
constexpr float kUp = 1.5707963f;
// Around a palm: 2.6 × the palm, moved half a palm towards the fingers, wrist to middle finger
// pointing up. Around landmarks: twice their extent, moved a little towards the fingers.
constexpr RoiRule kPalmRule{kUp, 2.6f, -0.5f};
constexpr RoiRule kLandmarkRule{kUp, 2.0f, -0.1f};
// The landmarks that stay put whatever the fingers do: wrist, thumb base and the fingers' bases
// and first joints.
constexpr int kStablePoints[] = {0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18};

// Uses only the stable points, so a region taken from landmarks does not grow or shrink as fingers
// open and close.
Roi roi_from_landmarks(const std::vector<Point3F>& points) {
    std::vector<PointF> stable;
    for (int i : kStablePoints) stable.push_back({points[i].x, points[i].y});
    const float rotation =
        roi_rotation({points[hand::kWrist].x, points[hand::kWrist].y},
                     {points[hand::kMiddleMcp].x, points[hand::kMiddleMcp].y}, kUp);
    return points_to_roi(stable, rotation, kLandmarkRule);
}

}  // namespace

inference::Status HandTracker::load(const std::string& palm_path, const std::string& landmark_path,
                                    std::string* why) {
    // Tracks found with earlier networks are dropped before the new ones load.
    reset();
    const inference::Status status = palms_.load(palm_path, options_.palm_entry, why);
    // When the palm detector fails to load, the landmark network is not loaded at all.
    if (status != inference::Status::kOk) return status;
    return landmarker_.load(landmark_path, options_.landmark_entry, why);
}

void HandTracker::reset() {
    tracks_.clear();
    hands_.clear();
}

const std::vector<TrackedHand>& HandTracker::track(const RgbaImage& image, double t) {
    hands_.clear();
    // Without a valid picture, every track is forgotten, not just this picture's hands.
    if (!image.valid()) {
        tracks_.clear();
        return hands_;
    }
    using Track = TrackList<TrackedHand>::Track;
    // Returns false when the network fails or its presence is below min_presence, and in that case
    // it leaves the track untouched.
    auto follow = [&](Track& track, float min_presence) {
        HandLandmarks found;
        if (!landmarker_.run(image, track.roi, &found) || found.presence < min_presence)
            return false;
        // The next region comes from the raw landmarks, taken before smoothing. The region's width
        // is then the scale the smoother divides by.
        track.roi = roi_from_landmarks(found.points);
        track.smoother.smooth(&found.points, track.roi.width, t);
        TrackedHand& h = track.item;
        h.score = found.presence;
        h.right_hand = found.right_hand;
        h.points = std::move(found.points);
        h.box = clamp_box(points_extent(h.points, options_.box_padding), image.width, image.height);
        h.axis_degrees = hand_axis_degrees(h.points);
        h.gesture = classify_gesture(h.points);
        return true;
    };
    auto detect = [&] {
        std::vector<Candidate> candidates;
        for (const SsdDetection& d : palms_.detect(image, options_.min_detection_score)) {
            // The palm's own wrist and middle-finger-base keypoints set the region's turn, as the
            // landmarks do in roi_from_landmarks.
            const float rotation = roi_rotation(d.keypoints[kWrist], d.keypoints[kMiddleBase], kUp);
            candidates.push_back({d.box, box_to_roi(d.box, rotation, kPalmRule)});
        }
        return candidates;
    };
    tracks_.update(follow, detect);
    // Copies each track's item, so the returned vector stays valid until the next track or reset
    // call.
    for (const auto& tr : tracks_.tracks()) hands_.push_back(tr.item);
    return hands_;
}

}  // namespace tessan::models
