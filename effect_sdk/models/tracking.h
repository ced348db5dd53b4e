// What the face and the hand trackers share: a list of followed objects, each with the region
// its landmark network looks at next and its landmark smoother, and the rule of when the
// detector runs: only while fewer objects are followed than wanted, every picture when none is,
// every `redetect_interval` pictures otherwise.
#pragma once
#include <algorithm>
#include <vector>

#include "effect_sdk/models/one_euro.h"

namespace tessan::models {

struct TrackingOptions {
    int max_count = 1;              // objects followed at most
    int redetect_interval = 10;     // pictures, while at least one object is followed
    float min_presence = 0.5f;      // the landmark network's presence to keep following
    float min_new_presence = 0.8f;  // ... to start following what the detector found
    float same_object_iou = 0.3f;   // a detection overlapping a followed object this much is it
    OneEuroParams smoothing{0.5f, 10.0f, 1.0f};
};

// A candidate from the detector: its box (to compare with followed objects) and the region the
// landmark network should look at.
struct Candidate {
    BoxF box;
    Roi roi;
};

// `Item` has an int `id` and a BoxF `box`.
template <typename Item>
class TrackList {
  public:
    struct Track {
        Item item;
        Roi roi;
        LandmarkSmoother smoother;
    };

    explicit TrackList(const TrackingOptions& options) : options_(options) {}

    // One picture. `follow(Track&, float min_presence)` runs the landmark network in the
    // track's region and refreshes it, false when the object is gone; `detect()` returns the
    // detector's candidates, best first.
    template <typename Follow, typename Detect>
    void update(Follow follow, Detect detect) {
        tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                                     [&](Track& t) { return !follow(t, options_.min_presence); }),
                      tracks_.end());
        // Two regions that drifted onto the same object: keep the one followed longer.
        for (size_t i = 0; i < tracks_.size(); ++i) {
            for (size_t j = tracks_.size(); j-- > i + 1;) {
                if (box_iou(tracks_[i].item.box, tracks_[j].item.box) > 0.5f)
                    tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(j));
            }
        }
        const size_t wanted = static_cast<size_t>(std::max(options_.max_count, 0));
        ++since_detection_;
        if (tracks_.size() >= wanted ||
            (!tracks_.empty() && since_detection_ < options_.redetect_interval))
            return;
        since_detection_ = 0;
        ++detector_runs_;
        for (const Candidate& c : detect()) {
            if (tracks_.size() >= wanted) break;
            const bool known = std::any_of(tracks_.begin(), tracks_.end(), [&](const Track& t) {
                return box_iou(t.item.box, c.box) > options_.same_object_iou;
            });
            if (known) continue;
            Track track{Item{}, c.roi, LandmarkSmoother(options_.smoothing)};
            if (!follow(track, options_.min_new_presence)) continue;
            track.item.id = next_id_++;
            tracks_.push_back(std::move(track));
        }
    }

    const std::vector<Track>& tracks() const { return tracks_; }
    void clear() {
        tracks_.clear();
        since_detection_ = 0;
    }
    void set_max_count(int count) { options_.max_count = count; }
    int detector_runs() const { return detector_runs_; }

  private:
    TrackingOptions options_;
    std::vector<Track> tracks_;
    int since_detection_ = 0;
    int next_id_ = 1;
    int detector_runs_ = 0;
};

}  // namespace tessan::models
