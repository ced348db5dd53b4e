// The One-Euro filter (Casiez, Roussel, Vogel 2012): a low-pass filter whose cut-off rises with
// the speed of the signal, so a still landmark does not jitter and a moving one does not lag.
#pragma once
#include <vector>

#include "effect_sdk/models/image.h"

namespace tessan::models {

struct OneEuroParams {
    float min_cutoff = 1.0f;  // Hz, at rest: lower is steadier
    float beta = 0.5f;        // how fast the cut-off rises with speed: higher lags less
    float d_cutoff = 1.0f;    // Hz, for the speed estimate
};

class OneEuroFilter {
  public:
    explicit OneEuroFilter(OneEuroParams params = {}) : params_(params) {}
    // The filtered value at time `t` (seconds, increasing). The first call passes `value`.
    float filter(float value, double t);
    void reset() { started_ = false; }

  private:
    OneEuroParams params_;
    bool started_ = false;
    float value_ = 0;
    float speed_ = 0;
    double last_t_ = 0;
};

// One filter per coordinate of a set of landmarks. Coordinates are divided by `scale` (the
// object's size in pixels) before filtering, so the same parameters suit a near and a far face.
class LandmarkSmoother {
  public:
    explicit LandmarkSmoother(OneEuroParams params = {}) : params_(params) {}
    void smooth(std::vector<Point3F>* points, float scale, double t);
    void reset() { filters_.clear(); }

  private:
    OneEuroParams params_;
    std::vector<OneEuroFilter> filters_;
};

}  // namespace tessan::models
