#include "effect_sdk/models/face_tracker.h"

#include <algorithm>

#include "effect_sdk/models/roi.h"

namespace tessan::models {

namespace {

// A face region is 1.5 × the face, turned so the eyes are level.
constexpr RoiRule kFaceRule{0.0f, 1.5f, 0.0f};

BoxF extent(const std::vector<Point3F>& points) {
    BoxF box{1e30f, 1e30f, -1e30f, -1e30f};
    for (const Point3F& p : points) {
        box.left = std::min(box.left, p.x);
        box.top = std::min(box.top, p.y);
        box.right = std::max(box.right, p.x);
        box.bottom = std::max(box.bottom, p.y);
    }
    return box;
}

Roi roi_from_landmarks(const std::vector<Point3F>& points) {
    std::vector<PointF> flat(points.size());
    for (size_t i = 0; i < points.size(); ++i) flat[i] = {points[i].x, points[i].y};
    const float rotation =
        roi_rotation(flat[mesh::kRightEyeOuter], flat[mesh::kLeftEyeOuter], kFaceRule.target_angle);
    const BoxF box = extent(points);
    return box_to_roi(box, rotation, kFaceRule);
}

}  // namespace

inference::Status FaceTracker::load(const std::string& path, std::string* why) {
    reset();
    const inference::Status status = detector_.load(path, "detector", why);
    if (status != inference::Status::kOk) return status;
    return landmarker_.load(path, "landmarks", why);
}

void FaceTracker::reset() {
    tracks_.clear();
    faces_.clear();
    frames_since_detection_ = 0;
}

bool FaceTracker::follow(const RgbaImage& image, Track* track, double t, float min_presence) {
    FaceLandmarks found;
    if (!landmarker_.run(image, track->roi, &found) || found.presence < min_presence) return false;
    // The next region comes from the raw landmarks (the network's own view of the face); the
    // effects get the smoothed ones.
    track->roi = roi_from_landmarks(found.points);
    track->smoother.smooth(&found.points, track->roi.width, t);
    track->face.score = found.presence;
    track->face.points = std::move(found.points);
    track->face.box = extent(track->face.points);
    return true;
}

const std::vector<TrackedFace>& FaceTracker::track(const RgbaImage& image, double t) {
    faces_.clear();
    if (!image.valid()) {
        tracks_.clear();
        return faces_;
    }
    tracks_.erase(
        std::remove_if(tracks_.begin(), tracks_.end(),
                       [&](Track& tr) { return !follow(image, &tr, t, options_.min_presence); }),
        tracks_.end());

    const int wanted = options_.max_faces;
    ++frames_since_detection_;
    if (static_cast<int>(tracks_.size()) < wanted &&
        (tracks_.empty() || frames_since_detection_ >= options_.redetect_interval)) {
        frames_since_detection_ = 0;
        ++detector_runs_;
        for (const SsdDetection& d : detector_.detect(image, options_.min_detection_score)) {
            if (static_cast<int>(tracks_.size()) >= wanted) break;
            const bool known = std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& tr) {
                return box_iou(tr.face.box, d.box) > 0.3f;
            });
            if (known) continue;
            Track track{{}, {}, LandmarkSmoother(options_.smoothing)};
            track.roi =
                box_to_roi(d.box, roi_rotation(d.keypoints[kRightEye], d.keypoints[kLeftEye], 0.0f),
                           kFaceRule);
            if (!follow(image, &track, t, options_.min_new_presence)) continue;
            track.face.id = next_id_++;
            tracks_.push_back(std::move(track));
        }
    }
    for (const Track& tr : tracks_) faces_.push_back(tr.face);
    return faces_;
}

}  // namespace tessan::models
