#include "effect_sdk/models/hand_tracker.h"

#include <algorithm>

#include "effect_sdk/models/roi.h"

namespace tessan::models {

namespace {

constexpr float kUp = 1.5707963f;
// Around a palm: 2.6 × the palm, moved half a palm towards the fingers, wrist to middle finger
// pointing up. Around landmarks: twice their extent, moved a little towards the fingers.
constexpr RoiRule kPalmRule{kUp, 2.6f, -0.5f};
constexpr RoiRule kLandmarkRule{kUp, 2.0f, -0.1f};
// The landmarks that stay put whatever the fingers do: wrist, thumb base and the fingers' bases
// and first joints.
constexpr int kStablePoints[] = {0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18};

BoxF padded_extent(const std::vector<Point3F>& points, float padding) {
    BoxF box{1e30f, 1e30f, -1e30f, -1e30f};
    for (const Point3F& p : points) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    const float px = box.width() * padding, py = box.height() * padding;
    return {box.left - px, box.top - py, box.right + px, box.bottom + py};
}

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
    reset();
    const inference::Status status = palms_.load(palm_path, options_.palm_entry, why);
    if (status != inference::Status::kOk) return status;
    return landmarker_.load(landmark_path, options_.landmark_entry, why);
}

void HandTracker::reset() {
    tracks_.clear();
    hands_.clear();
    frames_since_detection_ = 0;
}

bool HandTracker::follow(const RgbaImage& image, Track* track, double t, float min_presence) {
    HandLandmarks found;
    if (!landmarker_.run(image, track->roi, &found) || found.presence < min_presence) return false;
    track->roi = roi_from_landmarks(found.points);
    track->smoother.smooth(&found.points, track->roi.width, t);
    TrackedHand& h = track->hand;
    h.score = found.presence;
    h.right_hand = found.right_hand;
    h.points = std::move(found.points);
    h.box = padded_extent(h.points, options_.box_padding);
    h.axis_degrees = hand_axis_degrees(h.points);
    h.gesture = classify_gesture(h.points);
    return true;
}

const std::vector<TrackedHand>& HandTracker::track(const RgbaImage& image, double t) {
    hands_.clear();
    if (!image.valid()) {
        tracks_.clear();
        return hands_;
    }
    tracks_.erase(
        std::remove_if(tracks_.begin(), tracks_.end(),
                       [&](Track& tr) { return !follow(image, &tr, t, options_.min_presence); }),
        tracks_.end());
    // Two regions that drifted onto the same hand: keep the earlier.
    for (size_t i = 0; i < tracks_.size(); ++i) {
        for (size_t j = tracks_.size(); j-- > i + 1;) {
            if (box_iou(tracks_[i].hand.box, tracks_[j].hand.box) > 0.5f)
                tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }

    const int wanted = options_.max_hands;
    ++frames_since_detection_;
    if (static_cast<int>(tracks_.size()) < wanted &&
        (tracks_.empty() || frames_since_detection_ >= options_.redetect_interval)) {
        frames_since_detection_ = 0;
        ++detector_runs_;
        for (const SsdDetection& d : palms_.detect(image, options_.min_detection_score)) {
            if (static_cast<int>(tracks_.size()) >= wanted) break;
            const bool known = std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& tr) {
                return box_iou(tr.hand.box, d.box) > 0.1f;
            });
            if (known) continue;
            Track track{{}, {}, LandmarkSmoother(options_.smoothing)};
            track.roi = box_to_roi(
                d.box, roi_rotation(d.keypoints[kWrist], d.keypoints[kMiddleBase], kUp), kPalmRule);
            if (!follow(image, &track, t, options_.min_new_presence)) continue;
            track.hand.id = next_id_++;
            tracks_.push_back(std::move(track));
        }
    }
    for (const Track& tr : tracks_) hands_.push_back(tr.hand);
    return hands_;
}

}  // namespace tessan::models
