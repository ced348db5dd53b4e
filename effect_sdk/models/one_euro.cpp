/*
 * Implements the One-Euro filter for one value and for each coordinate of a landmark set. Each
 * step first smooths the speed, then raises the value's cut-off by beta times that speed. For
 * example, a cut-off of 1 Hz at 30 pictures a second gives a step factor of about 0.17.
 */
#include "effect_sdk/models/one_euro.h"

#include <cmath>

namespace tessan::models {

namespace {

float smoothing_factor(float cutoff, float dt) {
    const float r = 2.0f * 3.14159265f * cutoff * dt;
    return r / (r + 1.0f);
}

}  // namespace

float OneEuroFilter::filter(float value, double t) {
    const float dt = static_cast<float>(t - last_t_);
    // Using !(dt > 0) also restarts on a NaN time.
    if (!started_ || !(dt > 0) || dt > 1.0f) {
        // First value, time not advancing, or a long gap: start again from here.
        started_ = true;
        value_ = value;
        speed_ = 0;
        last_t_ = t;
        return value;
    }
    last_t_ = t;
    const float raw_speed = (value - value_) / dt;
    speed_ += smoothing_factor(params_.d_cutoff, dt) * (raw_speed - speed_);
    const float cutoff = params_.min_cutoff + params_.beta * std::fabs(speed_);
    value_ += smoothing_factor(cutoff, dt) * (value - value_);
    return value_;
}

void LandmarkSmoother::smooth(std::vector<Point3F>* points, float scale, double t) {
    // A scale that is zero, negative or NaN leaves the points unfiltered.
    if (!(scale > 0)) return;
    // A change in the point count rebuilds every filter, so all history is lost and the next value
    // passes through unchanged.
    if (filters_.size() != points->size() * 3)
        filters_.assign(points->size() * 3, OneEuroFilter(params_));
    for (size_t i = 0; i < points->size(); ++i) {
        Point3F& p = (*points)[i];
        p.x = filters_[i * 3 + 0].filter(p.x / scale, t) * scale;
        p.y = filters_[i * 3 + 1].filter(p.y / scale, t) * scale;
        p.z = filters_[i * 3 + 2].filter(p.z / scale, t) * scale;
    }
}

}  // namespace tessan::models
