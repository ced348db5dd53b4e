// Whether a person is in view, for the matte: the segmentation network marks the salient
// foreground of any picture (a cup, a cat's face) as it would a person, so its matte is used only
// while a face or a hand has been seen lately. A person who turns away for a moment keeps the
// matte for `hold_seconds`.
#pragma once

namespace tessan::models {

class PersonGate {
  public:
    explicit PersonGate(double hold_seconds = 2.0) : hold_(hold_seconds) {}

    // `seen`: a face or hand in this picture; `t`: its time in seconds. True while the matte
    // may be shown.
    bool update(bool seen, double t) {
        if (seen) {
            last_seen_ = t;
            ever_seen_ = true;
        }
        return ever_seen_ && t - last_seen_ <= hold_ && t >= last_seen_;
    }

    void reset() { ever_seen_ = false; }

  private:
    double hold_;
    double last_seen_ = 0;
    bool ever_seen_ = false;
};

}  // namespace tessan::models
