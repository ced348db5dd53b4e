/*
 * Tracks faces across frames with the detector and landmarker of one pack. track hands
 * TrackList::update two callbacks. follow reruns the landmarker on a track's region, takes the
 * next region from the raw landmarks and keeps smoothed points for the result. detect turns each
 * detection into a box and a region turned by the eye keypoints. The results are copied into
 * faces_, and the returned reference stays valid until the next track or reset call.
 */
#include "effect_sdk/models/face_tracker.h"

#include "effect_sdk/models/roi.h"

namespace tessan::models {

namespace {

// A face region is 1.5 × the face, turned so the eyes are level.
constexpr RoiRule kFaceRule{0.0f, 1.5f, 0.0f};

// The rotation comes from the two outer eye corners, and the size from the landmarks' extent
// scaled by the face rule.
Roi roi_from_landmarks(const std::vector<Point3F>& points, const BoxF& extent) {
    const PointF right{points[mesh::kRightEyeOuter].x, points[mesh::kRightEyeOuter].y};
    const PointF left{points[mesh::kLeftEyeOuter].x, points[mesh::kLeftEyeOuter].y};
    return box_to_roi(extent, roi_rotation(right, left, kFaceRule.target_angle), kFaceRule);
}

}  // namespace

inference::Status FaceTracker::load(const std::string& path, std::string* why) {
    // Tracks are dropped before loading, so none outlive the networks they came from.
    reset();
    const inference::Status status = detector_.load(path, "detector", why);
    if (status != inference::Status::kOk) return status;
    // The landmarker loads only when the detector loaded, and its status is the result.
    return landmarker_.load(path, "landmarks", why);
}

void FaceTracker::reset() {
    tracks_.clear();
    faces_.clear();
}

const std::vector<TrackedFace>& FaceTracker::track(const RgbaImage& image, double t) {
    faces_.clear();
    if (!image.valid()) {
        // An invalid picture drops every track, and the result is empty.
        tracks_.clear();
        return faces_;
    }
    using Track = TrackList<TrackedFace>::Track;
    auto follow = [&](Track& track, float min_presence) {
        FaceLandmarks found;
        // Fails on a runtime error, or when presence is below the threshold that update passes in.
        if (!landmarker_.run(image, track.roi, &found) || found.presence < min_presence)
            return false;
        // The next region comes from the raw landmarks (the network's own view of the face);
        // the effects get the smoothed ones.
        track.roi = roi_from_landmarks(found.points, points_extent(found.points));
        // Smoothing is scaled by the new region's width and stamped with time t.
        track.smoother.smooth(&found.points, track.roi.width, t);
        track.item.score = found.presence;
        track.item.points = std::move(found.points);
        // The box is the extent of the smoothed points, clamped to the picture.
        track.item.box = clamp_box(points_extent(track.item.points), image.width, image.height);
        return true;
    };
    auto detect = [&] {
        std::vector<Candidate> candidates;
        for (const SsdDetection& d : detector_.detect(image, options_.min_detection_score)) {
            // The same rotation rule as for landmark regions, here from the detector's eye
            // keypoints.
            const float rotation =
                roi_rotation(d.keypoints[kRightEye], d.keypoints[kLeftEye], kFaceRule.target_angle);
            candidates.push_back({d.box, box_to_roi(d.box, rotation, kFaceRule)});
        }
        return candidates;
    };
    tracks_.update(follow, detect);
    for (const auto& tr : tracks_.tracks()) faces_.push_back(tr.item);
    return faces_;
}

}  // namespace tessan::models
